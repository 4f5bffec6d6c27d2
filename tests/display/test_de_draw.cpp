// Draw objects: what each item kind hands the control toolkit (control type
// and type words), the alternative-text forms, sub-windows with borders,
// colours and wallpaper, the render walk across layout chunks and the page
// height adjustment. A logging stand-in takes the toolkit's place.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_frames.h"
#include "de_le.h"
#include "de_style.h"
#include "de_test_context.h"

namespace {

struct Call {
  std::string op;
  void* owner = nullptr;
  int32_t type = -1;
  zdd_MMIControlDesc desc{};
  std::u16string text;
  zdd_MMIRect rect{};
  uint32_t flag = 0;
  void* control = nullptr;
  zdd_MMISubWindowDesc window{};
  zdd_MMIImageSource source{};
  int32_t mode = 0;
  std::vector<int32_t> selection;
};

struct Toolkit {
  std::vector<Call> calls;
  std::deque<zdd_MMIControl> controls;
  std::deque<zdd_SubWindow> windows;
  int32_t failType = -1;  // control type refused
  int32_t failCode = -0xA0C07;
  int32_t subWindowCode = 0, colourCode = 0, wallpaperCode = 0;

  int count(const std::string& op) const {
    int n = 0;
    for (const Call& c : calls) n += c.op == op;
    return n;
  }
  const Call* first(const std::string& op) const {
    for (const Call& c : calls)
      if (c.op == op) return &c;
    return nullptr;
  }
};
Toolkit* gKit = nullptr;

int32_t Create(zdd_MMIHandle owner, int32_t type, const zdd_MMIControlDesc* d, const zdd_MMIRect* r, zdd_MMIControl** out) {
  Call c;
  c.op = "create";
  c.owner = owner;
  c.type = type;
  c.desc = *d;
  if (d->text) c.text = d->text;
  c.rect = *r;
  *out = nullptr;
  int32_t rc = 0;
  if (type == gKit->failType) rc = gKit->failCode;
  else if (type == ZDD_MMI_IMAGE && d->words.image.source.reserved != 0) rc = -0xA0C0D;
  if (rc == 0) {
    gKit->controls.push_back({type});
    *out = &gKit->controls.back();
    c.control = *out;
  }
  gKit->calls.push_back(c);
  return rc;
}
int32_t Show(zdd_MMIHandle owner, zdd_MMIControl* control, uint32_t flag) {
  Call c;
  c.op = "show";
  c.owner = owner;
  c.control = control;
  c.flag = flag;
  gKit->calls.push_back(c);
  return 0;
}
int32_t Move(zdd_MMIHandle owner, zdd_MMIControl* control, const zdd_MMIRect* r) {
  Call c;
  c.op = "move";
  c.owner = owner;
  c.control = control;
  c.rect = *r;
  gKit->calls.push_back(c);
  return 0;
}
int32_t CreateSub(const zdd_MMISubWindowDesc* d, const zdd_MMIRect* r, zdd_MMIHandle* out) {
  Call c;
  c.op = "subwindow";
  c.window = *d;
  c.rect = *r;
  *out = nullptr;
  if (gKit->subWindowCode == 0) {
    gKit->windows.emplace_back();
    *out = &gKit->windows.back();
    c.control = *out;
  }
  gKit->calls.push_back(c);
  return gKit->subWindowCode;
}
int32_t ShowWindow(zdd_MMIHandle h, uint32_t flag) {
  Call c;
  c.op = "showwindow";
  c.control = h;
  c.flag = flag;
  gKit->calls.push_back(c);
  return 0;
}
int32_t MoveWindow(zdd_MMIHandle h, const zdd_MMIRect* r) {
  Call c;
  c.op = "movewindow";
  c.control = h;
  c.rect = *r;
  gKit->calls.push_back(c);
  return 0;
}
int32_t Colours(zdd_MMIHandle h, uint32_t background, uint32_t text) {
  Call c;
  c.op = "colours";
  c.control = h;
  c.flag = background;
  c.mode = static_cast<int32_t>(text);
  gKit->calls.push_back(c);
  return gKit->colourCode;
}
int32_t Wallpaper(zdd_MMIHandle h, zdd_MMIImageSource s, int32_t mode, const zdd_MMIRect* r) {
  Call c;
  c.op = "wallpaper";
  c.control = h;
  c.source = s;
  c.mode = mode;
  c.rect = *r;
  gKit->calls.push_back(c);
  return gKit->wallpaperCode;
}
int32_t ListSel(zdd_MMIHandle, zdd_MMIControl* control, const int32_t* indices, int32_t count) {
  Call c;
  c.op = "listselect";
  c.control = control;
  c.selection.assign(indices, indices + count);
  gKit->calls.push_back(c);
  return 0;
}
int32_t SpinSel(zdd_MMIHandle, zdd_MMIControl* control, int32_t index) {
  Call c;
  c.op = "spinselect";
  c.control = control;
  c.selection = {index};
  gKit->calls.push_back(c);
  return 0;
}
int32_t Destroy(zdd_MMIHandle owner, zdd_MMIControl* control) {
  Call c;
  c.op = "destroy";
  c.owner = owner;
  c.control = control;
  gKit->calls.push_back(c);
  return 0;
}
int32_t Begin(zdd_MMIHandle) {
  gKit->calls.push_back(Call{"begin"});
  return 0;
}
int32_t End(zdd_MMIHandle, uint32_t) {
  gKit->calls.push_back(Call{"end"});
  return 0;
}
const DeDrawPort kLoggingPort = {Create, Show, Move, CreateSub, ShowWindow, MoveWindow, Colours, Wallpaper, ListSel, SpinSel, Destroy, Begin, End};

char16_t kValue[] = u"Label";
char16_t kMask[] = u"NNNN";
char16_t kPict[] = u"pict:///core/star";
char16_t kAlt[] = u"A picture";
char kAltName[] = "alt";
char kImgName[] = "img";

class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    gKit = &kit;
    deSetDrawPort(&kLoggingPort);
    ctx->view = {0, 0, 240, 320};
    ctx->ownerWindow = &owner;
    info = std::make_unique<DeLayoutInfo>();
    ctx.page()->renderingInfo = info.get();
    style.head = {12, 0x000000, kZddColourUnset, -1, 400, 100, 0, 0};
  }
  void TearDown() override {
    deSetDrawPort(nullptr);
    gKit = nullptr;
  }
  DeLayoutItem* Item(int32_t kind, int32_t x = 10, int32_t y = 20, uint32_t w = 50, uint32_t h = 16) {
    items.emplace_back();
    DeLayoutItem* i = &items.back();
    i->kind = kind;
    i->x = x;
    i->y = y;
    i->width = w;
    i->height = h;
    i->style = &style;
    i->controlOwner = &owner;
    return i;
  }
  // Children appended in order under a parent.
  void Adopt(DeLayoutItem* parent, std::initializer_list<DeLayoutItem*> children) {
    DeLayoutItem* previous = nullptr;
    for (DeLayoutItem* c : children) {
      c->parent = parent;
      c->controlOwner = nullptr;
      if (previous) {
        previous->next = c;
        c->previous = previous;
      } else {
        parent->firstChild = c;
      }
      previous = c;
    }
    parent->lastChild = previous;
  }
  int Creations(const DeLayoutItem* item) const {
    int n = 0;
    for (const Call& c : kit.calls) n += (c.op == "create" || c.op == "subwindow") && c.control && c.control == item->control;
    return n;
  }

  detest::TestContext ctx;
  Toolkit kit;
  int owner = 0;
  DeLayoutStyle style{};
  std::unique_ptr<DeLayoutInfo> info;
  std::deque<DeLayoutItem> items;
};

