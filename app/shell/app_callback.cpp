// The engine's callback: title, progress, scroll bars, busy indicator, cursor and notification
// icon in step with loading; errors and HTTP failures in message boxes; the question before a
// secure page is left; addresses the engine does not load; responses meant for the shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_download.h"
#include "app_auth.h"
#include "app_bookmark.h"
#include "app_sendlink.h"
#include "app_shell.h"
#include "app_shortcut.h"
#include "be_instance.h"
#include "de_forms.h"
#include "de_process.h"
#include "de_request.h"
#include "plat/dialog.h"
#include "plat/resource.h"
#include "plat/shellstate.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_file.h"
#include "zdi_de.h"

// beGetPageInfo is handed an AppPageInfo and fills it as a DePageInfo, so the two layouts must
// agree. These checks stop the build on a change of size or a shift of the flag field; two fields
// swapped before it would still pass.
static_assert(sizeof(AppPageInfo) == sizeof(DePageInfo), "the page information is filled by the engine");
static_assert(offsetof(AppPageInfo, flag) == offsetof(DePageInfo, flag), "the page information is filled by the engine");

namespace {

// The title bar shows at most this many characters of a title; a longer one is cut to the first
// kTitleCut followed by "...".
constexpr std::size_t kTitleMax = 40;
constexpr std::size_t kTitleCut = 36;
constexpr std::uint32_t kNotifyIconId = 257;

// Inverted: 1 means idle. Code 10 sets it to 0 when a load starts, codes 11 and 29 set it back to
// 1, and App_IsLoading turns it round for callers.
std::int32_t gNotLoading = 1;
plat::HCURSOR gSavedCursor = nullptr;
bool gCursorChanged = false;
// 1 from a security indication until the engine reports that the secure page was left or the user
// agrees to leave it. Security asks its question while this is set.
std::int32_t gSecure = 0;
// Last state asked for, 0 or 1, so that a repeated call does not add or delete the icon twice.
std::int32_t gNotifyIcon = 0;

plat::HWND MainOf(const AppContext* app) { return static_cast<plat::HWND>(app->mainWindow); }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsNoCase(const char16_t* text, const char16_t* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || Lower(*text) != Lower(*prefix)) return false;
    return true;
}

