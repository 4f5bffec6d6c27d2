// What the engine's own files share: request records, delivery, the
// response steps and the small text helpers.
#pragma once

#include <cstdint>

#include "be_de_interface.h"
#include "be_instance.h"
#include "cutils_str.h"
#include "de_status.h"

#define BE_LOG(level, ...) zdd_Log(level, kBeLogModule, __FILE__, __LINE__, __VA_ARGS__)

// ---- Instance and glue.
BeDisplayEngineNode* beFindEngine(BeInstance* be, zdd_MMIHandle ownerWindow);
int32_t beRaise(BeInstance* be, zdd_MMIHandle ownerWindow, int32_t event, void* data);
int32_t beReportAppContent(uint32_t requestId, BeRequest* request, BeInstance* be);
int32_t bePostEvent(BeInstance* be, uint32_t code);
// Next id of a range: wraps inside it and skips ids still held.
uint32_t beTakeId(BeInstance* be, uint32_t* counter, uint32_t first, uint32_t last);
void beKillTimersOf(BeInstance* be, DeContext* context);

// ---- Requests.
BeRequest* beFindRequest(BeInstance* be, uint32_t requestId);
BeAppRequestNode* beFindAppRequest(BeInstance* be, uint32_t requestId);
void beRemoveAppRequest(BeInstance* be, uint32_t requestId);
BeRequest* beNewRequest(BeInstance* be);
void beAppendRequest(BeInstance* be, BeRequest* request);
void beFreeRequest(BeInstance* be, BeRequest* request);
void beDeleteRequest(BeInstance* be, BeRequest* request);
void beReleaseRevalidation(BeInstance* be, BeRequest* request);
void beAbandonStore(BeInstance* be, BeRequest* request);
int32_t beEndRequest(BeInstance* be, uint32_t requestId, int32_t code);
int32_t beDeliverBody(BeInstance* be, BeRequest* request, uint8_t* piece, uint32_t length,
                      uint8_t more);
int32_t beSendRequest(BeInstance* be, zdd_MMIHandle ownerWindow, DeRequestInfo* info);
int32_t beStopAllRequests(BeInstance* be, zdd_MMIHandle ownerWindow);
int32_t beStopOneRequest(BeInstance* be, uint32_t requestId);
int32_t beSendCachedContent(BeInstance* be);
int32_t beSendCachedAppContent(BeInstance* be);
int32_t beHandleNotModified(BeInstance* be, BeRequest* request, const CommHeaderInfo* info);
int32_t beAllocReadBuffer(BeInstance* be, BeRequest* request, uint32_t contentLength);

// ---- Local files.
int32_t beFetchLocalFile(BeInstance* be, DeRequestInfo* info, zdd_MMIHandle ownerWindow);
int32_t beSendFilePiece(BeInstance* be);
// Closes a local file's stream, if still open.
void beCloseLocalFile(BeRequest* request);
// Whether a "file://" request may be served (only the shell's own page
// requests and requests of a window showing a local page).
bool beLocalFileAllowed(BeInstance* be, zdd_MMIHandle ownerWindow, const DeRequestInfo* info);
// Notes the source of a top-level page once its first part reached the
// display engine.
void beNoteTopLevelPart(BeInstance* be, const DeResponse* response);

// ---- Window states.
// The window's state; made when `make` (null when out of memory).
BeWindowState* beWindowState(BeInstance* be, zdd_MMIHandle ownerWindow, bool make);
// The questions before a request goes out: 0 lets it go.
int32_t beCheckSecureTransition(BeInstance* be, zdd_MMIHandle ownerWindow, DeRequestInfo* info,
                                BeRequest* request);
// A top-level response's headers move the window's state; the shell's
// answer, if it was asked.
int32_t beSecureOnHeaders(BeInstance* be, BeRequest* request, const char16_t* url);
// The communicator's security indication, failure and certificate records.
int32_t beHandleSecurityRecord(BeInstance* be, int32_t code, void* record);

// ---- Responses.
int32_t beHandleHeaderInd(BeInstance* be, const CommHeaderInfo* info);
int32_t beHandleBodyInd(BeInstance* be, BeRequest* request, const CommBodyInfo* info);
int32_t beParseResponseHeaders(BeInstance* be, BeRequest* request, const uint8_t* block,
                               uint32_t length, uint8_t wsp);
void beFreeParser(BeInstance* be, BeRequest* request);
int32_t beGetCookieHeaders(BeInstance* be, const char16_t* url, CUtilsNVList** outList);
int32_t beHandleHttpEquiv(BeInstance* be, const DeHttpEquivRecord* record);
const CUtilsNVList* beFindHeader(const CUtilsNVList* list, const char* name);
bool beHeaderNumber(const CUtilsNVList* header, uint32_t* out);

// ---- Text.
uint32_t beWStrLen(const char16_t* text);
// UTF-8 copy of a UTF-16 text from the pool; null when out of memory.
char* beToUtf8(MemContext* mem, const char16_t* text);
bool beStartsWithNoCase(const char* text, const char* prefix);
bool beEqualsNoCase(const char* a, const char* b);
const char* beFindNoCase(const char* text, const char* word);
