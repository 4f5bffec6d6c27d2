// The head of the shell's main record and the proxy setting the engine takes, as the porting
// layer sees them.
#pragma once

#include <cstdint>

struct BeInstance;

// The shell's main record, kept as the main window's user data. The porting layer reads only the
// engine; the shell's own fields follow these.
struct AppContext {
    AppContext* self[3];
    BeInstance* engine;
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