// The step through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
// U+00E9, not U+FFE9.
std::u16string Widen(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

void PowerOn() { plat::SetSystemPowerState(nullptr, plat::POWER_STATE_ON, 1); }

// Shows the state of the load in the title bar, over the page's title, until App_UpdateTitle or
// ErrorReport writes there again. Kilobytes are rounded down: 1023 bytes read "1023 B ", and 5000
// bytes with 2 of 7 images read "4 KB 2/7 images".
void Progress(AppContext* app, const DeProgress* p) {
    if (!p) return;
    const std::uint32_t bytes = p->bytesReceived;
    const bool kb = bytes >= 1024;
    const unsigned first = kb ? bytes / 1024 : bytes;
    char text[96];
    if (p->imagesRequested == 0)
        std::snprintf(text, sizeof text, kb ? "%u KB " : "%u B ", first);
    else
        std::snprintf(text, sizeof text, kb ? "%u KB %u/%u images" : "%u B %u/%u images", first, p->imagesFinished,
                      p->imagesRequested);
    plat::SetWindowText(MainOf(app), Widen(text).c_str());
}

// The data are two 32-bit numbers, the total length of the content and the position in it. The
// position is scaled from 0..total to 0..total - pageSize, the way the thumb can travel: total
// 1000, page 200 and position 500 give 800 * 500 / 1000 = 400.
void Scroll(AppContext* app, std::int32_t bar, const std::uint32_t* data) {
    if (!data) return;
    plat::RECT r{};
    plat::GetWindowRect(MainOf(app), &r);
    const std::uint32_t pageSize =
        static_cast<std::uint32_t>(bar == plat::SB_VERT ? r.bottom - r.top : r.right - r.left);
    const std::uint32_t total = data[0];
    const std::uint32_t position = data[1];
    plat::SCROLLINFO si;
    // With SIF_DISABLENOSCROLL a bar that is not needed is disabled rather than removed. Content
    // that fits the window gets nMax 0 below, which is what makes the bar unneeded.
    si.fMask = plat::SIF_RANGE | plat::SIF_PAGE | plat::SIF_POS | plat::SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = static_cast<std::int32_t>(total > pageSize ? total : 0);
    si.nPage = pageSize;
    // The zero test prevents a division by zero. The product is formed in 64 bits because 100000 *
    // 100000 already exceeds 32.
    si.nPos = total == 0 ? 0
                         : static_cast<std::int32_t>(static_cast<std::uint64_t>(total - pageSize) * position / total);
    // For content shorter than the window the unsigned total - pageSize wraps around, so the value
    // computed above has no meaning and is replaced.
    if (total < pageSize) si.nPos = 0;
    plat::SetScrollInfo(MainOf(app), bar, &si, true);
}

// Gives the id of the string that ErrorReport loads. Codes without a case share IDS_ERROR_OTHER,
// so a new engine error shows the general text until it is listed here.
std::uint32_t ErrorString(std::int32_t code) {
    switch (code) {
        case -0x20601: return 40070;
        case -0x20602: return 32;
        case -0x20603: return 33;
        case -0x20604: return 40144;
        case -0x20605: return 40145;
        case -0x20606: return 40146;
        case -0x20607: return 40147;
        case -0x90317: return 193;
        // A connection the server refused or never answered: the data connection itself is up
        // (its loss is -0xA0809).
        case -0xA0102: return IDS_SERVER_UNREACHABLE;
        case -0xA0103: return 40148;
        case -0xA0104: return 120;
        case -0xA0809: return 40149;
        case ZDD_ERR_FILE_OPEN: return 32;
        default: return IDS_ERROR_OTHER;
    }
}

std::uint32_t StatusString(std::uint32_t status) {
    switch (status) {
        case 201: return 40121;
        case 202: return 40122;
        case 203: return 40124;
        case 204: return 45;
        case 205: return 40076;
        case 206: return 40077;
        case 300: return 40078;
        case 301: return 46;
        case 302: return 40080;
        case 303: return 40081;
        case 304: return 40082;
        case 305: return 40084;
        case 307: return 47;
        case 400: return 40085;
        case 401: return 40086;
        case 402: return 40087;
        case 403: return 40088;
        case 404: return 40089;
        case 405: return 40090;
        case 500: return 40104;
        case 501: return 40105;
        case 502: return 40106;
        case 503: return 40107;
        case 505: return 48;
        // The ids for 406 to 417 run in step with the statuses: 406 gives 40091, 410 gives 40095
        // and 417 gives 40102. Other unlisted statuses, such as 504, get the general text.
        default: return status >= 406 && status <= 417 ? 40091 + (status - 406) : IDS_ERROR_OTHER;
    }
}

// Reached from code 29 and from App_LoadUrl. The first three calls run for each report, even a
// null one or one that shows no box, so that the busy indicator stops and the progress text leaves
// the title bar.
void ErrorReport(AppContext* app, const BeErrorReport* report) {
    PowerOn();
    BusyWnd_Stop();
    plat::SetWindowText(MainOf(app), App_LoadText(IDS_APP_TITLE).c_str());
    // Content the display engine has no road for yet ends the load with an empty page: there
    // is nothing the user could do about it.
    if (!report || report->code == kBeNotSupported) return;
    if (report->code == kBeHttpError) {
        // The challenged page ends as a failure while the user's credentials wait to be sent.
        if ((report->detail == 401 || report->detail == 407) && Auth_IsResendPending()) return;
        plat::MessageBox(plat::GetForegroundWindow(), App_LoadText(StatusString(report->detail)).c_str(),
                         App_LoadText(IDS_APP_TITLE).c_str(), plat::MB_ICONEXCLAMATION);
        return;
    }
    std::uint32_t text = ErrorString(report->code);
    // A nonzero request id means that a download was under way, so the failure is reported as the
    // download's. Setting the id to 0 makes AppResponse ignore late body parts and accept the next
    // response head.
    if (app->download.requestId != 0) {
        if (app->downloadFileName) Dl_DeleteTempFile(app->downloadFileName);
        app->download.requestId = 0;
        text = IDS_DOWNLOAD_FAILED;
    }
    // A load's error is the browser's, not the address dialog's: the box carries its name.
    plat::MessageBox(MainOf(app), App_LoadText(text).c_str(), App_LoadText(IDS_APP_TITLE).c_str(), plat::MB_ICONEXCLAMATION);
}

// The result goes back to the engine through code 30: 0 lets it go on, -1 keeps the user on the
// secure page.
std::int32_t Security(AppContext* app, const BeSecurityQuestion* q) {
    if (!q) return 0;
    switch (q->kind) {
        case kBeSecurityIndication:
            App_SetNotifyIcon(1);
            gSecure = 1;
            if (app->engine) beSecurityResponse(app->engine, 1);
            return 0;
        case kBeSecurityLeftSecure:
            App_SetNotifyIcon(0);
            gSecure = 0;
            return 0;
        case kBeSecurityCrossing: {
            if (!gSecure) return 0;
            const std::u16string text = App_LoadText(IDS_LEAVE_SECURE_1) + u"\r\n\r\n" + App_LoadText(IDS_LEAVE_SECURE_2);
            if (plat::MessageBox(plat::GetActiveWindow(), text.c_str(), App_LoadText(IDS_LEAVE_SECURE_CAPTION).c_str(),
                                 plat::MB_YESNO | plat::MB_ICONEXCLAMATION) == plat::IDYES) {
                // Cleared on consent, so that further crossings raise no question until another
                // indication sets the flag.
                gSecure = 0;
                return 0;
            }
            return -1;
        }
        default: return 0;
    }
}

void ExternalScheme(AppContext*, const BeUnfetchedScheme* data) {
    if (!data || !data->url) return;
    const char16_t* url = data->url;
    const char16_t* colon = std::char_traits<char16_t>::find(url, std::char_traits<char16_t>::length(url), u':');
    if (!colon) return;
    std::u16string number;
    if (StartsNoCase(url, u"mailto:")) {
        Mail_ComposeTo(colon + 1);
        return;
    }
    if (StartsNoCase(url, u"tel:")) {
        number = colon + 1;
    } else if (StartsNoCase(url, u"wtai://wp/mc;")) {
        number = std::u16string(url).substr(std::u16string(url).find(u';') + 1);
    } else if (std::u16string(url).find(u"about:") != std::u16string::npos) {
        return;
    } else {
        plat::MessageBox(plat::GetActiveWindow(), App_LoadText(IDS_UNKNOWN_SCHEME).c_str(), App_LoadText(IDS_ERROR_CAPTION).c_str(),
                         plat::MB_ICONEXCLAMATION);
        return;
    }
    if (number.empty()) return;
    // A page never dials by itself: the user sees the number and says yes first.
    std::u16string question = App_LoadText(IDS_CALL_CONFIRM);
    const std::size_t at = question.find(u"%s");
    // The number is inserted as plain text, not through a format function, so a "%" in it has no
    // effect. A question text without "%s" is shown as it is.
    if (at != std::u16string::npos) question.replace(at, 2, number);
    if (plat::MessageBox(plat::GetActiveWindow(), question.c_str(), App_LoadText(IDS_APP_TITLE).c_str(),
                         plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES)
        Phone_MakeCall(number.c_str());
}

// The copy comes from malloc because App_ClearDownloadInfo releases the record's texts with free.
// Null stands for null input or for no memory.
char* CopyText(const char* s) {
    if (!s) return nullptr;
    const std::size_t n = std::strlen(s) + 1;
    auto* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

char16_t* CopyWide(const char16_t* s) {
    if (!s) return nullptr;
    const std::size_t n = std::char_traits<char16_t>::length(s) + 1;
    auto* out = static_cast<char16_t*>(std::malloc(n * 2));
    if (out) std::memcpy(out, s, n * 2);
    return out;
}

}  // namespace

// Returns the record to its idle state; requestId 0 is what lets AppResponse take a new head. The
// pointers are zeroed and free accepts null, so a second call is harmless. The file name lies
// outside the record and is released separately.
void App_ClearDownloadInfo(AppContext* app) {
    std::free(app->download.contentType);
    std::free(app->download.headers);
    std::free(app->download.url);
    std::free(app->download.memoryBody);
    std::memset(&app->download, 0, sizeof app->download);
    std::free(app->downloadFileName);
    app->downloadFileName = nullptr;
}

namespace {

// The response head is raw bytes of the given length (binary for WSP), not a C string.
char* CopyHead(const std::uint8_t* bytes, std::uint32_t length) {
    if (!bytes) return nullptr;
    auto* out = static_cast<char*>(std::malloc(std::size_t(length) + 1));
    if (!out) return nullptr;
    std::memcpy(out, bytes, length);
    out[length] = 0;
    return out;
}

// Searches a lower-case copy of the head for "gzip" from the content-encoding field to the end of
// its line, so that the word in another field does not count.
bool IsGzip(const std::uint8_t* headers, std::uint32_t length) {
    if (!headers) return false;
    std::string h(reinterpret_cast<const char*>(headers), length);
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = h.find("content-encoding:");
    if (at == std::string::npos) return false;
    const std::size_t end = h.find('\n', at);
    return h.substr(at, end == std::string::npos ? std::string::npos : end - at).find("gzip") != std::string::npos;
}

// Copies a response head into the record: request, lengths, status, the flag and copies of the
// URL, the header text and the content type. False (nothing stored) when one of the three is
// missing or out of memory.
bool TakeHeader(AppContext* app, const BeAppContent* c) {
    if (!c->url || !c->headers || !c->contentType) return false;
    char* type = CopyText(c->contentType);
    char* head = CopyHead(c->headers, c->headerLength);
    char16_t* url = CopyWide(c->url);
    if (!type || !head || !url) {
        std::free(type);
        std::free(head);
        std::free(url);
        return false;
    }
    // The old record is dropped only after all three copies have succeeded; a failure before this
    // point leaves it untouched.
    App_ClearDownloadInfo(app);
    app->download.requestId = c->requestId;
    app->download.headerLength = c->headerLength;
    app->download.contentLength = c->contentLength;
    app->download.httpStatus = c->httpStatus;
    // Widens the byte with its sign: 1 stays 1, while 0xFF becomes 0xFFFFFFFF.
    app->download.wspFlag = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c->wspHeaders)));
    app->download.contentType = type;
    app->download.headers = head;
    app->download.url = url;
    return true;
}

