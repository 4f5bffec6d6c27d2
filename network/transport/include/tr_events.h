// The transport channel: event ids and payload layouts of the records that
// travel between the requester's queue (the communicator on the UI thread)
// and the transport task's queue 10.
//
// Both sides build and read payloads only through the pack and unpack
// functions here. A payload is a byte block in little-endian order with
// fixed offsets; the structures below are the host's view of one payload
// and are never copied to or from the bytes as a whole. Conventions:
//   - word: unsigned 32 bits; status: signed 32 bits; byte: 8 bits.
//   - text[256]: 8-bit text cut at 255 bytes, the rest zero. A null text
//     packs as an empty field.
//   - Packing writes every field this side owns into a block the caller
//     allocated zero-filled with at least the documented length (the
//     trLength... helpers give it); bytes the layout leaves unset stay zero.
//     A pointer to variable data that is null leaves that area zero, so a
//     caller may write it in place afterwards (the communicator converts the
//     URL straight into the 910 payload).
//   - Unpacking checks the payload length against the layout and every
//     length word read from the payload against the bytes that are really
//     there (outside input: a short or inconsistent payload is refused with
//     kTrErrBadPayload). It forces the last byte of every text[256] field to
//     zero in place, so the text pointers it hands out are always terminated
//     within their field; pointers point into the payload and live as long
//     as it does.
#pragma once

#include <cstdint>

#include "zdd_dataconnection.h"  // the 947 payload, the porting layer's own

// -0xA0C06: a payload that is missing, shorter than its layout, or whose
// length words point past its end.
inline constexpr int32_t kTrErrBadPayload = -0xA0C06;

// Queue pair of the transport task.
inline constexpr uint32_t kTrQueueId = 10;
inline constexpr uint32_t kTrSubId = 10;

// Size of every text[256] field, and the most text bytes it carries.
inline constexpr uint32_t kTrTextField = 256;
inline constexpr uint32_t kTrTextMax = kTrTextField - 1;