// ---- the kind table: control type and type words per item kind

TEST_F(Draw, EachKindGetsItsControlTypeAndWords) {
  DeInputInfo input{2, 4, 20, 64, 1};
  DeCheckInfo check{reinterpret_cast<void*>(0x1234), nullptr, 1};
  int32_t selected[] = {1, 3};
  DeSelectInfo select{5, 2, 2, selected, nullptr, 3, 1};
  char16_t* pictogram = kPict;
  style.inputFormat = kMask;
  style.marquee[0] = 3;
  style.marquee[1] = 7;
  style.marquee[2] = 1;
  style.marquee[3] = 2;
  style.marquee[4] = 9;
  style.layoutBits = kDeInputRequired | kDeDirectionRtl;

  struct Case {
    int32_t kind;
    int32_t type;  // -1 no control
    void* extra;
    void (*check)(const zdd_MMIControlDesc&);
  };
  const Case cases[] = {
      {kDeItemTextInput, ZDD_MMI_EDIT, &input,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.words.edit.inputKind, 2);
         EXPECT_EQ(d.words.edit.carried[0], 4u);
         EXPECT_EQ(d.words.edit.carried[1], 20u);
         EXPECT_EQ(d.words.edit.mask, kMask);
         EXPECT_EQ(d.words.edit.maxLength, 64);
         EXPECT_EQ(d.words.edit.initialValue, kValue);
         EXPECT_EQ(d.words.edit.flags[0], 1);
         EXPECT_EQ(d.words.edit.flags[1], 1);
         EXPECT_EQ(d.direction, 1);
       }},
      {kDeItemPassword, ZDD_MMI_EDIT, nullptr,
       [](const zdd_MMIControlDesc& d) { EXPECT_EQ(d.words.edit.inputKind, 1); }},
      {kDeItemCheckBox, ZDD_MMI_CHECKBOX, &check,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.words.checkBox.checked, 1);
         EXPECT_EQ(d.direction, 0);  // the check box leaves the direction word alone
       }},
      {kDeItemRadio, ZDD_MMI_RADIOBUTTON, &check,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.words.radio.group, 0x1234);
         EXPECT_EQ(d.words.radio.checked, 1);
       }},
      {kDeItemSubmit, ZDD_MMI_PUSHBUTTON, nullptr,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.text, kValue);
         EXPECT_EQ(d.direction, 1);
       }},
      {kDeItemReset, ZDD_MMI_PUSHBUTTON, nullptr, nullptr},
      {kDeItemButton, ZDD_MMI_PUSHBUTTON, nullptr, nullptr},
      {kDeItemFileText, ZDD_MMI_EDIT, &input, nullptr},
      {kDeItemFileBrowse, ZDD_MMI_PUSHBUTTON, nullptr, nullptr},
      {kDeItemDoButton, ZDD_MMI_PUSHBUTTON, nullptr, nullptr},
      {kDeItemListBox, ZDD_MMI_LIST, &select,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.words.list.carried[0], 5u);
         EXPECT_EQ(d.words.list.carried[1], 2u);
         EXPECT_EQ(d.words.list.carried[2], 3u);
         EXPECT_EQ(d.words.list.multiple, 1);
       }},
      {kDeItemComboBox, ZDD_MMI_SPINLIST, &select,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.words.list.carried[0], 5u);
         EXPECT_EQ(d.words.list.carried[1], 2u);
         EXPECT_EQ(d.words.list.carried[2], 0u);
         EXPECT_EQ(d.words.list.multiple, 0);
       }},
      {kDeItemMarquee, ZDD_MMI_TEXT, nullptr,
       [](const zdd_MMIControlDesc& d) {
         EXPECT_EQ(d.text, kValue);
         EXPECT_EQ(d.words.text.kind, kZddTextKindMarquee);
         EXPECT_EQ(d.words.text.marquee.behaviour, 3);
         EXPECT_EQ(d.words.text.marquee.loop, 7);
         EXPECT_EQ(d.words.text.marquee.direction, 1);
         EXPECT_EQ(d.words.text.marquee.speed, 2);
         EXPECT_EQ(d.words.text.marquee.fifth, 9);
       }},
      {kDeItemLinkMarquee, ZDD_MMI_TEXT, nullptr, nullptr},
      {kDeItemPictogram, ZDD_MMI_PICTOGRAM, &pictogram,
       [](const zdd_MMIControlDesc& d) { EXPECT_EQ(d.words.pictogram.address, kPict); }},
      {kDeItemLinkPictogram, ZDD_MMI_PICTOGRAM, &pictogram, nullptr},
      {kDeItemMarkerShape, ZDD_MMI_SYSTEMICON, reinterpret_cast<void*>(2),
       [](const zdd_MMIControlDesc& d) { EXPECT_EQ(d.words.shape.kind, 3); }},
      {kDeItemRectangle, ZDD_MMI_AREA, nullptr, nullptr},
      {kDeItemHidden, -1, nullptr, nullptr},
      {13, -1, nullptr, nullptr},
      {30, -1, nullptr, nullptr},
      {kDeItemObject, -1, nullptr, nullptr},  // an object without media gets nothing
      {99, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    kit.calls.clear();
    DeLayoutItem* item = Item(c.kind);
    item->value = kValue;
    item->extra = c.extra;
    ASSERT_EQ(deCreateBoxControl(ctx.get(), item), 0);
    const Call* made = kit.first("create");
    if (c.type < 0) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(item->control, nullptr);
      continue;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type, c.type);
    EXPECT_EQ(made->owner, &owner);
    EXPECT_EQ(made->desc.style.fontSize, 12);  // the font block travels whole
    EXPECT_EQ(made->desc.style.weight, 400);
    EXPECT_EQ(made->rect.x, 10);
    EXPECT_EQ(made->rect.y, 20);
    EXPECT_EQ(item->control, made->control);
    const Call* shown = kit.first("show");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->control, item->control);
    EXPECT_EQ(shown->flag, 1u);
    if (c.check) c.check(made->desc);
  }
}