// Cuts in place at the first semicolon: "text/html;charset=utf-8" becomes "text/html". The exact
// comparisons in IsJavaType and Midlet_OnDownload depend on it.
void CutParameters(char* type) {
    if (!type) return;
    if (char* semi = std::strchr(type, ';')) *semi = 0;
}

bool IsJavaType(const char* type) {
    return type && (std::strcmp(type, "text/vnd.sun.j2me.app-descriptor") == 0 ||
                    std::strcmp(type, "application/java-archive") == 0 || std::strcmp(type, "application/java") == 0);
}

// Responses to page requests that the engine hands to the shell: downloads, Java content and
// OMA descriptors.
std::int32_t AppResponse(AppContext* app, const BeAppContent* c) {
    if (!c) return 0;
    AppDownloadInfo& d = app->download;
    // One response is followed at a time: a head is taken while requestId is 0, and after that
    // only body parts with the same id count. Another head that arrives during a download falls
    // through to the next test and is ignored.
    if (c->part == kBeAppPartHeaders && d.requestId == 0) {
        if (IsGzip(c->headers, c->headerLength)) return kDlGzipRefused;
        if (!TakeHeader(app, c)) return 0;
        if (Dl_IsOmaDownloadType(d.contentType)) return 0;
        app->downloadFileName = Dl_NameFromResponse(d.contentType, d.url, true);
        return 0;
    }
    if (c->part != kBeAppPartBody || c->requestId != d.requestId || d.requestId == 0) return 0;
    d.moreFollows = c->moreData;
    if (!Dl_IsOmaDownloadType(d.contentType)) {
        CutParameters(d.contentType);
        const std::int32_t status = Dl_OnResponseBody(app, c);
        if (status == 0) {
            if (c->moreData) return 0;
            // Midlet_OnDownload reads the type, the URL and the file name from the record, so the
            // record may be cleared only afterwards.
            if (IsJavaType(d.contentType)) Midlet_OnDownload(app);
            App_ClearDownloadInfo(app);
            return 0;
        }
        // This status goes back with the record, the file and the progress display left as they
        // are; other failures are cleaned up below.
        if (status == kDlStopped) return status;
        // Must come before App_ClearDownloadInfo, which frees the file name and resets
        // fileStarted.
        if (app->downloadFileName && d.fileStarted) Dl_DeleteFile(app);
        DlProgress_Hide(app);
        App_ClearDownloadInfo(app);
        return status;
    }
    // The descriptor is collected whole for the agent.
    if (Dl_AppendToMemory(&d, c->data, c->dataLength) != 0) {
        App_ClearDownloadInfo(app);
        return kDlOutOfMemoryStatus;
    }
    if (c->moreData) return 0;
    // The record is emptied before the agent starts: its fetches and answers fill it afresh
    // (the confirmed name, the object's request), and it keeps a copy of the body itself.
    AppDownloadInfo descriptor = d;
    // Zeroes the pointers without freeing them: descriptor now holds the four buffers, and they
    // are released once the agent has been started.
    std::memset(&d, 0, sizeof d);
    std::int32_t status = kDlBadArgument;
    auto* dc = static_cast<AppDownloadContext*>(app->downloadContext);
    if (dc && dc->agent) {
        DlContent content{descriptor.url, descriptor.memoryBody, descriptor.received, descriptor.contentType};
        status = dlStartDownload(dc->agent, &content, &dc->started);
    }
    std::free(descriptor.memoryBody);
    std::free(descriptor.contentType);
    std::free(descriptor.headers);
    std::free(descriptor.url);
    return status;
}

