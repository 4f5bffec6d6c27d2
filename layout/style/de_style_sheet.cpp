// Style elements and selector matching.
//
// A style element's text is parsed once, on the first layout pass that meets
// it, into an entry of the page: scoped entries keep a sheet of their own,
// switched off when the layout leaves the element that contains the style
// element and on again when a later pass meets it; unscoped ones join the
// page's common sheet. Text reaches the CSS parser as UTF-8 behind a
// byte-order mark, so names and values of its rules are compared decoded.
//
// A selector chain is matched from its subject compound leftwards: the
// compound's qualifiers (class, id, attribute and pseudo-class parts), then
// each combinator in turn against an ancestor, the parent or the preceding
// sibling. A descendant step takes the first ancestor that matches and never
// tries another when a step further left fails. Ancestor walks stop at the
// layout's depth limit.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_style.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "de_style_sheet";
// Weight of the declarations of a style element's own sheet, and the step
// of the page's counter for the unscoped ones.
constexpr uint32_t kStyleElementWeight = 100000;
// Selector names and values decoded into the stack buffer when they fit.
constexpr size_t kDecodeUnits = 128;

bool Is(const XMLNode* e, const char* name) { return e && e->name && std::strcmp(e->name, name) == 0; }
bool Strict(const DeContext* ctx) { return !ctx->currentPage || ctx->currentPage->strict; }

bool NameIsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    const char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

char16_t Fold(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; }

// A selector text as UTF-16: decoded from UTF-8 for flag 1, widened byte by
// byte for 0. Quotes around the text are dropped.
class SelectorText {
 public:
  SelectorText(MemContext* memory, const char* text, int32_t utf8) : memory_(memory) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n >= 2 && (text[0] == '"' || text[0] == '\'') && text[n - 1] == text[0]) {
      ++text;
      n -= 2;
    }
    char16_t* out = n < kDecodeUnits ? buffer_ : static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(n + 1), 2));
    if (!out) return;
    if (out != buffer_) heap_ = out;
    size_t k = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + n;
    while (p < end) {
      const uint8_t b = *p;
      if (utf8 && (b & 0xE0) == 0xC0 && p + 1 < end && (p[1] & 0xC0) == 0x80) {
        out[k++] = char16_t(((b & 0x1F) << 6) | (p[1] & 0x3F));
        p += 2;
      } else if (utf8 && (b & 0xF0) == 0xE0 && p + 2 < end && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        out[k++] = char16_t(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        p += 3;
      } else {
        out[k++] = char16_t(b);
        ++p;
      }
    }
    out[k] = 0;
    text_ = out;
    length_ = k;
  }
  ~SelectorText() { zdi_CUtilsMemFree(memory_, heap_); }
  SelectorText(const SelectorText&) = delete;
  SelectorText& operator=(const SelectorText&) = delete;
  const char16_t* text() const { return text_; }
  size_t length() const { return length_; }

 private:
  MemContext* memory_;
  char16_t buffer_[kDecodeUnits];
  char16_t* heap_ = nullptr;
  const char16_t* text_ = nullptr;
  size_t length_ = 0;
};

bool UnitsEqual(const char16_t* a, const char16_t* b, size_t n, bool noCase) {
  for (size_t i = 0; i < n; ++i)
    if (noCase ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  return true;
}

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The word occurs in value as a whole word (spaces around it).
bool HasWord(const char16_t* value, const char16_t* word, size_t n, bool noCase) {
  if (n == 0) return false;
  const size_t length = Length(value);
  size_t i = 0;
  while (i + n <= length) {
    if ((i == 0 || value[i - 1] == ' ') && UnitsEqual(value + i, word, n, noCase) &&
        (value[i + n] == 0 || value[i + n] == ' '))
      return true;
    // Skip to after the next space.
    while (i < length && value[i] != ' ') ++i;
    while (i < length && value[i] == ' ') ++i;
  }
  return false;
}

// Only the first occurrence of the word counts; it must stand alone.
bool FirstOccurrenceIsWord(const char16_t* value, const char16_t* word, size_t n, bool noCase) {
  if (n == 0) return false;
  const size_t length = Length(value);
  for (size_t i = 0; i + n <= length; ++i) {
    if (!UnitsEqual(value + i, word, n, noCase)) continue;
    return (i == 0 || value[i - 1] == ' ') && (value[i + n] == 0 || value[i + n] == ' ');
  }
  return false;
}

// A class or id value must begin with a letter (any non-ASCII character
// counts as one), or a digit outside strict mode.
bool FirstCharacterAllowed(const DeContext* ctx, const char16_t* v) {
  const char16_t c = v[0];
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) return true;
  return c >= '0' && c <= '9' && !Strict(ctx);
}