TEST_F(Draw, ShapeCodesAndSelections) {
  const std::pair<intptr_t, int32_t> shapes[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {-1, 0}};
  for (auto [code, icon] : shapes) {
    kit.calls.clear();
    DeLayoutItem* item = Item(kDeItemMarkerShape);
    item->extra = reinterpret_cast<void*>(code);
    ASSERT_EQ(deCreateBoxControl(ctx.get(), item), 0);
    EXPECT_EQ(kit.first("create")->desc.words.shape.kind, icon) << code;
  }
  // A multiple select with nothing selected makes no selection call; a spin
  // list is set to the first selected entry.
  DeSelectInfo none{3, 0, 0, nullptr, nullptr, 0, 1};
  int32_t two[] = {2};
  DeSelectInfo spin{3, 0, 1, two, nullptr, 0, 0};
  kit.calls.clear();
  DeLayoutItem* list = Item(kDeItemListBox);
  list->extra = &none;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), list), 0);
  EXPECT_EQ(kit.count("listselect"), 0);
  DeLayoutItem* combo = Item(kDeItemComboBox);
  combo->extra = &spin;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), combo), 0);
  ASSERT_EQ(kit.count("spinselect"), 1);
  EXPECT_EQ(kit.first("spinselect")->selection, std::vector<int32_t>{2});
}

