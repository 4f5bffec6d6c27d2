// Form controls laid out through the real driver: kinds, sizes, starting
// state from markup, WML variables and saved values, do elements and getvar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_form.h"
#include "de_handlers.h"
#include "de_keynav.h"
#include "de_utils.h"
#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_wmlvar.h"
#include "driver_fixture.h"
#include "form_doubles.h"
#include "zdd_config.h"
#include "zdd_mmi.h"

using layouttest::DriverPage;
using layouttest::Narrow;

namespace {

// Collects every item, containers as well as leaves, in document order: an item first, then what
// it holds, then its next sibling. Siblings are looped over and only children recurse, so the
// recursion goes as deep as the boxes nest, however long the page is. A null start adds nothing.
void Leaves(const DeLayoutItem* i, std::vector<const DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    out->push_back(i);
    Leaves(i->firstChild, out);
  }
}

// Keeps the items whose kind lies between the text input and the do button, so it relies on the
// form kinds being numbered as one unbroken run. The pointers lead into the page's own layout: the
// page must stay alive as long as the result is used. A page without layout info gives an empty
// vector.
std::vector<const DeLayoutItem*> Controls(const DriverPage& p) {
  std::vector<const DeLayoutItem*> all, out;
  if (p.li()) Leaves(p.li()->firstItem, &all);
  for (const DeLayoutItem* i : all)
    if (i->kind >= kDeItemTextInput && i->kind <= kDeItemDoButton) out.push_back(i);
  return out;
}

// Only for items whose value is text, since the untyped field is cast without looking at the kind.
std::string Value(const DeLayoutItem* i) { return Narrow(static_cast<const char16_t*>(i->value)); }

// The store hands back a block that the caller has to free with the store's own memory, so the
// text is copied into the result before the block goes.
std::string Var(DriverPage& p, const char16_t* name) {
  char16_t* v = nullptr;
  zdi_WMLVarGet(p.ctx.wmlVars, name, kDeWmlVarReadBack, &v);
  std::string s = Narrow(v);
  zdi_CUtilsMemFree(p.ctx.wmlVars->memory, v);
  return s;
}

// Measures in the item's own style, so the tests work out the expected sizes from the font's
// metrics instead of fixing them in pixels.
zdd_MMITextExtent Measure(const DeLayoutItem* item, const char16_t* text) {
  zdd_MMITextExtent e{};
  zdd_MMIGetTextExtent(nullptr, &item->style->head, text, 0, &e);
  return e;
}

std::string Html(const std::string& body) { return "<html><body>" + body + "</body></html>"; }
// Wraps the markup in a card and a paragraph. Tests that need a template, or do elements directly
// in the card, write out the whole deck themselves.
std::string Wml(const std::string& card) { return "<wml><card id='c'><p>" + card + "</p></card></wml>"; }

// The form doubles are reset at both ends of a page's life, so nothing set up in one test reaches
// the next. The reset names no page: where a test has two pages alive, making or ending one resets
// the doubles for both.
struct Page : DriverPage {
  explicit Page(int32_t kind = kXmlKindXhtml) : DriverPage(kind) {
    formdouble::Reset();
    ctx.option2[0] = 1;
  }
  ~Page() { formdouble::Reset(); }
  // Feeds the markup as one complete piece (false: no more follows) and runs the driver once.
  // Variables, options and saved values must therefore be set before this call. A failed run is
  // recorded without stopping, and the caller still gets the controls that were placed.
  std::vector<const DeLayoutItem*> Lay(const std::string& markup) {
    Feed(markup, false);
    EXPECT_EQ(Run(), 0);
    return Controls(*this);
  }
};

}  // namespace

// The kinds are written as plain numbers, so renumbering the item kinds fails here. A file input
// is the one type that gives two items, 15 and 16; an unknown type and a missing one both fall
// back to 6, the text input.
TEST(FormInputs, TypesCompareWithoutCaseAndUnknownOnesAreText) {
  struct Case {
    const char* type;
    std::vector<int32_t> kinds;
  } cases[] = {
      {"type='TEXT'", {6}},      {"type='Password'", {7}}, {"type='checkbox'", {9}},  {"type='Radio'", {8}},
      {"type='submit'", {10}},   {"type='RESET'", {11}},   {"type='hidden'", {12}},   {"type='button'", {14}},
      {"type='file'", {15, 16}}, {"type='bogus'", {6}},    {"", {6}},
  };
  for (const Case& c : cases) {
    Page p;
    const auto items = p.Lay(Html(std::string("<input ") + c.type + " name='n'/>"));
    std::vector<int32_t> kinds;
    for (const DeLayoutItem* i : items) kinds.push_back(i->kind);
    EXPECT_EQ(kinds, c.kinds) << c.type;
  }
}