const char16_t* AttributeValue(const XMLNode* element, const char* name) {
  const XMLAttr* a = deFindAttribute(element, name);
  return a ? a->value : nullptr;
}

// Parent chains are walked at most this far.
constexpr int32_t kMaxAncestors = kDeStyleMaxDepth;

int32_t MatchAncestorCompound(DeContext* ctx, XMLNode* candidate, CSSSelector* first, CSSSelector* last,
                              int32_t utf8, int32_t* status) {
  if (!candidate || candidate->kind != kXmlNodeElement) return 0;
  if (std::strcmp(first->text ? first->text : "", "*") != 0 && !NameIsNoCase(first->text, candidate->name)) return 0;
  if (first == last) return 1;
  return deMatchCompound(ctx, candidate, first, last, utf8, status);
}

}  // namespace

XMLNode* deGetNodeAfterSubtree(XMLNode* element) {
  if (!element) return nullptr;
  for (XMLNode* n = element->next; n; n = n->next) {
    if (!n->parent || n->parent->sequence < element->sequence) return n;
  }
  return nullptr;
}

// ---- Style elements

int32_t deHandleStyleElement(XMLNode* element, DeContext* ctx) {
  DePageContext* page = ctx ? ctx->currentPage : nullptr;
  RenderingInfo* ri = deRendering(ctx);
  if (!element || !page || !ri) return kDeStyleBadArgument;
  XMLNode* after = deGetNodeAfterSubtree(element);
  if (!after && ri->contentArriving) {
    ri->cursor = element;
    return kDeStyleWait;
  }
  int32_t rc = 0;
  if (ctx->authorStyle && deDocKind(page) != kXmlKindWml1 && element->next && element->next->parent == element)
    rc = deLoadStyleElement(0, element, ctx, page);
  ri->cursor = after;
  return rc;
}

int32_t deLoadStyleElement(int32_t unused, XMLNode* element, DeContext* ctx, DePageContext* page) {
  (void)unused;
  if (!element || !ctx || !page) return kDeStyleBadArgument;
  if (const XMLAttr* media = deFindAttribute(element, "media")) {
    char* text = nullptr;
    if (zdi_CUtilsWStrToStrAlloc(ctx->memory, media->value, &text) != 0 || !text) return kDeStyleOutOfMemory;
    const int32_t ok = deMatchMediaList(text, ctx);
    zdi_CUtilsMemFree(ctx->memory, text);
    if (!ok) return 0;
  }
  XMLNode* child = element->next;
  if (!child || child->parent != element || child->kind != kXmlNodeText || !child->text || !child->text[0]) return 0;
  if (page->firstSheetEntry && deEnableStyleSheet(element, page) == 0) return 0;
  // UTF-8 behind its byte-order mark: three bytes per unit cover every BMP
  // character, and a surrogate pair's two units give four bytes.
  const char16_t* t = child->text;
  const size_t units = Length(t);
  if (units > (UINT32_MAX - 4) / 3) return kDeStyleOutOfMemory;
  char* text = static_cast<char*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(units * 3 + 4), 1));
  if (!text) return kDeStyleOutOfMemory;
  size_t n = 0;
  text[n++] = char(0xEF);
  text[n++] = char(0xBB);
  text[n++] = char(0xBF);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = t[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
      text[n++] = char(0xF0 | (c >> 18));
      text[n++] = char(0x80 | ((c >> 12) & 0x3F));
      text[n++] = char(0x80 | ((c >> 6) & 0x3F));
      text[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      text[n++] = char(c);
    } else if (c < 0x800) {
      text[n++] = char(0xC0 | (c >> 6));
      text[n++] = char(0x80 | (c & 0x3F));
    } else {
      text[n++] = char(0xE0 | (c >> 12));
      text[n++] = char(0x80 | ((c >> 6) & 0x3F));
      text[n++] = char(0x80 | (c & 0x3F));
    }
  }
  text[n] = 0;
  return deAddStyleSheet(text, element, ctx, page);
}