// ---- Event ids (TrEventId)
inline constexpr uint32_t E_TR_INITIALIZE_REQ_EVENT = 900;
inline constexpr uint32_t E_TR_INITIALIZE_RESP_EVENT = 901;
inline constexpr uint32_t E_TR_DEINITIALIZE_REQ_EVENT = 902;
inline constexpr uint32_t E_TR_DEINITIALIZE_RESP_EVENT = 903;
inline constexpr uint32_t E_TR_DISCONNECT_REQ_EVENT = 904;
inline constexpr uint32_t E_TR_DISCONNECT_RESP_EVENT = 905;
inline constexpr uint32_t E_TR_PROFILE_REQ_EVENT = 906;
inline constexpr uint32_t E_TR_PROFILE_RESP_EVENT = 907;
inline constexpr uint32_t E_TR_SESSION_HEADER_REQ_EVENT = 908;
inline constexpr uint32_t E_TR_SESSION_HEADER_RESP_EVENT = 909;
inline constexpr uint32_t E_TR_FETCH_URL_REQ_EVENT = 910;
inline constexpr uint32_t E_TR_FETCH_URL_RESP_EVENT = 911;
inline constexpr uint32_t E_TR_FETCH_HEADER_REQ_EVENT = 912;
inline constexpr uint32_t E_TR_FETCH_HEADER_RESP_EVENT = 913;
inline constexpr uint32_t E_TR_FETCH_AUTH_HEADER_REQ_EVENT = 914;
inline constexpr uint32_t E_TR_FETCH_AUTH_HEADER_RESP_EVENT = 915;
inline constexpr uint32_t E_TR_CLEAR_AUTH_HEADER_EVENT = 916;
inline constexpr uint32_t E_TR_CLEAR_AUTH_HEADER_RESP_EVENT = 917;
inline constexpr uint32_t E_TR_USER_DATA_REQ_EVENT = 918;
inline constexpr uint32_t E_TR_USER_DATA_RESP_EVENT = 919;
inline constexpr uint32_t E_TR_FETCH_HEADER_IND_EVENT = 920;
inline constexpr uint32_t E_TR_FETCH_HEADER_IND_RESP_EVENT = 921;
inline constexpr uint32_t E_TR_FETCH_URL_IND_EVENT = 922;
inline constexpr uint32_t E_TR_FETCH_URL_IND_RESP_EVENT = 923;
inline constexpr uint32_t E_TR_FETCH_STOP_REQ_EVENT = 924;
inline constexpr uint32_t E_TR_FETCH_STOP_RESP_EVENT = 925;
inline constexpr uint32_t E_TR_FETCH_STOP_ALL_REQ_EVENT = 926;
inline constexpr uint32_t E_TR_FETCH_STOP_ALL_RESP_EVENT = 927;
inline constexpr uint32_t E_TR_PROGRESS_IND_EVENT = 928;
inline constexpr uint32_t E_TR_LOW_MEMORY_IND_EVENT = 929;
inline constexpr uint32_t E_TR_ADD_ROOT_CERTIFICATE = 930;
inline constexpr uint32_t E_TR_ADD_ROOT_CERTIFICATE_IND = 931;
inline constexpr uint32_t E_TR_ADD_USER_CERTIFICATE = 932;
inline constexpr uint32_t E_TR_ADD_USER_CERTIFICATE_IND = 933;
inline constexpr uint32_t E_TR_CLEAR_ROOT_CERTIFICATE = 934;
inline constexpr uint32_t E_TR_CLEAR_ROOT_CERTIFICATE_IND = 935;
inline constexpr uint32_t E_TR_CLEAR_USER_CERTIFICATE = 936;
inline constexpr uint32_t E_TR_CLEAR_USER_CERTIFICATE_IND = 937;
inline constexpr uint32_t E_TR_SET_OPTION = 938;
inline constexpr uint32_t E_TR_SECURITY_IND_REQ_EVENT = 939;
inline constexpr uint32_t E_TR_SECURITY_IND_RESP_EVENT = 940;
inline constexpr uint32_t E_TR_CERTIFICATE_MORE_REQ_EVENT = 941;
inline constexpr uint32_t E_TR_CERTIFICATE_MORE_RESP_EVENT = 942;
inline constexpr uint32_t E_TR_SECURITY_FAILURE_IND_EVENT = 943;
inline constexpr uint32_t E_TR_SECURITY_FAILURE_RESP_EVENT = 944;
inline constexpr uint32_t E_TR_SOCKET_EVENT = 945;
inline constexpr uint32_t E_TR_DNS_EVENT = 946;
inline constexpr uint32_t E_TR_DC_EVENT = ZDD_DC_EVENT;  // posted by the data connection
static_assert(E_TR_DC_EVENT == 947);
inline constexpr uint32_t E_TR_SUSPEND_SESSION_REQ_EVENT = 948;
inline constexpr uint32_t E_TR_SUSPEND_SESSION_RESP_EVENT = 949;
inline constexpr uint32_t E_TR_RESUME_SESSION_REQ_EVENT = 950;
inline constexpr uint32_t E_TR_RESUME_SESSION_RESP_EVENT = 951;
inline constexpr uint32_t E_TR_SUSPEND_FETCH_REQ_EVENT = 952;
inline constexpr uint32_t E_TR_SUSPEND_FETCH_RESP_EVENT = 953;
inline constexpr uint32_t E_TR_RESUME_FETCH_REQ_EVENT = 954;
inline constexpr uint32_t E_TR_RESUME_FETCH_RESP_EVENT = 955;
inline constexpr uint32_t E_TR_POLL_ALT_EVENT = 956;
inline constexpr uint32_t E_TR_POLL_EVENT = 957;
inline constexpr uint32_t E_TR_SHUTDOWN_REQ_EVENT = 959;
inline constexpr uint32_t E_TR_SHUTDOWN_RESP_EVENT = 960;

// The event's name as traces print it ("E_TR_FETCH_URL_IND_EVENT"); the
// unnamed replies and ticks get a descriptive name; null outside 900-960.
const char* trEventName(uint32_t eventId);

