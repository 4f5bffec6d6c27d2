// Page lists, access keys and the size rules of controls and objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "de_pagelist.h"
#include "de_text.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::Layout;

// Any nonzero flag becomes '1', so a result can be compared with a literal position by position:
// key 3 alone reads "000100000000", and the last two places stand for "#" and "*".
std::string Flags(const uint8_t flags[kDeAccessKeySlots]) {
  std::string s;
  for (int i = 0; i < kDeAccessKeySlots; ++i) s += flags[i] ? '1' : '0';
  return s;
}

// Claims the element's keys with its style on top of the style stack.
std::string Claim(Layout& l, XMLNode* element, int32_t* count, int32_t* status = nullptr) {
  DeStyle* style = l.Style("");
  deStyleStackPush(0, nullptr, style, &l.ctx);
  uint8_t flags[kDeAccessKeySlots];
  const int32_t st = deAssignAccessKeys(&l.ctx, element, flags, count);
  if (status) *status = st;
  // The pop hands back the stack entry, which is freed here. The style it points to is a separate
  // allocation and is not released by this call.
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
  return Flags(flags);
}

// Unlinks nothing while walking: the successor is read before a node is freed, because the node's
// own next pointer is gone afterwards. Each name is a separate block and goes before the table
// that holds its pointer.
void FreeTables(Layout& l) {
  for (DeAccessKeyTable* t = l.sp.page.firstAccessKeyCounter; t;) {
    DeAccessKeyTable* n = t->next;
    zdi_CUtilsMemFree(l.ctx.memory, t->name);
    zdi_CUtilsMemFree(l.ctx.memory, t);
    t = n;
  }
  // Both ends of the list are cleared together, so the page keeps no pointer to a freed table when
  // the layout is torn down.
  l.sp.page.firstAccessKeyCounter = l.sp.page.currentAccessKeyCounter = nullptr;
}

TEST(AccessKeys, TextsClaimKeys) {
  struct {
    std::u16string key;
    const char* flags;  // indices 0-9, then "#", then "*"
    int32_t count;
  } const cases[] = {
      {u"1, 2", "010000000000", 1},  // reading stops after the first item that claimed a key
      {u"1 2", "011000000000", 2},
      {u"12", "000000000000", 0},
      {u"#", "000000000010", 1},
      {u"*", "000000000001", 1},
      {u"x, 12 ,9", "000000000100", 1},  // items that claim nothing are passed over
      {u"\u0131", "000000000000", 0},    // U+0131 narrows to "_", not "1"
      {u"", "000000000000", 0},
  };
  for (const auto& c : cases) {
    // A claimed key stays taken in the page's table, so every case needs its own Layout. With a
    // shared one, "1 2" would find key 1 already used by the case before it.
    Layout l;
    XMLNode* e = l.Element("a");
    l.Attr(e, "accesskey", c.key);
    // Starts at -1, a count no case expects, so a call that returned without writing it would fail
    // the check below, even for the cases that expect 0.
    int32_t count = -1;
    EXPECT_EQ(Claim(l, e, &count), c.flags) << std::string(c.key.begin(), c.key.end());
    EXPECT_EQ(count, c.count);
    FreeTables(l);
  }
}