int32_t deAddStyleSheet(char* text, XMLNode* element, DeContext* ctx, DePageContext* page) {
  auto* entry = static_cast<DeStyleSheetEntry*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleSheetEntry)));
  if (!entry) {
    zdi_CUtilsMemFree(ctx->memory, text);
    return kDeStyleOutOfMemory;
  }
  uint32_t weight = kStyleElementWeight;
  if (ctx->scopedStyle) {
    entry->ownSheet = static_cast<DeCssSheetHolder*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeCssSheetHolder)));
    if (!entry->ownSheet) {
      zdi_CUtilsMemFree(ctx->memory, text);
      zdi_CUtilsMemFree(ctx->memory, entry);
      return kDeStyleOutOfMemory;
    }
    entry->ownSheet->enabled = 1;
  } else {
    page->sheetCounter += kStyleElementWeight;
    weight = page->sheetCounter;
  }
  entry->text = text;
  entry->element = element;
  DeStyleSheetEntry** tail = &page->firstSheetEntry;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
  page->currentSheetEntry = entry;
  const char16_t* base = page->pageUrl ? page->pageUrl : page->requestUrl;
  return deParseCSSContent(text, uint32_t(std::strlen(text)), weight, 1, base, entry->ownSheet, ctx);
}

int32_t deEnableStyleSheet(XMLNode* element, DePageContext* page) {
  int32_t rc = kDeStyleValueNotHandled;
  for (DeStyleSheetEntry* e = page ? page->firstSheetEntry : nullptr; e; e = e->next) {
    if (e->element != element) continue;
    if (e->ownSheet) e->ownSheet->enabled = 1;
    page->currentSheetEntry = e;
    rc = 0;
  }
  return rc;
}

void deDisableScopedStyleSheets(XMLNode* element, DePageContext* page) {
  if (!page) return;
  page->currentSheetEntry = nullptr;
  for (DeStyleSheetEntry* e = page->firstSheetEntry; e; e = e->next) {
    if (!e->ownSheet) continue;
    if (e->element && e->element->parent == element)
      e->ownSheet->enabled = 0;
    else if (e->ownSheet->enabled)
      page->currentSheetEntry = e;
  }
}

void deFreeStyleSheetEntries(DeContext* ctx, DePageContext* page) {
  if (!page) return;
  for (DeStyleSheetEntry* e = page->firstSheetEntry; e;) {
    DeStyleSheetEntry* next = e->next;
    if (e->ownSheet) {
      zdi_CSSFreeStyleSheet(&e->ownSheet->sheet);
      zdi_CUtilsMemFree(ctx->memory, e->ownSheet);
    }
    zdi_CUtilsMemFree(ctx->memory, e->text);
    zdi_CUtilsMemFree(ctx->memory, e);
    e = next;
  }
  page->firstSheetEntry = nullptr;
  page->currentSheetEntry = nullptr;
  for (DeAccessKeyCounter* c = page->firstAccessKeyCounter; c;) {
    DeAccessKeyCounter* next = c->next;
    zdi_CUtilsMemFree(ctx->memory, c->name);
    zdi_CUtilsMemFree(ctx->memory, c);
    c = next;
  }
  page->firstAccessKeyCounter = nullptr;
  page->currentAccessKeyCounter = nullptr;
}

// ---- Rule lists

int32_t deApplyUniversalRules(DeContext* ctx, CSSRule* rules, DeStyle* style) {
  for (CSSRule* r = rules; r; r = r->next) {
    const CSSSelector* s = r->selectors;
    if (!s || s->next || s->type != kCssSelUniversal) break;
    if (!r->declarations) continue;
    const int32_t rc = deApplyStyleDeclarations(ctx, r->declarations, style);
    if (rc != 0) return rc;
  }
  return 0;
}

