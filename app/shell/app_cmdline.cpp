// The command line (at start and from a second start), the invisible fetch agent that the Java
// runtime starts with "-MIDP", and the hand-off of downloaded Java descriptors to the installer
// "midp.exe" on a worker thread.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_shell.h"
#include "be_instance.h"
#include "plat/codepage.h"
#include "plat/dialog.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shellstate.h"
#include "plat/thread.h"

namespace {

constexpr char16_t kJavaKey[] = u"\\SOFTWARE\\Kivo\\OEM\\JAVA";
constexpr char16_t kMarvixKey[] = u"\\Software\\Kivo\\User\\Marvix\\";
constexpr char16_t kMidpProgram[] = u"midp.exe";
constexpr char16_t kMidpClass[] = u"MIDP";
constexpr char16_t kBrowserCaption[] = u"KIVOBrowser";
constexpr char16_t kLaunchFailed[] = u"Unable to launch java application";
constexpr char16_t kInstallQuestion[] = u"Do you want to install the java midlet?";
constexpr std::uint8_t kSchemeBasic = 1;
constexpr std::uint32_t kMidletStartPauseMs = 500;

// Set by "-MIDP". From then on AppContent keeps the fetched response in the download record, and
// Midlet_OnDownload closes the browser when the fetch is over.
std::atomic<std::int32_t> gOtherAppMode{0};
std::atomic<std::int32_t> gJavaSupported{0};

// Null counts as empty, so the token readers below accept a null text and report no token.
std::size_t Length(const char16_t* s) { return s ? std::char_traits<char16_t>::length(s) : 0; }

// Copies n units, which need not be followed by a terminator, and adds one. The caller frees the
// result; null means no memory.
char16_t* Copy(const char16_t* s, std::size_t n) {
    auto* out = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::memcpy(out, s, n * sizeof(char16_t));
    out[n] = 0;
    return out;
}

// Letter case counts, so "-midp" is no switch. Null is equal to nothing, which turns a missing
// token into kSwitchNone.
bool Same(const char16_t* a, const char16_t* b) { return a && b && std::u16string_view(a) == b; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsNoCase(const char16_t* text, const char16_t* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || Lower(*text) != Lower(*prefix)) return false;
    return true;
}

// Wipes a text that held a secret, then frees it.
void FreeSecret(char16_t* s) {
    if (!s) return;
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // freed right afterwards.
    volatile char16_t* p = s;
    for (std::size_t i = 0, n = Length(s); i < n; ++i) p[i] = 0;
    std::free(s);
}

// Cuts the text to cap - 1 units and terminates it, so cap must be at least 1. A null source gives
// an empty text.
void CopyInto(char16_t* dst, std::size_t cap, const char16_t* src) {
    std::size_t i = 0;
    for (; src && src[i] && i + 1 < cap; ++i) dst[i] = src[i];
    dst[i] = 0;
}

// The host of an address: after "://" up to the next "/", without a user:password part.
std::u16string HostOf(const char16_t* url) {
    if (!url) return {};
    std::u16string s(url);
    const std::size_t at = s.find(u"://");
    if (at == std::u16string::npos) return {};
    std::u16string host = s.substr(at + 3, s.find(u'/', at + 3) == std::u16string::npos
                                               ? std::u16string::npos
                                               : s.find(u'/', at + 3) - at - 3);
    const std::size_t userEnd = host.rfind(u'@');
    if (userEnd != std::u16string::npos) host = host.substr(userEnd + 1);
    for (char16_t& c : host) c = Lower(c);
    return host;
}

// The message is queued, not sent, so the engine callback that led here can finish before the
// window handles it.
void CloseBrowser() {
    if (plat::HWND main = App_GetMainWindow()) plat::PostMessage(main, plat::WM_CLOSE, 0, 0);
}

void LaunchFailed() {
    plat::SetCursor(nullptr);
    plat::MessageBox(nullptr, kLaunchFailed, kBrowserCaption, plat::MB_ICONASTERISK | plat::MB_SETFOREGROUND);
}

}  // namespace

// Reads up to the next space and returns the position after it, ready for the next call: "-LINK
// a.com" gives "-LINK" and 6, then "a.com" and 11. At the end of the text the token is null,
// whereas two spaces in a row give an empty token, so an argument can be left blank. The caller
// frees the token.
std::size_t CmdLine_NextToken(const char16_t* text, char16_t** token, std::size_t position) {
    *token = nullptr;
    const std::size_t n = Length(text);
    if (position >= n) return n;
    std::size_t end = position;
    while (end < n && text[end] != u' ') ++end;
    if (end < n) {
        *token = Copy(text + position, end - position);
        return end + 1;
    }
    if (end > position) *token = Copy(text + position, end - position);
    return n;
}