TEST_F(Draw, ZeroSizeItemIsMovedToAZeroRectangleThenShown) {
  DeLayoutItem* item = Item(kDeItemSubmit, 5, 6, 0, 14);
  item->value = kValue;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), item), 0);
  ASSERT_EQ(kit.calls.size(), 3u);
  EXPECT_EQ(kit.calls[1].op, "move");
  EXPECT_EQ(kit.calls[1].rect.width, 0);
  EXPECT_EQ(kit.calls[1].rect.height, 14);
  EXPECT_EQ(kit.calls[2].op, "show");
}

TEST_F(Draw, HiddenOrUnseenRadioButtonStillJoinsItsGroup) {
  DeLayoutStyle hidden = style;
  hidden.layoutBits = 0x1000;
  DeCheckInfo a{nullptr, nullptr, 0}, b{nullptr, nullptr, 0};
  DeLayoutItem* off = Item(kDeItemRadio);
  off->style = &hidden;
  off->extra = &a;
  DeLayoutItem* below = Item(kDeItemRadio, 0, 900);  // under the view
  below->extra = &b;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), off), 0);
  ASSERT_EQ(deCreateBoxControl(ctx.get(), below), 0);
  EXPECT_NE(a.group, nullptr);
  EXPECT_NE(b.group, nullptr);
  EXPECT_EQ(kit.count("create"), 0);
  zdd_MMIDestroyRadioGroup(nullptr, a.group);
  zdd_MMIDestroyRadioGroup(nullptr, b.group);
}

TEST_F(Draw, FailedCreationReturnsTheCodeAndLeavesNoControl) {
  kit.failType = ZDD_MMI_CHECKBOX;
  DeLayoutItem* item = Item(kDeItemCheckBox);
  EXPECT_EQ(deCreateBoxControl(ctx.get(), item), -0xA0C07);
  EXPECT_EQ(item->control, nullptr);
  EXPECT_EQ(kit.count("show"), 0);
  // The next render step tries again.
  kit.failType = -1;
  EXPECT_EQ(deRenderBox(ctx.get(), item), 0);
  EXPECT_NE(item->control, nullptr);
}

// ---- images and objects by their alternative texts