namespace {

// What a rule asks of an element's name before its selectors are matched.
enum RuleKey : uint8_t {
  kRuleNever,      // no selectors, or a subject that names nothing
  kRuleExact,      // a lone element selector: its text, case and all
  kRuleNoCase,     // a compound: its subject's name, ASCII case folded
  kRuleAnyName,    // a compound whose subject is "*"
};

// The key of rule `r`; for a chain, also its last part and the start of the
// compound that ends it.
struct RuleSubject {
  RuleKey kind;
  const char* key;
  CSSSelector* start;
  CSSSelector* last;
};
RuleSubject KeyOf(const CSSRule* r) {
  CSSSelector* first = r->selectors;
  if (!first) return {kRuleNever, nullptr, nullptr, nullptr};
  if (!first->next) {
    if (first->type != kCssSelElement || !first->text) return {kRuleNever, nullptr, nullptr, nullptr};
    return {kRuleExact, first->text, first, first};
  }
  CSSSelector* last = first;
  while (last->next) last = last->next;
  CSSSelector* start = last;
  deFindCompoundStart(&start);
  if (!start->text) return {kRuleNever, nullptr, start, last};
  if (std::strcmp(start->text, "*") == 0) return {kRuleAnyName, nullptr, start, last};
  return {kRuleNoCase, start->text, start, last};
}

// Applies rule `r` to the element under `name` when it matches.
int32_t ApplyRule(DeContext* ctx, XMLNode* element, const char* name, CSSRule* r, DeStyle* style) {
  if (!r->declarations) return 0;
  const RuleSubject subject = KeyOf(r);
  switch (subject.kind) {
    case kRuleNever:
      return 0;
    case kRuleExact:
      return std::strcmp(subject.key, name) == 0 ? deApplyStyleDeclarations(ctx, r->declarations, style) : 0;
    case kRuleNoCase:
      if (!NameIsNoCase(subject.key, name)) return 0;
      break;
    case kRuleAnyName:
      break;
  }
  CSSSelector* start = subject.start;
  CSSSelector* last = subject.last;
  // A compound that ends in a pseudo-class part: the name follows the type-4 part.
  CSSSelector* pseudo = last != start && last->prev->type == kCssSelPseudo ? last->prev : nullptr;
  int32_t status = 0;
  int32_t match = 1;
  if (pseudo) {
    const int32_t rc = deMatchPseudoRule(ctx, element, start, pseudo, r, style, &match);
    if (rc != 0) return rc;
  } else if (start != last) {
    match = deMatchCompound(ctx, element, start, last, r->utf8, &status);
  }
  if (!match) return 0;
  if (start->prev && !deMatchCombinators(ctx, element, start, r->utf8, &status)) return 0;
  return deApplyStyleDeclarations(ctx, r->declarations, style);
}

uint32_t NoCaseHash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ uint8_t(*s >= 'A' && *s <= 'Z' ? *s + 32 : *s)) * 16777619u;
  return h;
}

}  // namespace

// A built-in sheet's rules by the name their subject asks for, so that an
// element meets only the rules that can match it: the rules of its name's
// bucket and those whose subject is "*", merged back into sheet order. Rules
// that can match no element are left out. A sheet that has gained rules since
// (a style option parsed into the common sheet) is indexed again.
struct DeRuleBucket {
  const char* key;  // a rule's subject name (any case); null for an empty bucket
  uint32_t hash;
  uint32_t first;   // into DeRuleIndex::order
  uint32_t count;
};
struct DeRuleIndex {
  CSSRule* head;        // the list it was made from
  uint32_t ruleCount;   // the sheet's count of rules then
  CSSRule** rules;      // every rule that may match, in sheet order
  uint32_t* order;      // bucket runs of positions into rules, ascending
  uint32_t* anyName;    // positions of the rules whose subject is "*"
  uint32_t anyNameCount;
  DeRuleBucket* buckets;
  uint32_t bucketMask;
};

