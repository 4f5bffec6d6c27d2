// Records and layer entry points shared by the modules of the WAP stack (zdi_wsp, client_wsp,
// client_wtp, client_wtp_sar, client_wdp and the header codec). Nothing here is public.
#pragma once

#include <cstdint>

#include "wsp_reader.h"
#include "zdi_wsp.h"

// The largest datagram kept for retransmission, and the receive size when the configuration
// gives none: a datagram longer than this is resent cut.
inline constexpr std::uint32_t kWtpSlotCopyMax = 2900;
inline constexpr std::uint32_t kWapDefaultSendSize = 1400;
inline constexpr std::uint32_t kWapDefaultReceiveSize = 2900;
// Growth step of reply buffers: one receive size.
inline constexpr std::uint32_t kWapReplyGrowth = 2900;
// A whole reply above this is refused: the offered SDU size is 100 KiB, and a gateway that sends
// more than ten times that is not honouring the negotiation.
inline constexpr std::uint32_t kWapReplyMax = 1024u * 1024u;
// Bytes of the WTP fixed header of an Invoke, a Result and the segmented forms.
inline constexpr std::uint32_t kWtpHeaderSize = 4;
// Room kept below the send size for the header and TPIs of a segmented packet.
inline constexpr std::uint32_t kWtpSegmentReserve = 10;
inline constexpr std::uint32_t kWspCapabilitiesBuffer = 1024;

struct WtpSegment {
  std::uint8_t psn;
  std::uint32_t length;
  std::uint8_t* data;
  WtpSegment* next;
};

struct WdpQueuedDatagram {
  std::uint16_t tid;
  std::uint32_t length;
  std::uint8_t* bytes;
  WdpQueuedDatagram* next;
};

struct WspCodeName {
  std::uint8_t code;
  char* name;
  WspCodeName* next;
};

// Encoded header node kinds.
inline constexpr std::uint32_t kWspNodeShort = 0;
inline constexpr std::uint32_t kWspNodeText = 1;
inline constexpr std::uint32_t kWspNodeLong = 2;
inline constexpr std::uint32_t kWspNodeTextHeader = 3;
inline constexpr std::uint32_t kWspNodeGeneral = 17;

struct WspHeaderNode {
  std::uint32_t kind;
  std::uint32_t length;  // bytes the node adds to the serialised block
  std::uint8_t field;
  std::uint8_t value;
  char* name;
  std::uint8_t* bytes;  // text with its 0 (kinds 1, 3) or encoded bytes (2, 17)
  std::uint32_t bytesLength;
  WspHeaderNode* next;
  WspHeaderNode* last;  // first node only
};

struct WspNonceEntry {
  char* serverNonce;
  char* clientNonce;
  std::uint32_t uses;
  WspNonceEntry* next;
};

struct WtpSlot {
  std::uint32_t pduLength;
  std::uint32_t resultSeen;
  std::uint8_t pdu[kWtpSlotCopyMax];
  std::uint16_t tid;
  std::uint32_t state;  // kWtpSlotInUse while taken
  std::uint8_t retries;
  std::uint8_t spare;
  std::uint32_t lastSend;  // seconds
  std::uint32_t sendTick;  // milliseconds
};
inline constexpr std::uint32_t kWtpSlotInUse = 2;

// What the main client and its method clients share; owned by the main client.
struct WspSession {
  zdd_Socket socket;
  bool socketOpen;
  WdpQueuedDatagram* queueHead;
  WdpQueuedDatagram* queueTail;
  std::uint16_t* tidTable;
  std::uint32_t tidCount;
  WspCodeName* codePages;
  WspCodeName* extendedMethods;
  WspNonceEntry* nonces;
  std::uint8_t* capabilities;
  std::uint32_t capabilitiesLength;
};

// Session states.
inline constexpr std::uint32_t kWspSessionNone = 0;
inline constexpr std::uint32_t kWspSessionConnectSent = 1;
inline constexpr std::uint32_t kWspSessionConnected = 4;
inline constexpr std::uint32_t kWspSessionSuspended = 5;
inline constexpr std::uint32_t kWspSessionResuming = 6;
// Transaction states.
inline constexpr std::uint32_t kWtpStateIdle = 0;
inline constexpr std::uint32_t kWtpStatePolling = 2;
inline constexpr std::uint32_t kWtpStateAcknowledged = 3;
inline constexpr std::uint32_t kWtpStateGaveUp = 4;
// Method states.
inline constexpr std::uint32_t kWspMethodIdle = 0;
inline constexpr std::uint32_t kWspMethodAfterSegmentedConnect = 1;
inline constexpr std::uint32_t kWspMethodSent = 3;