// Takes the character at position for the opening quote and skips it; the token then runs to the
// next quote, spaces included, or to the end of the text. The result is the index of the closing
// quote, not the position after it.
std::size_t CmdLine_NextQuotedToken(const char16_t* text, char16_t** token, std::size_t position) {
    *token = nullptr;
    const std::size_t n = Length(text);
    if (position >= n) return n;
    const std::size_t start = position + 1;
    std::size_t end = start;
    while (end < n && text[end] != u'"') ++end;
    *token = Copy(text + start, end - start);
    return end;
}

std::int32_t CmdLine_SwitchId(const char16_t* token) {
    static constexpr struct {
        const char16_t* name;
        std::int32_t id;
    } kSwitches[] = {{u"-get", kSwitchGet},        {u"-post", kSwitchPost},   {u"-MIDP", kSwitchMidp},
                     {u"-PUSH_SI", kSwitchPushSi}, {u"-PUSH_SL", kSwitchPushSl}, {u"-URL", kSwitchUrl},
                     {u"-PUSHINBOX", kSwitchPushInbox}, {u"-KILL", kSwitchKill}, {u"-LINK", kSwitchLink},
                     {u"-FILE", kSwitchFile}};
    for (const auto& s : kSwitches)
        if (Same(token, s.name)) return s.id;
    return kSwitchNone;
}

// Judges the command line without carrying it out: 0 for an accepted switch, -1 for an empty line
// or anything else, "-KILL" included. For "-MIDP" it also sets the mode and registers the window
// class; the fetch itself is started by CmdLine_Execute, which reads the tokens afresh.
std::int32_t CmdLine_Parse(const char16_t* commandLine) {
    if (!commandLine || !commandLine[0]) return -1;
    char16_t* first = nullptr;
    std::size_t at = CmdLine_NextToken(commandLine, &first, 0);
    const std::int32_t id = CmdLine_SwitchId(first);
    std::free(first);
    switch (id) {
        case kSwitchMidp: {
            App_SetOtherAppMode(1);
            char16_t* method = nullptr;
            CmdLine_NextToken(commandLine, &method, at);
            const std::int32_t m = CmdLine_SwitchId(method);
            std::free(method);
            if (m != kSwitchGet && m != kSwitchPost) return -1;
            App_RegisterWindowClass(kAppOtherAppClass);
            return 0;
        }
        case kSwitchPushSi:
        case kSwitchPushSl:
        case kSwitchUrl:
        case kSwitchPushInbox:
        case kSwitchLink:
        case kSwitchFile: return 0;
        default: return -1;
    }
}

std::int32_t CmdLine_Execute(plat::HWND window, const char16_t* commandLine) {
    AppContext* app = App_GetContext(window);
    if (!app || !commandLine) return -1;
    char16_t* first = nullptr;
    std::size_t at = CmdLine_NextToken(commandLine, &first, 0);
    const std::int32_t id = CmdLine_SwitchId(first);
    std::free(first);
    switch (id) {
        case kSwitchLink: {
            char16_t* address = nullptr;
            CmdLine_NextToken(commandLine, &address, at);
            if (!address) return 0;
            // Local files open only through "-FILE": a link handed in by another program never does.
            if (StartsNoCase(address, u"file://")) {
                std::free(address);
                return 0;
            }
            std::u16string url = address;
            if (!StartsNoCase(address, u"http://") && !StartsNoCase(address, u"https://")) url = u"http://" + url;
            std::free(address);
            App_LoadUrl(url.c_str(), app, nullptr);
            return 0;
        }
        case kSwitchFile: {
            char16_t* path = nullptr;
            CmdLine_NextQuotedToken(commandLine, &path, at);
            if (!path) return 0;
            const std::u16string url = u"file://" + std::u16string(path);
            std::free(path);
            App_LoadUrl(url.c_str(), app, nullptr);
            return 0;
        }
        case kSwitchMidp: {
            char16_t* method = nullptr;
            at = CmdLine_NextToken(commandLine, &method, at);
            const std::int32_t m = CmdLine_SwitchId(method);
            std::free(method);
            if (m != kSwitchGet && m != kSwitchPost) return -1;
            // Resets the registry value before the fetch, so that an error left by an earlier one
            // is not taken for this one's.
            Midlet_SetDownloadError(0);
            char16_t* url = nullptr;
            char16_t* body = nullptr;
            char16_t* user = nullptr;
            char16_t* password = nullptr;
            at = CmdLine_NextToken(commandLine, &url, at);
            if (m == kSwitchPost) at = CmdLine_NextToken(commandLine, &body, at);
            at = CmdLine_NextToken(commandLine, &user, at);
            CmdLine_NextToken(commandLine, &password, at);
            CmdLine_FetchForMidp(window, url, body, user, password);
            return 0;
        }
        default: return 0;
    }
}