namespace {

void FreeIndex(DeContext* ctx, DeRuleIndex* ix) {
  if (!ix) return;
  for (void* p : {static_cast<void*>(ix->rules), static_cast<void*>(ix->order), static_cast<void*>(ix->anyName),
                  static_cast<void*>(ix->buckets)})
    zdi_CUtilsMemFree(ctx->memory, p);
  zdi_CUtilsMemFree(ctx->memory, ix);
}

DeRuleBucket* FindBucket(const DeRuleIndex* ix, const char* name, uint32_t hash) {
  for (uint32_t i = hash & ix->bucketMask;; i = (i + 1) & ix->bucketMask) {
    DeRuleBucket* b = &ix->buckets[i];
    if (!b->key || (b->hash == hash && NameIsNoCase(b->key, name))) return b;
  }
}

DeRuleIndex* MakeRuleIndex(DeContext* ctx, const CSSStyleSheet* sheet) {
  CSSRule* rules = sheet->rules;
  uint32_t count = 0;
  for (CSSRule* r = rules; r; r = r->next) ++count;
  if (count == 0 || count > (1u << 24)) return nullptr;
  uint32_t buckets = 8;
  while (buckets < count * 2) buckets *= 2;
  auto* ix = static_cast<DeRuleIndex*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeRuleIndex)));
  if (!ix) return nullptr;
  *ix = DeRuleIndex{};
  ix->head = rules;
  ix->ruleCount = sheet->ruleCount;
  ix->rules = static_cast<CSSRule**>(zdi_CUtilsMemAlloc(ctx->memory, count, sizeof(CSSRule*)));
  ix->order = static_cast<uint32_t*>(zdi_CUtilsMemAlloc(ctx->memory, count, sizeof(uint32_t)));
  ix->anyName = static_cast<uint32_t*>(zdi_CUtilsMemAlloc(ctx->memory, count, sizeof(uint32_t)));
  ix->buckets = static_cast<DeRuleBucket*>(zdi_CUtilsMemAlloc(ctx->memory, buckets, sizeof(DeRuleBucket)));
  auto* homes = static_cast<DeRuleBucket**>(zdi_CUtilsMemAlloc(ctx->memory, count, sizeof(DeRuleBucket*)));
  if (!ix->rules || !ix->order || !ix->anyName || !ix->buckets || !homes) {
    zdi_CUtilsMemFree(ctx->memory, homes);
    FreeIndex(ctx, ix);
    return nullptr;
  }
  ix->bucketMask = buckets - 1;
  std::memset(ix->buckets, 0, sizeof(DeRuleBucket) * buckets);
  // First pass: the rules kept, their buckets and each bucket's size.
  uint32_t kept = 0;
  for (CSSRule* r = rules; r; r = r->next) {
    const RuleSubject subject = KeyOf(r);
    const RuleKey kind = subject.kind;
    const char* key = subject.key;
    if (kind == kRuleNever) continue;
    ix->rules[kept] = r;
    homes[kept] = nullptr;
    if (kind == kRuleAnyName) {
      ix->anyName[ix->anyNameCount++] = kept;
    } else {
      const uint32_t hash = NoCaseHash(key);
      DeRuleBucket* b = FindBucket(ix, key, hash);
      if (!b->key) *b = DeRuleBucket{key, hash, 0, 0};
      b->count++;
      homes[kept] = b;
    }
    ++kept;
  }
  // Second pass: each bucket's run in rule order.
  uint32_t at = 0;
  for (uint32_t i = 0; i < buckets; ++i) {
    ix->buckets[i].first = at;
    at += ix->buckets[i].count;
    ix->buckets[i].count = 0;
  }
  for (uint32_t k = 0; k < kept; ++k)
    if (DeRuleBucket* b = homes[k]) ix->order[b->first + b->count++] = k;
  zdi_CUtilsMemFree(ctx->memory, homes);
  return ix;
}

// The index of a built-in sheet whose rules `rules` are, made when first asked
// for; null for any other list or when it cannot be made.
const DeRuleIndex* RuleIndexFor(DeContext* ctx, CSSRule* rules) {
  if (!ctx || !rules) return nullptr;
  for (int32_t i = 0; i < kDeBuiltinSheets; ++i) {
    const CSSStyleSheet* sheet = ctx->builtinSheets[i];
    if (!sheet || sheet->rules != rules) continue;
    DeRuleIndex*& ix = ctx->builtinRuleIndex[i];
    if (ix && (ix->head != rules || ix->ruleCount != sheet->ruleCount)) deFreeRuleIndex(ctx, i);
    if (!ix) ix = MakeRuleIndex(ctx, sheet);
    return ix;
  }
  return nullptr;
}

}  // namespace

void deFreeRuleIndex(DeContext* ctx, int32_t slot) {
  FreeIndex(ctx, ctx->builtinRuleIndex[slot]);
  ctx->builtinRuleIndex[slot] = nullptr;
}