// ---- Fixed payload lengths
inline constexpr uint32_t kTrLenInitializeReq = 8;        // 900
inline constexpr uint32_t kTrLenInitializeResp = 24;      // 901
inline constexpr uint32_t kTrLenDeInitializeReq = 16;     // 902
inline constexpr uint32_t kTrLenSessionReq = 12;          // 904 926 934 936 948 950
inline constexpr uint32_t kTrLenSessionStatus = 16;       // 903 905 907 909 917 927 929 931-937 949 951
inline constexpr uint32_t kTrLenProfileReq = 1064;        // 906
inline constexpr uint32_t kTrLenRequestStatus = 20;       // 911 913 915 921 923 925 953 955
inline constexpr uint32_t kTrLenFetchAuthHeaderReq = 2076;  // 914
inline constexpr uint32_t kTrLenClearAuthHeaderReq = 16;  // 916
inline constexpr uint32_t kTrLenUserDataReq = 24;         // 918
inline constexpr uint32_t kTrLenRequestReq = 16;          // 924 952 954
inline constexpr uint32_t kTrLenProgressInd = 40;         // 928
inline constexpr uint32_t kTrLenSetOptionReq = 36;        // 938
inline constexpr uint32_t kTrLenAnswerReq = 16;           // 940 944
inline constexpr uint32_t kTrLenCertMoreReq = 20;         // 941
inline constexpr uint32_t kTrLenSecurityFailureInd = 24;  // 943
inline constexpr uint32_t kTrLenDnsEvent = 524;           // 946
inline constexpr uint32_t kTrLenFetchIndHead = 292;       // TrFetchIndication
inline constexpr uint32_t kTrLenFetchErrorInd = 296;      // 922 with an error

// The opaque data-connection settings block carried in every 906.
inline constexpr uint32_t kTrDcSettingsSize = 784;
// Where the 910 payload's URL starts.
inline constexpr uint32_t kTrFetchUrlReqUrlOffset = 288;
// Where the 912 payload's header value starts.
inline constexpr uint32_t kTrFetchHeaderReqValueOffset = 529;
// Where the 919 payload's data starts.
inline constexpr uint32_t kTrUserDataRespDataOffset = 25;

// ---- Variable payload lengths; 0 when the total would not fit 32 bits.
uint32_t trLengthSessionHeaderReq(uint32_t valueLength);         // 908: 528 + n
uint32_t trLengthFetchUrlReq(uint32_t urlLength);                // 910: 293 + n
uint32_t trLengthFetchHeaderReq(uint32_t valueLength);           // 912: 533 + n
uint32_t trLengthUserDataResp(uint32_t wanted);                  // 919: 28 + n
uint32_t trLengthFetchInd(uint32_t dataLength);                  // 920, 922: 297 + n
uint32_t trLengthRootCertReq(uint32_t certLength);               // 930: 276 + n
uint32_t trLengthUserCertReq(uint32_t certLength, uint32_t keyLength);  // 932: 536 + n + m
uint32_t trLengthSecurityInd(uint32_t dataLength);               // 939: 28 + n
uint32_t trLengthCertMoreResp(uint32_t partLength);              // 942: 33 + n, or 32 without a part
uint32_t trLengthSocketEvent(uint32_t dataLength);               // 945: 28 + n, at least 36

// ---- Payloads. Requests start with the requester's pair (queueId, subId);
// the transport's replies and indications start with its own pair (10, 10).

