// The shell's main record and the proxy setting the engine takes, as the lower layers see them.
// Window, font and module handles are kept as plain pointers here, since the engine includes
// this header and sees no platform type.
#pragma once

#include <cstdint>

struct BeInstance;

// The page the engine shows, laid out as the engine's page-information record it is filled by.
struct AppPageInfo {
    const char16_t* url;  // null while no page is shown
    const char16_t* title;
    const std::uint8_t* postData;
    std::uint32_t postDataLength;
    const void* headers;
    std::uint8_t flag;
};

// The running application response (downloads, the fetch agent's answer).
struct AppDownloadInfo {
    std::uint32_t requestId;  // the application request started last; 0 while none runs
    std::uint32_t kind;
    std::int32_t code;
    std::uint32_t headerLength;
    std::uint32_t contentLength;
    std::uint32_t httpStatus;
    std::uint32_t wspFlag;
    char* contentType;
    char* headers;
    char16_t* url;
    std::uint8_t moreFollows;
    std::uint8_t inMemory;
    std::uint8_t fileStarted;
    std::uint8_t* memoryBody;
    std::uint32_t received;
    // The bytes memoryBody has room for (0 while there is none): it grows by doubling, so a body
    // that comes in many pieces is not copied whole again for each.
    std::uint32_t memoryCapacity;
};

// The shell's main record, kept as the main window's user data. The porting layer reads only the
// engine, its fourth word.
struct AppContext {
    AppContext* self[3];
    BeInstance* engine;
    std::uint8_t canGoBack;
    std::uint8_t canGoForward;
    void* shellFont;
    void* mainWindow;
    void* instance;
    AppPageInfo pageInfo;
    void* progressWindows[3];
    std::uint32_t downloadFailed;
    void* downloadContext;  // AppDownloadContext
    AppDownloadInfo download;
    char16_t* downloadFileName;  // the download's file name without folder; malloc'd
    char16_t downloadTypeWide[64];  // the content type, cut to 63 units
};

// Engine proxy modes.
constexpr std::int32_t PROXY_MODE_WAP_GATEWAY = 0;
constexpr std::int32_t PROXY_MODE_HTTP = 2;
constexpr std::int32_t PROXY_MODE_NONE = 3;
constexpr std::uint32_t kProxyHostBytes = 256;  // 255 characters and the terminator

struct ProxyRecord {
    std::int32_t mode;
    char host[kProxyHostBytes];
    std::int32_t port;
};
