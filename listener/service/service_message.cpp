// Service Indication and Service Loading documents.
//
// The body goes to one of the listener's two parsers by content type; both
// build the same node list, so the two interpreters below read a textual and
// a compiled push alike. SL reads only the root's attributes; SI walks every
// node after the root in document order, where only "indication" elements and
// text may stand. Every refusal frees what was built and hands no record back.
#include <cstdlib>
#include <cstring>

#include "push_str.h"
#include "push_wbxml.h"
#include "service_message.h"

namespace {

struct ActionName {
  const char* value;
  int32_t code;
};

constexpr ActionName kSiActions[] = {
    {"signal-none", kServiceActionSignalNone}, {"signal-low", kServiceActionSignalLow},
    {"signal-medium", kServiceActionSignalMedium}, {"signal-high", kServiceActionSignalHigh},
    {"delete", kServiceActionDelete},
};

constexpr ActionName kSlActions[] = {
    {"execute-low", kServiceActionExecuteLow},
    {"execute-high", kServiceActionExecuteHigh},
    {"cache", kServiceActionCache},
};

bool namesEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// The embedding, override and isolate controls: a push's text shown beside
// its address must not reorder what the user reads.
bool isBidiControl(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// A heap copy of at most limit units without the bidi controls, never
// ending inside a surrogate pair.
char16_t* dupWide(const char16_t* s, size_t limit) {
  size_t n = Str_WideLength(s);
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i)
    if (!isBidiControl(s[i])) copy[kept++] = s[i];
  if (kept > limit) {
    kept = limit;
    if (kept > 0 && copy[kept - 1] >= 0xD800 && copy[kept - 1] <= 0xDBFF) --kept;
  }
  copy[kept] = 0;
  return copy;
}

// The 8-bit si-id (low bytes), cut to what the stored field holds.
int32_t siIdFrom(const char16_t* value, char** out) {
  char* id = nullptr;
  int32_t status = Str_DupWideToNarrow(&id, value);
  // An empty si-id is a fault of the document, refused for good; only a
  // copy that found no memory may work another time.
  if (status == kPushMissingArgument) return kServiceBadSI;
  if (status != kPushOk) return kPushOutOfMemory;
  if (std::strlen(id) > kServiceMaxSiId) id[kServiceMaxSiId] = '\0';
  std::free(*out);
  *out = id;
  return kPushOk;
}

int32_t replaceWide(char16_t** field, const char16_t* value, size_t limit) {
  char16_t* copy = dupWide(value, limit);
  if (copy == nullptr) return kPushOutOfMemory;
  std::free(*field);
  *field = copy;
  return kPushOk;
}

// A date attribute: kept when it fits the pattern, dropped silently otherwise.
int32_t dateFrom(const char16_t* value, PushDate** field) {
  if (zdi_ServiceIsValidDate(value) == 0) return kPushOk;
  auto* date = static_cast<PushDate*>(std::calloc(1, sizeof(PushDate)));
  if (date == nullptr) return kPushOutOfMemory;
  zdi_ServiceParseDate(value, date);
  std::free(*field);
  *field = date;
  return kPushOk;
}

int32_t stampReceived(PushRecord* record) {
  record->received = static_cast<PushDate*>(std::calloc(1, sizeof(PushDate)));
  if (record->received == nullptr) return kPushOutOfMemory;
  zdi_ServiceSecondsToDate(zdi_ServiceNow(), record->received);
  return kPushOk;
}

int32_t fail(PushRecord** record, int32_t status) {
  zdi_ServiceFreeMessage(record);
  return status;
}

int32_t readIndication(PushRecord* record, const PushXMLNode* node) {
  for (const PushXMLAttr* a = node->attributes; a != nullptr; a = a->next) {
    int32_t status = kPushOk;
    if (namesEqualNoCase(a->name, "href")) {
      if (Str_WideLength(a->value) > kServiceMaxHref) return kServiceBadSI;
      status = replaceWide(&record->href, a->value, kServiceMaxHref);
    } else if (namesEqualNoCase(a->name, "si-id")) {
      status = siIdFrom(a->value, &record->siId);
    } else if (namesEqualNoCase(a->name, "created")) {
      status = dateFrom(a->value, &record->created);
    } else if (namesEqualNoCase(a->name, "si-expires")) {
      status = dateFrom(a->value, &record->expires);
    } else if (namesEqualNoCase(a->name, "action")) {
      status = kServiceBadSI;
      for (const ActionName& row : kSiActions) {
        if (Str_CompareWideNoCase(a->value, row.value) == 0) {
          record->action = row.code;
          status = kPushOk;
          break;
        }
      }
    } else {
      status = kServiceBadSI;
    }
    if (status != kPushOk) return status;
  }
  if (record->siId == nullptr && record->href != nullptr && record->href[0] != 0)
    return siIdFrom(record->href, &record->siId);
  return kPushOk;
}

}  // namespace