// 900.
struct TrInitializeReq {
  uint32_t queueId;
  uint32_t subId;
};
// 901: the requester's pair copied from the 900, and the new session id.
struct TrInitializeResp {
  uint32_t queueId;
  uint32_t subId;
  uint32_t requesterQueueId;
  uint32_t requesterSubId;
  uint32_t sessionId;  // 0 when status is not 0
  int32_t status;
};
// 902: report 1 asks for a 903.
struct TrDeInitializeReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint8_t report;
};
// 904, 926, 934, 936, 948, 950.
struct TrSessionReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
};
// 903, 905, 907, 909, 917, 927, 929, 931, 933, 935, 937, 949, 951.
struct TrSessionStatus {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  int32_t status;
};
// 906, the connection profile.
struct TrProfileReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t port;
  uint32_t mode;              // 0, 1 WAP stack; 2, 3 HTTP client
  const char* address;        // text[256]
  const uint8_t* dcSettings;  // kTrDcSettingsSize bytes, or null (zeros)
};
// 908, one session header item.
struct TrSessionHeaderReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint8_t flag;
  const char* firstText;  // text[256]
  const char* name;       // text[256]
  const uint8_t* value;
  uint32_t valueLength;
};
// 910, TrFetchUrlRequest.
struct TrFetchUrlRequest {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint32_t bodyLength;
  uint32_t method;       // kTrMethod...
  uint32_t acceptKind;   // 0-4
  uint8_t moreParts;     // 1: 914 or 912 parts follow, hold the request
  uint8_t headerIndWanted;
  uint8_t byte30;        // sent as 1, not read
  uint8_t acceptListUsed;  // 0 when the caller's Accept kind was 5
  const char* contentType;  // text[256]
  const char* url;          // urlLength UTF-8 bytes
  uint32_t urlLength;
};
inline constexpr uint32_t kTrMethodGet = 0;
inline constexpr uint32_t kTrMethodHead = 1;
inline constexpr uint32_t kTrMethodDelete = 2;
inline constexpr uint32_t kTrMethodPost = 3;
inline constexpr uint32_t kTrMethodPut = 4;

// 911, 913, 915, 921, 923, 925, 953, 955.
struct TrRequestStatus {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  int32_t status;
};
// 912, one request header.
struct TrFetchHeaderReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint8_t moreParts;  // 1: another header follows
  const char* name;   // text[256]
  const char* value;  // valueLength bytes, a zero byte after them
  uint32_t valueLength;
};
// 914, credentials of one request.
struct TrFetchAuthHeaderReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint8_t moreParts;  // 1: request headers follow
  uint32_t scheme;    // kTrAuthBasic, kTrAuthDigest
  uint32_t target;    // kTrAuthServer, kTrAuthProxy
  // text[256] each.
  const char* user;
  const char* password;
  const char* domain;
  const char* realm;
  const char* nonce;
  const char* opaque;
  const char* qop;
  const char* algorithm;
};
inline constexpr uint32_t kTrAuthBasic = 0;
inline constexpr uint32_t kTrAuthDigest = 1;
inline constexpr uint32_t kTrAuthServer = 0;
inline constexpr uint32_t kTrAuthProxy = 1;
// Field offsets of the 914 text fields a caller may fill in place.
inline constexpr uint32_t kTrAuthUserOffset = 28;
inline constexpr uint32_t kTrAuthPasswordOffset = 284;