TEST(FormInputs, AnImageInputIsALinkImage) {
  Page p;
  p.Feed(Html("<input type='IMAGE' src='go.gif' alt='Go'/>"), false);
  ASSERT_EQ(p.Run(), 0);
  // The image is looked for among all items because it is expected as a link image and not as one
  // of the form kinds that Controls picks out.
  std::vector<const DeLayoutItem*> all;
  Leaves(p.li()->firstItem, &all);
  const DeLayoutItem* image = nullptr;
  for (const DeLayoutItem* i : all)
    if (i->kind == kDeItemLinkImageAlt) image = i;
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->anchor, nullptr);
  EXPECT_TRUE(image->flags & kDeItemFocusable);
  // The link opened for the image has to be closed again by the end, or the content after it would
  // still count as part of the link.
  EXPECT_EQ(p.li()->inLink, 0);
  EXPECT_EQ(p.li()->currentAnchor, nullptr);
}

// A hidden input still gets an item, since its name and value belong to the form, but it takes no
// room and must not be counted among the focusable items.
TEST(FormInputs, HiddenInputHasNoSizeNoFocusAndKeepsItsValue) {
  Page p;
  const auto items = p.Lay(Html("<input type='hidden' name='h' value='secret'/>"));
  ASSERT_EQ(items.size(), 1u);
  const DeLayoutItem* h = items[0];
  EXPECT_EQ(h->kind, kDeItemHidden);
  EXPECT_EQ(h->width, 0u);
  EXPECT_EQ(h->height, 0u);
  EXPECT_FALSE(h->flags & kDeItemFocusable);
  EXPECT_EQ(Value(h), "secret");
  EXPECT_EQ(p.ctx.focusableCount, 0u);
  ASSERT_NE(h->extra, nullptr);
}

// The width is the number of characters times the width of the configured password character, plus
// 8. With a character 7 pixels wide, size 4 gives 4 * 7 + 8 = 36.
TEST(FormInputs, PasswordIsSizeTimesThePasswordCharacterPlusItsExtraWidth) {
  for (const char* size : {"", "size='4'", "size='-3'"}) {
    Page p;
    const auto items = p.Lay(Html(std::string("<input type='password' ") + size + "/>"));
    ASSERT_EQ(items.size(), 1u);
    const char16_t star[2] = {char16_t(zdd_CfgGetPasswordChar()), 0};
    // Without a size, and with a negative one, the field is six characters wide.
    const int32_t chars = std::string(size) == "size='4'" ? 4 : 6;
    EXPECT_EQ(int32_t(items[0]->width), chars * Measure(items[0], star).width + 8) << size;
    EXPECT_EQ(static_cast<const DeInputInfo*>(items[0]->extra)->editKind, kDeEditPassword);
  }
}

// The two attributes follow different rules: checked='CHECKED' leaves the box clear, while
// disabled='DISABLED' does disable it. A value such as 'no' does not disable. A disabled box loses
// its focusable flag and must be missing from the page's count too, so flag and count are compared
// together.
TEST(FormInputs, CheckedIsExactWhileDisabledIgnoresCase) {
  struct Case {
    const char* attrs;
    uint32_t checked;
    bool disabled;
  } cases[] = {
      {"checked='checked'", 1, false}, {"checked='true'", 1, false},     {"checked='CHECKED'", 0, false},
      {"checked", 1, false},           {"disabled='DISABLED'", 0, true}, {"disabled='True'", 0, true},
      {"disabled='no'", 0, false},
  };
  for (const Case& c : cases) {
    Page p;
    const auto items = p.Lay(Html(std::string("<input type='checkbox' name='x' value='v' ") + c.attrs + "/>"));
    ASSERT_EQ(items.size(), 1u) << c.attrs;
    EXPECT_EQ(static_cast<const DeCheckInfo*>(items[0]->extra)->checked, c.checked) << c.attrs;
    EXPECT_EQ((items[0]->flags & kDeItemDisabled) != 0, c.disabled) << c.attrs;
    EXPECT_EQ((items[0]->flags & kDeItemFocusable) != 0, !c.disabled) << c.attrs;
    EXPECT_EQ(p.ctx.focusableCount, c.disabled ? 0u : 1u) << c.attrs;
  }
}