TEST_F(Draw, AudioObjectAndUndecodableImageShowTheirAlternativeTexts) {
  XMLAttr alt{kAltName, kAlt, nullptr};
  XMLNode element{};
  element.name = kImgName;
  element.kind = kXmlNodeElement;
  element.attributes = &alt;
  char body[4] = "GIF";
  DeDataNode node{};
  node.body = body;
  node.length = 3;
  node.size = 4;
  // The item owns its media record (it changes with the item's kind).
  auto* audio = static_cast<DeMediaInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeMediaInfo)));
  *audio = DeMediaInfo{nullptr, &node, 1};
  DeLayoutItem* object = Item(kDeItemObject, 0, 0, 5000, 3000);
  object->element = &element;
  object->extra = audio;
  object->flags = kDeItemFocusable;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), object), 0);
  ASSERT_EQ(kit.count("create"), 2);
  EXPECT_EQ(kit.calls[0].type, ZDD_MMI_IMAGE);
  EXPECT_EQ(kit.calls[0].desc.words.image.source.reserved, 1u);
  const Call& alternative = kit.calls[1];
  EXPECT_EQ(alternative.type, ZDD_MMI_BITMAPTEXT_ITEM);
  EXPECT_EQ(alternative.text, u"A picture");
  EXPECT_EQ(object->kind, kDeItemObjectAlt);
  EXPECT_EQ(object->width, 2048u);  // clamped
  EXPECT_EQ(object->height, 2048u);
  EXPECT_EQ(object->flags & kDeItemFocusable, kDeItemFocusable);  // objects stay focusable
  EXPECT_EQ(object->value, kAlt);
  EXPECT_TRUE(deFreeEmbedRecord(ctx.get(), object));

  // An image the toolkit refuses: kind 26, no longer focusable, one focusable fewer.
  kit.calls.clear();
  kit.failType = ZDD_MMI_IMAGE;
  kit.failCode = -0xA0C0D;
  ctx->focusableCount = 4;
  DeMediaInfo picture{nullptr, &node, 0};
  DeLayoutItem* image = Item(kDeItemImage);
  image->element = &element;
  image->extra = &picture;
  image->flags = kDeItemFocusable;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), image), 0);
  EXPECT_EQ(image->kind, kDeItemImageAlt);
  EXPECT_EQ(image->flags & kDeItemFocusable, 0);
  EXPECT_EQ(ctx->focusableCount, 3u);
  ASSERT_NE(kit.first("create"), nullptr);
  EXPECT_EQ(kit.calls.back().op, "show");
  EXPECT_EQ(kit.count("create"), 2);
  EXPECT_EQ(kit.calls[1].type, ZDD_MMI_BITMAPTEXT);

  // A linked image keeps its focus.
  DeLayoutItem* linked = Item(kDeItemLinkImage);
  linked->element = &element;
  linked->flags = kDeItemFocusable;
  EXPECT_EQ(deCreateDrawImage(0, ctx.get(), linked), 0);
  EXPECT_EQ(linked->kind, kDeItemLinkImageAlt);
  EXPECT_EQ(linked->flags & kDeItemFocusable, kDeItemFocusable);
  EXPECT_EQ(linked->control, nullptr);  // create 0 makes nothing
}

TEST_F(Draw, ObjectOutOfMemoryIsReturned) {
  DeDataNode node{};
  DeMediaInfo media{nullptr, &node, 0};
  kit.failType = ZDD_MMI_IMAGE;
  kit.failCode = -0xA0C08;
  DeLayoutItem* object = Item(kDeItemObject);
  object->extra = &media;
  EXPECT_EQ(deCreateBoxControl(ctx.get(), object), -0xA0C08);
  EXPECT_EQ(object->kind, kDeItemObject);
}

// ---- sub-windows