// Takes ownership of the four texts and frees them on each path, even without a context or URL, so
// the caller must not touch them again. Returns the engine's status, or -1 when no request was
// made.
std::int32_t CmdLine_FetchForMidp(plat::HWND window, char16_t* url, char16_t* body, char16_t* user,
                                  char16_t* password) {
    AppContext* app = App_GetContext(window);
    DePostData* post = nullptr;
    char* narrow = nullptr;
    if (body) {
        // This call only asks for the size, which includes the terminator because the length is
        // given as -1: "a=1" needs 4 bytes. The posted length comes from strlen and is 3.
        const std::int32_t size = plat::WideCharToMultiByte(plat::CP_ACP, body, -1, nullptr, 0);
        narrow = size > 0 ? static_cast<char*>(std::calloc(1, static_cast<std::size_t>(size))) : nullptr;
        post = static_cast<DePostData*>(std::calloc(1, sizeof(DePostData)));
        if (narrow && post) {
            plat::WideCharToMultiByte(plat::CP_ACP, body, -1, narrow, size);
            post->length = static_cast<std::uint32_t>(std::strlen(narrow));
            post->data = narrow;
        }
    }
    AuthCredentialRecord* credentials = nullptr;
    if (user || password) {
        credentials = static_cast<AuthCredentialRecord*>(std::calloc(1, sizeof(AuthCredentialRecord)));
        if (credentials) {
            // The Java runtime hands over a user name and password without a challenge: Basic,
            // since a Digest answer needs the server's nonce.
            credentials->scheme = kSchemeBasic;
            CopyInto(credentials->user, kDeAuthTextUnits, user);
            CopyInto(credentials->password, kDeAuthTextUnits, password);
        }
    }
    BeFetchInfo info{};
    info.url = url;
    info.postData = post;
    info.credentials = credentials;
    std::int32_t result = -1;
    // The engine writes the request id straight into the download record, where AppContent
    // compares it with the ids of arriving parts.
    if (app && app->engine && url) result = beFetchAppRequest(app->engine, &info, &app->download.requestId);
    if (credentials) {
        volatile std::uint8_t* p = reinterpret_cast<std::uint8_t*>(credentials);
        for (std::size_t i = 0; i < sizeof(AuthCredentialRecord); ++i) p[i] = 0;
        std::free(credentials);
    }
    std::free(narrow);
    std::free(post);
    std::free(url);
    std::free(body);
    FreeSecret(user);
    FreeSecret(password);
    return result;
}

std::int32_t App_IsOtherAppMode() { return gOtherAppMode.load(); }
void App_SetOtherAppMode(std::int32_t flag) { gOtherAppMode = flag; }

void App_ReadJavaSupport() {
    std::int32_t flag = 0;
    plat::HKEY key = nullptr;
    // The flag becomes 1 only for a four-byte DWORD with the value 1; a missing key or value,
    // another type or another number leaves it 0.
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kJavaKey, 0, plat::KEY_READ, &key) == 0) {
        std::uint32_t value = 0;
        std::uint32_t size = sizeof value;
        std::uint32_t type = 0;
        if (plat::RegQueryValueEx(key, u"JavaSupport", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) ==
                0 &&
            type == plat::REG_DWORD && size == sizeof value && value == 1)
            flag = 1;
        plat::RegCloseKey(key);
    }
    gJavaSupported = flag;
}

std::int32_t App_IsJavaSupported() { return gJavaSupported.load(); }

std::int32_t Midlet_SetDownloadError(std::uint32_t value) {
    plat::HKEY key = nullptr;
    // Opens the key or creates it if it does not exist yet. The function returns 1 once the value
    // is stored and 0 on failure.
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kMarvixKey, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key,
                             nullptr) != 0)
        return 0;
    const bool ok = plat::RegSetValueEx(key, u"JavaDownloadError", 0, plat::REG_DWORD,
                                        reinterpret_cast<const std::uint8_t*>(&value), sizeof value) == 0;
    plat::RegCloseKey(key);
    return ok ? 1 : 0;
}