TEST(AccessKeys, AKeyServesOneElementAndLabelsLend) {
  Layout l;
  XMLNode* first = l.Element("a");
  l.Attr(first, "accesskey", u"3");
  XMLNode* second = l.Element("a");
  l.Attr(second, "accesskey", u"3 4");
  int32_t count = 0;
  EXPECT_EQ(Claim(l, first, &count), "000100000000");
  // The second element asks for 3 and 4. Key 3 is refused and only 4 is claimed, so the count is 1
  // and not 2.
  EXPECT_EQ(Claim(l, second, &count), "000010000000");  // 3 went to the first element
  EXPECT_EQ(count, 1);
  DeAccessKeyTable* table = l.sp.page.firstAccessKeyCounter;
  ASSERT_NE(table, nullptr);
  // Both elements claimed from one table: it has no successor, and it is the first and the current
  // one at once.
  EXPECT_EQ(table->next, nullptr);
  EXPECT_EQ(l.sp.page.currentAccessKeyCounter, table);

  // An element without a key of its own takes its label's.
  XMLNode* label = l.Element("label");
  l.Attr(label, "accesskey", u"5");
  XMLNode* input = l.Element("input");
  // The parent link is set by hand, and it is the path by which the input reaches its label's key.
  // The input itself has no accesskey attribute.
  input->parent = label;
  EXPECT_EQ(Claim(l, input, &count), "000001000000");

  // Binding reaches only labelled keys (state 3).
  uint8_t flags[kDeAccessKeySlots] = {};
  // Both keys are flagged, but only slot 5 is put into the labelled state. Slot 4 was claimed by
  // the second element and keeps its state, so its target must stay null after the bind.
  flags[4] = flags[5] = 1;
  table->slots[5] = kDeAccessKeyLabelled;
  // Only the address of this variable is compared; its value plays no part in the checks.
  int target = 0;
  deBindAccessKeys(kDeAccessTargetControl, &target, flags, &l.ctx);
  EXPECT_EQ(table->targets[5], &target);
  EXPECT_EQ(table->targetKinds[5], kDeAccessTargetControl);
  EXPECT_EQ(table->targets[4], nullptr);
  FreeTables(l);
}

TEST(AccessKeys, CounterTablesAndReservedSlots) {
  Layout l;
  // A counter's table (named) takes keys only through "counter"; its
  // reserved slots (1) are not free.
  auto* t = static_cast<DeAccessKeyTable*>(zdi_CUtilsMemAlloc(l.ctx.memory, 1, sizeof(DeAccessKeyTable)));
  *t = DeAccessKeyTable{};
  // The name and the table come from the same memory context that FreeTables releases them to, so
  // neither may be a static or stack object.
  t->name = static_cast<char*>(zdi_CUtilsMemAlloc(l.ctx.memory, 2, 1));
  t->name[0] = 'k';
  t->slots[1] = kDeAccessKeyReserved;
  l.sp.page.firstAccessKeyCounter = l.sp.page.currentAccessKeyCounter = t;
  XMLNode* e = l.Element("a");
  // Key 2 is asked for as well, although slot 2 is not reserved. Its refusal shows that the whole
  // named table is passed over, not just the reserved slot 1.
  l.Attr(e, "accesskey", u"1 2");
  int32_t count = 0;
  EXPECT_EQ(Claim(l, e, &count), "000000000000");  // the only table is a counter's
  XMLNode* c = l.Element("a");
  DeStyle* style = l.Style("");
  style->accessKey = static_cast<char*>(zdi_CUtilsMemAlloc(l.ctx.memory, 8, 1));
  // Eight bytes are the seven letters and the closing zero, which is why the block above is eight
  // bytes long.
  std::memcpy(style->accessKey, "counter", 8);
  deStyleStackPush(0, nullptr, style, &l.ctx);
  uint8_t flags[kDeAccessKeySlots];
  ASSERT_EQ(deAssignAccessKeys(&l.ctx, c, flags, &count), 0);
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
  EXPECT_EQ(Flags(flags), "000000000000");  // "counter" is one word: it names no key
  FreeTables(l);
}