TEST_F(Draw, SubWindowWithBordersColoursAndWallpaper) {
  DeStyleBorder border{};
  border.left = {1, 0x0000FF, 1};
  border.bottom = {3, 0x00FF00, 4};
  DeStyleBackground background{};
  background.repeat = 5;
  DeLayoutStyle box = style;
  box.head.backgroundColour = 0x00CCFF;
  box.border = &border;
  box.backgroundRecord = &background;
  char bytes[8] = "PNGDATA";
  DeDataNode node{};
  node.body = bytes;
  node.length = 7;
  node.size = 8;
  node.flags = kDeDataMoreData;
  char type[] = "image/png";
  node.contentType = type;
  DeBgImageRef ref{&node, {4, 6, 0, 0}, 30, 20};

  struct Case {
    int32_t wallpaperCode;
    int32_t result;
  };
  for (const Case c : {Case{0, 0}, Case{-0xA0C07, 0}, Case{-0xA0C08, -0xA0C08}}) {
    kit.calls.clear();
    kit.wallpaperCode = c.wallpaperCode;
    DeLayoutItem* item = Item(kDeItemBox, 0, 40, 200, 100);
    item->style = &box;
    item->extra = &ref;
    ASSERT_EQ(deCreateDrawSubWindow(ctx.get(), item), c.result);
    const Call* made = kit.first("subwindow");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->window.kind, 1);
    EXPECT_EQ(made->window.parent, &owner);
    EXPECT_EQ(made->window.borders.left.width, 1);
    EXPECT_EQ(made->window.borders.left.colour, 0x0000FFu);
    EXPECT_EQ(made->window.borders.bottom.style, 4);
    EXPECT_EQ(item->control, made->control);  // the box stands whatever the wallpaper did
    EXPECT_EQ(kit.first("colours")->flag, 0x00CCFFu);
    const Call* paper = kit.first("wallpaper");
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper->mode, 5);
    EXPECT_EQ(paper->source.source, bytes);
    EXPECT_EQ(paper->source.length, 7u);
    EXPECT_EQ(paper->source.word, 7u);
    EXPECT_EQ(paper->source.flag, 1u);
    EXPECT_STREQ(paper->source.mimeType, "image/png");
    EXPECT_EQ(paper->source.reserved, 0u);
    EXPECT_EQ(paper->rect.x, 4);
    EXPECT_EQ(paper->rect.width, 30);
  }
  // Colours refused: the code comes back and no wallpaper is tried.
  kit.calls.clear();
  kit.colourCode = -0xA0C07;
  DeLayoutItem* item = Item(kDeItemBox);
  item->style = &box;
  item->extra = &ref;
  EXPECT_EQ(deCreateDrawSubWindow(ctx.get(), item), -0xA0C07);
  EXPECT_EQ(kit.count("wallpaper"), 0);
  // Refused outright: no handle.
  kit.subWindowCode = -0xA0C08;
  DeLayoutItem* refused = Item(kDeItemBox);
  EXPECT_EQ(deCreateDrawSubWindow(ctx.get(), refused), -0xA0C08);
  EXPECT_EQ(refused->control, nullptr);
}

// ---- the render walk

TEST_F(Draw, WalkStopsAtTheLayoutMarkerAndResumesWithoutMakingAnythingTwice) {
  DeLayoutItem* root = Item(kDeItemRootBox, 0, 0, 240, 320);
  DeLayoutItem* box = Item(kDeItemBox, 0, 0, 240, 100);
  DeLayoutItem* a = Item(kDeItemSubmit, 0, 0);
  DeLayoutItem* b = Item(kDeItemCheckBox, 0, 20);
  DeLayoutItem* c = Item(kDeItemSubmit, 0, 120);
  DeLayoutItem* d = Item(kDeItemRectangle, 0, 140);
  Adopt(root, {box, c, d});
  Adopt(box, {a, b});
  ctx.page()->frameBox = root;
  root->controlOwner = &owner;

  // The first chunk: layout is still working on c.
  info->itemsInLayout = c;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), root), 0);
  EXPECT_NE(root->control, nullptr);
  EXPECT_NE(box->control, nullptr);
  EXPECT_NE(a->control, nullptr);
  EXPECT_NE(b->control, nullptr);
  EXPECT_EQ(a->controlOwner, box->control);  // children belong to their sub-window
  EXPECT_EQ(c->control, nullptr);
  EXPECT_EQ(d->control, nullptr);

  // The next chunk: everything settled; the walk resumes after what it drew.
  info->itemsInLayout = nullptr;
  DeLayoutItem* next = box;
  ASSERT_EQ(deRenderNextSibling(ctx.get(), nullptr, &next), 0);
  EXPECT_NE(c->control, nullptr);
  EXPECT_NE(d->control, nullptr);
  EXPECT_EQ(c->controlOwner, root->control);
  for (const DeLayoutItem* item : {root, box, a, b, c, d}) EXPECT_EQ(Creations(item), 1);
  // Rendering again moves what stands.
  const int before = kit.count("create") + kit.count("subwindow");
  next = box;
  ASSERT_EQ(deRenderNextSibling(ctx.get(), nullptr, &next), 0);
  EXPECT_EQ(kit.count("create") + kit.count("subwindow"), before);
  EXPECT_GT(kit.count("move"), 0);
}

