// The push listener's flow: single-instance check, the read loop over the
// push router, and the handling of one push (decode, store, sound, browser).
//
// Nothing of a push reaches the log: the lines are fixed texts, so an
// address or an indication never lands in a file that other programs can
// read. The browser is started only on an address that passes the launch
// check, and the program started is the one the registry names, never one
// a push could choose.
#include "tavrel.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "msgstore.h"
#include "plat/clock.h"
#include "plat/codepage.h"
#include "plat/debugout.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/localmem.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sound.h"

namespace {

struct ContentTypeRow {
    const char16_t* parameter;
    const char16_t* contentType;
};
// Compared case-sensitively and in full, in this order.
constexpr ContentTypeRow kContentTypes[] = {
    {u"WAPAPPSI", u"application/vnd.wap.sic"},
    {u"WAPAPPSL", u"application/vnd.wap.slc"},
    {u"WAPTXTSI", u"text/vnd.wap.si"},
    {u"WAPTXTSL", u"text/vnd.wap.sl"},
};

char16_t g_contentType[kTavrelContentTypeUnits];
MsgStoreSession g_session;
plat::HANDLE g_mutex = nullptr;

size_t Units(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool Equal(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualNoCase(const char16_t* a, const char16_t* b) {
    while (*a && AsciiLower(*a) == AsciiLower(*b)) {
        ++a;
        ++b;
    }
    return AsciiLower(*a) == AsciiLower(*b);
}

bool Contains(const char16_t* text, const char16_t* part) {
    return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

// Copies at most size - 1 units and always terminates.
void CopyBounded(char16_t* out, size_t size, const char16_t* in) {
    size_t n = 0;
    if (in)
        for (; n + 1 < size && in[n]; ++n) out[n] = in[n];
    out[n] = 0;
}

// Appends to a log line without passing its end; a pair is never split.
struct LineBuilder {
    char16_t* out;
    size_t size;
    size_t used = 0;
    bool full = false;

    void put(char16_t c) {
        if (full || used + 1 >= size) {
            full = true;
            return;
        }
        out[used++] = c;
    }
    void text(const char16_t* s) {
        for (; s && *s && !full; ++s) {
            if (*s >= 0xD800 && *s <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
                if (used + 2 >= size) {
                    full = true;
                    return;
                }
                put(s[0]);
                put(s[1]);
                ++s;
                continue;
            }
            put(*s);
        }
    }
    void ascii(const char* s) {
        for (; *s; ++s) put(static_cast<char16_t>(*s));
    }
};

}  // namespace

const char16_t* Tavrel_ContentType() { return g_contentType; }

void Pelmora_Log(const char16_t* format, ...) {
    char16_t line[kTavrelLogUnits];
    LineBuilder b{line, kTavrelLogUnits};
    va_list args;
    va_start(args, format);
    for (const char16_t* f = format; f && *f; ++f) {
        if (*f != u'%' || !f[1]) {
            b.put(*f);
            continue;
        }
        char number[16];
        switch (*++f) {
            case u's': b.text(va_arg(args, const char16_t*)); break;
            case u'd': std::snprintf(number, sizeof number, "%d", va_arg(args, int)); b.ascii(number); break;
            case u'u': std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned)); b.ascii(number); break;
            case u'x': std::snprintf(number, sizeof number, "%x", va_arg(args, unsigned)); b.ascii(number); break;
            default: b.put(*f);
        }
    }
    va_end(args);
    line[b.used] = 0;
    const std::u16string debugLine = std::u16string(line) + u"\r\n";
    plat::OutputDebugString(debugLine.c_str());
    const std::string utf8 = plat::Utf16ToUtf8(line) + "\n";
    std::FILE* file = plat::FileOpenW(kTavrelLogFile, "a+");
    if (!file) return;
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    if (size >= 0 && static_cast<size_t>(size) + utf8.size() > kTavrelLogMaxBytes) {
        // Full: the newest lines that fit the kept part with this one are
        // written to a file beside it, which then takes the log's place.
        std::string kept(static_cast<size_t>(size), '\0');
        std::rewind(file);
        kept.resize(std::fread(kept.data(), 1, kept.size(), file));
        std::fclose(file);
        const size_t all = kept.size() + utf8.size();
        size_t from = all > kTavrelLogKeptBytes ? all - kTavrelLogKeptBytes : 0;
        if (from > 0) {
            const size_t nl = kept.find('\n', from - 1);
            from = nl == std::string::npos ? kept.size() : nl + 1;
        }
        kept = kept.substr(from) + utf8;
        const std::u16string next = std::u16string(kTavrelLogFile) + u".new";
        std::FILE* out = plat::FileOpenW(next.c_str(), "wb");
        if (!out) return;
        const bool written = plat::FileWrite(kept.data(), 1, kept.size(), out) == kept.size();
        if (std::fclose(out) == 0 && written) plat::ReplaceFile(next.c_str(), kTavrelLogFile);
        else plat::DeleteFile(next.c_str());
        return;
    }
    plat::FileWrite(utf8.data(), 1, utf8.size(), file);
    std::fclose(file);
}

int32_t Orvane_Init() { return MsgStore_Open(&g_session) >= 0 ? 1 : 0; }

int32_t Orvane_Deinit() {
    MsgStore_Close(&g_session);
    return 1;
}

namespace {

// Takes a message that could not be written whole out of the inbox again,
// so the push, read once more, is stored once.
void DropPartial(MsgStoreSession* session, plat::IMessage* message) {
    std::uint32_t tag = plat::PR_ENTRYID, count = 0;
    plat::PropValue* id = nullptr;
    if (session->inbox && plat::Succeeded(message->GetProps(1, &tag, 0, &count, &id)) && id && count == 1 &&
        id->tag == plat::PR_ENTRYID)
        session->inbox->DeleteMessage(id->value.bin.size, id->value.bin.data);
    plat::MessagingFreeBuffer(id);
}

}  // namespace

int32_t addmessage(PushRecord* record) {
    if (!record) return 0;
    MsgStoreSession session{};
    MsgStore_Open(&session);
    PushMsgProps props{};
    // An address that does not fit the field is left out rather than cut
    // into another address.
    if (record->href && Units(record->href) < kPushHrefUnits) CopyBounded(props.href, kPushHrefUnits, record->href);
    if (record->siId) {
        const int32_t n = static_cast<int32_t>(strnlen(record->siId, kPushSiIdUnits - 1));
        const int32_t made = n ? plat::MultiByteToWideChar(plat::CP_ACP, record->siId, n, props.siId,
                                                           static_cast<int32_t>(kPushSiIdUnits - 1))
                               : 0;
        props.siId[made > 0 ? made : 0] = 0;
    }
    props.isSL = record->isSL;
    props.action = record->action;
    if (record->indication) {
        const size_t n = Units(record->indication);
        props.indication = new (std::nothrow) char16_t[n + 1];
        if (props.indication) std::memcpy(props.indication, record->indication, (n + 1) * sizeof(char16_t));
    }
    plat::IMessage* message = MsgStore_CreateMessage(&session, kMsgStoreInbox);
    if (!message) {
        delete[] props.indication;
        MsgStore_Close(&session);
        return 0;
    }
    // Each write must take: a message is stored whole or not at all, and
    // one that is not is read again from the router.
    bool whole = plat::Succeeded(MsgStore_MarkUnread(&session, message)) &&
                 plat::Succeeded(MsgStore_SetStatus(&session, message, kMsgStoreListenerStatus));
    if (whole && record->indication) {
        whole = props.indication && plat::Succeeded(MsgStore_SetSubject(&session, record->indication, message));
    }
    plat::SystemTime now{};
    plat::GetSystemTime(&now);
    whole = whole && plat::Succeeded(MsgStore_SetDeliveryTime(&session, message, &now));
    std::uint32_t word = 0;
    whole = whole && plat::Succeeded(MsgStore_SetPushProps(&session, props, message, &word));
    if (!whole) DropPartial(&session, message);
    delete[] props.indication;
    message->Release();
    MsgStore_Close(&session);
    return whole ? 1 : 0;
}

void executeSLPush(const char16_t* href) {
    if (!zdi_ServiceIsLaunchable(href)) {
        Pelmora_Log(kTavrelRefusedLine);
        return;
    }
    char16_t path[kTavrelExePathBytes / sizeof(char16_t)] = {};
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kTavrelBrowserKey, 0, plat::KEY_READ, &key) != 0) {
        CopyBounded(path, sizeof path / sizeof path[0], kTavrelDefaultBrowser);
    } else {
        std::uint8_t data[kTavrelExePathBytes] = {};
        std::uint32_t type = 0;
        std::uint32_t size = sizeof data;
        if (plat::RegQueryValueEx(key, kTavrelBrowserValue, nullptr, &type, data, &size) == 0 &&
            type == plat::REG_SZ) {
            for (std::uint32_t i = 0; i + 1 < size && i / 2 + 1 < sizeof path / sizeof path[0]; i += 2)
                path[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        }
        plat::RegCloseKey(key);
    }
    const std::u16string parameters = std::u16string(kTavrelLinkPrefix) + href;
    plat::ShellExecuteInfo info;
    info.mask = 0;
    info.verb = nullptr;
    info.file = path;
    info.parameters = parameters.c_str();
    info.directory = nullptr;
    info.show = plat::SW_SHOW;
    plat::ShellExecuteEx(&info);
}

