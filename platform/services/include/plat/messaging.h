// Messaging: message stores, their folders and messages, each a bag of
// tagged properties, reached through a logged-on session.
//
// Everything lives in one SQLite database of the device image
// ("messaging.db" in the stand-in's store folder), shared by every process
// of the device. There is no commit: every property change is written, in
// its own transaction, before the call returns, so a process that dies
// leaves exactly what it had set. Log-on makes one store for the platform's
// "SMS" transport and one for every transport key under HKLM
// "Software\Microsoft\Inbox\Svc", each with its five special folders, when
// they are missing.
//
// A property tag holds the property's identifier in its high 16 bits and
// its type in the low 16. Property values handed out (by GetProps and by
// table rows) sit in one block from the messaging allocator, freed with
// MessagingFreeBuffer. A requested property that the object lacks comes
// back as an entry of the error type, and the call answers the warning
// MSG_W_ERRORS_RETURNED.
//
// Interfaces are listed in slot order after the three slots of IUnknown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/com.h"

namespace plat {

// Results of the messaging interfaces.
constexpr HRESULT MSG_W_ERRORS_RETURNED = static_cast<HRESULT>(0x00040380u);
constexpr HRESULT MSG_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102u);
constexpr HRESULT MSG_E_INVALID_ENTRYID = static_cast<HRESULT>(0x80040107u);
constexpr HRESULT MSG_E_OBJECT_DELETED = static_cast<HRESULT>(0x8004010Au);
constexpr HRESULT MSG_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
constexpr HRESULT MSG_E_COMPUTED = static_cast<HRESULT>(0x8004011Au);
constexpr HRESULT MSG_E_CORRUPT_DATA = static_cast<HRESULT>(0x8004011Bu);
constexpr HRESULT MSG_E_INVALID_TYPE = static_cast<HRESULT>(0x80040302u);
constexpr HRESULT MSG_E_TOO_BIG = static_cast<HRESULT>(0x80040305u);
constexpr HRESULT MSG_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80040605u);

// Property types.
constexpr std::uint32_t PT_UNSPECIFIED = 0x0000;  // in a request: whatever type it has
constexpr std::uint32_t PT_LONG = 0x0003;
constexpr std::uint32_t PT_ERROR = 0x000A;
constexpr std::uint32_t PT_UNICODE = 0x001F;
constexpr std::uint32_t PT_SYSTIME = 0x0040;
constexpr std::uint32_t PT_BINARY = 0x0102;

constexpr std::uint32_t PropType(std::uint32_t tag) { return tag & 0xFFFFu; }
constexpr std::uint32_t PropId(std::uint32_t tag) { return tag >> 16; }
constexpr std::uint32_t PropTag(std::uint32_t type, std::uint32_t id) { return (id << 16) | type; }

// Properties the stand-in itself gives meaning to.
constexpr std::uint32_t PR_ENTRYID = 0x0FFF0102;  // computed, never written
constexpr std::uint32_t PR_DISPLAY_NAME = 0x3001001F;
constexpr std::uint32_t PR_MESSAGE_CLASS = 0x001A001F;
constexpr std::uint32_t PR_SUBJECT = 0x0037001F;
constexpr std::uint32_t PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr std::uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
constexpr std::uint32_t PR_MSG_STATUS = 0x0E170003;
// The store's entry identifiers of its special folders.
constexpr std::uint32_t PR_STORE_INBOX_ENTRYID = 0x81060102;
constexpr std::uint32_t PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
constexpr std::uint32_t PR_STORE_DRAFTS_ENTRYID = 0x81040102;
constexpr std::uint32_t PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
constexpr std::uint32_t PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;

// A value's bytes (a string's without its terminator) are at most this
// many: the largest push body is 64 KiB, and it bounds what a stored value
// can make a reader allocate. Larger values are refused on writing and read
// back as an error entry.
constexpr std::uint32_t kMessagingMaxPropertyBytes = 64u * 1024u;
// One call reads, writes or sets as columns at most this many properties:
// far above any object's property count, and it keeps the size of the
// answer's block in range.
constexpr std::uint32_t kMessagingMaxPropsPerCall = 4096;
// The allocator refuses larger blocks; far above any property block.
constexpr std::uint32_t kMessagingMaxBuffer = 64u * 1024u * 1024u;
// Entry identifiers: four flag bytes (zero) and the object's number as
// eight little-endian bytes.
constexpr std::uint32_t kMessagingEntryIdSize = 12;

// How a process ends that KIVO_MESSAGING_KILL stops inside a property
// write (crash tests).
constexpr int kMessagingKillExitCode = 86;

// Flags.
constexpr std::uint32_t MSG_UNICODE = 0x80000000u;  // strings as UTF-16 (always so here)
constexpr std::uint32_t MSG_MODIFY = 0x1;  // open for reading and writing
constexpr std::uint32_t MSG_STORE_NO_DIALOG = 0x1;
constexpr std::uint32_t MSG_BEST_ACCESS = 0x10;