inline constexpr char kWspSignature[4] = {'@', '!', 'Q', 'Z'};

struct WspClient {
  char signature[4];
  std::uint32_t owner;
  bool isMain;
  WspSession* session;  // the main client's; borrowed by method clients
  std::uint32_t sessionId;
  char* userAgent;
  std::uint8_t connectionOriented;
  std::uint16_t currentTid;
  zdd_NetAddr peer;
  std::uint8_t encodingVersion;
  std::uint8_t connected;
  std::uint32_t sessionState;
  std::uint32_t transactionState;
  std::uint32_t methodState;
  std::uint8_t* pduBuffer;
  std::uint32_t pduBufferSize;
  std::uint8_t* datagram;
  std::uint32_t datagramSize;
  std::uint16_t nextTid;
  std::uint16_t slotsInUse;
  std::uint16_t sendSize;
  std::uint16_t receiveSize;
  WtpSlot slot;
  std::uint32_t retryInterval;
  std::uint8_t maxRetries;
  std::uint8_t wdpSwitch;
  std::uint8_t switch5;
  std::uint8_t switch6;
  std::uint8_t alternativeMode;
  std::uint8_t wspVersion;
  std::uint16_t maxOutstanding;
  // Request headers: the list being built, and the block serialised from it (the content type
  // is kept apart: a POST carries it in its own field).
  WspHeaderNode* headerList;
  std::uint8_t* clientHeaders;
  std::uint32_t clientHeadersLength;
  std::uint8_t* contentType;
  std::uint32_t contentTypeLength;
  WspStatistics stats;
  std::uint32_t created;
  std::int32_t negotiated[kWspCapCount];
  // Reassembly (receive side).
  WtpSegment* reassembly;
  WtpSegment* pending;
  std::uint8_t pendingLast;
  std::uint8_t nextExpectedPsn;
  std::uint32_t bytesDelivered;
  std::uint8_t* reassemblyBuffer;
  std::uint32_t reassemblySize;
  std::uint8_t groupTrailer;
  std::uint8_t lastSegment;
  std::uint8_t headersDelivered;
  std::uint8_t deliveredByCallback;  // the finished reply went out through the callback
  // Segmentation (send side).
  WtpSegment* sentSegments;
  std::uint32_t userDataSent;
  std::uint32_t segmentedSend;
  std::uint32_t sduBytesSent;
  std::uint32_t nextPsn;
  std::uint32_t wspPduLength;
  std::uint32_t pduBytesRemaining;
  std::uint8_t groupAckWait;
  // A method whose body was not there yet keeps the PDU built for it (with the headers of that
  // moment) until it is sent again; methodPduLength is the length of the PDU last built.
  std::uint8_t awaitingBody;
  std::uint32_t methodPduLength;
  std::uint8_t* replyBuffer;
  std::uint32_t replyBufferSize;
  const std::uint8_t* userData;
  std::uint32_t userDataLength;
  std::uint32_t gatewayPort;
  std::uint32_t gatewayAddress;
  std::uint8_t* lastPiece;
  WspUserDataCallback userDataCallback;
  void* userDataContext;
  WspResponseCallback responseCallback;
  void* responseContext;
};

inline constexpr const char* kWspLogSource = "zdi_wsp";

bool wspCheckHandle(const WspClient* client);
void wspFreeSegments(WtpSegment** list);
void wspResetReassembly(WspClient* client);

// ---- WSP (client_wsp)
std::int32_t wspSendConnect(WspClient* client);
std::int32_t wspSendMethodPdu(WspClient* client, std::uint8_t pduType, const char* uri,
                              std::uint32_t uriLength, const std::uint8_t* userData,
                              std::uint32_t userDataLength);
// Receives the next reply PDU into the reply buffer and takes it apart (see client_wsp).
std::int32_t wspReceivePdu(WspClient* client, std::uint32_t* outLength, std::uint32_t* outStatus,
                           std::uint8_t** outHeaders, std::uint32_t* outHeadersLength);