TEST_F(Draw, NextBoxClimbsOutOfASubWindow) {
  DeLayoutItem* root = Item(kDeItemRootBox, 0, 0, 240, 320);
  DeLayoutItem* box = Item(kDeItemBox, 0, 0, 240, 100);
  DeLayoutItem* a = Item(kDeItemSubmit, 0, 0);
  DeLayoutItem* c = Item(kDeItemSubmit, 0, 120);
  Adopt(root, {box, c});
  Adopt(box, {a});
  ctx.page()->frameBox = root;
  root->controlOwner = &owner;
  ASSERT_EQ(deCreateDrawSubWindow(ctx.get(), root), 0);
  box->controlOwner = root->control;
  ASSERT_EQ(deCreateDrawSubWindow(ctx.get(), box), 0);
  DeLayoutItem* at = box;
  ASSERT_EQ(deRenderNextBox(ctx.get(), root, &at), 0);
  EXPECT_NE(a->control, nullptr);
  EXPECT_EQ(at, c);  // the box's next sibling comes next
}

TEST_F(Draw, ShrinkingAFrameNeverLeavesTheRootBelowTheViewHeight) {
  DeLayoutItem* root = Item(kDeItemRootBox, 0, 0, 240, 400);
  root->contentHeight = 400;
  DeLayoutItem* frame = Item(kDeItemBox, 0, 20, 240, 300);
  DeLayoutItem* after = Item(kDeItemSubmit, 0, 330);
  Adopt(root, {frame, after});
  ctx.page()->frameBox = root;
  ctx->documentSize.y = 400;
  after->controlOwner = &owner;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), after), 0);  // out of view: nothing
  after->y = 200;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), after), 0);
  kit.calls.clear();
  ASSERT_EQ(deAdjustPageHeight(-290, frame, ctx.get()), 0);
  EXPECT_EQ(root->contentHeight, 320);
  EXPECT_EQ(ctx->documentSize.y, 320);
  EXPECT_EQ(root->height, 400u);  // the root box keeps its own height
  EXPECT_EQ(after->y, -90);
  EXPECT_EQ(ctx->scroll.y, 20);
  EXPECT_EQ(info->lineTop, -290);
  // The sibling moved out of the view: its control goes.
  EXPECT_EQ(kit.count("destroy"), 1);
  EXPECT_EQ(after->control, nullptr);

  ASSERT_EQ(deAdjustPageHeight(500, frame, ctx.get()), 0);
  EXPECT_EQ(root->contentHeight, 820);
}

}  // namespace

namespace {

// ---- the render glue: page chunks, layout busy, visibility, the title

class Glue : public Draw {};

TEST_F(Glue, ChunksOfTheTopPageDrawEachSettledItemOnce) {
  char16_t text[] = u"Hello world";
  DeLayoutItem* a = Item(kDeItemText, 0, 0, 60, 16);
  a->value = text;
  a->extra = reinterpret_cast<void*>(intptr_t(5));
  DeLayoutItem* b = Item(kDeItemSubmit, 0, 20);
  b->value = kValue;
  DeLayoutItem* c = Item(kDeItemCheckBox, 0, 40);
  a->next = b;
  b->next = c;
  ctx->laidOutPage = a;
  // Layout is still at b: only a is drawn, and the cursor stays on it.
  info->itemsInLayout = b;
  ASSERT_EQ(deRenderPage(ctx.get()), 0);
  EXPECT_EQ(kit.calls.front().op, "begin");
  EXPECT_EQ(kit.calls.back().op, "end");
  EXPECT_NE(a->control, nullptr);
  EXPECT_EQ(kit.first("create")->text, u"Hello");  // the run, not the whole text
  EXPECT_EQ(b->control, nullptr);
  EXPECT_EQ(info->renderCursor, a);
  // A control of an item under layout is refused for now.
  EXPECT_EQ(deUpdateControl(ctx.get(), b, 1, 0), kDeLayoutBusy);
  info->itemsInLayout = nullptr;
  ASSERT_EQ(deRenderPage(ctx.get()), 0);
  ASSERT_EQ(deRenderPage(ctx.get()), 0);
  for (const DeLayoutItem* item : {a, b, c}) EXPECT_EQ(Creations(item), 1);
  EXPECT_EQ(info->renderCursor, c);
}

TEST_F(Glue, AChunkWhoseFirstItemIsInLayoutDrawsNothing) {
  DeLayoutItem* a = Item(kDeItemSubmit);
  ctx->laidOutPage = a;
  info->itemsInLayout = a;
  ASSERT_EQ(deRenderPage(ctx.get()), 0);
  EXPECT_EQ(kit.count("create"), 0);
  EXPECT_EQ(info->renderCursor, nullptr);
}

TEST_F(Glue, ControlsComeAndGoWithTheView) {
  DeLayoutItem* item = Item(kDeItemSubmit, 0, 100);
  item->value = kValue;
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 0), 0);
  ASSERT_NE(item->control, nullptr);
  ctx->scroll.y = 200;  // scrolled away: destroyed
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 0), 0);
  EXPECT_EQ(item->control, nullptr);
  EXPECT_EQ(kit.count("destroy"), 1);
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 1), 0);  // forced: made again out of view
  ASSERT_NE(item->control, nullptr);
  ctx->scroll.y = 50;  // back: moved to its new view place
  kit.calls.clear();
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 0), 0);
  ASSERT_EQ(kit.count("move"), 1);
  EXPECT_EQ(kit.first("move")->rect.y, 50);
  // Hidden text runs lose their controls.
  char16_t text[] = u"run";
  DeLayoutStyle hidden = style;
  hidden.layoutBits = 0x2000;
  DeLayoutItem* run = Item(kDeItemBlinkText);
  run->value = text;
  run->extra = reinterpret_cast<void*>(intptr_t(3));
  ctx->scroll.y = 0;
  ASSERT_EQ(deUpdateTextImageControl(ctx.get(), run, 0), 0);
  ASSERT_NE(run->control, nullptr);
  EXPECT_EQ(kit.calls[kit.calls.size() - 2].desc.words.text.kind, kZddTextKindBlink);
  run->style = &hidden;
  ASSERT_EQ(deUpdateTextImageControl(ctx.get(), run, 0), 0);
  EXPECT_EQ(run->control, nullptr);
}