TEST(FormWml, AVariableOfTwoValuesChecksTwoBoxes) {
  Page p(kXmlKindWml1);
  // The variable has to be set before the layout, which reads it to decide the boxes. Its value is
  // split at the semicolon and each part compared with a box's value: a matches nothing, b and c
  // match.
  zdi_WMLVarSet(p.ctx.wmlVars, u"x", u"b;c", kDeWmlVarReplace);
  const auto items = p.Lay(Wml("<input type='checkbox' name='x' value='a'/><input type='checkbox' name='x' value='b'/>"
                               "<input type='checkbox' name='x' value='c'/>"));
  ASSERT_EQ(items.size(), 3u);
  std::vector<uint32_t> checked;
  for (const DeLayoutItem* i : items) checked.push_back(static_cast<const DeCheckInfo*>(i->extra)->checked);
  EXPECT_EQ(checked, (std::vector<uint32_t>{0, 1, 1}));
  // Reading the variable must not rewrite it. Adding the checked values again one by one, newest
  // first, would turn it into c;b.
  EXPECT_EQ(Var(p, u"x"), "b;c");
}

TEST(FormWml, CheckedRadiosSetTheirVariableThenAddToIt) {
  Page p(kXmlKindWml1);
  // The first checked radio replaces what the variable held and the second adds to it. The radio
  // named s is not checked, so its variable stays empty.
  const auto items = p.Lay(Wml("<input type='radio' name='r' value='1' checked='true'/>"
                               "<input type='radio' name='r' value='2' checked='true'/>"
                               "<input type='radio' name='s' value='3'/>"));
  ASSERT_EQ(items.size(), 3u);
  // The second value joins the first, newest first, as the store's mode 1 does.
  EXPECT_EQ(Var(p, u"r"), "2;1");
  EXPECT_EQ(Var(p, u"s"), "");
}