// Runs while the record still holds the type and URL. A descriptor closes the browser in "-MIDP"
// mode and otherwise leads to the install question. Other content closes it for a Java archive, in
// "-MIDP" mode or under the fixed temporary file name. Without Java support nothing happens, not
// even the closing.
void Midlet_OnDownload(AppContext* app) {
    if (!app || !App_IsJavaSupported()) return;
    // A request that failed before its head has no type; the empty text lets it reach the mode
    // test at the end.
    const char* type = app->download.contentType ? app->download.contentType : "";
    if (std::strcmp(type, "text/vnd.sun.j2me.app-descriptor") == 0) {
        if (App_IsOtherAppMode()) {
            CloseBrowser();
            return;
        }
        if (plat::MessageBox(plat::GetForegroundWindow(), kInstallQuestion, kBrowserCaption,
                             plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_SETFOREGROUND) == plat::IDYES &&
            app->download.url)
            Midlet_StartInstall(app->download.url);
        return;
    }
    if (std::strcmp(type, "application/java-archive") == 0 || App_IsOtherAppMode() ||
        (app->downloadFileName && std::u16string_view(app->downloadFileName) == u"\\temp\\temp.tmp"))
        CloseBrowser();
}

namespace {
std::atomic<std::int32_t> gInstallsRunning{0};
}  // namespace

std::int32_t Midlet_InstallsRunning() { return gInstallsRunning.load(); }

void Midlet_StartInstall(const char16_t* url) {
    if (!url) return;
    const char16_t* lastUrl = nullptr;
    const char16_t* lastUser = nullptr;
    const char16_t* lastPassword = nullptr;
    Auth_GetLastCredentials(&lastUrl, &lastUser, &lastPassword);
    std::u16string user, password;
    // Typed credentials go only to the host they were typed for, compared whole.
    const std::u16string host = HostOf(lastUrl);
    if (!host.empty() && HostOf(url) == host) {
        user = lastUser ? lastUser : u"";
        password = lastPassword ? lastPassword : u"";
    }
    // Three fields with single spaces between them. If the hosts differ, user and password are
    // empty and the URL is followed by two spaces.
    const std::u16string args = std::u16string(url) + u" " + user + u" " + password;
    char16_t* block = Copy(args.c_str(), args.size());
    for (char16_t& c : user) c = 0;
    for (char16_t& c : password) c = 0;
    if (!block) return;
    // Counted before the thread exists, so that Midlet_InstallsRunning does not miss one that has
    // yet to run. If creation fails, the count is taken back and the block freed here; otherwise
    // the block belongs to the thread.
    ++gInstallsRunning;
    plat::HTHREAD thread = plat::CreateThread(
        [](void* arguments) -> std::uint32_t {
            const std::uint32_t code = Midlet_InstallThread(arguments);
            --gInstallsRunning;
            return code;
        },
        block, nullptr);
    if (thread) {
        plat::CloseThread(thread);
    } else {
        --gInstallsRunning;
        FreeSecret(block);
    }
}

// Runs on the worker thread, so its waits do not hold up the browser's windows. It frees its
// arguments as soon as they are copied, and returns 0 even on failure, which the user learns of
// from LaunchFailed.
std::uint32_t Midlet_InstallThread(void* arguments) {
    auto* args = static_cast<char16_t*>(arguments);
    const std::u16string commandLine = u"-install " + std::u16string(args ? args : u"");
    FreeSecret(args);
    plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_WAIT));
    if (plat::HWND runtime = plat::FindWindow(kMidpClass, nullptr)) {
        plat::PostMessage(runtime, kMidletCloseMessage, 0, 0);
        // A running instance must be gone before a new one is started. The last permitted check
        // gives up instead of sleeping: with a limit of 3 there would be two sleeps, and a window
        // still there at the third check ends the install.
        for (std::int32_t check = 1;; ++check) {
            if (!plat::IsWindow(runtime)) break;
            if (check >= kMidletWindowChecks) {
                LaunchFailed();
                return 0;
            }
            plat::Sleep(kMidletCheckMs);
        }
    }
    plat::Sleep(kMidletStartPauseMs);
    plat::ProcessInformation pi;
    if (!plat::CreateProcess(kMidpProgram, commandLine.c_str(), &pi)) {
        LaunchFailed();
        return 0;
    }
    plat::SetCursor(nullptr);
    return 0;
}
