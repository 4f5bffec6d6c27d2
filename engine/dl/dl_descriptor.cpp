// Reading a download descriptor: the markup parser builds the tree, and one
// walk over its nodes in document order fills the attribute block. Each text
// node belongs to the attribute of the element that holds it; an attribute
// keeps its first text, "type" keeps every one (newest first) and "size" the
// first value above 0. White space around a value is not part of it, so a
// descriptor written over several lines names the same addresses.
#include <cstring>

#include "cutils_charset.h"
#include "cutils_str.h"
#include "dl_internal.h"
#include "xml_parser.h"

namespace {

struct AttributeName {
  const char* name;
  int32_t id;
};

// Matching is by exact, case-sensitive name, so an element spelled "Size" is not found here and
// its text is dropped.
constexpr AttributeName kAttributeNames[] = {
    {"name", kDlAttrName},
    {"type", kDlAttrType},
    {"size", kDlAttrSize},
    {"objectURI", kDlAttrObjectUri},
    {"DDVersion", kDlAttrDdVersion},
    {"vendor", kDlAttrVendor},
    {"description", kDlAttrDescription},
    {"installNotifyURI", kDlAttrInstallNotifyUri},
    {"nextURL", kDlAttrNextUrl},
    {"infoURL", kDlAttrInfoUrl},
    {"iconURI", kDlAttrIconUri},
    {"installParam", kDlAttrInstallParam},
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Gives the address of the field, so the caller can both test whether it is filled and store into
// it. "type" and "size" have no slot and get null; StoreText must deal with them before it asks.
char16_t** TextSlot(DlAttributes* a, int32_t id) {
  switch (id) {
    case kDlAttrName: return &a->name;
    case kDlAttrObjectUri: return &a->objectUri;
    case kDlAttrDdVersion: return &a->ddVersion;
    case kDlAttrVendor: return &a->vendor;
    case kDlAttrDescription: return &a->description;
    case kDlAttrInstallNotifyUri: return &a->installNotifyUri;
    case kDlAttrNextUrl: return &a->nextUrl;
    case kDlAttrInfoUrl: return &a->infoUrl;
    case kDlAttrIconUri: return &a->iconUri;
    case kDlAttrInstallParam: return &a->installParam;
    default: return nullptr;
  }
}

// The decimal number the text begins with; 0 when there is none or it does
// not fit the 32-bit size.
int32_t SizeValue(const char16_t* text, int32_t from, int32_t to) {
  // 64 bits let the range test come after the step: from 2147483647 at most, one more digit gives
  // 21474836479, which still fits.
  int64_t value = 0;
  int32_t i = from;
  if (i < to && text[i] == u'+') ++i;
  // Stops at the first other character: "120 KB" gives 120, "-5" gives 0.
  for (; i < to && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

// The range is half-open and must not be empty, because the duplicating call takes the index of
// the last character, hence to - 1.
int32_t AddType(MemContext* mem, const char16_t* text, int32_t from, int32_t to, DlAttributes* a) {
  char16_t* wide = zdi_CUtilsWStrDupRange(mem, text, from, to - 1);
  if (!wide) return kDlOutOfMemory;
  int32_t count = 0;
  // With no output buffer this pass only yields the byte count for the allocation; the second pass
  // writes the text.
  zdi_CUtilsCharsetEncodeUtf8(wide, nullptr, &count, nullptr);
  auto* node = static_cast<DlTypeNode*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(DlTypeNode)));
  char* type = count > 0 ? static_cast<char*>(zdi_CUtilsMemAlloc(mem, static_cast<uint32_t>(count), 1)) : nullptr;
  // Both allocations are tested together, so on failure either pointer may be null when the shared
  // cleanup runs. A failed conversion is also reported as out of memory.
  int32_t status = node && type ? zdi_CUtilsCharsetEncodeUtf8(wide, nullptr, &count, type) : kDlOutOfMemory;
  zdi_CUtilsMemFree(mem, wide);
  if (status != 0) {
    zdi_CUtilsMemFree(mem, node);
    zdi_CUtilsMemFree(mem, type);
    return kDlOutOfMemory;
  }
  // Linked only once complete, so the list never holds a node without its text.
  node->type = type;
  node->next = a->types;
  a->types = node;
  return 0;
}

int32_t StoreText(MemContext* mem, int32_t id, const char16_t* text, DlAttributes* a) {
  int32_t from = 0;
  int32_t to = 0;
  while (text[to]) ++to;
  while (from < to && IsSpace(text[from])) ++from;
  while (to > from && IsSpace(text[to - 1])) --to;
  // Indentation between child elements arrives as blank text. Leaving here keeps it from taking
  // the slot of a later real value.
  if (from == to) return 0;
  if (id == kDlAttrType) return AddType(mem, text, from, to, a);
  if (id == kDlAttrSize) {
    // An unusable number leaves 0 behind, so with "abc" followed by "500" the size becomes 500.
    if (a->size <= 0) a->size = SizeValue(text, from, to);
    return 0;
  }
  char16_t** slot = TextSlot(a, id);
  // A filled slot is left alone; overwriting it would lose the only pointer to the earlier copy.
  if (!slot || *slot) return 0;
  *slot = zdi_CUtilsWStrDupRange(mem, text, from, to - 1);
  return *slot ? 0 : kDlOutOfMemory;
}

}  // namespace

int32_t dlAttributeId(const char* elementName) {
  if (!elementName) return kDlAttrIgnored;
  for (const AttributeName& a : kAttributeNames)
    if (std::strcmp(a.name, elementName) == 0) return a.id;
  return kDlAttrIgnored;
}

// The block must be initialised by the caller, since its fields are read to see what is already
// set. After a failure partway it keeps what was stored, still to be released with
// dlFreeAttributes.
int32_t dlParseDescriptor(MemContext* mem, const uint8_t* data, uint32_t length, DlAttributes* out) {
  if (!data || length == 0) return kDlBadDescriptor;
  XMLParseInput input{};
  input.data = data;
  input.length = length;
  input.contentType = kDlDescriptorType;
  input.mem = mem;
  XMLParseResult result{};
  int32_t status = zdi_XMLParse(&input, nullptr, &result);
  if (status != 0) {
    zdi_XMLFreeResult(mem, &result);
    return status == kCUtilsOutOfMemory ? kDlOutOfMemory : kDlBadDescriptor;
  }
  for (const XMLNode* n = result.root; n && status == 0; n = n->next) {
    if (n->kind != kXmlNodeText || !n->text || !n->parent || n->parent->kind != kXmlNodeElement) continue;
    const int32_t id = dlAttributeId(n->parent->name);
    if (id != kDlAttrIgnored) status = StoreText(mem, id, n->text, out);
  }
  // The tree can go now because the block holds its own copies.
  zdi_XMLFreeResult(mem, &result);
  return status;
}

int32_t dlCheckAttributes(const DlAttributes* a) {
  // Tested before the version, so a descriptor with DDVersion "2.0" and no size yields
  // kDlBadDescriptor. "1.0" passes the next test, while "1" and "10.0" do not.
  if (a->size <= 0 || !a->objectUri || !a->types) return kDlBadDescriptor;
  if (a->ddVersion && !zdi_CUtilsWStrStartsWithStr(a->ddVersion, "1.")) return kDlBadVersion;
  return 0;
}

void dlFreeAttributes(MemContext* mem, DlAttributes* a) {
  // A text field added to DlAttributes must be listed here too, or the final reset drops its
  // pointer unreleased.
  char16_t* texts[] = {a->objectUri, a->installNotifyUri, a->nextUrl, a->ddVersion, a->name,
                       a->description, a->vendor, a->infoUrl, a->iconUri, a->installParam};
  for (char16_t* t : texts) zdi_CUtilsMemFree(mem, t);
  while (DlTypeNode* t = a->types) {
    a->types = t->next;
    zdi_CUtilsMemFree(mem, t->type);
    zdi_CUtilsMemFree(mem, t);
  }
  *a = DlAttributes{};
}