// Object types reported by OpenEntry.
constexpr std::uint32_t MSG_OBJ_STORE = 1;
constexpr std::uint32_t MSG_OBJ_FOLDER = 3;
constexpr std::uint32_t MSG_OBJ_MESSAGE = 5;

// Windows-style file time: 100-nanosecond steps since 1601-01-01 UTC.
struct FileTime {
    std::uint32_t low;
    std::uint32_t high;
};
// False for a date it cannot express (month, day or time out of range, or a
// year before 1601).
bool SystemTimeToFileTime(const SystemTime* in, FileTime* out);

struct Binary {
    std::uint32_t size;
    const std::uint8_t* data;
};

struct PropValue {
    std::uint32_t tag;
    std::uint32_t reserved;
    union {
        std::int32_t l;  // PT_LONG
        const char16_t* str;  // PT_UNICODE, zero-terminated
        FileTime ft;  // PT_SYSTIME
        Binary bin;  // PT_BINARY
        HRESULT err;  // PT_ERROR
    } value;
};

struct Row {
    std::uint32_t count;
    PropValue* props;
};

struct RowSet {
    std::uint32_t count;
    Row* rows;
};

// A table of rows (stores of a session, messages of a folder), read with a
// cursor from its first row. The rows are those that existed when the table
// was made; one deleted since is skipped.
class IMessagingTable : public IUnknown {
public:
    // Which properties each row holds from now on.
    virtual HRESULT SetColumns(std::uint32_t count, const std::uint32_t* tags, std::uint32_t flags) = 0;
    // Up to rowCount (> 0) rows from the cursor on; none left gives a set of
    // count 0. Free the set with MessagingFreeBuffer.
    virtual HRESULT QueryRows(std::int32_t rowCount, std::uint32_t flags, RowSet** out) = 0;
    virtual HRESULT GetRowCount(std::uint32_t flags, std::uint32_t* out) = 0;
    // Moves the cursor back to the first row.
    virtual HRESULT SeekRowStart() = 0;
};

// What stores, folders and messages share: their properties.
class IMessagingProp : public IUnknown {
public:
    // One value per requested tag, in order, in one allocator block.
    virtual HRESULT GetProps(std::uint32_t count, const std::uint32_t* tags, std::uint32_t flags,
                             std::uint32_t* outCount, PropValue** outValues) = 0;
    // Checks every value first (type, size, PR_ENTRYID), then writes them one
    // by one, each in its own transaction.
    virtual HRESULT SetProps(std::uint32_t count, const PropValue* values) = 0;
    virtual HRESULT DeleteProps(std::uint32_t count, const std::uint32_t* tags) = 0;
    // Accepted and without effect: every change is already stored.
    virtual HRESULT SaveChanges(std::uint32_t flags) = 0;
};

class IMessage : public IMessagingProp {};

class IMessagingFolder : public IMessagingProp {
public:
    virtual HRESULT GetContentsTable(std::uint32_t flags, IMessagingTable** out) = 0;
    // The message exists in the store at once.
    virtual HRESULT CreateMessage(std::uint32_t flags, IMessage** out) = 0;
    virtual HRESULT DeleteMessage(std::uint32_t entryIdSize, const std::uint8_t* entryId) = 0;
};

class IMsgStore : public IMessagingProp {
public:
    // Opens a folder or message of this store (or the store itself). The
    // object is of the interface its type names (IMessagingFolder for
    // MSG_OBJ_FOLDER, IMessage for MSG_OBJ_MESSAGE).
    virtual HRESULT OpenEntry(std::uint32_t entryIdSize, const std::uint8_t* entryId,
                              std::uint32_t flags, std::uint32_t* objType, IUnknown** out) = 0;
};

class IMessagingSession : public IUnknown {
public:
    // Columns PR_DISPLAY_NAME and PR_ENTRYID until set otherwise.
    virtual HRESULT GetMsgStoresTable(std::uint32_t flags, IMessagingTable** out) = 0;
    virtual HRESULT OpenMsgStore(std::uintptr_t uiParam, std::uint32_t entryIdSize,
                                 const std::uint8_t* entryId, std::uint32_t flags, IMsgStore** out) = 0;
    virtual HRESULT Logoff(std::uintptr_t uiParam, std::uint32_t flags) = 0;
};

// The inbox's callback handed to a transport's sync handler.
class IMailSyncCallback : public IUnknown {
public:
    virtual HRESULT AllocateMem(std::uint32_t size, void** out) = 0;
    virtual HRESULT FreeMem(void* block) = 0;
};

// The value record of a sync handler's named queries.
struct SyncValue {
    std::uint32_t type;
    std::uintptr_t value;
};