TEST(DoList, UniqueByNameThenType) {
  Layout l;
  // A null argument leaves the attribute off the element altogether, which is not the same as an
  // empty value. The nameless cases below depend on this.
  auto make = [&](const char16_t* name, const char16_t* type) {
    XMLNode* d = l.Element("do");
    if (name) l.Attr(d, "name", name);
    if (type) l.Attr(d, "type", type);
    return d;
  };
  EXPECT_EQ(deIsDoUnique(make(u"a", u"accept"), nullptr), 1);
  ASSERT_EQ(deAddToDoList(make(u"a", u"accept"), &l.ctx), 0);
  // The list now holds a nameless "prev" and then the element named "a" of type "accept". All
  // lookups below run against these two.
  ASSERT_EQ(deAddToDoList(make(nullptr, u"prev"), &l.ctx), 0);
  EXPECT_EQ(deIsDoUnique(make(u"a", u"options"), l.ctx.doList), 0);   // same name
  EXPECT_EQ(deIsDoUnique(make(u"b", u"accept"), l.ctx.doList), 1);    // names differ: the type is not compared
  EXPECT_EQ(deIsDoUnique(make(nullptr, u"prev"), l.ctx.doList), 0);   // no name: same type
  // A nameless element is compared by type even with entries that have a name: "accept" collides
  // with the entry named "a".
  EXPECT_EQ(deIsDoUnique(make(nullptr, u"accept"), l.ctx.doList), 0);
  EXPECT_EQ(deIsDoUnique(make(nullptr, u"help"), l.ctx.doList), 1);
  EXPECT_EQ(deIsDoUnique(make(nullptr, nullptr), l.ctx.doList), 1);
  ASSERT_NE(l.ctx.doList, nullptr);
  EXPECT_EQ(std::u16string(l.ctx.doList->type), u"prev");  // newest first
  deFreeDoList(&l.ctx);
}

TEST(ControlSizes, TextInputAtZoomZero) {
  Layout l;
  l.ctx.zoomPercent = 0;
  DeStyle* style = l.Style("");
  const zdd_MMIStyleHead head = deStyleHead(style);
  zdd_MMITextExtent m{};
  // The text is measured with the same style head that the control uses, so the expected sizes
  // follow the font and need no fixed pixel numbers.
  ASSERT_EQ(zdd_MMIGetTextExtent(nullptr, &head, u"M", 0, &m), 0);
  int32_t w = 0, h = 0;
  ASSERT_EQ(deGetControlSize(&l.ctx, style, nullptr, kDeItemTextInput, 0, &w, &h), 0);
  // A zoom of 0 leaves the defaults as they are: six times the width of "M" plus 8, and one text
  // height plus 8.
  EXPECT_EQ(w, 6 * m.width + 8);
  EXPECT_EQ(h, m.height + 8);
  // At 150 % the defaults grow, rounded up: 6 -> 9, 8 -> 12.
  l.ctx.zoomPercent = 150;
  ASSERT_EQ(deGetControlSize(&l.ctx, style, nullptr, kDeItemTextInput, 0, &w, &h), 0);
  // The measured "M" is reused unchanged, because zoom acts on the counts and extras and not on
  // the text.
  EXPECT_EQ(w, 9 * m.width + 12);
  EXPECT_EQ(h, m.height + 12);
  l.ctx.zoomPercent = 0;
  // "Form" 0 fits a control into the given width less the gaps.
  l.ctx.adaptive.form = 0;
  ASSERT_EQ(deGetControlSize(&l.ctx, style, nullptr, kDeItemTextInput, 30, &w, &h), 0);
  // The result is the full 30, so the gaps lie inside the given width and are not added to it.
  EXPECT_EQ(w, 30);
  // A list box: (row extra + text height) x rows + extra height.
  ASSERT_EQ(deGetControlSize(&l.ctx, style, u"Option", kDeItemListBox, 0, &w, &h), 0);
  EXPECT_EQ(h, (2 + m.height) * 1 + 10);
  // A button: text + 8 each way; "Button" 0 caps it to the given width.
  zdd_MMITextExtent ok{};
  ASSERT_EQ(zdd_MMIGetTextExtent(nullptr, &head, u"OK", 0, &ok), 0);
  l.ctx.adaptive.button = 1;
  ASSERT_EQ(deGetButtonSize(&l.ctx, style, u"OK", 5, &w, &h), 0);
  // With the switch at 1 the given width of 5 is ignored. At 0 below, the same call returns
  // exactly 5, even though the text needs more.
  EXPECT_EQ(w, ok.width + 8);
  EXPECT_EQ(h, ok.height + 8);
  l.ctx.adaptive.button = 0;
  ASSERT_EQ(deGetButtonSize(&l.ctx, style, u"OK", 5, &w, &h), 0);
  EXPECT_EQ(w, 5);
}