std::int32_t wspParseConnectReply(WspClient* client, const std::uint8_t* pdu, std::uint32_t length);
void wspFreeCodeNames(WspCodeName** list);

// ---- WTP (client_wtp, client_wtp_sar)
std::int32_t wtpSendInvoke(WspClient* client, const std::uint8_t* pdu, std::uint32_t length,
                           std::uint8_t wtpClass);
std::int32_t wtpReceive(WspClient* client, std::uint8_t** buffer, std::uint32_t* bufferSize,
                        std::uint32_t* outLength);
std::int32_t wtpAbort(WspClient* client, std::uint16_t tid, std::uint8_t reason);
std::int32_t wtpAbortTransaction(WspClient* client);
std::int32_t wtpFreeSlot(WspClient* client, std::int32_t index);
void wtpRecordRtt(WspClient* client);
std::int32_t wtpAbortCode(std::uint8_t reason);
std::int32_t wtpSendSegmented(WspClient* client, const std::uint8_t* pdu, std::uint32_t length);
std::int32_t wtpTakeSlot(WspClient* client, const std::uint8_t* datagram, std::uint32_t length);
std::int32_t wtpReassembleFirst(WspClient* client, const std::uint8_t* datagram,
                                std::uint32_t length, std::uint8_t** buffer,
                                std::uint32_t* bufferSize, std::uint32_t* outLength);
std::int32_t wtpReassembleNext(WspClient* client, const std::uint8_t* datagram,
                               std::uint32_t length, std::uint8_t** buffer,
                               std::uint32_t* bufferSize, std::uint32_t* outLength);
std::int32_t wtpHandleNack(WspClient* client, const std::uint8_t* datagram, std::uint32_t length,
                           std::int32_t waitCode);
std::int32_t wtpDeliverPending(WspClient* client);
// Pulls body bytes at userDataSent into out (callback or pointer); the count is always `want`.
std::int32_t wtpPullUserData(WspClient* client, std::uint8_t* out, std::uint32_t want);

// Transport information items read from a PDU.
struct WtpTpis {
  std::uint32_t dataOffset;  // where the data starts
  std::uint32_t psn;
  std::uint32_t option;
  std::uint32_t info;
  std::uint32_t seen;  // kWtpTpiSeen... flags
};
inline constexpr std::uint32_t kWtpTpiSeenError = 1;
inline constexpr std::uint32_t kWtpTpiSeenInfo = 2;
inline constexpr std::uint32_t kWtpTpiSeenOption = 4;
inline constexpr std::uint32_t kWtpTpiSeenPsn = 8;
inline constexpr std::uint32_t kWtpTpiSeenSdu = 16;
inline constexpr std::uint32_t kWtpTpiSeenFrame = 32;
// false when the TPIs run past the datagram.
bool wtpReadTpis(const std::uint8_t* datagram, std::uint32_t length, std::uint32_t headerSize,
                 WtpTpis* out);

// ---- WDP (client_wdp)
std::int32_t wdpSend(WspClient* client, const std::uint8_t* bytes, std::uint32_t length);
std::int32_t wdpReceive(WspClient* client, std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t* outReceived);
std::uint16_t wdpGetTid(const std::uint8_t* datagram, std::uint32_t length);
std::int32_t wspQueueDatagram(WspClient* client, std::uint16_t tid, std::uint32_t length,
                              std::uint8_t* bytes, bool copy);
std::uint32_t wspTakeQueuedDatagram(WspClient* client, std::uint16_t tid, std::uint32_t* inOutLength,
                                    std::uint8_t* buffer);
void wspDropQueuedDatagrams(WspClient* client);
void wspRecordTid(WspClient* client);
// Takes a finished transaction's TID out of the session's table, with any datagram parked for it.
void wspForgetTid(WspClient* client, std::uint16_t tid);
// Points the socket at the peer, so that the kernel drops datagrams from anyone else.
std::int32_t wdpAttachPeer(WspClient* client);

// ---- Header codec
void wspFreeHeaderList(WspHeaderNode** list);
void wspFreeNonces(WspNonceEntry** list);

// Small helpers.
std::uint32_t wspUintvarSize(std::uint32_t value);
std::uint32_t wspPutUintvar(std::uint8_t* out, std::uint32_t value);
std::uint32_t wtpNowSeconds();