// The shell's own requests: the Java runtime's fetch agent, the shortcut icon and the download
// agent's fetches.
std::int32_t AppContent(AppContext* app, const BeAppContent* c) {
    if (!c) return 1;
    // True for the fetches that are kept in app->download: those in "-MIDP" mode and the shortcut
    // icon's. Other requests are just passed on through the Dl_Forward calls.
    const bool ownRoad = App_IsOtherAppMode() || ShortcutIcon_IsFetching();
    switch (c->part) {
        case kBeAppPartHeaders:
            if (IsGzip(c->headers, c->headerLength)) {
                if (app->engine) beStopAppRequest(app->engine, app->download.requestId);
                return 0;
            }
            Dl_ForwardHeader(app, c);
            if (!ownRoad) return 1;
            if (!TakeHeader(app, c)) return 0;
            // An icon takes the name chosen by the shortcut code; if the zeroed buffer is still
            // empty, downloadFileName becomes null. Otherwise the name is derived from the URL.
            if (ShortcutIcon_IsFetching()) {
                char16_t name[kShortcutUnits] = {};
                ShortcutIcon_GetFileName(name);
                app->downloadFileName = name[0] ? Dl_BaseName(name, std::char_traits<char16_t>::length(name)) : nullptr;
            } else {
                app->downloadFileName = Dl_NameFromResponse(nullptr, app->download.url, false);
            }
            return 1;
        case kBeAppPartBody: {
            Dl_ForwardBody(app, c);
            // The test for 0 is needed because a cleared record would otherwise match a part whose
            // request id is 0.
            if (!ownRoad || c->requestId != app->download.requestId || app->download.requestId == 0) return 1;
            app->download.moreFollows = c->moreData;
            CutParameters(app->download.contentType);
            const char* type = app->download.contentType;
            const bool icon = ShortcutIcon_IsFetching() != 0;
            // Java archives and icons go to Dl_OnResponseBody; other types, a Java descriptor
            // among them, skip it and matter only to Midlet_OnDownload after the last piece.
            if ((type && (std::strcmp(type, "application/java-archive") == 0 || std::strcmp(type, "application/java") == 0)) ||
                icon) {
                if (Dl_OnResponseBody(app, c) != 0) {
                    if (icon) ShortcutIcon_EndFetch();
                    if (app->downloadFileName && app->download.fileStarted) Dl_DeleteFile(app);
                    App_ClearDownloadInfo(app);
                    return 1;
                }
            }
            if (!c->moreData) {
                Midlet_OnDownload(app);
                // In "-MIDP" mode the record outlives the last piece and only its file name is
                // released. Otherwise the name is already freed and null here, so the next free
                // does nothing.
                if (!App_IsOtherAppMode()) App_ClearDownloadInfo(app);
                std::free(app->downloadFileName);
                app->downloadFileName = nullptr;
            }
            return 1;
        }
        case kBeAppPartEnd:
            Dl_ForwardEnd(app, c);
            // A request that ends without its last piece (a failure) ends the agent too.
            if (c->code != 0 && c->requestId == app->download.requestId) {
                if (ShortcutIcon_IsFetching()) {
                    ShortcutIcon_EndFetch();
                    if (app->downloadFileName && app->download.fileStarted) Dl_DeleteFile(app);
                    App_ClearDownloadInfo(app);
                } else if (App_IsOtherAppMode()) {
                    Midlet_OnDownload(app);
                }
            }
            return 1;
        default: return 1;
    }
}

}  // namespace