namespace {

// The router whose push is being handled. The push is confirmed the moment
// it is stored (or refused for good), before the sound and the browser: a
// run that dies after that point has nothing left to read again, so no push
// is stored twice or starts the browser twice.
plat::HPUSHROUTER g_taken = nullptr;

void ConfirmTaken() {
    if (!g_taken) return;
    plat::PushRouterConfirmMessage(g_taken);
    g_taken = nullptr;
}

}  // namespace

int32_t WAPPush_HandlePush(const uint8_t* body, uint32_t length, const char16_t* contentType) {
    char type8[kTavrelContentType8Bytes] = {};
    const size_t units = std::min(Units(contentType), kTavrelContentType8Bytes - 1);
    if (units) {
        const int32_t made = plat::WideCharToMultiByte(plat::CP_ACP, contentType, static_cast<int32_t>(units), type8,
                                                       static_cast<int32_t>(kTavrelContentType8Bytes - 1));
        type8[made > 0 ? made : 0] = 0;
    }
    Pelmora_Log(u"WAPPush_HandlePush: b4 zdi_ServiceParseMessage ");
    int32_t kind = kServiceKindSI;
    if (Contains(contentType, u"application/vnd.wap.sic") || Contains(contentType, u"text/vnd.wap.si"))
        kind = kServiceKindSI;
    else if (Contains(contentType, u"application/vnd.wap.slc") || Contains(contentType, u"text/vnd.wap.sl"))
        kind = kServiceKindSL;
    PushRecord* record = nullptr;
    const int32_t parsed = zdi_ServiceParseMessage(body, length, type8, &record, kind);
    if (parsed != kPushOk || !record) {
        zdi_ServiceFreeMessage(&record);
        // Only a document that does not read is refused for good; one that
        // found no memory to read into may read on a later run.
        if (parsed == kPushOutOfMemory) return -1;
        ConfirmTaken();
        return 0;
    }
    Pelmora_Log(u"WAPPush_HandlePush: b4 addmessage ");
    if (!addmessage(record)) {
        // Not stored: the push stays with the router and is handled, sound
        // and browser with it, once it is.
        zdi_ServiceFreeMessage(&record);
        return -1;
    }
    ConfirmTaken();
    plat::FindData found;
    if (plat::HFIND find = plat::FindFirstFile(kTavrelSoundPattern, &found)) {
        plat::PlaySound(found.fileName, nullptr, plat::SND_SYNC);
        plat::FindClose(find);
    }
    if (EqualNoCase(contentType, u"application/vnd.wap.slc") || EqualNoCase(contentType, u"text/vnd.wap.sl")) {
        Pelmora_Log(u"WAPPush_HandlePush: b4 executeSLPush ");
        executeSLPush(record->href);
        Pelmora_Log(u"WAPPush_HandlePush: after addmessage ");
    }
    zdi_ServiceFreeMessage(&record);
    return 1;
}