// A transport's sync handler, as the inbox calls it.
class IMailSyncHandler : public IUnknown {
public:
    virtual HRESULT Initialize(IMailSyncCallback* callback, const char16_t* profileName,
                               IMsgStore* store) = 0;  // 3
    virtual HRESULT ShutDown(std::uint32_t flags) = 0;  // 4
    virtual HRESULT Connect(std::uint32_t flags, void* credentials) = 0;  // 5
    virtual HRESULT Disconnect(std::uint32_t flags) = 0;  // 6
    virtual HRESULT GetCapability(std::uint32_t flags, const char16_t* name, SyncValue* out) = 0;  // 7
    virtual HRESULT GetProperty(std::uint32_t flags, const char16_t* name, SyncValue* out) = 0;  // 8
    virtual HRESULT Synchronize(std::uint32_t flags, void* request) = 0;  // 9
    virtual HRESULT ApplyCommand(std::uint32_t flags, void* command) = 0;  // 10
    virtual HRESULT GetDisplayText(std::uint32_t flags, std::uint32_t id, char16_t** out) = 0;  // 11
    virtual HRESULT NewRecord(std::uint32_t flags, void** out) = 0;  // 12
    virtual HRESULT QueryCapability(std::uint32_t flags, std::uint32_t reserved,
                                    std::uint32_t capability, std::uint32_t* out) = 0;  // 13
    virtual HRESULT Suspend(std::uint32_t flags) = 0;  // 14
    virtual HRESULT Stop(std::uint32_t flags) = 0;  // 15
};

// Interface identifiers of the objects above.
extern const Guid IID_IMessagingTable;
extern const Guid IID_IMessagingProp;
extern const Guid IID_IMessage;
extern const Guid IID_IMessagingFolder;
extern const Guid IID_IMsgStore;
extern const Guid IID_IMessagingSession;

// Messaging is started and ended per thread, like COM (S_OK first, S_FALSE
// again); log-on needs it started on the calling thread.
HRESULT MessagingInitialize(void* reserved);
void MessagingUninitialize();
std::int32_t MessagingThreadStarts();

// Log-on makes the missing stores (see above). The profile and password are
// not looked at.
HRESULT MessagingLogonEx(std::uintptr_t uiParam, const char16_t* profile, const char16_t* password,
                         std::uint32_t flags, IMessagingSession** out);

// The messaging allocator: blocks that any module of the process frees.
HRESULT MessagingAllocateBuffer(std::uint32_t size, void** out);
std::uint32_t MessagingFreeBuffer(void* block);
// Blocks handed out and not freed yet (tests).
std::int64_t MessagingLiveBuffers();
// Makes the next count allocations fail with E_OUTOFMEMORY (tests).
void MessagingFailAllocations(std::uint32_t count);

// ---- The message composer and the voice call.
//
// Both are stand-ins that open nothing: every request is journalled first in
// the device image (MessagingJournalPath), one line of tab-separated fields
// with "\", tab and line ends escaped as in the process journal, and then
// answered with success, or with the code a test scripted for that call.
//   compose: "MailComposeMessage", flags, account, message class, recipient,
//            body, attachment
//   call:    "CellCallRequest", number, application name, called party,
//            comment

// The composer's flag that asks for the message to be opened for editing.
constexpr std::uint32_t MAIL_COMPOSE_OPEN = 0x1;

// What the composer opens. Every text may be null; the attachment is the
// device path of one file.
struct MailComposeInfo {
    std::uint32_t flags = 0;
    const char16_t* account = nullptr;
    const char16_t* messageClass = nullptr;
    const char16_t* to = nullptr;
    const char16_t* body = nullptr;
    const char16_t* attachment = nullptr;
};
// Opens the composer with the message: a non-negative result on success;
// E_INVALIDARG without a description.
HRESULT MailComposeMessage(const MailComposeInfo* info);

// A voice call: the number to dial and what the call screen shows beside it.
struct CellCallInfo {
    const char16_t* number = nullptr;
    const char16_t* applicationName = nullptr;
    const char16_t* calledParty = nullptr;
    const char16_t* comment = nullptr;
};
// Asks the cellular core to place the call: 0 on success; E_INVALIDARG
// without a description or a number.
HRESULT CellCallRequest(const CellCallInfo* info);

// One journal line, read back: the call's name and its fields in order.
struct MessagingRequest {
    std::string call;
    std::vector<std::string> fields;
};
std::string MessagingJournalPath();
// Every request journalled in this device image, oldest first.
std::vector<MessagingRequest> ReadMessagingJournal();
// Tests: every later call of that kind in this device image answers `code`
// (kept in the store, so the programs a test starts see it too); the clear
// call goes back to success.
void MessagingScriptCompose(HRESULT code);
void MessagingScriptCall(HRESULT code);
void MessagingClearScripts();

// The database's host path, for tools and tests that read it with SQL.
std::string MessagingDatabasePath();
// Every store, folder and message with its properties, one per line.
HRESULT MessagingDump(std::string* out);
// Closes this process's connection; the next call opens the database of
// the current device root.
void MessagingReset();

}  // namespace plat
