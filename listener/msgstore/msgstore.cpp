// The message store access layer over the platform's messaging.
//
// The push listener's build has the write side only; the push library's
// build (KIVO_MSGSTORE_READS) adds the reads and the attach of a store
// the inbox hands over. Nothing here logs: failures come back as status
// values and nulls.
#include "msgstore.h"

#include <cstring>
#include <new>

#include "plat/registry.h"

using namespace plat;

namespace {

// The transport keys, in the order they are looked for.
constexpr const char16_t* kPushTransportKey = u"\\SOFTWARE\\Microsoft\\Inbox\\Svc\\PUSH";
constexpr const char16_t* kMmsTransportKey = u"\\SOFTWARE\\Microsoft\\Inbox\\Svc\\MMS";

// Each row ties a folder's name to the store property holding its entry id and to the session
// field that keeps it open. Opening and message creation work from this table, but MsgStore_Close
// names the fields itself, so a new row needs a release there too.
struct FolderEntry {
    const char* name;
    std::uint32_t storeProp;
    IMessagingFolder* MsgStoreSession::*field;
    // Read by MsgStore_CreateMessage alone; sent and deleted items can be opened but refuse new
    // messages.
    bool takesNewMessages;
};

// In the order MsgStore_OpenStore opens them.
constexpr FolderEntry kFolders[] = {
    {kMsgStoreInbox, PR_STORE_INBOX_ENTRYID, &MsgStoreSession::inbox, true},
    {kMsgStoreOutbox, PR_IPM_OUTBOX_ENTRYID, &MsgStoreSession::outbox, true},
    {kMsgStoreDrafts, PR_STORE_DRAFTS_ENTRYID, &MsgStoreSession::drafts, true},
    {kMsgStoreSentItems, PR_IPM_SENTMAIL_ENTRYID, &MsgStoreSession::sentItems, false},
    {kMsgStoreDeletedItems, PR_IPM_WASTEBASKET_ENTRYID, &MsgStoreSession::deletedItems, false},
};

// The match is exact, case included. The result points into the constant table, so it needs no
// freeing; null stands for a null or unknown name.
const FolderEntry* FindFolder(const char* name) {
    if (!name) return nullptr;
    for (const FolderEntry& f : kFolders)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// Any failure to open the key counts as absent, a refused access as much as a missing key.
bool KeyExists(const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
}

// The loop stops at the first difference or at the end of a, so the last comparison holds only if
// both texts end together: "SMS" against "SMS2" stops at 0 against '2' and gives false.
bool SameText(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}


// Takes the pointer by reference so that the field itself becomes null. Releasing twice is then
// harmless, which MsgStore_Close relies on after OpenSpecialFolders has already cleaned up.
template <class T>
void ReleaseField(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Opens the five folders in order; the first failure fails all and
// releases those already open.
HRESULT OpenSpecialFolders(MsgStoreSession* s) {
    for (const FolderEntry& f : kFolders) {
        s->*f.field = MsgStore_OpenFolder(s, f.name);
        if (!(s->*f.field)) {
            // Walks the whole table, not just the rows done so far: MsgStore_Open and
            // MsgStore_Attach reset the session beforehand, so fields not yet reached are null and
            // are passed over.
            for (const FolderEntry& open : kFolders) ReleaseField(s->*open.field);
            return E_FAIL;
        }
    }
    return S_OK;
}

// Units of a zero-terminated field, or the field's size when it holds no
// terminator.
std::uint32_t FieldUnits(const char16_t* field, std::uint32_t size) {
    // The bound is tested before the unit is read, so an unterminated field is never read past its
    // end. A result equal to size therefore means "no terminator", the test MsgStore_SetPushProps
    // makes.
    std::uint32_t n = 0;
    while (n < size && field[n]) ++n;
    return n;
}

#if defined(KIVO_MSGSTORE_READS)
// Unlike FieldUnits this has no bound, so the text must be terminated.
std::uint32_t Units(const char16_t* s) {
    std::uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The length of s cut to at most max units, never between the two halves
// of a pair.
std::uint32_t CutUnits(const char16_t* s, std::uint32_t length, std::uint32_t max) {
    if (length <= max) return length;
    // s[max] can be read because length is greater than max here. With max 4 and a pair at units 3
    // and 4, the cut falls back to 3; a high half with no low half after it is not a pair and
    // stays.
    if (max > 0 && IsHighSurrogate(s[max - 1]) && IsLowSurrogate(s[max])) return max - 1;
    return max;
}
#endif

}  // namespace

// A failed open has already gone through MsgStore_Close, which also undoes the two
// initializations. The caller closes only after success, or they would be undone twice.
HRESULT MsgStore_Open(MsgStoreSession* s) {
    if (!s) return E_INVALIDARG;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MessagingInitialize(nullptr);
    *s = MsgStoreSession{};
    HRESULT hr = MsgStore_OpenStore(s);
    if (Failed(hr)) MsgStore_Close(s);
    return hr;
}

// On failure, whatever was opened so far stays in the session; MsgStore_Open releases it through
// MsgStore_Close.
HRESULT MsgStore_OpenStore(MsgStoreSession* s) {
    if (!s) return E_INVALIDARG;
    HRESULT hr = MessagingLogonEx(0, nullptr, nullptr, 0, &s->session);
    if (Failed(hr)) return hr;
    hr = s->session->GetMsgStoresTable(0, &s->storesTable);
    if (Failed(hr)) return hr;
    ReleaseField(s->store);

    // The column order fixes the order of each row's props: the name at 0, the entry id at 1, as
    // the match below expects.
    const std::uint32_t columns[] = {PR_DISPLAY_NAME, PR_ENTRYID};
    hr = s->storesTable->SetColumns(2, columns, 0);
    if (Failed(hr)) return hr;
    char16_t name[kMsgStoreTransportNameUnits];
    MsgStore_GetTransportName(name, kMsgStoreTransportNameUnits);

    // Fetches one row per round until a store bears the transport's name. The first match decides:
    // if that store fails to open, no later row is tried.
    for (;;) {
        RowSet* rows = nullptr;
        hr = s->storesTable->QueryRows(1, 0, &rows);
        // The end of the table is a successful query with no rows, so it gets its own code, while
        // a failed query keeps the one it returned.
        if (Failed(hr) || !rows || rows->count == 0) {
            MessagingFreeBuffer(rows);
            return Failed(hr) ? hr : MSG_E_NOT_FOUND;
        }
        const Row& row = rows->rows[0];
        // The tags are tested before the values are read, because a column that could not be
        // supplied comes back under a different tag and holds no string or entry id.
        bool match = row.count >= 2 && row.props[0].tag == PR_DISPLAY_NAME && row.props[1].tag == PR_ENTRYID &&
                     SameText(row.props[0].value.str, name);
        if (match) {
            // The id still points into the row buffer, so the rows are freed only after
            // OpenMsgStore has used it.
            const Binary& id = row.props[1].value.bin;
            hr = s->session->OpenMsgStore(0, id.size, id.data, MSG_STORE_NO_DIALOG | MSG_BEST_ACCESS, &s->store);
            MessagingFreeBuffer(rows);
            if (Failed(hr)) return hr;
            break;
        }
        MessagingFreeBuffer(rows);
    }
    return OpenSpecialFolders(s);
}

// Call once for each successful MsgStore_Open or MsgStore_Attach, since every call with a session
// uninitializes messaging and COM. Folders go before the store they came from, and the store
// before its session.
void MsgStore_Close(MsgStoreSession* s) {
    if (!s) return;
    ReleaseField(s->outbox);
    ReleaseField(s->drafts);
    ReleaseField(s->inbox);
    ReleaseField(s->sentItems);
    ReleaseField(s->deletedItems);
    if (!s->shared) {
        ReleaseField(s->storesTable);
        ReleaseField(s->store);
        ReleaseField(s->session);
    }
    // A handed-over store stays the inbox's; the record only forgets it.
    *s = MsgStoreSession{};
    // The reverse of the order in MsgStore_Open, and only after the interfaces have been released.
    MessagingUninitialize();
    CoUninitialize();
}

void MsgStore_GetTransportName(char16_t* out, std::uint32_t size) {
    if (!out || size == 0) return;
    // The MMS key is looked at only when the push key is absent; "SMS" is the fallback and has no
    // key of its own to check.
    const char16_t* name = KeyExists(kPushTransportKey) ? u"PUSH" : KeyExists(kMmsTransportKey) ? u"MMS" : u"SMS";
    std::uint32_t n = 0;
    // n + 1 keeps a unit free for the terminator: with size 3, "PUSH" becomes "PU" and a zero.
    for (; n + 1 < size && name[n]; ++n) out[n] = name[n];
    out[n] = 0;
}

// Reads the folder's entry id from the store and opens the folder by it. The reference goes to the
// caller and the session field is not touched; OpenSpecialFolders is what stores it there.
IMessagingFolder* MsgStore_OpenFolder(MsgStoreSession* s, const char* folderName) {
    const FolderEntry* f = FindFolder(folderName);
    if (!s || !s->store || !f) return nullptr;
    std::uint32_t count = 0;
    PropValue* value = nullptr;
    HRESULT hr = s->store->GetProps(1, &f->storeProp, MSG_UNICODE, &count, &value);
    IMessagingFolder* folder = nullptr;
    if (Succeeded(hr) && value && count == 1 && value->tag == f->storeProp) {
        IUnknown* object = nullptr;
        std::uint32_t type = 0;
        hr = s->store->OpenEntry(value->value.bin.size, value->value.bin.data, MSG_MODIFY, &type, &object);
        // The cast is valid only for a folder, so the reported type is tested first; an object of
        // another type is released at once.
        if (Succeeded(hr) && type == MSG_OBJ_FOLDER)
            folder = static_cast<IMessagingFolder*>(object);
        else if (object)
            object->Release();
    }
    // The entry id lies inside this buffer, so it must outlive OpenEntry.
    MessagingFreeBuffer(value);
    return folder;
}

// Returns a message that already has its class and a delivery time of now; the caller owns the
// reference. Null covers an unknown folder, one that takes no new messages, one that is not open,
// and any failed step.
IMessage* MsgStore_CreateMessage(MsgStoreSession* s, const char* folderName) {
    const FolderEntry* f = FindFolder(folderName);
    if (!s || !f || !f->takesNewMessages || !(s->*f->field)) return nullptr;
    IMessage* message = nullptr;
    if (Failed((s->*f->field)->CreateMessage(0, &message)) || !message) return nullptr;
    // The entry id is fetched before anything is written, because DeleteMessage needs it if the
    // writes below fail.
    std::uint32_t tag = PR_ENTRYID, count = 0;
    PropValue* id = nullptr;
    HRESULT hr = message->GetProps(1, &tag, 0, &count, &id);
    bool ok = Succeeded(hr) && id && count == 1 && id->tag == PR_ENTRYID;
    if (ok) {
        SystemTime now;
        GetSystemTime(&now);
        PropValue values[2] = {};
        values[0].tag = PR_MESSAGE_CLASS;
        values[0].value.str = kMsgStorePushClass;
        values[1].tag = PR_MESSAGE_DELIVERY_TIME;
        // A time that does not convert skips SetProps, and either failure leads to the delete
        // below.
        ok = SystemTimeToFileTime(&now, &values[1].value.ft) && Succeeded(message->SetProps(2, values));
        // A message without its class is no push message: it goes again.
        if (!ok) (s->*f->field)->DeleteMessage(id->value.bin.size, id->value.bin.data);
    }
    MessagingFreeBuffer(id);
    if (!ok) {
        message->Release();
        return nullptr;
    }
    return message;
}

HRESULT MsgStore_SetProp(MsgStoreSession*, std::uint32_t tag, std::uint32_t type, const void* value,
                         IMessage* message) {
    if (!value || !message) return E_FAIL;
    PropValue v = {};
    // The type given decides how the value is read, so it is also the type
    // the property is stored with.
    v.tag = PropTag(type, PropId(tag));
    // A long is copied out of value, while a string is passed on by pointer and must stay alive
    // until SetProps returns. Other types are refused.
    if (type == PT_LONG)
        std::memcpy(&v.value.l, value, sizeof v.value.l);
    else if (type == PT_UNICODE)
        v.value.str = static_cast<const char16_t*>(value);
    else
        return E_FAIL;
    return message->SetProps(1, &v);
}

HRESULT MsgStore_SetSubject(MsgStoreSession* s, const char16_t* text, IMessage* message) {
    return MsgStore_SetProp(s, PR_SUBJECT, PT_UNICODE, text, message);
}

HRESULT MsgStore_SetStatus(MsgStoreSession* s, IMessage* message, std::int32_t status) {
    return Failed(MsgStore_SetProp(s, PR_MSG_STATUS, PT_LONG, &status, message)) ? E_FAIL : S_OK;
}

HRESULT MsgStore_SetDeliveryTime(MsgStoreSession*, IMessage* message, const SystemTime* time) {
    if (!message || !time) return E_INVALIDARG;
    PropValue v = {};
    v.tag = PR_MESSAGE_DELIVERY_TIME;
    // A time that cannot be converted is refused before the message is touched.
    if (!SystemTimeToFileTime(time, &v.value.ft)) return E_INVALIDARG;
    return message->SetProps(1, &v);
}

HRESULT MsgStore_GetFlags(MsgStoreSession*, IMessage* message, std::uint32_t* outFlags) {
    if (!message || !outFlags) return E_INVALIDARG;
    std::uint32_t tag = PR_MESSAGE_FLAGS, count = 0;
    PropValue* value = nullptr;
    HRESULT hr = message->GetProps(1, &tag, 0, &count, &value);
    // A message without the property reads as 0 with success. On failure *outFlags keeps its old
    // value.
    if (Succeeded(hr))
        *outFlags = value && count == 1 && value->tag == PR_MESSAGE_FLAGS ? static_cast<std::uint32_t>(value->value.l)
                                                                          : 0;
    MessagingFreeBuffer(value);
    return hr;
}

HRESULT MsgStore_MarkUnread(MsgStoreSession* s, IMessage* message) {
    std::uint32_t flags = 0;
    HRESULT hr = MsgStore_GetFlags(s, message, &flags);
    if (Failed(hr)) return hr;
    // Clears bit 0, the read mark, and keeps the others: flags of 3 are written back as 2.
    std::int32_t cleared = static_cast<std::int32_t>(flags & ~1u);
    return MsgStore_SetProp(s, PR_MESSAGE_FLAGS, PT_LONG, &cleared, message);
}

// Absent fields are skipped, not cleared: an empty href or si-id, a null or empty indication, a
// negative isSL or action. props is a copy, so the pointers handed to set stay valid throughout
// the call.
HRESULT MsgStore_SetPushProps(MsgStoreSession* s, PushMsgProps props, IMessage* message, std::uint32_t* outWord) {
    if (!message || !outWord) return E_FAIL;
    *outWord = 0;
    // Every property present is written; the first write that failed is
    // answered, so a caller can tell a message stored whole.
    HRESULT first = S_OK;
    auto set = [&](std::uint32_t tag, std::uint32_t type, const void* value) {
        const HRESULT hr = MsgStore_SetProp(s, tag, type, value, message);
        if (Failed(hr) && Succeeded(first)) first = hr;
    };
    // A field without its terminator is no string; it is not written.
    if (props.href[0] && FieldUnits(props.href, kPushHrefUnits) < kPushHrefUnits)
        set(PR_PUSH_HREF, PT_UNICODE, props.href);
    if (props.indication && props.indication[0]) set(PR_PUSH_INDICATION, PT_UNICODE, props.indication);
    if (props.siId[0] && FieldUnits(props.siId, kPushSiIdUnits) < kPushSiIdUnits)
        set(PR_PUSH_SI_ID, PT_UNICODE, props.siId);
    // 0 is a real value here and below (a Service Indication, the signal-none action), so only a
    // negative number means absent.
    if (props.isSL >= 0) set(PR_PUSH_IS_SL, PT_LONG, &props.isSL);
    if (props.action >= 0) set(PR_PUSH_ACTION, PT_LONG, &props.action);
    return first;
}

#if defined(KIVO_MSGSTORE_READS)

// On success a text is a new[] copy that the caller frees with delete[]. Once the arguments pass,
// a failure leaves number at -1 and text null.
HRESULT MsgStore_GetProp(MsgStoreSession*, std::uint32_t tag, std::uint32_t type, MsgStoreValue* out,
                         IMessage* message) {
    if (!out || !message) return E_INVALIDARG;
    out->number = -1;
    out->text = nullptr;
    std::uint32_t want = PropTag(type, PropId(tag)), count = 0;
    PropValue* value = nullptr;
    HRESULT hr = message->GetProps(1, &want, MSG_UNICODE, &count, &value);
    // This is a warning rather than a failure code, so it is tested by itself. Only one property
    // was asked for, so that one is what could not be read.
    if (hr == MSG_W_ERRORS_RETURNED) {
        MessagingFreeBuffer(value);
        return E_FAIL;
    }
    if (Failed(hr) || !value || count != 1) {
        MessagingFreeBuffer(value);
        return Failed(hr) ? hr : E_FAIL;
    }
    hr = E_FAIL;
    if (PropType(value->tag) == PT_ERROR) {
        hr = E_FAIL;
    } else if (type == PT_LONG && value->tag == want) {
        out->number = value->value.l;
        hr = S_OK;
    } else if (type == PT_UNICODE && value->tag == want) {
        std::uint32_t n = Units(value->value.str);
        // n + 1 takes the terminator along, and the nothrow form turns lack of memory into a
        // status.
        out->text = new (std::nothrow) char16_t[n + 1];
        if (out->text) {
            std::memcpy(out->text, value->value.str, (n + 1) * sizeof(char16_t));
            hr = S_OK;
        } else {
            hr = E_OUTOFMEMORY;
        }
    }
    MessagingFreeBuffer(value);
    return hr;
}

HRESULT MsgStore_GetStatus(MsgStoreSession* s, IMessage* message, std::int32_t* outStatus) {
    MsgStoreValue v;
    if (!outStatus || Failed(MsgStore_GetProp(s, PR_MSG_STATUS, PT_LONG, &v, message))) return E_FAIL;
    *outStatus = v.number;
    return S_OK;
}

// A property that cannot be read leaves its field in *out as it was, and the result is still S_OK,
// so the caller sets defaults beforehand.
HRESULT MsgStore_GetPushProps(MsgStoreSession* s, IMessage* message, PushMsgProps* out) {
    if (!message || !out) return E_INVALIDARG;
    MsgStoreValue v;
    if (Succeeded(MsgStore_GetProp(s, PR_PUSH_HREF, PT_UNICODE, &v, message))) {
        std::uint32_t n = Units(v.text);
        // An href that does not fit with its terminator is left out whole, since a cut one would
        // be another address; the si-id below is cut instead.
        if (n < kPushHrefUnits) std::memcpy(out->href, v.text, (n + 1) * sizeof(char16_t));
        delete[] v.text;
    }
    if (Succeeded(MsgStore_GetProp(s, PR_PUSH_INDICATION, PT_UNICODE, &v, message))) {
        // Cut in place, after which the buffer passes to out->indication; the caller must delete[]
        // it.
        v.text[CutUnits(v.text, Units(v.text), kPushIndicationMaxUnits)] = 0;
        out->indication = v.text;
    }
    if (Succeeded(MsgStore_GetProp(s, PR_PUSH_SI_ID, PT_UNICODE, &v, message))) {
        std::uint32_t n = CutUnits(v.text, Units(v.text), kPushSiIdUnits - 1);
        std::memcpy(out->siId, v.text, n * sizeof(char16_t));
        out->siId[n] = 0;
        delete[] v.text;
    }
    if (Succeeded(MsgStore_GetProp(s, PR_PUSH_IS_SL, PT_LONG, &v, message))) out->isSL = v.number;
    if (Succeeded(MsgStore_GetProp(s, PR_PUSH_ACTION, PT_LONG, &v, message))) out->action = v.number;
    return S_OK;
}

HRESULT MsgStore_Attach(MsgStoreSession* s, IMailSyncCallback* callback, const char16_t*, IMsgStore* store) {
    if (!s) return E_INVALIDARG;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MessagingInitialize(nullptr);
    *s = MsgStoreSession{};
    s->syncCallback = callback;
    // Set before the folders are opened, so that MsgStore_Close on the failure path already leaves
    // the inbox's store unreleased.
    s->shared = 1;
    s->store = store;
    // As with MsgStore_Open, a failed attach is already closed and must not be closed again.
    if (Failed(OpenSpecialFolders(s))) {
        MsgStore_Close(s);
        return E_FAIL;
    }
    return S_OK;
}

#endif