TEST(ControlSizes, ObjectBoxes) {
  Layout l;
  struct {
    int32_t mode;
    const char* css;
    const char16_t* width;   // attributes
    const char16_t* height;
    DeIntrinsicSize intrinsic;
    int32_t w, h;
  } const cases[] = {
      {1, "", nullptr, nullptr, {40, 20}, 40, 20},
      {1, "width:20px", nullptr, nullptr, {40, 20}, 20, 10},
      {1, "height:40px", nullptr, nullptr, {40, 20}, 80, 40},
      {1, "width:20px;height:30px", nullptr, nullptr, {40, 20}, 20, 30},
      {2, "width:20px;height:30px", nullptr, nullptr, {40, 20}, 20, 10},  // mode 2: the width decides
      {1, "", u"0", nullptr, {40, 20}, 0, 0},                          // width="0": not scaled
      {1, "", nullptr, u"0", {40, 20}, 0, 0},
      {0, "", nullptr, u"-1", {40, 20}, 0, 0},
      {1, "width:20px", nullptr, nullptr, {0, 20}, 20, 0},  // no intrinsic width: nothing scales
      {1, "height:20px", nullptr, nullptr, {40, 0}, 0, 20},
  };
  // One Layout serves all rows, because each row builds a new element and a new style and nothing
  // carries over. A missing side is scaled by the intrinsic ratio: width 20 of 40x20 gives 20 * 20
  // / 40 = 10, and height 40 gives 40 * 40 / 20 = 80.
  for (const auto& c : cases) {
    XMLNode* e = l.Element("img");
    if (c.width) l.Attr(e, "width", c.width);
    if (c.height) l.Attr(e, "height", c.height);
    // Starting at -1 tells an output that was set to 0 from one that was never written.
    int32_t w = -1, h = -1;
    deGetObjectBoxSize(c.mode, &l.ctx, e, l.Style(c.css), &w, &h, &c.intrinsic);
    EXPECT_EQ(w, c.w) << c.css << " mode " << c.mode;
    EXPECT_EQ(h, c.h) << c.css << " mode " << c.mode;
  }
}

TEST(PageLists, CodeBase) {
  Layout l;
  struct {
    const char16_t* codebase;
    const char16_t* uri;
    const char16_t* expected;
  } const cases[] = {
      {u"http://h/a/b/", u"x.gif", u"http://h/a/b/x.gif"},
      {u"http://h/a/b", u"x.gif", u"http://h/a/x.gif"},
      {u"http://h/a/", u"http://other/y.gif", u"http://other/y.gif"},  // an absolute address stays itself
      {nullptr, u"x.gif", u"x.gif"},
  };
  for (const auto& c : cases) {
    XMLNode* e = l.Element("object");
    if (c.codebase) l.Attr(e, "codebase", c.codebase);
    // A local copy supplies a writable buffer for p to point at. The call may replace p with new
    // text, and this string still owns the original.
    std::u16string uri = c.uri;
    char16_t* p = uri.data();
    uint8_t owned = 0;
    ASSERT_EQ(deGetCodeBaseURI(&l.ctx, e, &p, &owned), 0);
    EXPECT_EQ(std::u16string(p), std::u16string(c.expected));
    // Ownership follows the codebase attribute, not the outcome: the absolute address is also
    // returned as an allocated copy. Without a codebase p still points into uri and must not be
    // freed.
    EXPECT_EQ(owned, c.codebase ? 1 : 0);
    if (owned) zdi_CUtilsMemFree(l.ctx.memory, p);
  }
}

