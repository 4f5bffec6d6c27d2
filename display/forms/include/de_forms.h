// Form submission: request bodies from the postfields of a WML go task and
// from the fields of an HTML form, file uploads spooled to "postdata.dat",
// and what activating a form control does (radio, submit, reset, browse,
// onpick, the WML do button).
//
// Bodies are UTF-8. urlencoded: name=value pairs joined by "&", both
// escaped with the form encoder (a space is "+"). multipart/form-data: one
// part per field between "--boundary" lines, the boundary being the current
// time in seconds; parameter texts have '"', CR and LF escaped so that a
// name can never end its quote or its header line. Once a file field is
// met the body goes to the spool file and the request carries the file's
// path instead of the bytes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "cutils_nvlist.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "xml_tree.h"

inline constexpr int32_t kDeNoForm = -0x20214;         // -131604: submit without a form
inline constexpr int32_t kDeNoAction = -0x2020B;       // -131595: form without "action"
inline constexpr int32_t kDeRequiredEmpty = -0x20213;  // -131603: a required field left empty
inline constexpr int32_t kDeUploadOpenFailed = -0xA0507;
inline constexpr int32_t kDeUploadReadFailed = -0xA050C;
// A header value taken from the page holds CR or LF.
inline constexpr int32_t kDeBadHeaderValue = -0xA0C06;

// Application events of this module.
inline constexpr int32_t kDeAppEventBrowse = 37;

// The body buffer starts at this size and grows in steps of it.
inline constexpr uint32_t kDeBodyStep = 1024;
// A body (or a part, or a field value) larger than this is refused: a page
// cannot make the engine hold more than this in one buffer.
inline constexpr uint32_t kDeMaxBodyBytes = 64u * 1024 * 1024;

struct DeFormBody {
  uint8_t* bytes;
  uint32_t length;
  uint32_t capacity;
};

// The spool of a multipart submission: bytes written, in-file flag, path.
struct DeSpoolRecord {
  uint32_t total;
  uint8_t inFile;
  char16_t* path;
};

// Data of application event 34 (option 13's notification before a go).
struct DeSubmitNotify {
  const char16_t* target;
  uint32_t length;
  uint8_t narrow;
  const uint8_t* body;
};

// Data of application event 37: the browse dialog for a file input.
struct DeBrowseRequest {
  const char16_t* accept;
  char16_t* fileName;  // out: a heap string handed over, or null
  DeLayoutItem* box;
  uint32_t word;
};

// ---- Body building
int32_t deGrowBodyBuffer(DeContext* context, DeFormBody* body, uint32_t adding);
int32_t deAppendBytes(DeContext* context, DeFormBody* body, const void* bytes, uint32_t count);
int32_t deAppendUtf8(DeContext* context, const char16_t* text, DeFormBody* body);
void deFreeFormBody(DeContext* context, DeFormBody* body);
// The boundary text (the caller's), or null when it cannot be made.
char* deMakeBoundary(DeContext* context);
int32_t deAddMultipartHeader(DeContext* context, const char* boundary, CUtilsNVList** inOutHeaders);
// A header node (name and value copied); values holding CR or LF are refused.
int32_t deAddRequestHeader(DeContext* context, const char* name, const char* value, uint8_t atEnd,
                           CUtilsNVList** inOutHeaders);
void deFreeHeaders(DeContext* context, CUtilsNVList* headers);
// One urlencoded pair ("&" before it unless the body is empty) or one part.
int32_t deAppendField(DeContext* context, const char* boundary, const char16_t* name,
                      const char16_t* value, DeFormBody* body);
int32_t deAppendClosing(DeContext* context, const char* boundary, DeFormBody* body);
int32_t deBuildPostfieldBody(XMLNode* go, const char* boundary, DeContext* context, DeFormBody* body);

// ---- Spooling
int32_t deSpoolPath(DeContext* context, DeSpoolRecord* spool);
int32_t deSpoolBuffer(DeContext* context, DeSpoolRecord* spool, DeFormBody* body);
int32_t deCopyFileToSpool(DeContext* context, std::FILE* file, uint32_t size, DeSpoolRecord* spool);
int32_t deAppendFilePart(DeContext* context, const char* boundary, const char16_t* name,
                         const char16_t* path, DeSpoolRecord* spool, DeFormBody* body);
void deFreeSpool(DeContext* context, DeSpoolRecord* spool);

// ---- HTML forms
XMLNode* deFindForm(XMLNode* element);
int32_t deSubmitForm(XMLNode* activated, DeContext* context);
int32_t deBuildFormBody(XMLNode* form, DeContext* context, uint8_t get, const char* boundary,
                        DeFormBody* body, DeSpoolRecord* spool);
// The value of one field: *outValue (owned when *outOwned), whether it is
// included at all and whether it is a checked box without a value.
int32_t deFieldValue(XMLNode* element, DeContext* context, const char16_t** outValue,
                     uint8_t* outOwned, uint8_t* outCheckedNoValue, uint8_t* outIncluded);
int32_t deAppendSubmitPair(XMLNode* activated, DeContext* context, const char* boundary,
                           DeSpoolRecord* spool, DeFormBody* body);

// ---- Activation
int32_t deSelectRadio(DeLayoutItem* box, DeContext* context);
int32_t deResetForm(XMLNode* element, DeContext* context);
int32_t deBrowseFile(DeLayoutItem* box, DeContext* context);
XMLNode* deFindPickTarget(const int32_t* indexes, int32_t count, XMLNode* select);
int32_t deRunPick(XMLNode* target, DeContext* context);

// The box made from an element (the first leaf of the page whose element it is).
DeLayoutItem* deFindBoxOfElement(DeContext* context, XMLNode* element);