bool zdi_ServiceIsLaunchable(const char16_t* href) {
  if (href == nullptr) return false;
  const char16_t* rest = nullptr;
  if (Str_FindInWideNoCase(href, "http://") == href)
    rest = href + 7;
  else if (Str_FindInWideNoCase(href, "https://") == href)
    rest = href + 8;
  if (rest == nullptr) return false;
  size_t n = 0;
  for (const char16_t* p = href; *p != 0; ++p, ++n)
    if (*p <= 0x20 || *p == 0x7F || isBidiControl(*p)) return false;
  return n <= kServiceMaxHref;
}

void zdi_ServiceFreeMessage(PushRecord** record) {
  if (record == nullptr || *record == nullptr) return;
  PushRecord* r = *record;
  std::free(r->href);
  std::free(r->siId);
  std::free(r->created);
  std::free(r->expires);
  std::free(r->received);
  std::free(r->indication);
  std::free(r);
  *record = nullptr;
}

int32_t zdi_ServiceParseSL(PushRecord** out, const PushXMLNode* root) {
  if (out == nullptr) return kPushBadArgument;
  *out = nullptr;
  if (root == nullptr || root->name == nullptr || std::strcmp(root->name, "sl") != 0) return kServiceBadSL;
  *out = static_cast<PushRecord*>(std::calloc(1, sizeof(PushRecord)));
  if (*out == nullptr) return kPushOutOfMemory;
  PushRecord* record = *out;
  record->isSL = 1;
  for (const PushXMLAttr* a = root->attributes; a != nullptr; a = a->next) {
    if (namesEqualNoCase(a->name, "href")) {
      if (Str_WideLength(a->value) > kServiceMaxHref) return fail(out, kServiceBadSL);
      if (replaceWide(&record->href, a->value, kServiceMaxHref) != kPushOk) return fail(out, kPushOutOfMemory);
    } else if (namesEqualNoCase(a->name, "action")) {
      record->action = kServiceActionExecuteLow;
      for (const ActionName& row : kSlActions)
        if (Str_CompareWideNoCase(a->value, row.value) == 0) record->action = row.code;
    } else {
      return fail(out, kServiceBadSL);
    }
  }
  // Loading starts the browser: only on an address it may open.
  if (record->href == nullptr || !zdi_ServiceIsLaunchable(record->href)) return fail(out, kServiceBadSL);
  if (stampReceived(record) != kPushOk) return fail(out, kPushOutOfMemory);
  return kPushOk;
}

int32_t zdi_ServiceParseSI(PushRecord** out, const PushXMLNode* root) {
  if (out == nullptr) return kPushBadArgument;
  *out = nullptr;
  if (root == nullptr || root->name == nullptr || !namesEqualNoCase(root->name, "si")) return kServiceBadSI;
  *out = static_cast<PushRecord*>(std::calloc(1, sizeof(PushRecord)));
  if (*out == nullptr) return kPushOutOfMemory;
  PushRecord* record = *out;
  for (const PushXMLNode* n = root->next; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, "indication") == 0) {
      int32_t status = readIndication(record, n);
      if (status != kPushOk) return fail(out, status);
    } else if (std::strcmp(n->name, kPushTextNodeName) == 0 && n->attributes != nullptr) {
      if (replaceWide(&record->indication, n->attributes->value, kServiceMaxIndication) != kPushOk)
        return fail(out, kPushOutOfMemory);
    } else {
      return fail(out, kServiceBadSI);
    }
  }
  if (record->href == nullptr) return fail(out, kServiceBadSI);
  if (stampReceived(record) != kPushOk) return fail(out, kPushOutOfMemory);
  return kPushOk;
}

int32_t zdi_ServiceParseMessage(const uint8_t* body, size_t length, const char* contentType, PushRecord** out,
                                int32_t kind) {
  if (body == nullptr || contentType == nullptr || out == nullptr) return kPushBadArgument;
  *out = nullptr;
  if (length > kServiceMaxBody) return kPushBadArgument;
  PushXMLResult tree{};
  int32_t status;
  if (Str_FindNoCase(contentType, "application/vnd.wap.sic") != nullptr ||
      Str_FindNoCase(contentType, "application/vnd.wap.slc") != nullptr)
    status = zdi_PushWBXMLDecode(body, length, &tree);
  else if (Str_FindNoCase(contentType, "text/vnd.wap.si") != nullptr ||
           Str_FindNoCase(contentType, "text/vnd.wap.sl") != nullptr)
    status = zdi_PushXMLParse(body, length, &tree);
  else
    return kPushBadArgument;
  if (status == kPushOk) {
    if (kind == kServiceKindSI)
      status = zdi_ServiceParseSI(out, tree.root);
    else if (kind == kServiceKindSL)
      status = zdi_ServiceParseSL(out, tree.root);
  }
  zdi_PushXMLFree(&tree);
  return status;
}
