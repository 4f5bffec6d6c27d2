/*
 * Drives the layout engine by hand: the constructor sets up the view, pools, adaptation set and an
 * open root box, and the short calls then push styles, place items or texts and open and close
 * boxes on the one RenderingInfo that they all share. Finish ends the pending line and closes the
 * boxes still open. The destructor gives back the layout state first, then the items and styles,
 * and last the pools they came from.
 */
#include "le_fixture.h"

#include <cstring>

#include "de_bidi_layout.h"
#include "de_float.h"
#include "de_list.h"
#include "de_text.h"
#include "layout_dump.h"
#include "le_doubles.h"
#include "zdd_config.h"

namespace layouttest {

namespace {
// Test labels are 8-bit; texts the layout made (owned by the DE memory) are
// UTF-16, and so are the texts of text and marquee items, which carry their
// length in the extra word: those are shown quoted.
std::string Label(const DeLayoutItem* i) {
  if (!i->value) return "";
  if (i->kind <= kDeItemLinkMarquee && i->extra) {
    std::string s = "\"";
    const auto* t = static_cast<const char16_t*>(i->value);
    // For these items the extra pointer holds the length itself, not an address; the text is read
    // by that count and needs no terminator.
    for (intptr_t k = 0; k < reinterpret_cast<intptr_t>(i->extra); ++k) s += t[k] < 0x80 ? char(t[k]) : '?';
    return s + "\"";
  }
  if ((i->flags & kDeItemValueOwnerMask) != kDeItemOwnerMemory) return static_cast<const char*>(i->value);
  std::string s;
  for (const char16_t* t = static_cast<const char16_t*>(i->value); *t; ++t) s += *t < 0x80 ? char(*t) : '?';
  return s;
}
}  // namespace

Layout::Layout(int32_t viewWidth, int32_t viewHeight, ArrSet set) : ctx(sp.ctx) {
  ledouble::Reset();
  ctx.view = {0, 0, viewWidth, viewHeight};
  // The page's own state gives way to li, so engine calls that look it up through the page reach
  // the fixture's; the destructor puts it back.
  sp.page.renderingInfo = &li;
  li.areaRight = viewWidth;
  li.areaBottom = viewHeight;
  li.listDepth = -1;
  li.minSpaceBesideFloat = kDeFloatRoomTopPage;
  if (!ctx.cssHandler) deCssHandlerInit(&ctx);
  deStylePoolInit(&ctx);
  deInitializeHeap(&ctx);
  deInitializePageHeap(&ctx, &heap);
  li.layoutBuffer = heap.layoutBuffer;
  zdd_CfgGetLayoutDefaults(ctx.layoutDefaults);
  zdd_CfgGetLayoutItemCosts(kDeLayoutCosts, ctx.layoutCosts);
  Apply(set);
  rootStyle = Style("display:block");
  // The letter "M" in the root style's font, as the driver measures it.
  {
    const zdd_MMIStyleHead head = deStyleHead(rootStyle);
    zdd_MMITextExtent m{};
    zdd_MMIGetTextExtent(nullptr, &head, u"M", 0, &m);
    li.emWidth = m.width;
    li.emHeight = m.height;
  }
  // Opened last: it takes the root style, and the pools and the view area must stand before an
  // item can be made.
  deCreateSubWindow(&ctx, nullptr, rootStyle, kDeItemRootBox, &root);
}

void Layout::Apply(ArrSet set) {
  // The shell's defaults of each set, in the order of the adaptation record:
  // General, Form, Button, Image, Table, ImageMap, Frame, NoFrame,
  // InlineFrame, Link, Fontsize, Margin, Padding, Position, Percentage,
  // Indentation, Wraptext, Lineheight, FloatText.
  static const uint32_t kSets[3][19] = {
      {2, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0},
      {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1},
      {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1},
  };
  static_assert(sizeof(DeAdaptiveRendering) == sizeof kSets[0]);
  const int which = int(set);
  std::memcpy(&ctx.adaptive, kSets[which], sizeof kSets[which]);
  ctx.option0.mode = uint32_t(which);
  // Just the normal set limits the layout width; the other two get 0.
  ctx.option0.maxLayoutWidth = set == ArrSet::kNormal ? kDeNormalLayoutWidth : 0;
}

DeStyle* Layout::Style(const std::string& css) {
  DeStyle* s = nullptr;
  deNewStyle(&ctx, &s);
  std::string text = css;
  deParseStyleAttribute(&ctx, text.data(), 1, s);
  styles_.push_back(s);
  return s;
}

XMLNode* Layout::Element(const std::string& name) {
  auto* e = new XMLNode{};
  // The node keeps a raw pointer to the characters, so each string is its own heap object: strings
  // held by value in the vector could move when it grows.
  names_.push_back(new std::string(name));
  e->kind = kXmlNodeElement;
  e->name = names_.back()->data();
  elements_.push_back(e);
  return e;
}

void Layout::Attr(XMLNode* element, const std::string& name, const std::u16string& value) {
  names_.push_back(new std::string(name));
  values_.push_back(new std::u16string(value));
  // New attributes go to the front of the list, so the last one given stands first.
  auto* a = new XMLAttr{names_.back()->data(), values_.back()->data(), element->attributes};
  element->attributes = a;
  attrs_.push_back(a);
}

int32_t Layout::Item(const char* label, int32_t width, int32_t height, DeStyle* style) {
  const int32_t remaining = deGetRemainingLineWidth(&ctx, nullptr);
  const int32_t st = deAddLayoutItem(width, height, li.areaRight, remaining, style, nullptr, &ctx);
  if (st != 0) return st;
  // Just the pointer is kept, so the label must outlive the last dump.
  li.lastItem->value = const_cast<char*>(label);
  deAdvanceLinePosition(width, height, &li);
  return 0;
}

int32_t Layout::Break() { return deMoveToNextLine(&ctx, &li); }

XMLNode* Layout::TextNode(const std::u16string& text) {
  auto* e = new XMLNode{};
  values_.push_back(new std::u16string(text));
  e->kind = kXmlNodeText;
  e->text = values_.back()->data();
  elements_.push_back(e);
  return e;
}

int32_t Layout::Text(const std::u16string& text, DeStyle* style) {
  XMLNode* node = TextNode(text);
  deStyleStackPush(0, nullptr, style ? style : rootStyle, &ctx);
  const int32_t st = deLayoutText(node, &ctx);
  // The popped entry is freed, but not its style, which stays with its owner.
  zdi_CUtilsMemFree(ctx.memory, deStyleStackPop(&li));
  return st;
}

int32_t Layout::Open(XMLNode* element, DeStyle* style, DeLayoutItem** box) {
  DeLayoutItem* b = nullptr;
  deStyleStackPush(0, nullptr, style, &ctx);
  const int32_t st = deOpenElementBox(&ctx, element, style, 0, &b);
  // The entry remembers the box so that Close can find it there.
  if (li.styleStack) li.styleStack->box = b;
  if (box) *box = b;
  if (b) b->value = element->name;
  return st;
}

int32_t Layout::Close(XMLNode* element, DeStyle* style, DeLayoutItem* box, int32_t closeMode) {
  // As the driver does: the entry leaves the stack, the box closes, then the entry goes.
  DeStyleStackEntry* e = deStyleStackPop(&li);
  // A box noted on the stack entry wins; the argument counts only when the entry has none or the
  // stack was empty.
  DeElementBoxContext ec{closeMode, e && e->box ? static_cast<DeLayoutItem*>(e->box) : box, style};
  const int32_t st = deCloseElementBox(element, &ctx, &ec);
  zdi_CUtilsMemFree(ctx.memory, e);
  return st;
}

int32_t Layout::Finish() {
  if (finished_) return 0;
  finished_ = true;
  int32_t st = 0;
  // A pen away from the left edge means an unfinished line, which must end before its box closes.
  // The boxes then close from the innermost outwards until one fails; the outermost, with nothing
  // below it, is marked by the 1.
  if (li.penX != li.areaLeft) st = Break();
  while (st == 0 && li.parentStack) st = deUpdateSubWindow(li.parentStack->below ? 0 : 1, &ctx, &li);
  deFinishLine(&ctx, &li);
  return st;
}

std::string Layout::Dump() const { return layouttest::Dump(li.firstItem, Label); }

Layout::~Layout() {
  while (li.parentStack) deParentStackPop(ctx.memory, &li);
  while (li.frames) {
    DeFrameExtra* f = li.frames;
    li.frames = f->below;
    zdi_CUtilsMemFree(ctx.memory, f);
  }
  while (li.listStack) deEndList(&ctx, &li);
  deFloatFreeAll(ctx.memory, &li);
  deBidiFreeMarks(&ctx, &li);
  while (li.offsetStack) deOffsetStackRemove(ctx.memory, &li);
  while (DeStyleStackEntry* e = deStyleStackPop(&li)) zdi_CUtilsMemFree(ctx.memory, e);
  for (DeLayoutItem* i = li.firstItem; i;) {
    DeLayoutItem* n = i->next;
    deFreeLayoutItem(&ctx, i);
    i = n;
  }
  for (DeStyle* s : styles_) deFreeStyle(&ctx, s);
  for (XMLNode* e : elements_) delete e;
  for (std::string* n : names_) delete n;
  for (std::u16string* v : values_) delete v;
  for (XMLAttr* a : attrs_) delete a;
  deDeinitializePageHeap(&heap);
  deDeinitializeHeap(&ctx);
  // li is destroyed before sp, because members go in reverse order, and the page's destructor
  // still works on its rendering state.
  sp.page.renderingInfo = &sp.ri;
  ctx.stylePool = nullptr;  // the pool went with the heap
}

}  // namespace layouttest