TEST(PageLists, InterpageTargetsAndElementLists) {
  Layout l;
  ASSERT_EQ(l.Item("x", 30, 12), 0);
  XMLNode* t1 = l.Element("a");
  ASSERT_EQ(deAddInterpageInfo(t1, &l.ctx), 0);
  ASSERT_EQ(l.Break(), 0);
  XMLNode* t2 = l.Element("a");
  ASSERT_EQ(deAddInterpageInfo(t2, &l.ctx), 0);
  DeInterpageInfo* first = l.sp.page.firstAnchor;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->element, t1);
  // The target records the position reached so far: the item is 30 wide, so x is 30 past the root.
  // After the break the second target lies one line of height 12 further down.
  EXPECT_EQ(first->x, 30 + l.root->x);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->element, t2);
  EXPECT_EQ(first->next->y, 12 + l.root->y);
  EXPECT_EQ(l.li.interpageWork, first->next);
  for (DeInterpageInfo* i = first; i;) {
    DeInterpageInfo* n = i->next;
    zdi_CUtilsMemFree(l.ctx.memory, i);
    i = n;
  }
  l.sp.page.firstAnchor = nullptr;

  // With a style: a copy of the parent style that takes the current style's borders.
  DeStyle* current = l.Style("border:1px solid red");
  ASSERT_NE(current->border, nullptr);
  // Saved before the call, because the border changes hands: the list's style takes this very
  // pointer and the current style is left with null. One owner remains, so the border is not freed
  // twice.
  DeStyleBorder* border = current->border;
  deStyleStackPush(0, nullptr, current, &l.ctx);
  DeElementList *head = nullptr, *tail = nullptr;
  ASSERT_EQ(deAddToElementList(&l.ctx, t1, 1, &head, &tail), 0);
  ASSERT_EQ(deAddToElementList(&l.ctx, t2, 0, &head, &tail), 0);
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->style->border, border);
  EXPECT_EQ(current->border, nullptr);
  EXPECT_EQ(head->next, tail);
  EXPECT_EQ(tail->style, nullptr);
  deFreeElementList(&l.ctx, head);
}

// The items of one link share one anchor record; the chain runs over links.
TEST(PageLists, LinkTextJoinsItsAnchor) {
  Layout l(60);
  XMLNode* a = l.Element("a");
  l.li.cursor = a;
  l.li.inLink = kDeRunLink;
  l.li.anchorKind = 7;
  ASSERT_EQ(l.Text(u"one two three four"), 0);
  // Clearing the current record makes the next text open a new one. If it stayed set, " five"
  // would join the first link and the anchor count would not reach 2.
  l.li.currentAnchor = nullptr;  // the link handler closes the link
  l.li.cursor = l.Element("a");
  ASSERT_EQ(l.Text(u" five"), 0);
  ASSERT_EQ(l.Finish(), 0);
  const std::string dump = l.Dump();
  DeAnchorInfo* first = l.ctx.firstAnchor;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->element, a);
  EXPECT_EQ(first->kind, 7);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->previous, first);
  EXPECT_EQ(l.li.lastAnchor, first->next);
  EXPECT_EQ(l.li.anchorCount, 2);
  int items = 0;
  for (DeLayoutItem* i = l.root->firstChild; i; i = i->next) {
    EXPECT_EQ(i->kind, kDeItemLinkText);
    EXPECT_TRUE(i->flags & kDeItemFocusable);
    // Only the last item has no successor, and it holds " five". Every item before it must point
    // to the first link's record.
    EXPECT_EQ(i->anchor, i->next ? first : first->next) << dump;
    ++items;
  }
  // Three items mean that the first link was split into at least two, since the second supplies
  // one. With fewer, the sharing of a record would go untested.
  EXPECT_GE(items, 3) << dump;
  EXPECT_EQ(uint32_t(items), l.ctx.focusableCount);
  for (DeAnchorInfo* r = first; r;) {
    DeAnchorInfo* n = r->next;
    // Anchor records come from their own pool and go back to it, unlike the interpage and element
    // records, which use the general memory context.
    zdi_CMemFree(l.ctx.anchorPool, r);
    r = n;
  }
}

}  // namespace