int32_t Pelmora_HandleWDPPush(const uint8_t* body, uint32_t length, const char16_t* contentType) {
    Pelmora_Log(u"Pelmora_HandleWDPPush: Entry... ");
    return WAPPush_HandlePush(body, length, contentType) < 0 ? -1 : 0;
}

namespace {

// How often a listener with several queues looks at the others while it
// waits on the first.
constexpr std::uint32_t kTavrelQueueSliceMs = 50;

bool SameProgram(const char16_t* a, const char16_t* b) { return EqualNoCase(a, b); }

enum class Taken { None, Handled, Kept };

// Takes and handles the oldest push of one queue. A push stored, or refused
// for good by the decoder, is confirmed and leaves the spool; one that could
// not be stored (or not read for want of memory) is kept by the router for a
// later read.
Taken TakeOne(TavrelQueue& q) {
    plat::PushRouterMessage record{};
    record.size = plat::kPushRouterMessageSize;
    if (plat::PushRouterGetMessage(q.router, &record) < 0) return Taken::None;
    g_taken = q.router;
    const int32_t handled = Pelmora_HandleWDPPush(record.body, record.bodyLength, q.contentType);
    plat::LocalFree(record.headers);
    plat::LocalFree(record.body);
    if (handled < 0) {
        g_taken = nullptr;
        return Taken::Kept;
    }
    ConfirmTaken();
    return Taken::Handled;
}

}  // namespace