// A variable that is already set wins over the value attribute, so the first input shows typed and
// not v1. The second has no variable yet: its value is used with $(a) filled in, and the result,
// typed-x, is stored under b. With neither a variable nor a value the input starts empty.
TEST(FormWml, TextInputsSetTheirVariablesAndReadThemFirst) {
  Page p(kXmlKindWml1);
  zdi_WMLVarSet(p.ctx.wmlVars, u"a", u"typed", kDeWmlVarReplace);
  const auto items = p.Lay(Wml("<input name='a' value='v1'/><input name='b' value='$(a)-x'/><input name='c'/>"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Value(items[0]), "typed");
  EXPECT_EQ(Value(items[1]), "typed-x");
  EXPECT_EQ(Value(items[2]), "");
  EXPECT_EQ(Var(p, u"b"), "typed-x");
}

TEST(FormWml, AFormatMaskGivesItsLiteralsAsTheStartingText) {
  Page p(kXmlKindWml1);
  // In the markup the mask reads \(NNN\)NNN, where a backslash makes the next character a literal.
  // Only the literals before the first N can be filled in at the start, which leaves the opening
  // bracket; the closing one waits behind three characters not entered yet. The style keeps the
  // mask as written, backslashes included.
  const auto items = p.Lay(Wml("<input name='t' format='\\(NNN\\)NNN'/>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Value(items[0]), "(");
  ASSERT_NE(items[0]->style->inputFormat, nullptr);
  EXPECT_EQ(Narrow(items[0]->style->inputFormat), "\\(NNN\\)NNN");
}

TEST(FormFile, BrowseButtonLabelAndDisabledBoth) {
  Page p;
  const auto items = p.Lay(Html("<input type='file' name='f' value='/etc/passwd' disabled='disabled'/>"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->kind, kDeItemFileText);
  // Only the user's choice names a file: never the page's value.
  EXPECT_EQ(items[0]->value, nullptr);
  EXPECT_EQ(items[1]->kind, kDeItemFileBrowse);
  EXPECT_EQ(Value(items[1]), " Browse... ");
  // One disabled attribute has to reach both items of the file input; if the browse button missed
  // it, the page would count one focusable item instead of none.
  for (const DeLayoutItem* i : items) {
    EXPECT_TRUE(i->flags & kDeItemDisabled);
    EXPECT_FALSE(i->flags & kDeItemFocusable);
  }
  EXPECT_EQ(p.ctx.focusableCount, 0u);
}

// Groups and options share one array in document order: entry 0 is the group G, 1 is a and 2 is b.
// The selection holds indexes into that array and ends with -1, so the first option is 1 and not
// 0. Option numbers leave the groups out, which makes b number 1.
TEST(FormSelect, SingleSelectStartsWithItsFirstOptionPastGroups) {
  Page p;
  const auto items = p.Lay(Html("<select name='s'><optgroup label='G'><option>a</option><option>b</option>"
                                "</optgroup></select>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->kind, kDeItemComboBox);
  const auto* info = static_cast<const DeSelectInfo*>(items[0]->extra);
  EXPECT_EQ(info->entryCount, 3);
  EXPECT_EQ(info->optionCount, 2);
  EXPECT_EQ(info->groupCount, 1);
  ASSERT_EQ(info->selectedCount, 1);
  EXPECT_EQ(info->selected[0], 1);
  EXPECT_EQ(info->selected[1], -1);
  EXPECT_EQ(Narrow(info->options[2].text), "b");
  EXPECT_EQ(info->options[2].optionNumber, 1u);
  // The link to the group is a pointer into the same array, so the entries must not move once the
  // links are set.
  EXPECT_EQ(info->options[2].enclosing, &info->options[0]);
}

TEST(FormSelect, SizeThreeIsAListBoxMeasuredOneRowHigh) {
  Page p;
  const auto items = p.Lay(Html("<select size='3'><option>one</option><option>two</option><option>three</option>"
                                "<option>four</option></select>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->kind, kDeItemListBox);
  EXPECT_EQ(static_cast<const DeSelectInfo*>(items[0]->extra)->visibleRows, 3);
  const int32_t ch = Measure(items[0], u"three").height;
  // Three rows are recorded as visible, yet the height allows for one: entry 9 of the defaults is
  // added for each row and entry 8 once for the whole box.
  EXPECT_EQ(int32_t(items[0]->height), (p.ctx.layoutDefaults[9] + ch) * 1 + p.ctx.layoutDefaults[8]);
  EXPECT_EQ(p.ctx.layoutDefaults[24], 1) << "the rows default is put back";
}

// Like checked, selected is compared exactly: 'selected' and 'true' count, 'SELECTED' does not,
// which leaves entries 1 and 3. The multiple attribute makes it a list box even without a size.
TEST(FormSelect, SelectionFromAttributesAndMultiple) {
  Page p;
  const auto items = p.Lay(Html("<select multiple='multiple'><option>a</option><option selected='selected'>b</option>"
                                "<option selected='SELECTED'>c</option><option selected='true'>d</option></select>"));
  ASSERT_EQ(items.size(), 1u);
  const auto* info = static_cast<const DeSelectInfo*>(items[0]->extra);
  EXPECT_EQ(items[0]->kind, kDeItemListBox);
  EXPECT_EQ(info->multiple, 1);
  ASSERT_EQ(info->selectedCount, 2);
  EXPECT_EQ(info->selected[0], 1);
  EXPECT_EQ(info->selected[1], 3);
}

TEST(FormSelect, AGroupedLongestOptionIsThreeSpacesWider) {
  // Returns a plain number, because the page and its items are gone when the lambda ends. Zero
  // stands for a missing control and keeps the comparison below from reading an empty vector.
  auto width = [](const std::string& options) {
    Page p;
    const auto items = p.Lay(Html("<select>" + options + "</select>"));
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? 0 : int32_t(items[0]->width);
  };
  // This page stays alive to the end of the test because the width of a space is measured through
  // its item's style.
  Page probe;
  const auto items = probe.Lay(Html("<select><option>xyzw</option></select>"));
  ASSERT_EQ(items.size(), 1u);
  const int32_t space = Measure(items[0], u" ").width;
  ASSERT_GT(space, 0);
  EXPECT_EQ(width("<optgroup label='g'><option>xyzw</option></optgroup>"), width("<option>xyzw</option>") + 3 * space);
}

// The first select finds its variable set to y and picks the option with that value, entry 1. The
// second has no variable, so ivalue decides: its positions count from 1, and 2;3 becomes entries 1
// and 2. Both are kept although this select has no multiple attribute. Writing back turns the
// entries into positions again.
TEST(FormWml, SelectReadsItsVariableAndWritesItsSelection) {
  Page p(kXmlKindWml1);
  zdi_WMLVarSet(p.ctx.wmlVars, u"s", u"y", kDeWmlVarReplace);
  const auto items = p.Lay(Wml("<select name='s' multiple='true'><option value='x'>X</option><option value='y'>Y</option>"
                               "</select><select iname='i' ivalue='2;3'><option>p</option><option>q</option>"
                               "<option>r</option></select>"));
  ASSERT_EQ(items.size(), 2u);
  const auto* a = static_cast<const DeSelectInfo*>(items[0]->extra);
  ASSERT_EQ(a->selectedCount, 1);
  EXPECT_EQ(a->selected[0], 1);
  const auto* b = static_cast<const DeSelectInfo*>(items[1]->extra);
  ASSERT_EQ(b->selectedCount, 2);
  EXPECT_EQ(b->selected[0], 1);
  EXPECT_EQ(b->selected[1], 2);
  // Each select's selection is written back: the value list into its name,
  // the 1-based positions into its iname.
  EXPECT_EQ(Var(p, u"s"), "y");
  EXPECT_EQ(Var(p, u"i"), "2;3");
}

// A textarea shares its item kind with the single-line input; only the edit kind tells them apart.
// The five rows are remembered but the height is that of one line plus 2. The width is twenty
// times that of M plus 26, at most 240: an M of 9 pixels gives 206, one of 12 would give 266 and
// is cut to 240.
TEST(FormTextarea, RowsCappedAtOneLineAndTwentyColumnsWide) {
  Page p;
  const auto items = p.Lay(Html("<textarea rows='5' name='t'>hello</textarea>"));
  ASSERT_EQ(items.size(), 1u);
  const DeLayoutItem* t = items[0];
  EXPECT_EQ(t->kind, kDeItemTextInput);
  EXPECT_EQ(static_cast<const DeInputInfo*>(t->extra)->editKind, kDeEditMultiLine);
  EXPECT_EQ(static_cast<const DeInputInfo*>(t->extra)->rows, 5);
  const zdd_MMITextExtent m = Measure(t, u"M");
  EXPECT_EQ(int32_t(t->height), m.height + 2);
  EXPECT_EQ(int32_t(t->width), std::min(20 * m.width + 26, 240));
  EXPECT_EQ(Value(t), "hello");
}

TEST(FormTextarea, FittedLinesNeverDivideByAZeroHeight) {
  Page p;
  // The results are not compared here. What counts is that each call returns, also for a line
  // height of zero and for room that is zero or negative.
  for (int32_t ch : {0, 1, 7}) {
    for (int32_t room : {-5, 0, 3, 40, 1000}) {
      const int32_t h = deFitTextAreaLines(&p.ctx, ch, room);
      (void)h;
    }
  }
  // Three lines of 10 in 40 pixels with the product's spacing: 10 + 2 + 10 + 2 + 10 and 2 below.
  EXPECT_EQ(deFitTextAreaLines(&p.ctx, 10, 40), 36);
}

// A button element without a type is a submit button, and an unknown type makes a plain button,
// unlike an input, where it makes a text field. The label is gathered from the nested elements as
// well, with each run of white space reduced to one space and the ends trimmed.
TEST(FormButtons, ButtonElementKindsAndCollapsedLabel) {
  struct Case {
    const char* attrs;
    int32_t kind;
  } cases[] = {{"", kDeItemSubmit}, {"type='RESET'", kDeItemReset}, {"type='submit'", kDeItemSubmit},
               {"type='menu'", kDeItemButton}};
  for (const Case& c : cases) {
    Page p;
    const auto items = p.Lay(Html(std::string("<button ") + c.attrs + ">  Go\n <b>now</b> </button>"));
    ASSERT_EQ(items.size(), 1u) << c.attrs;
    EXPECT_EQ(items[0]->kind, c.kind) << c.attrs;
    EXPECT_EQ(Value(items[0]), "Go now") << c.attrs;
  }
  // The label's text is not laid out again after the button.
  Page p;
  p.Lay(Html("<button>Go</button>"));
  EXPECT_TRUE(p.Texts().empty());
}

// A button that does not fit in what is left of a line starts the next line
// whole instead of showing part of its label; only a button wider than a
// whole line is narrowed to it.
TEST(FormButtons, AButtonGoesToTheNextLineRatherThanBeingCut) {
  for (const char* control : {"<input type='submit' value='Search ...'/>", "<button>Search ...</button>"}) {
    SCOPED_TRACE(control);
    // The button alone on a page gives the natural width and top to compare with. The pages are
    // separate variables that live through the whole pass, because the item vectors point into
    // them.
    Page alone;
    const auto natural = alone.Lay(Html(control));
    ASSERT_EQ(natural.size(), 1u);
    Page p;
    const auto items = p.Lay(Html(std::string("<div style='width:120px'>Some words first ") + control + "</div>"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->width, natural[0]->width);
    // The sum is done in 64 bits so that adding a signed position to an unsigned width can't wrap
    // round.
    EXPECT_LE(items[0]->x + int64_t(items[0]->width), 120) << "inside its box";
    EXPECT_GT(items[0]->y, natural[0]->y) << "below the words";
    // Here even an empty line is too short for the button, so narrowing it is the only way to keep
    // it inside the box.
    Page narrow;
    const auto cut = narrow.Lay(Html(std::string("<div style='width:40px'>") + control + "</div>"));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(int64_t(cut[0]->width), 40);
  }
}

// Without a value the label falls back to the type, so the second button reads reset.
TEST(FormButtons, InputButtonsTakeTheirValueOrTheirType) {
  Page p;
  const auto items = p.Lay(Html("<input type='submit' value='Send'/><input type='reset'/>"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Value(items[0]), "Send");
  EXPECT_EQ(Value(items[1]), "reset");
}

// The do element holding a noop gives no button, and of the two with type prev only the first is
// kept, which leaves Back and Go.
TEST(FormDo, NoopMakesNoButtonAndPrevIsTakenOnce) {
  Page p(kXmlKindWml1);
  p.Feed("<wml><card id='c'><do type='accept' label='Nothing'><noop/></do>"
         "<do type='prev' label='Back'><prev/></do><do type='prev' label='Again'><prev/></do>"
         "<do type='options' label='Go'><go href='#x'/></do><p>text</p></card></wml>",
         false);
  ASSERT_EQ(p.Run(), 0);
  const auto items = Controls(p);
  std::vector<std::string> labels;
  for (const DeLayoutItem* i : items) {
    EXPECT_EQ(i->kind, kDeItemDoButton);
    labels.push_back(Value(i));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Back", "Go"}));
}

// The template's h is dropped because the card has a do element of that name, while o has no
// counterpart and joins. It comes after the card's own button although the template stands first
// in the deck.
TEST(FormDo, TemplateDoElementsJoinUnlessTheCardHasOneOfTheirName) {
  Page p(kXmlKindWml1);
  p.Feed("<wml><template><do type='help' name='h' label='T-Help'><go href='#h'/></do>"
         "<do type='x' name='o' label='T-Other'><go href='#o'/></do></template>"
         "<card id='c'><do type='help' name='h' label='Help'><go href='#h2'/></do><p>t</p></card></wml>",
         false);
  ASSERT_EQ(p.Run(), 0);
  std::vector<std::string> labels;
  for (const DeLayoutItem* i : Controls(p)) labels.push_back(Value(i));
  EXPECT_EQ(labels, (std::vector<std::string>{"Help", "T-Other"}));
}

TEST(FormDo, SoftKeysUnderOptionEight) {
  Page p(kXmlKindWml1);
  // With this option on, do elements go into the context's list instead of becoming items on the
  // page. It has to be set before the run, and the test frees the list itself at the end.
  p.ctx.option8 = 1;
  p.Feed("<wml><card id='c'><do type='accept' label='OK'><go href='#a'/></do><p>t</p></card></wml>", false);
  ASSERT_EQ(p.Run(), 0);
  EXPECT_TRUE(Controls(p).empty());
  ASSERT_NE(p.ctx.doList, nullptr);
  EXPECT_EQ(Narrow(p.ctx.doList->label), "OK");
  deFreeDoList(&p.ctx);
}

// Escaping also covers the percent sign, so %41 becomes %2541 and unescaping once gives the
// original text back. Unescaping the stored value turns %41 into A. Without a conversion, and with
// noesc, the text is left alone.
TEST(FormGetvar, ConversionsOfTheValue) {
  struct Case {
    const char* conversion;
    const char* text;
  } cases[] = {{"", "a b&c/%41"}, {"conversion='ESCAPE'", "a%20b%26c%2f%2541"}, {"conversion='unesc'", "a b&c/A"},
               {"conversion='noesc'", "a b&c/%41"}};
  for (const Case& c : cases) {
    Page p(kXmlKindWml2);
    zdi_WMLVarSet(p.ctx.wmlVars, u"v", u"a b&c/%41", kDeWmlVarReplace);
    p.Feed(std::string("<html><body><p><wml:getvar name='v' ") + c.conversion + "/></p></body></html>", false);
    ASSERT_EQ(p.Run(), 0);
    // The value contains a space and may be laid out as several text items, so the pieces are
    // joined before comparing.
    std::string joined;
    for (const std::string& t : p.Texts()) joined += t;
    EXPECT_EQ(joined, c.text) << c.conversion;
  }
}

TEST(FormIsindex, PromptThenASingleLineInput) {
  Page p;
  const auto items = p.Lay(Html("<isindex prompt='Find:'/>"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->kind, kDeItemTextInput);
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"Find:"});
}

TEST(FormRedraw, ARedrawKeepsWhatWasEntered) {
  const std::string deck = Wml("<input id='t' name='t' value='start'/><input id='k' type='checkbox' name='k' value='1'/>"
                               "<select id='s' name='s'><option value='a'>A</option><option value='b'>B</option></select>"
                               "<textarea id='a' name='a'>old</textarea>");
  Page p(kXmlKindWml2);
  p.Feed(deck, false);
  // What the user entered, as key navigation saved it before the redraw.
  auto save = [&](const char* id, const char16_t* text, uint32_t state, std::vector<int32_t> indexes) {
    // The document's nodes are chained through next, nested ones included, so one loop finds an
    // element at any depth without recursing into children.
    XMLNode* element = nullptr;
    for (XMLNode* n = p.doc.root; n != nullptr && element == nullptr; n = n->next) {
      const char16_t* v = n->kind == kXmlNodeElement ? deGetAttributeValue(n, "id") : nullptr;
      if (v != nullptr && Narrow(v) == id) element = n;
    }
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on, and the
    // checks after the run then report the missing value.
    ASSERT_NE(element, nullptr) << id;
    // The node, its text and its index list all come from the context's memory, because
    // deFreeFormValues releases them at the end.
    auto* node = static_cast<DeSavedFormValue*>(zdi_CUtilsMemAlloc(p.ctx.memory, 1, sizeof(DeSavedFormValue)));
    ASSERT_NE(node, nullptr);
    node->element = element;
    node->state = state;
    if (text != nullptr) node->text = zdi_CUtilsWStrDup(p.ctx.memory, text);
    if (!indexes.empty()) {
      // One slot more than there are indexes, for the -1 that ends the list: a selection of entry
      // 1 is stored as 1, -1 with a count of 1.
      node->indexes = static_cast<int32_t*>(zdi_CUtilsMemAlloc(p.ctx.memory, uint32_t(indexes.size() + 1), sizeof(int32_t)));
      ASSERT_NE(node->indexes, nullptr);
      for (size_t i = 0; i < indexes.size(); ++i) node->indexes[i] = indexes[i];
      node->indexes[indexes.size()] = -1;
      node->count = int32_t(indexes.size());
    }
    // Each value is put in front, so the list ends up in the reverse of the page's order. The
    // values have to be matched to the controls by element and not by position.
    node->next = p.ctx.savedFormValues;
    p.ctx.savedFormValues = node;
  };
  // Each kind of control uses its own part of the node: text inputs and the textarea the text, the
  // checkbox the state, the select the indexes. Every value differs from what the markup would
  // give, so a control that ignored its saved value shows up below.
  save("t", u"edited", 0, {});
  save("k", nullptr, 1, {});
  save("s", nullptr, 0, {1});
  save("a", u"new text", 0, {});
  // Marks the run as a redraw; it is set before the driver starts and cleared again before the
  // saved values are freed.
  p.ctx.redrawRunning = 1;
  ASSERT_EQ(p.Run(), 0);
  const auto items = Controls(p);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(Value(items[0]), "edited");
  EXPECT_EQ(items[0]->flags & kDeItemValueOwnerMask, kDeItemOwnerMemory);
  EXPECT_EQ(static_cast<const DeCheckInfo*>(items[1]->extra)->checked, 1u);
  const auto* info = static_cast<const DeSelectInfo*>(items[2]->extra);
  ASSERT_EQ(info->selectedCount, 1);
  EXPECT_EQ(info->selected[0], 1);
  EXPECT_EQ(Value(items[3]), "new text");
  p.ctx.redrawRunning = 0;
  deFreeFormValues(&p.ctx);
}

TEST(FormAccessKeys, ALabelLendsItsKeysToTheControl) {
  Page p;
  // In this mode the hint is placed after the control. The key stands on the label, which comes
  // before the input, so finding [5] as the page's last text shows that it was passed on through
  // the for attribute.
  p.ctx.option0.formAccessKeyMode = kDeAccessKeyHintAfter;
  p.Feed(Html("<label for='q' accesskey='5'>Query</label><input id='q' name='q'/>"), false);
  ASSERT_EQ(p.Run(), 0);
  const auto items = Controls(p);
  ASSERT_EQ(items.size(), 1u);
  const std::vector<std::string> texts = p.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "[5]");
}

// The size is too long even for 64 bits, and the rows are one more than a signed 32-bit number can
// hold. A negative maxlength or select size ends up as 0, and widths stay within 240. The radio
// without a name and the checkbox with an empty one are still placed, which makes six controls.
TEST(FormHostile, AttributesAtTheirBoundsStayInRange) {
  Page p;
  const auto items = p.Lay(Html("<input size='99999999999999999999' maxlength='-7'/>"
                                "<textarea rows='2147483648' cols='-1'>x</textarea>"
                                "<select size='-4'><option>a</option></select><select></select>"
                                "<input type='radio'/><input type='checkbox' name=''/>"));
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(static_cast<const DeInputInfo*>(items[0]->extra)->maxLength, 0);
  EXPECT_LE(int32_t(items[0]->width), 240);
  EXPECT_LE(int32_t(items[1]->width), 240);
  EXPECT_EQ(static_cast<const DeSelectInfo*>(items[2]->extra)->visibleRows, 0);
  // A select without options still has its selection list, holding just the closing -1, so code
  // that walks the list needs no special case.
  const auto* empty = static_cast<const DeSelectInfo*>(items[3]->extra);
  EXPECT_EQ(empty->entryCount, 0);
  EXPECT_EQ(empty->selected[0], -1);
}

TEST(FormHostile, ContentCutAtEveryByteNeverPlacesAControlTwice) {
  const std::string page = Wml("<select name='s'><option value='1'>One</option><optgroup label='g'><option>Two</option>"
                               "</optgroup></select><textarea name='t'>abc</textarea><button>B</button>"
                               "<do type='accept' label='OK'><go href='#x'/></do>");
  // Cuts the deck in two after 1, 4, 7 and so on bytes, so that the break falls inside tags,
  // attributes and text as well as between elements.
  for (size_t cut = 1; cut < page.size(); cut += 3) {
    Page p(kXmlKindWml1);
    // True says that more content follows. The first run may then stop and ask to wait, and the
    // second run carries on in the same page. A control whose element was cut must be placed
    // exactly once over both runs, neither lost nor repeated.
    p.Feed(page.substr(0, cut), true);
    int32_t rc = p.Run();
    EXPECT_TRUE(rc == kDeWait || rc == 0) << cut << " " << rc;
    p.Feed(page.substr(cut), false);
    rc = p.Run();
    EXPECT_EQ(rc, 0) << cut;
    int32_t selects = 0, areas = 0, buttons = 0, dos = 0;
    for (const DeLayoutItem* i : Controls(p)) {
      selects += i->kind == kDeItemComboBox;
      areas += i->kind == kDeItemTextInput;
      buttons += i->kind == kDeItemSubmit;
      dos += i->kind == kDeItemDoButton;
    }
    EXPECT_EQ(selects, 1) << cut;
    EXPECT_EQ(areas, 1) << cut;
    EXPECT_EQ(buttons, 1) << cut;
    EXPECT_EQ(dos, 1) << cut;
  }
}

TEST(FormReplaced, ReplacedElementsByName) {
  Page p;
  // Laying out a small page first sets up the context and the rendering info that the calls below
  // are given.
  p.Lay(Html("<p>x</p>"));
  struct Case {
    const char* name;
    int32_t replaced;
  } cases[] = {{"input", 1}, {"img", 1}, {"image", 1}, {"object", 1}, {"select", 1}, {"textarea", 1},
               {"button", 0}, {"td", 0},  {"p", 0}};
  for (const Case& c : cases) {
    // The node is built by hand with just a kind and a name, so the answer can rest on nothing
    // else. The button element counts as not replaced although it makes a control. The flag is
    // passed in as 1 and must come back unchanged.
    XMLNode n{};
    n.kind = kXmlNodeElement;
    n.name = const_cast<char*>(c.name);
    uint8_t flag = 1;
    EXPECT_EQ(deIsReplacedFormElement(&p.ctx, p.page.renderingInfo, &n, nullptr, &flag), c.replaced) << c.name;
    EXPECT_EQ(flag, 1) << c.name;
  }
}

// The hundred nested groups take entries 0 to 99, the option inside them is entry 100, and the
// 2000 that follow fill 101 to 2100. The first option, and so the starting selection, is therefore
// entry 100, and the last entry is o1999. The long run of x after the select must not add a
// control.
TEST(FormHostile, DeepGroupsAndManyOptions) {
  std::string select = "<select name='s'>";
  for (int i = 0; i < 100; ++i) select += "<optgroup label='g" + std::to_string(i) + "'>";
  select += "<option>deep</option>";
  for (int i = 0; i < 100; ++i) select += "</optgroup>";
  for (int i = 0; i < 2000; ++i) select += "<option value='" + std::to_string(i) + "'>o" + std::to_string(i) + "</option>";
  select += "</select>";
  Page p;
  const auto items = p.Lay(Html(select + std::string(3000, 'x')));
  ASSERT_EQ(items.size(), 1u);
  const auto* info = static_cast<const DeSelectInfo*>(items[0]->extra);
  EXPECT_EQ(info->optionCount, 2001);
  EXPECT_EQ(info->groupCount, 100);
  EXPECT_EQ(info->entryCount, 2101);
  ASSERT_EQ(info->selectedCount, 1);
  EXPECT_EQ(info->selected[0], 100);
  EXPECT_EQ(Narrow(info->options[2100].text), "o1999");
  for (int32_t i = 0; i < info->entryCount; ++i) {
    const DeOptionInfo* e = &info->options[i];
    // The longest chain of groups has 100 links, so 200 steps reach the end of every proper one.
    // Should the links form a circle, the limit ends the loop with a pointer that is not null, and
    // the test fails instead of hanging.
    for (int depth = 0; e && depth < 200; ++depth) e = e->enclosing;
    EXPECT_EQ(e, nullptr) << "no cycle of groups at " << i;
  }
}
