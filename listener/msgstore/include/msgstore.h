// The message store access layer: how the push listener writes "IPM.PUSH"
// inbox messages and the push library reads them back.
//
// Both deliverables compile this one layer; the push library's build
// (KIVO_MSGSTORE_READS defined) adds the four read operations. The layer
// fixes the contract between the two: the message class, the five push
// properties with their tags and types, and the PushMsgProps record.
//
// A record is closed -> open (MsgStore_Open, or MsgStore_Attach when the
// inbox hands over its store) -> closed (MsgStore_Close). Every open starts
// COM and messaging once on the calling thread and every close ends them
// once. Each record is used by one thread.
#pragma once

#include <cstdint>

#include "plat/clock.h"
#include "plat/messaging.h"

// The class of every push message.
inline constexpr const char16_t* kMsgStorePushClass = u"IPM.PUSH";
// PR_MSG_STATUS of a message the listener writes.
inline constexpr std::int32_t kMsgStoreListenerStatus = 0x80000;

// The push properties.
inline constexpr std::uint32_t PR_PUSH_HREF = 0x5000001F;
inline constexpr std::uint32_t PR_PUSH_SI_ID = 0x5001001F;
inline constexpr std::uint32_t PR_PUSH_INDICATION = 0x5002001F;
inline constexpr std::uint32_t PR_PUSH_IS_SL = 0x50030003;  // 1 Service Loading, 0 Service Indication
inline constexpr std::uint32_t PR_PUSH_ACTION = 0x50040003;

// The special folders by name.
inline constexpr const char* kMsgStoreInbox = "INBOX_FOLDER";
inline constexpr const char* kMsgStoreOutbox = "OUTBOX_FOLDER";
inline constexpr const char* kMsgStoreDrafts = "DRAFT_FOLDER";
inline constexpr const char* kMsgStoreSentItems = "SENT_FOLDER";
inline constexpr const char* kMsgStoreDeletedItems = "DELETED_FOLDER";

// Field sizes of PushMsgProps in units, terminator included. A stored href
// that does not fit reads as absent (an address cut short would open
// another page); a longer si-id is cut to fit.
inline constexpr std::uint32_t kPushHrefUnits = 512;
inline constexpr std::uint32_t kPushSiIdUnits = 100;
// Indication texts read back are cut to this many units: the listener
// never stores more, and it bounds what the read view shows.
inline constexpr std::uint32_t kPushIndicationMaxUnits = 1024;
// The transport name buffer of MsgStore_OpenStore, in characters.
inline constexpr std::uint32_t kMsgStoreTransportNameUnits = 50;

// The properties of one push message in memory. A number field below 0
// means the property is absent. The indication text is allocated with
// new[] and freed by whoever holds the record.
struct PushMsgProps {
    char16_t href[kPushHrefUnits];
    std::int32_t isSL;
    char16_t siId[kPushSiIdUnits];
    std::int32_t action;
    char16_t* indication;
};

// Owned by its user; filled by MsgStore_Open or MsgStore_Attach.
struct MsgStoreSession {
    plat::IMessagingSession* session;  // null when the store was handed over
    plat::IMsgStore* store;
    plat::IMessagingTable* storesTable;
    plat::IMessagingFolder* inbox;
    plat::IMessagingFolder* outbox;
    plat::IMessagingFolder* drafts;
    plat::IMessagingFolder* deletedItems;
    plat::IMessagingFolder* sentItems;
    plat::IMailSyncCallback* syncCallback;  // kept for the inbox, not used here
    std::uint8_t reserved;  // always 0
    std::uint8_t shared;  // 1: the store was handed over; closing releases only the folders
};

plat::HRESULT MsgStore_Open(MsgStoreSession* session);
plat::HRESULT MsgStore_OpenStore(MsgStoreSession* session);
void MsgStore_Close(MsgStoreSession* session);
// "PUSH", "MMS" or "SMS", by which transport key exists; the copy is bounded
// by size (characters, terminator included).
void MsgStore_GetTransportName(char16_t* out, std::uint32_t size);
// Null for an unknown name or on failure. The caller releases the folder.
plat::IMessagingFolder* MsgStore_OpenFolder(MsgStoreSession* session, const char* folderName);
// Only the inbox, outbox and drafts take new messages. Null on failure; the
// caller releases the message.
plat::IMessage* MsgStore_CreateMessage(MsgStoreSession* session, const char* folderName);
// Type 3 takes a pointer to the 32-bit value, type 0x1F the string.
plat::HRESULT MsgStore_SetProp(MsgStoreSession* session, std::uint32_t tag, std::uint32_t type, const void* value,
                         plat::IMessage* message);
plat::HRESULT MsgStore_SetSubject(MsgStoreSession* session, const char16_t* text, plat::IMessage* message);
plat::HRESULT MsgStore_SetStatus(MsgStoreSession* session, plat::IMessage* message, std::int32_t status);
plat::HRESULT MsgStore_SetDeliveryTime(MsgStoreSession* session, plat::IMessage* message, const plat::SystemTime* time);
plat::HRESULT MsgStore_GetFlags(MsgStoreSession* session, plat::IMessage* message, std::uint32_t* outFlags);
plat::HRESULT MsgStore_MarkUnread(MsgStoreSession* session, plat::IMessage* message);
// Writes the properties present; returns 0, or the status of the first
// write that failed (E_FAIL without a message or out word). The out word is
// cleared.
plat::HRESULT MsgStore_SetPushProps(MsgStoreSession* session, PushMsgProps props, plat::IMessage* message,
                              std::uint32_t* outWord);

#if defined(KIVO_MSGSTORE_READS)
// What MsgStore_GetProp reads: the number of a type 3 property, or a new[]
// copy of a type 0x1F string that the caller frees with delete[].
struct MsgStoreValue {
    std::int32_t number;
    char16_t* text;
};
plat::HRESULT MsgStore_GetProp(MsgStoreSession* session, std::uint32_t tag, std::uint32_t type, MsgStoreValue* out,
                         plat::IMessage* message);
plat::HRESULT MsgStore_GetStatus(MsgStoreSession* session, plat::IMessage* message, std::int32_t* outStatus);
// A property that can't be read leaves its field as the caller had it.
plat::HRESULT MsgStore_GetPushProps(MsgStoreSession* session, plat::IMessage* message, PushMsgProps* out);
plat::HRESULT MsgStore_Attach(MsgStoreSession* session, plat::IMailSyncCallback* callback, const char16_t* profileName,
                        plat::IMsgStore* store);
#endif
