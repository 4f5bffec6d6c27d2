// The download agent's callback: fetches for the agent, the user's confirmation, type checks,
// the object written to "\Temp\", errors by code, and Save As once the object is complete.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_download.h"
#include "app_shell.h"
#include "plat/dialog.h"
#include "plat/resource.h"
#include "zdd_file.h"

// Connects the download agent with the browser engine and the user. App_DownloadCallback receives
// the agent's requests and passes each to a handler by its code, while the Dl_Forward functions
// carry the engine's answers back to the agent. The two directions meet in the download context:
// the callback records the current descriptor there, and nothing is forwarded until it has done
// so. A download's progress lives in app->download and app->downloadFileName, which the handlers
// fill, read and finally clear, so files are deleted or offered before that record is reset.
std::int32_t Dl_OnAgentBody(AppContext* app, const CommBodyInfo* body);
std::int32_t Dl_DeleteAgentFile(AppContext* app);
void Dl_ForgetWrittenFile();

namespace {

constexpr std::uint8_t kSchemeBasic = 1;

// The format's "%s" takes the name and its "%d" the number, in that order.
std::u16string Format(const std::u16string& format, const char16_t* name, std::uint32_t number) {
    std::u16string out;
    // Each mark is replaced once; a second "%s" or "%d" stays as text. "Get %s (%d KB)?" with
    // a.jpg and 12 gives "Get a.jpg (12 KB)?". The inserted name is not scanned, so a "%d" inside
    // it is left alone.
    bool s = false, d = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size()) {
            if (format[i + 1] == u's' && !s) {
                out += name ? name : u"";
                s = true;
                ++i;
                continue;
            }
            if (format[i + 1] == u'd' && !d) {
                for (char c : std::to_string(number)) out += static_cast<char16_t>(c);
                d = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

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

// The bytes come with a length and need no terminator; one is added, so the copy can be used as a
// C string.
char* CopyHead(const std::uint8_t* bytes, std::uint32_t length) {
    if (!bytes) return nullptr;
    auto* out = static_cast<char*>(std::malloc(std::size_t(length) + 1));
    if (!out) return nullptr;
    std::memcpy(out, bytes, length);
    out[length] = 0;
    return out;
}

void SetTypeWide(AppContext* app, const char* type) {
    // Stops one unit early to leave room for the terminator, cutting a longer type. A null type
    // gives an empty text. Going through unsigned char keeps byte E9 as U+00E9, where a signed
    // char would widen to U+FFE9.
    std::size_t i = 0;
    for (; type && type[i] && i + 1 < kDlTypeWideUnits; ++i)
        app->downloadTypeWide[i] = static_cast<char16_t>(static_cast<unsigned char>(type[i]));
    app->downloadTypeWide[i] = 0;
}

// Starts a fetch through the engine, which is given the address of app->download.requestId for the
// request's number. The post and credential structures built here last only for that call.
std::int32_t FetchObject(AppContext* app, const DlFetchRequest* r) {
    if (!r || !r->url || !app->engine) return kDlBadArgument;
    DePostData* post = nullptr;
    if (r->body) {
        post = static_cast<DePostData*>(std::calloc(1, sizeof(DePostData)));
        if (!post) return kDlOutOfMemoryStatus;
        // Borrowed, not copied: only the small structure around the body is freed below, and the
        // body stays the caller's.
        post->data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(r->body));
        post->length = r->bodyLength;
    }
    AuthCredentialRecord* credentials = nullptr;
    if (r->credentials) {
        credentials = static_cast<AuthCredentialRecord*>(std::calloc(1, sizeof(AuthCredentialRecord)));
        if (credentials) {
            credentials->scheme = kSchemeBasic;
            // Bounded by both the source and the target array. Since the record was zeroed by
            // calloc and its last unit is never written, the text always ends in 0.
            for (std::size_t i = 0; i + 1 < kDeAuthTextUnits && i < kDlCredentialUnits && r->credentials->user[i]; ++i)
                credentials->user[i] = r->credentials->user[i];
            for (std::size_t i = 0; i + 1 < kDeAuthTextUnits && i < kDlCredentialUnits && r->credentials->password[i];
                 ++i)
                credentials->password[i] = r->credentials->password[i];
        }
    }
    BeFetchInfo info{};
    info.url = const_cast<char16_t*>(r->url);
    info.postData = post;
    info.credentials = credentials;
    const std::int32_t status = beFetchAppRequest(app->engine, &info, &app->download.requestId);
    if (credentials) {
        // Written through a volatile pointer so that the compiler cannot drop the wipe as a
        // useless store just before free.
        volatile std::uint8_t* p = reinterpret_cast<std::uint8_t*>(credentials);
        for (std::size_t i = 0; i < sizeof(AuthCredentialRecord); ++i) p[i] = 0;
        std::free(credentials);
    }
    std::free(post);
    return status;
}

// The user's choice goes back in c->answer, 0 for yes and 1 for no. The return value is 0 either
// way and tells only that the question was asked.
std::int32_t Confirm(AppContext* app, DlConfirmation* c) {
    if (!c) return kDlBadArgument;
    Dl_GetContext(app)->confirmation = c;
    const DlAttributes* a = c->attributes;
    std::free(app->downloadFileName);
    // Cleared at once because neither branch below may run, and the old pointer would then be
    // freed again later.
    app->downloadFileName = nullptr;
    if (a && a->name) {
        app->downloadFileName = Dl_BaseName(a->name, std::char_traits<char16_t>::length(a->name));
    } else if (a && a->objectUri) {
        // Without a name the object is called after its address.
        app->downloadFileName = Dl_NameFromResponse(nullptr, a->objectUri, false);
    }
    // An absent or negative size becomes 0, which is also what the progress total then receives.
    const std::uint32_t size = a && a->size > 0 ? static_cast<std::uint32_t>(a->size) : 0;
    Dl_SetTotal(size);
    const std::u16string name = app->downloadFileName ? app->downloadFileName : u"";
    // Below 1024 the bytes are shown, from there on whole kilobytes rounded down: 1000 is shown as
    // 1000 bytes, 2500 as 2 KB.
    const std::u16string text = size / 1024 == 0 ? Format(App_LoadText(IDS_CONFIRM_BYTES), name.c_str(), size)
                                                 : Format(App_LoadText(IDS_CONFIRM_KB), name.c_str(), size / 1024);
    const std::u16string title = App_LoadText(IDS_DOWNLOAD_TITLE);
    if (plat::MessageBox(nullptr, text.c_str(), title.c_str(), plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES) {
        c->answer = 0;
    } else {
        c->answer = 1;
        plat::MessageBox(nullptr, App_LoadText(IDS_DOWNLOAD_REFUSED).c_str(), title.c_str(), plat::MB_ICONHAND);
    }
    return 0;
}

std::uint32_t AgentErrorString(std::int32_t error) {
    switch (error) {
        case kDlTypeRefused: return IDS_AGENT_TYPE_REFUSED;
        case kDlNoRoom: return IDS_AGENT_NO_MEMORY;
        case kDlBadVersion: return IDS_AGENT_BAD_VERSION;
        case kDlBadDescriptor: return IDS_AGENT_BAD_DESCRIPTOR;
        case kDlAuthFailed: return IDS_AGENT_GAVE_UP;
        default: return IDS_AGENT_OTHER;
    }
}

std::int32_t OnError(AppContext* app, const DlFailure* f) {
    // Checked when the agent names a next address, so a failed download does not lead the browser
    // there.
    app->downloadFailed = 1;
    std::int32_t status = 0;
    if (f && f->one == 1 && f->error != kDlUserCancelled)
        plat::MessageBox(nullptr, App_LoadText(AgentErrorString(f->error)).c_str(), App_LoadText(IDS_DOWNLOAD_TITLE).c_str(),
                         plat::MB_ICONEXCLAMATION);
    // Must come before App_ClearDownloadInfo, since the decision rests on fileStarted in the
    // record being cleared.
    if (app->downloadFileName && app->download.fileStarted) status = Dl_DeleteAgentFile(app);
    DlProgress_Hide(app);
    App_ClearDownloadInfo(app);
    return status;
}

// A copy of the object's response head; the stored record stays as it was when memory runs out.
std::int32_t OnResponse(AppContext* app, const CommHeaderInfo* h) {
    if (!h) return kDlBadArgument;
    // A shallow copy: its pointers are still those of app->download. Nothing old may be freed
    // until all three new texts exist, or the early return would leave the stored record pointing
    // at freed memory.
    AppDownloadInfo info = app->download;
    char* type = h->contentType ? CopyText(h->contentType) : nullptr;
    char* head = h->headers ? CopyHead(h->headers, h->headerLength) : nullptr;
    char16_t* url = h->url ? CopyWide(h->url) : nullptr;
    // A missing field is no error; only one that was present and could not be copied is. Freeing
    // the null ones among the three does nothing.
    if ((h->contentType && !type) || (h->headers && !head) || (h->url && !url)) {
        std::free(type);
        std::free(head);
        std::free(url);
        return kDlOutOfMemoryStatus;
    }
    info.requestId = h->requestId;
    info.headerLength = h->headerLength;
    info.contentLength = h->contentLength;
    info.httpStatus = h->httpStatus;
    info.wspFlag = h->wspEncoded;
    if (type) {
        // The type is compared and turned into an extension without its parameters.
        if (char* semi = std::strchr(type, ';')) *semi = 0;
        // The old text is released only when a new one replaces it, so a response without a type
        // keeps the earlier one. The head and address below follow the same rule.
        std::free(info.contentType);
        info.contentType = type;
    }
    if (head) {
        std::free(info.headers);
        info.headers = head;
    }
    if (url) {
        std::free(info.url);
        info.url = url;
    }
    // A new head starts a new body, so the count and any body held in memory begin again from
    // nothing.
    info.received = 0;
    std::free(info.memoryBody);
    info.memoryBody = nullptr;
    info.memoryCapacity = 0;
    app->download = info;
    return 0;
}

std::int32_t OnFinished(AppContext* app, const DlSuccess* s) {
    std::int32_t status = 0;
    // A missing report counts as success.
    const std::int32_t result = s ? s->notifyError : 0;
    if (result == 0) {
        DlProgress_Hide(app);
        Dl_SetInTemp(1);
        app->download.requestId = 0;
        if (app->download.contentType) {
            SetTypeWide(app, app->download.contentType);
            DlHandOffHooks& hooks = Dl_HandOffHooks();
            // Repackaging happens only when both hooks are installed, the type is one they claim
            // and there is a file name to build the path from.
            if (hooks.isDrmType && hooks.repackage && hooks.isDrmType(app->downloadTypeWide) && app->downloadFileName) {
                std::u16string path = u"\\Temp\\" + std::u16string(app->downloadFileName);
                char16_t* full = CopyWide(path.c_str());
                // The hook gets the address of the pointer and may exchange the path for another.
                // Whatever it leaves there is released with std::free below, so it must come from
                // malloc.
                if (full && hooks.repackage(&full, app->downloadTypeWide) == 0) {
                    const std::u16string done = full;
                    const std::u16string prefix = u"\\Temp\\";
                    // The name is kept relative to the folder: "\Temp\song.dcf" becomes
                    // "song.dcf". A path elsewhere is kept whole.
                    const std::u16string rest = done.rfind(prefix, 0) == 0 ? done.substr(prefix.size()) : done;
                    char16_t* renamed = CopyWide(rest.c_str());
                    // If this copy fails, the former name stays in place.
                    if (renamed) {
                        std::free(app->downloadFileName);
                        app->downloadFileName = renamed;
                    }
                }
                std::free(full);
            }
        }
        // Only an object this download wrote is offered; one left in memory had no name.
        if (app->downloadFileName && app->download.fileStarted && !app->download.inMemory)
            Dl_SaveAs(static_cast<plat::HWND>(app->mainWindow), App_GetResourceModule(), app->engine,
                      app->downloadFileName);
        // Comes after Save As, which still needs the written file's name.
        Dl_ForgetWrittenFile();
    } else if (result == kDlNotifyNotAnswered && app->downloadFileName) {
        status = Dl_DeleteAgentFile(app);
    }
    App_ClearDownloadInfo(app);
    return status;
}

}  // namespace

AppDownloadContext* Dl_GetContext(AppContext* app) {
    return app ? static_cast<AppDownloadContext*>(app->downloadContext) : nullptr;
}

// Needs the download context to exist already, because the agent's handle is stored in it. The app
// pointer registered here comes back as the callback's first argument.
std::int32_t App_RegisterDownloadCallback(AppContext* app) {
    AppDownloadContext* dc = Dl_GetContext(app);
    if (!dc) return kDlBadArgument;
    return dlCreateAgent(App_DownloadCallback, app, nullptr, &dc->agent);
}

// The agent goes first, while its handle can still be read from the context. Clearing the pointer
// afterwards makes the callback and the forwarding functions return early, and a second call
// returns 0.
std::int32_t App_DestroyDownloadAgent(AppContext* app) {
    AppDownloadContext* dc = Dl_GetContext(app);
    if (!dc) return 0;
    const std::int32_t status = dc->agent ? dlDestroyAgent(dc->agent) : 0;
    std::free(dc);
    app->downloadContext = nullptr;
    return status;
}

std::int32_t App_DownloadCallback(void* context, DlDescriptor* descriptor, std::int32_t code, void* data) {
    auto* app = static_cast<AppContext*>(context);
    AppDownloadContext* dc = Dl_GetContext(app);
    if (!dc) return 0;
    // Recorded before the dispatch, whatever the code, since the forwarding functions hand this
    // descriptor back with each engine event.
    dc->current = descriptor;
    switch (code) {
        case kDlCbFetch: return FetchObject(app, static_cast<const DlFetchRequest*>(data));
        case kDlCbConfirm: return Confirm(app, static_cast<DlConfirmation*>(data));
        case kDlCbFailed: return OnError(app, static_cast<const DlFailure*>(data));
        case kDlCbNextUrl: {
            const auto* next = static_cast<const DlNextUrl*>(data);
            if (next && next->url && !app->downloadFailed) App_LoadUrl(next->url, app, nullptr);
            return 0;
        }
        case kDlCbTypeCheck: {
            const auto* check = static_cast<const DlTypeCheck*>(data);
            // A check without data is passed on as a null type, leaving the decision to
            // Dl_IsTypeAccepted.
            return Dl_IsTypeAccepted(check ? check->type : nullptr);
        }
        case kDlCbObjectHeader: return OnResponse(app, static_cast<const CommHeaderInfo*>(data));
        case kDlCbObjectPiece: return Dl_OnAgentBody(app, static_cast<const CommBodyInfo*>(data));
        case kDlCbSucceeded: return OnFinished(app, static_cast<const DlSuccess*>(data));
        default: return 0;  // 4 credentials left empty, 5 room, 9 notices
    }
}

// Does nothing without an agent, a current descriptor or a response. The structure borrows the
// response's pointers, which is why OnResponse makes its own copies of what it keeps.
void Dl_ForwardHeader(AppContext* app, const BeAppContent* r) {
    AppDownloadContext* dc = Dl_GetContext(app);
    if (!dc || !dc->current || !dc->agent || !r) return;
    CommHeaderInfo h{r->requestId, r->headerLength, r->contentLength, r->httpStatus, r->wspHeaders,
                     r->contentType, r->headers, r->url};
    dlHandleEvent(dc->agent, kDlEvHeader, dc->current, &h);
}

void Dl_ForwardBody(AppContext* app, const BeAppContent* r) {
    AppDownloadContext* dc = Dl_GetContext(app);
    if (!dc || !dc->current || !dc->agent || !r) return;
    // The piece is described in place, with no copy of its data; moreData tells whether further
    // pieces follow.
    CommBodyInfo b{r->requestId, r->dataLength, r->moreData, r->data};
    dlHandleEvent(dc->agent, kDlEvBody, dc->current, &b);
}

void Dl_ForwardEnd(AppContext* app, const BeAppContent* r) {
    AppDownloadContext* dc = Dl_GetContext(app);
    if (!dc || !dc->current || !dc->agent || !r) return;
    // Only a failed end reaches the agent: a whole response ended with its last body piece.
    if (r->code == 0) return;
    // Carries the request's number, address and error code, so the agent can tell which fetch
    // failed and why.
    DlFetchFailure f{r->requestId, r->url, r->code};
    dlHandleEvent(dc->agent, kDlEvFetchFailed, dc->current, &f);
}