// 916.
struct TrClearAuthHeaderReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t target;
};
// 918, body data wanted.
struct TrUserDataReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint32_t offset;
  uint32_t wanted;
};
// 919: the payload has room for `capacity` data bytes (the bytes wanted);
// `delivered` of them are valid.
struct TrUserDataResp {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  int32_t status;
  uint32_t delivered;
  uint8_t notAtEnd;  // 1 when the offset asked for was not the body length
  const uint8_t* data;  // packing: `delivered` bytes, or null to leave them
  uint32_t capacity;    // unpacking: payload length - 28
};
// 920 and 922 share this head (292 bytes) and carry headers or body bytes.
enum class TrIndKind : uint8_t { Header, Body, Error };
struct TrFetchIndication {
  TrIndKind kind;
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  int32_t status;          // Error: the error (offset 16)
  uint32_t contentLength;  // Header: from Content-Length (offset 24)
  uint8_t wspEncoded;      // Header: 1 when the headers are WSP-encoded
  uint8_t moreParts;       // Body: 0 on the last part
  uint32_t httpStatus;     // Header, Body
  const char* contentType;  // text[256]; Header, Body
  const uint8_t* data;      // Header: H header bytes; Body: D data bytes
  uint32_t dataLength;
};
// 924, 952, 954.
struct TrRequestReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
};
// 928, progress of a session.
struct TrProgressInd {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;  // 0: about the connection
  uint32_t received;
  uint32_t sent;
  uint32_t toSend;
  uint32_t contentLength;
  uint32_t dcState;
  uint32_t phase;
};
// 930, a root certificate.
struct TrRootCertReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;  // 0: the transport's global list
  const char* name;    // text[256]
  const uint8_t* cert;
  uint32_t certLength;
};
// 932, a user certificate and its key.
struct TrUserCertReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  const char* firstName;   // text[256]
  const char* secondName;  // text[256]
  const uint8_t* cert;
  uint32_t certLength;
  const uint8_t* key;
  uint32_t keyLength;
};
// 938, stack options.
struct TrSetOptionReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  int32_t optionA;
  int32_t optionB;
  int32_t optionC;
};
// 939, a security indication.
struct TrSecurityInd {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint8_t firstFlag;
  uint8_t secondFlag;
  uint32_t securityClass;
  const uint8_t* data;
  uint32_t dataLength;
};
// 940, 944: the user's answer.
struct TrAnswerReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint8_t answer;
};
// 941.
struct TrCertMoreReq {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint32_t index;  // 1-based
};
// 942: index and length 0 (and no data) when there is no such part.
struct TrCertMoreResp {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint32_t index;
  uint32_t word24;
  const uint8_t* data;
  uint32_t dataLength;
};
// 943, a security failure.
struct TrSecurityFailureInd {
  uint32_t queueId;
  uint32_t subId;
  uint32_t sessionId;
  uint32_t requestId;
  uint32_t flag;
  uint32_t code;
};
// 945, socket readiness.
struct TrSocketEvent {
  uint32_t queueId;
  uint32_t subId;
  uint32_t kind;  // 1, 2 or 5
  uint32_t socket;
  uint32_t flag;
  uint32_t length;
  uint32_t secondLength;
  const uint8_t* data;
  uint32_t dataLength;
};
// 946, a name resolved.
struct TrDnsEvent {
  uint32_t queueId;
  uint32_t subId;
  const char* host;     // text[256]
  const char* address;  // text[256]
  uint32_t result;      // 0: the address is valid
};
// 947, the data-connection status, is the porting layer's own
// zdd_DataConnStatus with zdd_DataConnStatusPack and ...Unpack.

// ---- Pack: `out` holds `length` zero-filled bytes. kTrErrBadPayload when
// `length` is below what the layout needs for this content.
int32_t trPackInitializeReq(const TrInitializeReq* in, uint8_t* out, uint32_t length);
int32_t trPackInitializeResp(const TrInitializeResp* in, uint8_t* out, uint32_t length);
int32_t trPackDeInitializeReq(const TrDeInitializeReq* in, uint8_t* out, uint32_t length);
int32_t trPackSessionReq(const TrSessionReq* in, uint8_t* out, uint32_t length);
int32_t trPackSessionStatus(const TrSessionStatus* in, uint8_t* out, uint32_t length);
int32_t trPackProfileReq(const TrProfileReq* in, uint8_t* out, uint32_t length);
int32_t trPackSessionHeaderReq(const TrSessionHeaderReq* in, uint8_t* out, uint32_t length);
int32_t trPackFetchUrlRequest(const TrFetchUrlRequest* in, uint8_t* out, uint32_t length);
int32_t trPackRequestStatus(const TrRequestStatus* in, uint8_t* out, uint32_t length);
int32_t trPackFetchHeaderReq(const TrFetchHeaderReq* in, uint8_t* out, uint32_t length);
int32_t trPackFetchAuthHeaderReq(const TrFetchAuthHeaderReq* in, uint8_t* out, uint32_t length);
int32_t trPackClearAuthHeaderReq(const TrClearAuthHeaderReq* in, uint8_t* out, uint32_t length);
int32_t trPackUserDataReq(const TrUserDataReq* in, uint8_t* out, uint32_t length);
int32_t trPackUserDataResp(const TrUserDataResp* in, uint8_t* out, uint32_t length);
int32_t trPackFetchIndication(const TrFetchIndication* in, uint8_t* out, uint32_t length);
int32_t trPackRequestReq(const TrRequestReq* in, uint8_t* out, uint32_t length);
int32_t trPackProgressInd(const TrProgressInd* in, uint8_t* out, uint32_t length);
int32_t trPackRootCertReq(const TrRootCertReq* in, uint8_t* out, uint32_t length);
int32_t trPackUserCertReq(const TrUserCertReq* in, uint8_t* out, uint32_t length);
int32_t trPackSetOptionReq(const TrSetOptionReq* in, uint8_t* out, uint32_t length);
int32_t trPackSecurityInd(const TrSecurityInd* in, uint8_t* out, uint32_t length);
int32_t trPackAnswerReq(const TrAnswerReq* in, uint8_t* out, uint32_t length);
int32_t trPackCertMoreReq(const TrCertMoreReq* in, uint8_t* out, uint32_t length);
int32_t trPackCertMoreResp(const TrCertMoreResp* in, uint8_t* out, uint32_t length);
int32_t trPackSecurityFailureInd(const TrSecurityFailureInd* in, uint8_t* out, uint32_t length);
int32_t trPackSocketEvent(const TrSocketEvent* in, uint8_t* out, uint32_t length);
int32_t trPackDnsEvent(const TrDnsEvent* in, uint8_t* out, uint32_t length);