int32_t deApplyMatchingRulesAs(DeContext* ctx, XMLNode* element, const char* name, CSSRule* rules, DeStyle* style) {
  if (const DeRuleIndex* ix = RuleIndexFor(ctx, rules)) {
    const DeRuleBucket* b = FindBucket(ix, name, NoCaseHash(name));
    const uint32_t* named = ix->order + b->first;
    const uint32_t namedCount = b->key ? b->count : 0;
    uint32_t i = 0, j = 0;
    while (i < namedCount || j < ix->anyNameCount) {
      const uint32_t k = j == ix->anyNameCount || (i < namedCount && named[i] < ix->anyName[j]) ? named[i++]
                                                                                                  : ix->anyName[j++];
      const int32_t rc = ApplyRule(ctx, element, name, ix->rules[k], style);
      if (rc != 0) return rc;
    }
    return 0;
  }
  for (CSSRule* r = rules; r; r = r->next) {
    const int32_t rc = ApplyRule(ctx, element, name, r, style);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t deApplyMatchingRules(DeContext* ctx, XMLNode* element, CSSRule* rules, DeStyle* style) {
  if (!element || !element->name) return 0;
  return deApplyMatchingRulesAs(ctx, element, element->name, rules, style);
}


const XMLAttr* deFindAttribute(const XMLNode* element, const char* name) {
  if (!element || element->kind != kXmlNodeElement) return nullptr;
  for (const XMLAttr* a = element->attributes; a; a = a->next) {
    const char* x = a->name;
    const char* y = name;
    if (!x) continue;
    for (; *x && *y; ++x, ++y) {
      const char c = *x >= 'A' && *x <= 'Z' ? char(*x + 32) : *x;
      if (c != *y) break;
    }
    if (*x == 0 && *y == 0) return a;
  }
  return nullptr;
}

// ---- Matching

CSSSelector* deFindCompoundStart(CSSSelector** part) {
  CSSSelector* last = *part;
  CSSSelector* p = last;
  while (p->prev && p->prev->type != kCssSelDescendant && p->prev->type != kCssSelChild &&
         p->prev->type != kCssSelAdjacent)
    p = p->prev;
  *part = p;
  return last;
}

int32_t deCompareSelectorValue(DeContext* ctx, int32_t utf8, const char16_t* value, const char* text) {
  if (!value || !text) return 0;
  if (utf8)
    return (Strict(ctx) ? zdi_CUtilsWStrCmpUtf8(value, text) : zdi_CUtilsWStrCmpUtf8NoCase(value, text)) == 0;
  return (Strict(ctx) ? zdi_CUtilsWStrCmpStr(value, text) : zdi_CUtilsWStrCmpStrNoCase(value, text)) == 0;
}

int32_t deIsFirstChild(const XMLNode* element) {
  if (!element || !element->parent) return 0;
  for (const XMLNode* n = element->previous; n && n != element->parent; n = n->previous)
    if (n->kind != kXmlNodeText) return 0;
  return 1;
}

int32_t deMatchClassList(DeContext* ctx, const char16_t* value, int32_t utf8, CSSSelector** part,
                         int32_t* status) {
  (void)status;
  CSSSelector* p = *part;
  while (p && p->type == kCssSelClass && p->next) {
    CSSSelector* name = p->next;
    SelectorText word(ctx->memory, name->text, utf8);
    if (!word.text() || !HasWord(value, word.text(), word.length(), !Strict(ctx))) {
      *part = name;
      return 0;
    }
    p = name;
  }
  *part = p;
  return 1;
}

int32_t deMatchAttributeSelectors(DeContext* ctx, XMLNode* element, int32_t utf8, CSSSelector** part,
                                  int32_t* status) {
  (void)status;
  CSSSelector* p = *part;
  int32_t result = 1;
  while (result == 1 && p && p->type == kCssSelAttribute && p->next) {
    CSSSelector* name = p->next;
    const XMLAttr* attr = deFindAttribute(element, name->text ? name->text : "");
    const bool hasValue = name->type == kCssSelAttrEquals || name->type == kCssSelAttrWord ||
                          name->type == kCssSelAttrDash || name->type == kCssSelAttrPrefix ||
                          name->type == kCssSelAttrSuffix;
    CSSSelector* value = hasValue ? name->next : nullptr;
    p = value ? value : name;
    if (!attr || (hasValue && !value)) {
      result = 0;
      break;
    }
    const char16_t* v = attr->value;
    switch (name->type) {
      case kCssSelAttrEquals:
        if (Strict(ctx))
          result = (utf8 ? zdi_CUtilsWStrCmpUtf8AnyQuote(v, value->text) : zdi_CUtilsWStrCmpStrEscaped(v, value->text)) == 0;
        else
          result = deCompareSelectorValue(ctx, utf8, v, value->text);
        break;
      case kCssSelAttrWord: {
        SelectorText word(ctx->memory, value->text, utf8);
        result = word.text() && FirstOccurrenceIsWord(v, word.text(), word.length(), !Strict(ctx));
        break;
      }
      case kCssSelAttrDash:
      case kCssSelAttrPrefix:
      case kCssSelAttrSuffix: {
        SelectorText word(ctx->memory, value->text, utf8);
        const size_t n = word.length();
        const size_t length = Length(v);
        const bool noCase = !Strict(ctx);
        if (!word.text()) {
          result = 0;
        } else if (name->type == kCssSelAttrDash) {
          result = length >= n && UnitsEqual(v, word.text(), n, noCase) && (v[n] == 0 || v[n] == '-');
        } else if (name->type == kCssSelAttrPrefix) {
          result = n > 0 && length >= n && UnitsEqual(v, word.text(), n, noCase);
        } else {
          result = n > 0 && length >= n && UnitsEqual(v + length - n, word.text(), n, noCase);
        }
        break;
      }
      default:
        break;
    }
  }
  *part = p;
  return result;
}

int32_t deIsVisitedLink(DeContext* ctx, XMLNode* element, int32_t* status) {
  *status = 0;
  DePageContext* page = ctx->currentPage;
  const bool wml = page && (deDocKind(page) == kXmlKindWml1 || deDocKind(page) == kXmlKindWml2);
  const char16_t* href = nullptr;
  if (Is(element, "anchor") || Is(element, "wml:anchor")) {
    XMLNode* after = deGetNodeAfterSubtree(element);
    for (XMLNode* n = element->next; n && n != after; n = n->next) {
      if (n->kind != kXmlNodeElement) continue;
      if (Is(n, "go") || Is(n, "wml:go")) {
        href = AttributeValue(n, "href");
        break;
      }
      if (Is(n, "prev") || Is(n, "refresh") || Is(n, "wml:prev") || Is(n, "wml:refresh")) return 1;
    }
  } else {
    href = AttributeValue(element, "href");
  }
  if (!href) return 0;
  char16_t* substituted = nullptr;
  if (wml && ctx->wmlVars) {
    const int32_t rc = zdi_WMLVarSubstitute(ctx->wmlVars, href, 2, &substituted);
    if (rc != 0) {
      *status = rc;
      return 0;
    }
    href = substituted;
  }
  int32_t result = 0;
  if (ctx->appCallback) {
    DeHistoryQuery query{};
    query.operation = kDeHistoryVisitedTest;
    query.url = href;
    query.baseUrl = deGetPageBaseUrl(ctx);
    const int32_t rc = ctx->appCallback(ctx->appData, ctx->ownerWindow, kDeAppEventHistory, &query);
    if (rc == 0)
      result = 1;
    else if (rc != kDeStyleNotVisited)
      *status = rc;
  }
  zdi_CUtilsMemFree(ctx->memory, substituted);
  return result;
}

const char16_t* deGetPageBaseUrl(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  if (!page) return nullptr;
  if (page->baseUrl) return page->baseUrl;
  if (page->pageUrl) return page->pageUrl;
  if (page->requestUrl) return page->requestUrl;
  // The address the page was asked for, else the one its content came from:
  // without a base, no relative link of the page would ever count as visited.
  if (page->requestInfo && page->requestInfo->uri) return page->requestInfo->uri;
  return page->contentNode ? page->contentNode->uri : nullptr;
}

int32_t deMatchCompound(DeContext* ctx, XMLNode* element, CSSSelector* first, CSSSelector* last, int32_t utf8,
                        int32_t* status) {
  if (first->type != kCssSelPseudo && !element->attributes) return 0;
  int32_t result = 1;
  CSSSelector* p = first;
  while (result == 1 && *status == 0 && p && p != last) {
    const CSSSelector* before = p;
    switch (p->type) {
      case kCssSelPseudo: {
        CSSSelector* name = p->next;
        const char* n = name && name->text ? name->text : "";
        if (NameIsNoCase(n, "first-child")) {
          result = deIsFirstChild(element);
        } else if (NameIsNoCase(n, "link") || NameIsNoCase(n, "visited")) {
          if (!deFindAttribute(element, "href")) {
            result = 0;
          } else {
            const int32_t visited = deIsVisitedLink(ctx, element, status);
            result = NameIsNoCase(n, "link") ? visited == 0 : visited == 1;
          }
        } else {
          result = 0;
        }
        p = name;
        break;
      }
      case kCssSelAttribute:
        result = deMatchAttributeSelectors(ctx, element, utf8, &p, status);
        break;
      case kCssSelClass: {
        const char16_t* v = AttributeValue(element, "class");
        result = v && FirstCharacterAllowed(ctx, v) ? deMatchClassList(ctx, v, utf8, &p, status) : 0;
        break;
      }
      case kCssSelId: {
        CSSSelector* name = p->next;
        const char16_t* v = AttributeValue(element, "id");
        result = name && v && FirstCharacterAllowed(ctx, v) ? deCompareSelectorValue(ctx, utf8, v, name->text) : 0;
        p = name;
        break;
      }
      default:
        result = 0;
        break;
    }
    // Every step moves on to the part that holds its name; a chain cut
    // short ends the match instead of looping.
    if (p == before) result = 0;
  }
  if (*status != 0) return 0;
  return result;
}

int32_t deMatchDescendant(DeContext* ctx, int32_t utf8, XMLNode** element, CSSSelector** part, int32_t* status) {
  CSSSelector* first = *part;
  CSSSelector* last = deFindCompoundStart(&first);
  XMLNode* e = (*element)->parent;
  for (int32_t depth = 0; e && depth < kMaxAncestors; e = e->parent, ++depth) {
    if (MatchAncestorCompound(ctx, e, first, last, utf8, status)) {
      *element = e;
      *part = first;
      return 1;
    }
    if (*status != 0) return 0;
  }
  return 0;
}

int32_t deMatchChild(DeContext* ctx, int32_t utf8, XMLNode** element, CSSSelector** part, int32_t* status) {
  CSSSelector* first = *part;
  CSSSelector* last = deFindCompoundStart(&first);
  XMLNode* e = (*element)->parent;
  if (!MatchAncestorCompound(ctx, e, first, last, utf8, status)) return 0;
  *element = e;
  *part = first;
  return 1;
}

int32_t deMatchAdjacent(DeContext* ctx, int32_t utf8, XMLNode** element, CSSSelector** part, int32_t* status) {
  CSSSelector* first = *part;
  CSSSelector* last = deFindCompoundStart(&first);
  XMLNode* parent = (*element)->parent;
  XMLNode* sibling = nullptr;
  for (XMLNode* n = (*element)->previous; n && n != parent; n = n->previous) {
    if (n->parent == parent && n->kind != kXmlNodeText) {
      sibling = n;
      break;
    }
  }
  if (!MatchAncestorCompound(ctx, sibling, first, last, utf8, status)) return 0;
  *element = sibling;
  *part = first;
  return 1;
}

int32_t deMatchCombinators(DeContext* ctx, XMLNode* element, CSSSelector* part, int32_t utf8, int32_t* status) {
  XMLNode* e = element;
  CSSSelector* p = part->prev;
  while (p) {
    int32_t ok = 0;
    switch (p->type) {
      case kCssSelDescendant: ok = deMatchDescendant(ctx, utf8, &e, &p, status); break;
      case kCssSelChild: ok = deMatchChild(ctx, utf8, &e, &p, status); break;
      case kCssSelAdjacent: ok = deMatchAdjacent(ctx, utf8, &e, &p, status); break;
      default: ok = 0; break;
    }
    if (!ok) return 0;
    p = p->prev;
  }
  return 1;
}

int32_t deMatchPseudoRule(DeContext* ctx, XMLNode* element, CSSSelector* first, CSSSelector* pseudo,
                          CSSRule* rule, DeStyle* style, int32_t* match) {
  *match = 0;
  const char* name = pseudo->next && pseudo->next->text ? pseudo->next->text : "";
  static constexpr struct {
    const char* name;
    DeChildStyleSlot slot;
  } kSlots[] = {{"before", kDeChildBefore}, {"after", kDeChildAfter}, {"active", kDeChildActive},
                {"focus", kDeChildFocus}};
  for (const auto& s : kSlots)
    if (NameIsNoCase(name, s.name))
      return deApplyPseudoElementRule(ctx, element, first, pseudo, rule, style, &style->childStyles[s.slot]);
  int32_t status = 0;
  CSSSelector* last = pseudo->next;
  *match = deMatchCompound(ctx, element, first, last, rule->utf8, &status);
  return status;
}

int32_t deApplyPseudoElementRule(DeContext* ctx, XMLNode* element, CSSSelector* first, CSSSelector* pseudo,
                                 CSSRule* rule, DeStyle* style, DeStyle** slot) {
  int32_t status = 0;
  if (first != pseudo && !deMatchCompound(ctx, element, first, pseudo, rule->utf8, &status)) return status;
  if (first->prev && !deMatchCombinators(ctx, element, first, rule->utf8, &status)) return status;
  if (!*slot) {
    const int32_t rc = deCopyStyle(ctx, style, slot);
    if (rc != 0) return rc;
    // Only a new child style starts without a colour of its own, so a second
    // rule keeps what the first one set.
    (*slot)->colour = kZddColourUnset;
  }
  return deApplyStyleDeclarations(ctx, rule->declarations, *slot);
}
