// The protocol every property keeps, checked over the whole property table:
// the first important declaration wins over later ones, important or not,
// and "inherit" copies the parent's field.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "de_style.h"
#include "style_harness.h"

namespace {

// Applies declarations for one property at a time straight through deApplyStyleDeclarations and
// compares the finished styles as text, so a check also sees side effects on other fields. Styling
// owns a page whose style stack holds a parent style; Child applies a list of declarations to a
// fresh style and returns the text made by Full, while SetParent changes the parent between such
// calls. Each test walks kRows with a new Styling per row, so nothing set for one property reaches
// the next. Child and SetParent each bring their own importance mask, which the page's context
// only borrows for the call.
std::string Words(const DeStyleEdges* e) {
  // A missing record prints as "-" and a record of zeros as "0,0,0,0", so merely creating a record
  // already counts as a difference.
  if (!e) return "-";
  return std::to_string(e->left) + "," + std::to_string(e->right) + "," + std::to_string(e->top) + "," +
         std::to_string(e->bottom);
}
// Null gives "-" and an empty string gives "", which keeps the two apart. Advancing u never makes
// it null, so the test after the loop still speaks of the pointer passed in. Each character is
// narrowed to one byte, enough for the ASCII names in the table, such as a.png.
std::string Url(const char16_t* u) {
  std::string o;
  for (; u && *u; ++u) o += char(*u);
  return u ? o : "-";
}

// Every field a property may write.
std::string Full(const DeStyle* s) {
  // snprintf stops at 511 characters plus the terminator, so a long contentText is cut short
  // instead of running past the buffer.
  char b[512];
  // The display bits are masked out of layoutBits because deStyleDisplay prints them separately
  // below. The format has 19 numbers and one string, and a new field needs its specifier and its
  // argument at the same position.
  std::snprintf(b, sizeof b, "%d %x %x %d %u %d %d %x %x %d %d %d %d %d %d %d %d %d %d %s", s->fontSize, s->colour,
                s->backgroundColour, s->fontFace, s->fontWeight, s->fontStyle, s->textDecoration,
                s->layoutBits & ~kDeDisplayMask, s->textBits, s->lineHeight, s->width, s->minWidth, s->height,
                s->minHeight, s->wordSpacing, s->letterSpacing, s->textIndent, s->markerOffset, s->orphans,
                s->contentText ? s->contentText : "-");
  std::string o = b;
  o += " disp" + std::to_string(deStyleDisplay(s));
  o += " pos" + Words(s->positionRecord) + " clip" + Words(s->clipRecord) + " m" + Words(s->margins) + " p" +
       Words(s->paddings);
  // The optional records from here on are written only when they exist, each under its own label.
  // A style without the record therefore never reads the same as one whose record holds only
  // zeros.
  if (s->listRecord)
    o += " list" + std::to_string(s->listRecord->type) + "/" + std::to_string(s->listRecord->position) + "/" +
         Url(s->listRecord->imageUrl);
  if (s->tableRecord)
    o += " table" + std::to_string(s->tableRecord->collapse) + "/" + std::to_string(s->tableRecord->hSpacing) + "/" +
         std::to_string(s->tableRecord->vSpacing) + "/" + std::to_string(s->tableRecord->fixedLayout) + "/" +
         std::to_string(s->tableRecord->emptyCellsHide);
  if (const DeStyleBackground* g = s->backgroundRecord)
    o += " bg" + Url(g->imageUrl) + "/" + std::to_string(g->x) + "/" + std::to_string(g->y) + "/" +
         std::to_string(g->xIsLength) + std::to_string(g->yIsLength) + "/" + std::to_string(g->attachment) + "/" +
         std::to_string(g->repeat);
  if (const DeStyleBorder* r = s->border) {
    // The sides keep a fixed order, so a value that lands on the wrong side changes the text even
    // though the same numbers appear in it.
    for (const DeStyleBorderSide* d : {&r->left, &r->right, &r->top, &r->bottom})
      o += " b" + std::to_string(d->width) + "/" + std::to_string(d->colour) + "/" + std::to_string(d->style);
    // to_string promotes the byte to int and writes digits; appending f itself would add a raw
    // character.
    for (uint8_t f : r->colourSet) o += std::to_string(f);
  }
  if (s->outline)
    o += " o" + std::to_string(s->outline->width) + "/" + std::to_string(s->outline->colour) + "/" +
         std::to_string(s->outline->style);
  return o;
}

// One property with two values. The tests rely on the two giving different texts from Child, and
// the first test asserts it before anything else.
struct Row {
  const char* property;
  const char* first;
  // Also the value given to the parent in the inherit test, so it has to be one that an untouched
  // parent does not already show. That decides the order in rows such as "table-layout", where
  // "auto" comes first and "fixed" second.
  const char* second;
};

// Two values that each change the property's fields, for every property
// that keeps the mask and "inherit".
constexpr Row kRows[] = {
    {"caption-side", "bottom", "left"},         {"clear", "left", "both"},
    {"clip", "rect(1px 2px 3px 4px)", "auto"},  {"color", "red", "blue"},
    {"height", "40px", "9px"},                  {"left", "4px", "9px"},
    {"overflow", "hidden", "scroll"},           {"right", "4px", "9px"},
    {"top", "4px", "9px"},                      {"width", "40px", "9px"},
    {"direction", "ltr", "rtl"},                {"display", "block", "table"},
    {"empty-cells", "show", "hide"},            {"float", "left", "right"},
    {"font", "italic 20px serif", "normal bold 7px x"}, {"font-family", "KivoFaceA", "KivoFaceB"},
    {"font-size", "20px", "7px"},               {"font-size-adjust", "2", "0.5"},
    {"font-style", "italic", "oblique"},        {"font-variant", "normal", "small-caps"},
    {"font-weight", "bold", "100"},             {"letter-spacing", "3px", "5px"},
    {"line-height", "30px", "12px"},            {"marker-offset", "3px", "5px"},
    {"orphans", "3", "5"},                      {"position", "relative", "fixed"},
    {"table-layout", "auto", "fixed"},          {"unicode-bidi", "embed", "bidi-override"},
    {"vertical-align", "top", "sub"},           {"visibility", "hidden", "collapse"},
    {"white-space", "pre", "nowrap"},           {"word-spacing", "3px", "5px"},
    {"min-width", "3px", "5px"},                {"min-height", "3px", "5px"},
    {"background", "url(a.png) red", "url(b.png) fixed blue"},
    {"background-attachment", "scroll", "fixed"},
    {"background-color", "red", "blue"},        {"background-image", "url(a.png)", "url(b.png)"},
    {"background-position", "right", "10px 20px"},
    {"background-repeat", "no-repeat", "repeat-x"},
    {"border", "2px dashed red", "5px solid blue"},
    {"border-bottom", "2px dashed red", "5px solid blue"},
    {"border-bottom-color", "red", "blue"},     {"border-bottom-style", "dashed", "solid"},
    {"border-bottom-width", "2px", "5px"},      {"border-color", "red", "blue green"},
    {"border-left", "2px dashed red", "5px solid blue"},
    {"border-left-color", "red", "blue"},       {"border-left-style", "dashed", "solid"},
    {"border-left-width", "2px", "5px"},        {"border-top-width", "2px", "5px"},
    {"border-right", "2px dashed red", "5px solid blue"},
    {"border-right-color", "red", "blue"},      {"border-right-style", "dashed", "solid"},
    {"border-right-width", "2px", "5px"},       {"border-style", "dashed", "solid double"},
    {"border-top", "2px dashed red", "5px solid blue"},
    {"border-top-color", "red", "blue"},        {"border-top-style", "dashed", "solid"},
    {"border-width", "2px", "5px 1px"},         {"list-style", "square inside", "circle outside"},
    {"list-style-type", "square", "circle"},    {"list-style-position", "outside", "inside"},
    {"list-style-image", "url(a.png)", "url(b.png)"},
    {"outline", "thin dotted red", "thick solid blue"},
    {"outline-color", "red", "blue"},           {"outline-style", "dotted", "solid"},
    {"outline-width", "thin", "thick"},         {"text-align", "center", "right"},
    {"text-decoration", "overline", "line-through"},
    {"text-indent", "3px", "5px"},              {"text-transform", "uppercase", "lowercase"},
    {"margin-top", "3px", "5px"},               {"margin-bottom", "3px", "5px"},
    {"margin-left", "3px", "5px"},              {"margin-right", "3px", "5px"},
    {"margin", "3px", "5px 1px"},               {"padding", "3px", "5px 1px"},
    {"padding-bottom", "3px", "5px"},           {"padding-left", "3px", "5px"},
    {"padding-right", "3px", "5px"},            {"padding-top", "3px", "5px"},
};

class Styling {
 public:
  // The parent is pushed as the stack's top entry, where "inherit" looks for it. The stack entry
  // and the member point to the same style, so SetParent can change it in place.
  Styling() {
    page.ri.rootFontSize = 10;
    deNewStyle(&page.ctx, &parent);
    deStyleSetDisplay(parent, kDeDisplayInline);
    deStyleStackPush(0, nullptr, parent, &page.ctx);
  }
  // The entry and the style it refers to are separate allocations and are released separately. The
  // page is still alive here, since members are destroyed only after this body has run.
  ~Styling() {
    DeStyleStackEntry* e = deStyleStackPop(&page.ri);
    deFreeStyle(&page.ctx, e->style);
    zdi_CUtilsMemFree(nullptr, e);
  }
  // The full text of a new child style after the declarations.
  std::string Child(const std::string& name, const std::vector<std::pair<std::string, uint32_t>>& values) {
    // The child is never pushed on the stack, so the parent stays on top and successive calls do
    // not see each other's styles.
    DeStyle* style = nullptr;
    deNewStyle(&page.ctx, &style);
    deStyleSetDisplay(style, kDeDisplayUndecided);
    // A zeroed mask for each call: an important declaration locks its property only within the
    // list of that call. If the mask were kept, the second Child call in a test could find the
    // property already locked.
    uint32_t mask[kDeMaskWords] = {};
    page.ctx.importantFlags = mask;
    std::vector<std::string> texts;
    texts.reserve(values.size() * 2);
    std::vector<CSSDeclaration> list(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      texts.push_back(name);
      texts.push_back(values[i].first);
    }
    // Pointers are taken in a second loop, once texts has stopped growing. Short strings keep
    // their characters inside the string object, so a reallocation would leave earlier data()
    // pointers dangling. The list has its full size from the start, which keeps the next pointers
    // valid as well.
    for (size_t i = 0; i < values.size(); ++i)
      list[i] = {texts[2 * i].data(), texts[2 * i + 1].data(), i + 1 < list.size() ? &list[i + 1] : nullptr,
                 values[i].second};
    EXPECT_EQ(deApplyStyleDeclarations(&page.ctx, list.data(), style), 0) << name;
    // The mask lives in this call's frame, so the context must not keep pointing to it after the
    // return.
    page.ctx.importantFlags = nullptr;
    const std::string out = Full(style);
    deFreeStyle(&page.ctx, style);
    return out;
  }
  // Changes the existing parent through one ordinary declaration of weight 1. Later Child calls
  // then inherit from the changed style.
  void SetParent(const std::string& name, const std::string& value) {
    std::string n = name, v = value;
    CSSDeclaration d{n.data(), v.data(), nullptr, 1};
    uint32_t mask[kDeMaskWords] = {};
    page.ctx.importantFlags = mask;
    // The parent is styled as the top of the stack's own child would be.
    DeStyleStackEntry* top = deStyleStackPop(&page.ri);
    EXPECT_EQ(deApplyStyleDeclarations(&page.ctx, &d, parent), 0);
    // The popped entry is linked back by hand instead of being pushed anew. It still carries the
    // parent, so the destructor finds the same entry to release.
    top->below = page.ri.styleStack;
    page.ri.styleStack = top;
    page.ctx.importantFlags = nullptr;
  }
  styletest::Page page;
  DeStyle* parent = nullptr;
};

constexpr uint32_t kImportant = kCssImportantWeight;

// With the "color" row: red then blue at weight 1 gives blue; important red then blue gives red;
// important red then important blue still gives red.
TEST(StyleProtocol, TheFirstImportantDeclarationWins) {
  for (const Row& r : kRows) {
    Styling s;
    const std::string first = s.Child(r.property, {{r.first, 1}});
    const std::string second = s.Child(r.property, {{r.second, 1}});
    // Without this the equalities below would hold for any outcome. ASSERT leaves the whole test,
    // so rows after a failing one are not tried.
    ASSERT_NE(first, second) << r.property << ": the two values must differ";
    EXPECT_EQ(s.Child(r.property, {{r.first, 1}, {r.second, 1}}), second) << r.property << ": the last one wins";
    EXPECT_EQ(s.Child(r.property, {{r.first, kImportant}, {r.second, 1}}), first) << r.property;
    EXPECT_EQ(s.Child(r.property, {{r.first, kImportant}, {r.second, kImportant}}), first) << r.property;
    // An important value that is not understood still locks the property.
    EXPECT_EQ(s.Child(r.property, {{"%%", kImportant}, {r.second, 1}}), s.Child(r.property, {{"%%", 1}}))
        << r.property;
  }
}

// Inheriting is done twice, before and after the parent changes. The first text is the baseline
// that shows whether the parent's value really arrived.
TEST(StyleProtocol, InheritCopiesTheParentsField) {
  for (const Row& r : kRows) {
    Styling s;
    const std::string before = s.Child(r.property, {{"inherit", 1}});
    s.SetParent(r.property, r.second);
    const std::string inherited = s.Child(r.property, {{"inherit", 1}});
    // Set directly on a child of the already changed parent, so both texts are computed in the
    // same surroundings and differ only in where the value came from.
    const std::string direct = s.Child(r.property, {{r.second, 1}});
    EXPECT_NE(inherited, before) << r.property << ": inherit took nothing from the parent";
    // font-size-adjust inherits the parent's size, which its value computed
    // from another size; "background" inherits the box record without the colour.
    const std::string p = r.property;
    if (p != "font-size-adjust" && p != "background") {
      EXPECT_EQ(inherited, direct) << r.property;
    }
  }
}

}  // namespace