std::int32_t App_IsLoading() { return gNotLoading == 0 ? 1 : 0; }
std::int32_t App_IsSecure() { return gSecure; }

void App_UpdateTitle(AppContext* app, const char16_t* text) {
    if (!app) return;
    app->pageInfo.title = text;
    if (!text) return;
    std::u16string shown = text;
    if (StartsNoCase(text, u"http://")) shown = shown.substr(7);
    if (shown.size() > kTitleMax) shown = shown.substr(0, kTitleCut) + u"...";
    plat::SetWindowText(MainOf(app), shown.c_str());
}

std::int32_t App_SetNotifyIcon(std::int32_t on) {
    const std::int32_t want = on ? 1 : 0;
    if (want == gNotifyIcon) return 1;
    gNotifyIcon = want;
    plat::NOTIFYICONDATA nid;
    nid.hWnd = plat::GetForegroundWindow();
    nid.uID = kNotifyIconId;
    nid.uFlags = plat::NIF_ICON;
    nid.hIcon = reinterpret_cast<void*>(static_cast<std::uintptr_t>(kIconNotify));
    plat::Shell_NotifyIcon(want ? plat::NIM_ADD : plat::NIM_DELETE, &nid);
    return 1;
}

// The code decides what data points to, so each case casts it to the type of its own event. The
// result can carry a decision back, as for codes 30 and 33, so the handlers' return values must be
// passed on unchanged. Codes without a case answer 0.
std::int32_t App_EngineCallback(void* context, void*, std::int32_t code, void* data) {
    auto* app = static_cast<AppContext*>(context);
    if (!app) return kAppNoContext;
    switch (code) {
        case 8: Scroll(app, plat::SB_VERT, static_cast<const std::uint32_t*>(data)); return 0;
        case 9: Scroll(app, plat::SB_HORZ, static_cast<const std::uint32_t*>(data)); return 0;
        case 10:
            if (data) {
                plat::HWND main = MainOf(app);
                plat::BringWindowToTop(main);
                plat::ShowWindow(main, plat::SW_SHOW);
                App_UpdateTitle(app, static_cast<const DeUrlRecord*>(data)->url);
                zdd_BackBufferCreate(main);
                BusyWnd_Start();
            }
            gNotLoading = 0;
            return 0;
        case 11: {
            PowerOn();
            // Fetched before the title is set, because the title comes from this record: the
            // page's own title, or its address when there is none.
            if (app->engine) beGetPageInfo(app->engine, &app->pageInfo);
            if (data) {
                const auto* end = static_cast<const std::uint8_t*>(data);
                app->canGoBack = end[0];
                app->canGoForward = end[1];
            }
            App_UpdateTitle(app, app->pageInfo.title ? app->pageInfo.title : app->pageInfo.url);
            if (app->engine) beSaveCookies(app->engine);
            BusyWnd_Stop();
            // The engine reports one submission per arming: each page arms it again.
            if (PWiz_IsEnabled()) PWiz_ApplyToEngine(app->engine);
            DlProgress_Hide(app);
            gNotLoading = 1;
            return 1;
        }
        case 14:
            // During a load the busy indicator already runs, so the wait cursor is used outside
            // one. gCursorChanged lets code 15 restore a cursor only if it was replaced here.
            if (gNotLoading) {
                gSavedCursor = plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_WAIT));
                gCursorChanged = true;
            }
            return 0;
        case 15:
            if (gCursorChanged) {
                plat::SetCursor(gSavedCursor);
                gCursorChanged = false;
            }
            return 0;
        case 16: App_UpdateTitle(app, static_cast<const char16_t*>(data)); return 0;
        case kBeAppPageIcon: ShortcutIcon_SetUrl(app, static_cast<const char16_t*>(data)); return 0;
        case kBeAppAuthChallenge: Auth_OnChallenge(app, static_cast<const DeAuthChallengeRecord*>(data)); return 0;
        case kBeAppProxyAuthChallenge:
            Auth_OnProxyChallenge(app, static_cast<const DeAuthChallengeRecord*>(data));
            return 0;
        case 20: Progress(app, static_cast<const DeProgress*>(data)); return 0;
        case 26:
        case 28: return kAppNotForScripts;
        case 29:
            ErrorReport(app, static_cast<const BeErrorReport*>(data));
            gNotLoading = 1;
            return 0;
        case 30: return Security(app, static_cast<const BeSecurityQuestion*>(data));
        case 31: ExternalScheme(app, static_cast<const BeUnfetchedScheme*>(data)); return 0;
        case kBeAppContentForShell: return AppResponse(app, static_cast<const BeAppContent*>(data));
        case 33: return AppContent(app, static_cast<const BeAppContent*>(data));
        case kBeAppFormSubmitted: {
            // Only the information page asked for from the prompt replaces the submission; a
            // prompt that could not be made lets it go on.
            if (!PWiz_IsEnabled() || PWiz_OnFormSubmit(app, static_cast<const DeSubmitNotify*>(data)) != 1) return 0;
            char16_t url[kPWizUrlBytes / 2] = {};
            if (!PWiz_GetUrl(url)) return 0;
            App_LoadUrl(url, app, nullptr);
            // App_LoadUrl has already been called for the other page, so the engine is told that
            // the submission has been replaced.
            return kAppReplacedLoad;
        }
        default: return 0;
    }
}

// Null postData still produces a post record, with length 0. That record exists only for the
// duration of beFetchUrl and is freed whatever the status.
void App_LoadUrl(const char16_t* url, AppContext* app, const char* postData) {
    if (!url || !app || !app->engine) return;
    auto* post = static_cast<DePostData*>(std::calloc(1, sizeof(DePostData)));
    if (!post) return;
    post->data = const_cast<char*>(postData);
    post->length = postData ? static_cast<std::uint32_t>(std::strlen(postData)) : 0;
    BeFetchInfo info{};
    info.url = const_cast<char16_t*>(url);
    info.postData = post;
    const std::int32_t status = beFetchUrl(app->engine, &info);
    std::free(post);
    // A file that is not there ends the load before it starts: it gets its error as a failed
    // load does.
    if (status == ZDD_ERR_FILE_OPEN) {
        BeErrorReport report{status, 0};
        ErrorReport(app, &report);
    }
}