struct TitleLog {
  int events = 0;
  std::u16string title;
  bool none = false;
};
int32_t TitleCallback(void* data, zdd_MMIHandle, int32_t event, void* payload) {
  auto* log = static_cast<TitleLog*>(data);
  if (event != kDeAppEventTitle) return 0;
  ++log->events;
  log->none = payload == nullptr;
  if (payload) log->title = static_cast<const char16_t*>(payload);
  return 0;
}

TEST_F(Glue, TitleWhiteSpaceIsCollapsedAndAnEmptyTitleGivesNone) {
  TitleLog log;
  ctx->appCallback = TitleCallback;
  ctx->appData = &log;
  struct Case {
    const char16_t* pending;
    const char16_t* shown;  // null: none
  };
  const Case cases[] = {
      {u"  My\t\tnews \r\n page ", u"My news page"},
      {u" \t\n ", nullptr},
      {u"", nullptr},
      {nullptr, nullptr},
      {u"x", u"x"},
  };
  for (const Case& c : cases) {
    log = {};
    if (c.pending) {
      const size_t n = std::char_traits<char16_t>::length(c.pending);
      auto* t = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, n + 1, sizeof(char16_t)));
      std::memcpy(t, c.pending, (n + 1) * sizeof(char16_t));
      info->title = t;
    }
    ASSERT_EQ(deSetPageTitle(ctx.get()), 0);
    EXPECT_EQ(info->title, nullptr);
    EXPECT_EQ(log.events, 1);
    if (c.shown) {
      EXPECT_FALSE(log.none);
      EXPECT_EQ(log.title, c.shown);
    } else {
      EXPECT_TRUE(log.none);
      EXPECT_EQ(ctx.page()->title, nullptr);
    }
  }
  zdi_CUtilsMemFree(ctx->memory, ctx.page()->title);
  ctx.page()->title = nullptr;
}

}  // namespace

namespace {

TEST_F(Draw, HostileHeightsStayInRange) {
  DeLayoutItem* root = Item(kDeItemRootBox, 0, 0, 240, 400);
  DeLayoutItem* outer = Item(kDeItemBox, 0, 0, 240, 400);
  DeLayoutItem* frame = Item(kDeItemBox, 0, 0, 240, 300);
  DeLayoutItem* after = Item(kDeItemRectangle, 0, INT32_MAX - 5);
  Adopt(root, {outer});
  Adopt(outer, {frame, after});
  outer->contentHeight = INT32_MAX - 1;
  ctx.page()->frameBox = root;
  ctx->documentSize.y = INT32_MAX - 1;
  ASSERT_EQ(deAdjustPageHeight(INT32_MAX, frame, ctx.get()), 0);
  EXPECT_EQ(outer->contentHeight, INT32_MAX);
  EXPECT_EQ(after->y, INT32_MAX);
  EXPECT_EQ(root->contentHeight, INT32_MAX);
  ASSERT_EQ(deAdjustPageHeight(INT32_MIN, frame, ctx.get()), 0);
  EXPECT_EQ(outer->height, 0u);
  EXPECT_EQ(root->contentHeight, 320);  // never below the view
}

}  // namespace