int32_t Tavrel_ReadWaiting(TavrelQueue* queues, size_t count) {
    int32_t handled = 0;
    for (;;) {
        // The oldest push of all the queues first, so pushes are handled in
        // the order they came whatever their types.
        TavrelQueue* next = count == 1 ? queues : nullptr;
        std::uint64_t oldest = plat::kPushRouterNone;
        for (size_t i = 0; count > 1 && i < count; ++i) {
            const std::uint64_t at = plat::PushRouterOldest(queues[i].router);
            if (at < oldest) oldest = at, next = &queues[i];
        }
        const Taken taken = next ? TakeOne(*next) : Taken::None;
        if (taken == Taken::Kept) return -1;
        if (taken == Taken::None) return handled;
        ++handled;
    }
}

int32_t WAPPush_ReadMessages(plat::HPUSHROUTER router, plat::HANDLE notifyEvent) {
    if (!router || !notifyEvent) return 0;
    TavrelQueue only{g_contentType, router, notifyEvent};
    while (plat::WaitForSingleObject(notifyEvent, kTavrelIdleMs) == plat::WAIT_OBJECT_0)
        if (Tavrel_ReadWaiting(&only, 1) < 0) break;
    return 0;
}

int32_t WAPPush_Listen() {
    // The started type's queue, and every other type of the table that the
    // router hands to the same program, so a push of a second type that comes
    // while this instance runs is read now and not left to wait for a start
    // that the single-instance check would refuse.
    std::vector<TavrelQueue> queues;
    queues.push_back({g_contentType});
    plat::PushRouterClient mine;
    if (g_contentType[0] && plat::PushRouterLookupClient(g_contentType, &mine) == plat::S_OK) {
        for (const ContentTypeRow& row : kContentTypes) {
            if (Equal(row.contentType, g_contentType)) continue;
            plat::PushRouterClient other;
            if (plat::PushRouterLookupClient(row.contentType, &other) == plat::S_OK &&
                SameProgram(other.program.c_str(), mine.program.c_str()))
                queues.push_back({row.contentType});
        }
    }
    std::vector<TavrelQueue> open;
    for (TavrelQueue& q : queues)
        if (plat::PushRouterOpen(q.contentType, u"", &q.router, &q.event) >= 0) open.push_back(q);
    if (open.size() == 1) {
        WAPPush_ReadMessages(open[0].router, open[0].event);
    } else if (!open.empty()) {
        // The run ends once none has had a push for the idle time, or at
        // once when a push could not be stored: the router starts a later
        // run for it.
        std::uint32_t idle = 0;
        while (idle < kTavrelIdleMs) {
            const int32_t handled = Tavrel_ReadWaiting(open.data(), open.size());
            if (handled < 0) break;
            if (handled > 0) {
                idle = 0;
                continue;
            }
            if (plat::WaitForSingleObject(open[0].event, kTavrelQueueSliceMs) != plat::WAIT_OBJECT_0)
                idle += kTavrelQueueSliceMs;
        }
    }
    for (TavrelQueue& q : open) plat::PushRouterClose(q.router);
    return 0;
}

int32_t WinMain(void*, void*, const char16_t* commandLine, int32_t) {
    Pelmora_Log(u"PELMORA: ENTERING......");
    g_mutex = plat::CreateMutex(nullptr, true, kTavrelMutexName);
    if (plat::GetLastError() == plat::ERROR_ALREADY_EXISTS) {
        plat::CloseHandle(g_mutex);
        g_mutex = nullptr;
        return 0;
    }
    Pelmora_Log(u"PELMORA CALL Orvane_Init");
    Orvane_Init();
    g_contentType[0] = 0;
    if (commandLine && commandLine[0]) {
        for (const ContentTypeRow& row : kContentTypes) {
            if (Equal(commandLine, row.parameter)) {
                CopyBounded(g_contentType, kTavrelContentTypeUnits, row.contentType);
                break;
            }
        }
    }
    Pelmora_Log(u"PELMORA: Invoked to handle MICROSOFT PUSHROUTER MESSAGE......");
    WAPPush_Listen();
    if (g_mutex) {
        plat::ReleaseMutex(g_mutex);
        plat::CloseHandle(g_mutex);
        g_mutex = nullptr;
    }
    Orvane_Deinit();
    Pelmora_Log(u"PELMORA: EXITING......");
    return 0;
}
