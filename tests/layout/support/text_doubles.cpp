#include "text_doubles.h"

#include <string>

#include "de_driver.h"
#include "de_le.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "plat/clock.h"

// The calls this stands in for, as the driver declares them.
int32_t deLayoutText(XMLNode* element, DeContext* ctx);
int32_t deLayoutTextLines(XMLNode* element, DeContext* ctx);
void deFreeTextRun(MemContext* memory, RenderingInfo* run);
int32_t deAddInterpageInfo(XMLNode* element, DeContext* ctx);
int32_t deAssignAccessKeys(DeContext* ctx, XMLNode* element, uint8_t flags[12], int32_t* count);
void deBindAccessKeys(int32_t kind, void* target, const uint8_t flags[12], DeContext* ctx);
int32_t deGetCodeBaseURI(DeContext* ctx, XMLNode* element, char16_t** uri, uint8_t* owned);
int32_t deProcessSetVars(XMLNode* element, DeContext* ctx);

namespace textdouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace textdouble

namespace {
textdouble::Record& R() { return textdouble::Get(); }
int gAnchor;  // the address every link's anchor record points to
constexpr int32_t kCharWidth = 6, kLineHeight = 10;

std::string Narrow(const char16_t* t, int32_t n) {
  std::string s;
  for (int32_t i = 0; i < n && t[i]; ++i) s += t[i] < 0x80 ? char(t[i]) : '?';
  return s;
}
bool Space(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int32_t Lines(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const char16_t* end = li->pendingText + li->pendingTextLength;
  const char16_t* p = li->pendingTextWork ? li->pendingTextWork : li->pendingText;
  DeStyle* style = li->styleStack ? li->styleStack->style : nullptr;
  while (p < end && *p) {
    while (p < end && Space(*p)) ++p;
    const char16_t* word = p;
    while (p < end && *p && !Space(*p)) ++p;
    if (p == word) break;
    const int32_t width = int32_t(p - word) * kCharWidth;
    const int32_t remaining = deGetRemainingLineWidth(ctx, nullptr);
    const int32_t st = deAddLayoutItem(width, kLineHeight, li->areaRight, remaining, style, element, ctx);
    if (st != 0) return st;
    if (li->inLink) {
      if (!li->currentAnchor) {
        li->currentAnchor = reinterpret_cast<DeAnchorInfo*>(&gAnchor);
        ++R().anchors;
      }
      li->lastItem->anchor = li->currentAnchor;
    }
    deAdvanceLinePosition(width + kCharWidth, kLineHeight, li);
    li->atLineStart = 0;
    ++ctx->layoutWork;
    if (R().msPerWord) plat::VirtualClockAdvance(R().msPerWord);
    li->pendingTextWork = p;
    if (!li->inLink && ctx->layoutBudget && ctx->layoutWork >= ctx->layoutBudget && p < end && deIsTimeSliceOver(ctx)) {
      ctx->currentPage->layoutState = kDeLayoutText;
      ctx->resumePage = ctx->currentPage;
      return kDeSliceUsed;
    }
  }
  return 0;
}
}  // namespace

int32_t deLayoutText(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  bool blank = true;
  for (int32_t i = 0; i < li->pendingTextLength && li->pendingText[i]; ++i) blank = blank && Space(li->pendingText[i]);
  if (blank && li->atLineStart) {
    // Nothing to show: white space at a line start.
    deFreeTextRun(ctx->memory, li);
    return 0;
  }
  R().texts.push_back(Narrow(li->pendingText, li->pendingTextLength));
  li->pendingTextWork = nullptr;
  const int32_t st = Lines(element, ctx);
  if (st == kDeSliceUsed) return st;
  deFreeTextRun(ctx->memory, li);
  return st;
}

int32_t deLayoutTextLines(XMLNode* element, DeContext* ctx) {
  const int32_t st = Lines(element, ctx);
  if (st == 0) deFreeTextRun(ctx->memory, deLayoutInfo(ctx));
  return st;
}

void deFreeTextRun(MemContext* memory, RenderingInfo* run) {
  DeLayoutInfo* li = deLayoutInfo(run);
  if (li->pendingTextOwned) zdi_CUtilsMemFree(memory, li->pendingText);
  li->pendingText = nullptr;
  li->pendingTextWork = nullptr;
  li->pendingTextLength = 0;
  li->pendingTextOwned = 0;
}

int32_t deAddInterpageInfo(XMLNode*, DeContext*) {
  ++R().interpage;
  return 0;
}

int32_t deAssignAccessKeys(DeContext*, XMLNode* element, uint8_t flags[12], int32_t* count) {
  *count = 0;
  for (int i = 0; i < 12; ++i) flags[i] = 0;
  const char16_t* keys = deGetAttributeValue(element, "accesskey");
  for (; keys && *keys; ++keys) {
    const int i = *keys >= '0' && *keys <= '9' ? *keys - '0' : *keys == '#' ? 10 : *keys == '*' ? 11 : -1;
    if (i >= 0 && !flags[i]) {
      flags[i] = 1;
      ++*count;
    }
  }
  return 0;
}

void deBindAccessKeys(int32_t, void*, const uint8_t*, DeContext*) {}

int32_t deGetCodeBaseURI(DeContext*, XMLNode*, char16_t**, uint8_t* owned) {
  *owned = 0;
  return 0;
}

int32_t deProcessSetVars(XMLNode* element, DeContext* ctx) {
  for (XMLNode* n = element->next; n && zdi_XMLIsAncestor(n, element); n = n->next) {
    if (n->kind != kXmlNodeElement || std::string(n->name) != "setvar") continue;
    const char16_t* name = deGetAttributeValue(n, "name");
    const char16_t* value = deGetAttributeValue(n, "value");
    if (!name) continue;
    R().setvars.push_back(Narrow(name, 1 << 20) + "=" + (value ? Narrow(value, 1 << 20) : ""));
    if (ctx->wmlVars) zdi_WMLVarSet(ctx->wmlVars, name, value ? value : u"", kDeWmlVarReplace);
  }
  return 0;
}