// ---- Unpack (see the rules at the top). Text-bearing payloads are taken
// mutable because their fields are terminated in place.
int32_t trUnpackInitializeReq(const uint8_t* in, uint32_t length, TrInitializeReq* out);
int32_t trUnpackInitializeResp(const uint8_t* in, uint32_t length, TrInitializeResp* out);
int32_t trUnpackDeInitializeReq(const uint8_t* in, uint32_t length, TrDeInitializeReq* out);
int32_t trUnpackSessionReq(const uint8_t* in, uint32_t length, TrSessionReq* out);
int32_t trUnpackSessionStatus(const uint8_t* in, uint32_t length, TrSessionStatus* out);
int32_t trUnpackProfileReq(uint8_t* in, uint32_t length, TrProfileReq* out);
int32_t trUnpackSessionHeaderReq(uint8_t* in, uint32_t length, TrSessionHeaderReq* out);
// The URL is the payload's n = length - 293 bytes at 288, up to its first
// zero byte.
int32_t trUnpackFetchUrlRequest(uint8_t* in, uint32_t length, TrFetchUrlRequest* out);
int32_t trUnpackRequestStatus(const uint8_t* in, uint32_t length, TrRequestStatus* out);
int32_t trUnpackFetchHeaderReq(uint8_t* in, uint32_t length, TrFetchHeaderReq* out);
int32_t trUnpackFetchAuthHeaderReq(uint8_t* in, uint32_t length, TrFetchAuthHeaderReq* out);
int32_t trUnpackClearAuthHeaderReq(const uint8_t* in, uint32_t length, TrClearAuthHeaderReq* out);
int32_t trUnpackUserDataReq(const uint8_t* in, uint32_t length, TrUserDataReq* out);
int32_t trUnpackUserDataResp(const uint8_t* in, uint32_t length, TrUserDataResp* out);
// eventId tells 920 (Header) from 922 (Body or, with a non-zero status at
// 16, Error).
int32_t trUnpackFetchIndication(uint32_t eventId, uint8_t* in, uint32_t length,
                                TrFetchIndication* out);
int32_t trUnpackRequestReq(const uint8_t* in, uint32_t length, TrRequestReq* out);
int32_t trUnpackProgressInd(const uint8_t* in, uint32_t length, TrProgressInd* out);
int32_t trUnpackRootCertReq(uint8_t* in, uint32_t length, TrRootCertReq* out);
int32_t trUnpackUserCertReq(uint8_t* in, uint32_t length, TrUserCertReq* out);
int32_t trUnpackSetOptionReq(const uint8_t* in, uint32_t length, TrSetOptionReq* out);
int32_t trUnpackSecurityInd(const uint8_t* in, uint32_t length, TrSecurityInd* out);
int32_t trUnpackAnswerReq(const uint8_t* in, uint32_t length, TrAnswerReq* out);
int32_t trUnpackCertMoreReq(const uint8_t* in, uint32_t length, TrCertMoreReq* out);
int32_t trUnpackCertMoreResp(const uint8_t* in, uint32_t length, TrCertMoreResp* out);
int32_t trUnpackSecurityFailureInd(const uint8_t* in, uint32_t length, TrSecurityFailureInd* out);
int32_t trUnpackSocketEvent(const uint8_t* in, uint32_t length, TrSocketEvent* out);
int32_t trUnpackDnsEvent(uint8_t* in, uint32_t length, TrDnsEvent* out);
