// Draw objects: what each item kind hands the control toolkit (control type
// and type words), the alternative-text forms, sub-windows with borders,
// colours and wallpaper, the render walk across layout chunks and the page
// height adjustment. A logging stand-in takes the toolkit's place.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bidi.h"
#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_process.h"
#include "xml_tree.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_drm.h"
#include "de_frames.h"
#include "de_le.h"
#include "de_style.h"
#include "de_test_context.h"

namespace {

struct Call {
  std::string op;
  void* owner = nullptr;
  int32_t type = -1;
  // Copied member by member, so pointers inside it still lead to the caller's strings. Tests use
  // that to compare addresses, as with kMask, but the strings must outlive the check.
  zdd_MMIControlDesc desc{};
  // A real copy of the text, readable even after the buffer behind desc.text has gone.
  std::u16string text{};
  zdd_MMIRect rect{};
  uint32_t flag = 0;
  void* control = nullptr;
  zdd_MMISubWindowDesc window{};
  zdd_MMIImageSource source{};
  int32_t mode = 0;
  std::vector<int32_t> selection{};
};

struct Toolkit {
  std::vector<Call> calls;
  std::deque<zdd_MMIControl> controls;
  std::deque<zdd_SubWindow> windows;
  int32_t failType = -1;  // control type refused
  // Returned for the type in failType. The draw code does not treat all codes alike: for an image
  // the tests expect -0xA0C0D to lead to the alternative text and -0xA0C08 to come back to the
  // caller.
  int32_t failCode = -0xA0C07;
  // Results of the three window calls, zero meaning success. A refused colour or wallpaper call is
  // still logged, so a test can tell a call that failed from one that was not made.
  int32_t subWindowCode = 0, colourCode = 0, wallpaperCode = 0;
  std::u16string typed;               // what a text control holds when asked
  int32_t checked = 0;                // a button's state when asked
  std::vector<int32_t> listSelection;  // a list box's selection when asked
  int32_t spinIndex = -1;             // a spin list's index when asked
  std::deque<int> groups;             // radio group handles handed out

  // Adds the comparison itself, which counts as 1 or 0. Refused calls are in the log too, so this
  // gives attempts, not successes.
  int count(const std::string& op) const {
    int n = 0;
    for (const Call& c : calls) n += c.op == op;
    return n;
  }
  // The pointer leads into the calls vector, so it is good until the next logged call or the next
  // clear. Tests therefore look a call up again after running more draw code. Null means that no
  // such call was made.
  const Call* first(const std::string& op) const {
    for (const Call& c : calls)
      if (c.op == op) return &c;
    return nullptr;
  }
};
// The port functions have no parameter for test data, so they find the current toolkit here. It
// must be set before any draw code runs and stay set until the last control or group has been
// released.
Toolkit* gKit = nullptr;

// Logs the request whether or not it succeeds, with a null control when refused. Two things
// refuse: the type set in failType, and an image whose source has a nonzero reserved word, which
// is how the audio object test gets its failure without setting failType.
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
    // The address of the new element becomes the handle. Elements are not removed during a test,
    // so two creations cannot share a handle and comparing handles tells the controls apart.
    gKit->controls.push_back({type});
    *out = &gKit->controls.back();
    c.control = *out;
  }
  // Logged last so that the record carries the new handle as well as the request.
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
// Windows have their own deque but are logged in the same control field as controls, which lets
// Creations count both kinds of box with one comparison.
int32_t CreateSub(const zdd_MMISubWindowDesc* d, const zdd_MMIRect* r, zdd_MMIHandle* out) {
  Call c;
  c.op = "subwindow";
  c.window = *d;
  c.rect = *r;
  *out = nullptr;
  // Any nonzero code leaves the handle null, as a refused window must not look usable to the draw
  // code.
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
// The two colours travel in flag and mode, as Call has no colour fields. The text colour is cast
// to a signed number, so a test reading mode has to cast it back.
int32_t Colours(zdd_MMIHandle h, uint32_t background, uint32_t text) {
  Call c;
  c.op = "colours";
  c.control = h;
  c.flag = background;
  c.mode = static_cast<int32_t>(text);
  gKit->calls.push_back(c);
  return gKit->colourCode;
}
// The source is copied as a structure, so its body pointer is the very one the draw code passed.
// The sub-window test relies on this to check that the wallpaper uses the node's body in place.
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
// The indices are copied out, since the array belongs to the caller and may change before the test
// looks at it.
int32_t ListSel(zdd_MMIHandle, zdd_MMIControl* control, const int32_t* indices, int32_t count) {
  Call c;
  c.op = "listselect";
  c.control = control;
  c.selection.assign(indices, indices + count);
  gKit->calls.push_back(c);
  return 0;
}
// A single index is stored as a one-element selection, so spin lists and list boxes can be checked
// through the same field.
int32_t SpinSel(zdd_MMIHandle, zdd_MMIControl* control, int32_t index) {
  Call c;
  c.op = "spinselect";
  c.control = control;
  c.selection = {index};
  gKit->calls.push_back(c);
  return 0;
}
// Only logs: the element stays in the deque. Its address is not given out again, so a test can
// still name a destroyed control without mixing it up with a newer one.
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
// The state a control reports before it goes, as the test sets it.
int32_t GetText(zdd_MMIHandle, zdd_MMIControl* control, char16_t** out) {
  gKit->calls.push_back(Call{"gettext"});
  gKit->calls.back().control = control;
  *out = nullptr;
  // An empty text is reported as success with a null pointer.
  // ATextInputScrolledAwayAndBackKeepsItsText uses this to play a field the user has emptied.
  if (gKit->typed.empty()) return 0;
  auto* copy = static_cast<char16_t*>(std::malloc((gKit->typed.size() + 1) * sizeof(char16_t)));
  std::memcpy(copy, gKit->typed.c_str(), (gKit->typed.size() + 1) * sizeof(char16_t));
  *out = copy;
  return 0;
}
int32_t GetCheck(zdd_MMIHandle, zdd_MMIControl*, int32_t* out) {
  gKit->calls.push_back(Call{"getcheck"});
  *out = gKit->checked;
  return 0;
}
// Answers from the same value as GetCheck but logs another name, so a test can tell which of the
// two the draw code asked. For a check box it is this one.
int32_t GetState(zdd_MMIHandle, zdd_MMIControl*, int32_t* out) {
  gKit->calls.push_back(Call{"getstate"});
  *out = gKit->checked;
  return 0;
}
// Leaves kit.checked alone. A test that wants a later state query to show the change has to set
// that value itself.
int32_t SetCheck(zdd_MMIHandle, zdd_MMIControl* control, int32_t flag) {
  Call c;
  c.op = "setcheck";
  c.control = control;
  c.flag = uint32_t(flag);
  gKit->calls.push_back(c);
  return 0;
}
// The array has one slot more than the selection, so an empty selection still asks malloc for a
// nonzero size. The spare slot is not written, so the reader must go by count and not look for a
// terminator. The block goes back through FreeSel.
int32_t ListGetSel(zdd_MMIHandle, zdd_MMIControl*, int32_t** out, int32_t* count) {
  gKit->calls.push_back(Call{"listgetsel"});
  *out = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (gKit->listSelection.size() + 1)));
  for (size_t i = 0; i < gKit->listSelection.size(); ++i) (*out)[i] = gKit->listSelection[i];
  *count = int32_t(gKit->listSelection.size());
  return 0;
}
// Frees what ListGetSel allocated. The log entry lets a test check that each array read was also
// handed back.
int32_t FreeSel(zdd_MMIHandle, zdd_MMIControl*, int32_t* indices) {
  gKit->calls.push_back(Call{"freesel"});
  std::free(indices);
  return 0;
}
int32_t SpinGetSel(zdd_MMIHandle, zdd_MMIControl*, int32_t* index) {
  gKit->calls.push_back(Call{"spingetsel"});
  *index = gKit->spinIndex;
  return 0;
}
// Shared by the four row functions. The index goes into type and a null text leaves the logged
// text empty, so a test can read all rows in the same way and tell plain rows from group rows by
// op alone.
void Row(const char* op, int32_t index, const char16_t* text) {
  Call c;
  c.op = op;
  c.type = index;
  if (text) c.text = text;
  gKit->calls.push_back(c);
}
int32_t ListInsert(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMIListItem* r) {
  Row("listrow", r->index, r->text);
  return 0;
}
int32_t ListInsertCopy(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMIListItem* r) {
  Row("listgroup", r->index, r->text);
  return 0;
}
int32_t SpinInsert(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMISpinItem* r) {
  Row("spinrow", r->index, r->text);
  return 0;
}
int32_t SpinInsertCopy(zdd_MMIHandle, zdd_MMIControl*, const zdd_MMISpinItem* r) {
  Row("spingroup", r->index, r->text);
  return 0;
}
// The group is an int whose address is the handle; its value is not used. The handle is logged in
// control.
int32_t MakeGroup(zdd_MMIHandle, void** group) {
  gKit->groups.emplace_back();
  *group = &gKit->groups.back();
  gKit->calls.push_back(Call{"radiogroup"});
  gKit->calls.back().control = *group;
  return 0;
}
int32_t DropGroup(zdd_MMIHandle, void* group) {
  gKit->calls.push_back(Call{"dropgroup"});
  gKit->calls.back().control = group;
  return 0;
}
int32_t ClearWallpaper(zdd_MMIHandle h) {
  gKit->calls.push_back(Call{"clearwallpaper"});
  gKit->calls.back().control = h;
  return 0;
}
int32_t DestroySub(zdd_MMIHandle h) {
  gKit->calls.push_back(Call{"destroywindow"});
  gKit->calls.back().control = h;
  return 0;
}
// Filled by position, so the order must follow the members of DeDrawPort. GetCheck and GetState
// have the same signature, as do Show and SetCheck in part, so two swapped neighbours may still
// compile and show up only as wrong operation names in the log. The last entry is left null.
const DeDrawPort kLoggingPort = {Create,     Show,       Move,      CreateSub,      ShowWindow, MoveWindow,
                                 Colours,    Wallpaper,  ListSel,   SpinSel,        Destroy,    Begin,
                                 End,        GetText,    GetCheck,  GetState,       SetCheck,   ListGetSel,
                                 FreeSel,    SpinGetSel, ListInsert, ListInsertCopy, SpinInsert, SpinInsertCopy,
                                 MakeGroup,  DropGroup,  ClearWallpaper, DestroySub, nullptr};

// These strings are writable arrays because layout items and attributes hold plain, non-const
// pointers. Several tests compare the address and not the characters, to show that the draw code
// passes the string through without copying it.
char16_t kValue[] = u"Label";
char16_t kMask[] = u"NNNN";
char16_t kPict[] = u"pict:///core/star";
char16_t kAlt[] = u"A picture";
char kAltName[] = "alt";
char kImgName[] = "img";

// The fixture wires a test context to the logging toolkit and builds layout items by hand, so a
// test needs no parser and no layout run. Items, the style and the layout info belong to the
// fixture; what the draw code frees itself must come from the context's allocator instead.
class Draw : public ::testing::Test {
 protected:
  // Installs the port before any item exists and gives the page a view of 240 by 320 at scroll 0.
  // Many tests place items by these numbers: y 100 is in view, y 330 and y 900 are below it.
  void SetUp() override {
    gKit = &kit;
    deSetDrawPort(&kLoggingPort);
    ctx->view = {0, 0, 240, 320};
    ctx->ownerWindow = &owner;
    info = std::make_unique<DeLayoutInfo>();
    ctx.page()->renderingInfo = info.get();
    style.head = {12, 0x000000, kZddColourUnset, -1, 400, 100, 0, 0};
  }
  // The order matters. Freeing the radio groups drops their native groups through the port, and
  // the logging function then writes to gKit, so both must still be in place. After that the port
  // is taken out, and the global is cleared last.
  void TearDown() override {
    deFreeRadioGroups(ctx.get(), ctx.page());
    deSetDrawPort(nullptr);
    gKit = nullptr;
  }
  // Items lie in a deque, so the pointers stay good while more items are added. All of them share
  // the fixture's style: a test that wants another look for one item makes a copy of the style and
  // points the item at it.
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
      // Cleared on purpose: the walk has to give a child the window of its parent box, and the
      // tests check that it did. A test that draws a child directly must set the owner again
      // first.
      c->controlOwner = nullptr;
      if (previous) {
        previous->next = c;
        c->previous = previous;
      } else {
        parent->firstChild = c;
      }
      previous = c;
    }
    // An empty list gives a null last child here but leaves firstChild as it was.
    parent->lastChild = previous;
  }
  // Counts successful creations that match the handle the item holds now. Refused calls have no
  // control and are skipped, so an item without a control gives 0 and the expected 1 also shows
  // that the item is drawn.
  int Creations(const DeLayoutItem* item) const {
    int n = 0;
    for (const Call& c : kit.calls) n += (c.op == "create" || c.op == "subwindow") && c.control && c.control == item->control;
    return n;
  }

  detest::TestContext ctx;
  Toolkit kit;
  // Only its address matters: it stands for the handle of the page's window.
  int owner = 0;
  DeLayoutStyle style{};
  std::unique_ptr<DeLayoutInfo> info;
  std::deque<DeLayoutItem> items;
};

// ---- the kind table: control type and type words per item kind

TEST_F(Draw, EachKindGetsItsControlTypeAndWords) {
  // The numbers differ so that a mixed-up field shows: 2 comes out as the input kind, 4 and 20 as
  // the two carried words and 64 as the maximum length.
  DeInputInfo input{2, 4, 20, 64, 1};
  // The group is a made-up address that is compared as a number and not followed. As it is already
  // set, the radio case expects it to pass through unchanged.
  DeCheckInfo check{reinterpret_cast<void*>(0x1234), nullptr, 1};
  int32_t selected[] = {1, 3};
  // Used for both select forms. The list box gets the words 5, 2 and 3 and the multiple flag,
  // while the combo box, given the same record, must come out with 0 for the third word and for
  // the flag.
  DeSelectInfo select{5, 2, 2, selected, nullptr, 3, 1, 0, 0, nullptr};
  // The item's extra points to this variable and not to the string, so the draw code has to go
  // through one more pointer to reach kPict.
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
    // A plain function pointer, so the lambdas in the table cannot capture. They compare against
    // file-level strings such as kValue, not against locals of the test. Null means that the
    // common checks in the loop are enough.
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
    // Without this, first would find the create call of an earlier kind.
    kit.calls.clear();
    DeLayoutItem* item = Item(c.kind);
    item->value = kValue;
    item->extra = c.extra;
    // Kinds that get no control must still return 0: drawing nothing for them is a normal result,
    // not an error.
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

// Marker shapes keep their code in the extra pointer itself, as a number. Codes 0, 1 and 2 give
// icons 1, 2 and 3, and anything else falls back to 0, which is tried with 3 just above the range
// and -1 just below it.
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
  DeSelectInfo none{3, 0, 0, nullptr, nullptr, 0, 1, 0, 0, nullptr};
  int32_t two[] = {2};
  // One selected entry, index 2. The spin list takes a single index, so the call must carry
  // exactly that one.
  DeSelectInfo spin{3, 0, 1, two, nullptr, 0, 0, 0, 0, nullptr};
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

// One zero dimension is enough to take this path: the width is 0 and the height of 14 goes through
// unchanged. The move has to come between creation and showing, so the full log is checked in
// order.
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

// The two buttons have no control for different reasons, one through its style and one by lying at
// y 900 in a view 320 high. Both still get a group, so grouping cannot depend on the control being
// made. Otherwise a button that has not been scrolled to would be missing from its group.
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
  EXPECT_EQ(b.group, a.group) << "nameless buttons form one group";
  EXPECT_EQ(kit.count("create"), 0);
}

// A refused control leaves the item as if it had not been tried, with a null handle and no show
// call. That null is what lets deRenderBox make the control on its next pass.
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
  // The alternative text is taken from the attributes of the item's element, so the test builds a
  // one-attribute element in place of a parsed page.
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
  // An address comparison: the item's value is the attribute's own string, borrowed from the
  // element, so the item must not free it.
  EXPECT_EQ(object->value, kAlt);
  EXPECT_TRUE(deFreeEmbedRecord(ctx.get(), object));

  // An image the toolkit refuses: kind 26, no longer focusable, one focusable fewer.
  kit.calls.clear();
  kit.failType = ZDD_MMI_IMAGE;
  kit.failCode = -0xA0C0D;
  // The count must go down with the flag, here from 4 to 3, or moving the focus would reckon with
  // an item that can no longer take it.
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
  // With 0 as the first argument the item changes to its alternative kind but no control is made.
  // The item has no media record at all, which leads to the alternative text as well.
  EXPECT_EQ(deCreateDrawImage(0, ctx.get(), linked), 0);
  EXPECT_EQ(linked->kind, kDeItemLinkImageAlt);
  EXPECT_EQ(linked->flags & kDeItemFocusable, kDeItemFocusable);
  EXPECT_EQ(linked->control, nullptr);  // create 0 makes nothing
}

// The opposite of the undecodable image: a memory failure is not covered up by the alternative
// text. The item keeps its kind, so the object can still be drawn as itself later.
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
  // Each border side is given as width, colour and style. The bottom one is 3 wide with style 4,
  // so a swap of the two would show in the check of the style.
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
  // The wallpaper's place and size come from here: offset 4, 6 with a size of 30 by 20, which must
  // arrive as the rectangle of the wallpaper call.
  DeBgImageRef ref{&node, {4, 6, 0, 0}, 30, 20};

  struct Case {
    int32_t wallpaperCode;
    int32_t result;
  };
  // A wallpaper that cannot be shown, -0xA0C07, is only decoration lost and the result is 0.
  // Memory failure, -0xA0C08, is returned. In all three cases the window exists and the item holds
  // its handle.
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
  // The wallpaper code is still -0xA0C08 from the last round of the loop, so getting -0xA0C07 back
  // also shows that the colour failure was the one reported.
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
  // The walk is given the last item it finished, not the first one to draw, and goes on with the
  // sibling after it.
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

// The two windows are made by hand, so only the step after a box is tested. From box the walk goes
// down and draws a, finds no more children, climbs back out and leaves the position at c, the next
// one to handle.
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

// A frame's change of height runs through everything below it: later siblings move, the root's
// content height and the document height follow, and controls are made or destroyed by the new
// positions.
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
  // 400 less 290 would leave 110, below the view height, so the content height and the document
  // height stop at 320. The sibling does move by the full amount, from 200 to -90, and with a
  // height of 16 it ends above the view. The scroll position ends at 20, the top of the frame.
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

  // Growth starts from the raised value, not from the 110 that was cut off: 320 and 500 give 820.
  ASSERT_EQ(deAdjustPageHeight(500, frame, ctx.get()), 0);
  EXPECT_EQ(root->contentHeight, 820);
}

}  // namespace

namespace {

// ---- the render glue: page chunks, layout busy, visibility, the title

class Glue : public Draw {};

// Top-level items form a plain chain from laidOutPage, without a root box. renderCursor remembers
// the last item drawn, so a later call goes on after it. Repeated calls, even with nothing left to
// draw, must not make a control twice.
TEST_F(Glue, ChunksOfTheTopPageDrawEachSettledItemOnce) {
  char16_t text[] = u"Hello world";
  DeLayoutItem* a = Item(kDeItemText, 0, 0, 60, 16);
  a->value = text;
  // For text runs the extra pointer holds the number of characters as a plain number. With 5, only
  // Hello of the longer string belongs to this run.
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

// The cursor must stay null here. If it moved on to a, the next chunk would start after it and a
// would be missing from the page.
TEST_F(Glue, AChunkWhoseFirstItemIsInLayoutDrawsNothing) {
  DeLayoutItem* a = Item(kDeItemSubmit);
  ctx->laidOutPage = a;
  info->itemsInLayout = a;
  ASSERT_EQ(deRenderPage(ctx.get()), 0);
  EXPECT_EQ(kit.count("create"), 0);
  EXPECT_EQ(info->renderCursor, nullptr);
}

// The last argument forces a control even when the item is out of view. The view position is the
// item's y less the scroll: 100 less 200 lies above the view, and 100 less 50 gives the 50 seen in
// the move.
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
  // The log ends with create and then show, so the creation is the last entry but one.
  EXPECT_EQ(kit.calls[kit.calls.size() - 2].desc.words.text.kind, kZddTextKindBlink);
  run->style = &hidden;
  ASSERT_EQ(deUpdateTextImageControl(ctx.get(), run, 0), 0);
  EXPECT_EQ(run->control, nullptr);
}

// none is kept apart from title because a null payload means that the page has no title, which an
// empty string alone could not show.
struct TitleLog {
  int events = 0;
  std::u16string title;
  bool none = false;
};
// Setting a title can also report a history record. Other events are let through uncounted, so
// events tells how often the title itself was reported.
int32_t TitleCallback(void* data, zdd_MMIHandle, int32_t event, void* payload) {
  auto* log = static_cast<TitleLog*>(data);
  if (event != kDeAppEventTitle) return 0;
  ++log->events;
  log->none = payload == nullptr;
  if (payload) log->title = static_cast<const char16_t*>(payload);
  return 0;
}

// Runs of white space become one space, and those at both ends go. What is then empty counts as no
// title and is reported once with a null payload, just as when no title was pending.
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
      // The pending title has to come from the context's allocator, as deSetPageTitle takes it
      // over: info->title is null afterwards.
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
  // The last case leaves a title of one letter in the page. It is freed here, and the pointer is
  // cleared so that nothing can use or free it again during teardown.
  zdi_CUtilsMemFree(ctx->memory, ctx.page()->title);
  ctx.page()->title = nullptr;
}

}  // namespace

namespace {

// Heights at the ends of the 32-bit range must stop at the limit instead of wrapping. INT32_MAX -
// 1 plus INT32_MAX stays at INT32_MAX. The most negative change then takes the unsigned height of
// the outer box to 0 and not to a huge number, and the root content to the view height of 320.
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

// ---- Rendering helpers

class Helpers : public Draw {};

// Option numbers and row numbers differ once there is a group. Apple is option 1 but stands in row
// 2, as the Fruit heading takes row 1. The toolkit must get the position in the entries array, and
// the heading must arrive through its own insert function.
TEST_F(Helpers, OptionGroupsAreRowsOfTheirOwnInBothSelectForms) {
  char16_t fruit[] = u"Fruit", apple[] = u"Apple", pear[] = u"Pear", none[] = u"None";
  DeOptionInfo entries[] = {{none, 0, 0, 1, 0, nullptr},
                            {fruit, 0, 1, 1, 0, nullptr},
                            {apple, 1, 0, 1, 0, nullptr},
                            {pear, 2, 0, 1, 0, nullptr}};
  entries[2].enclosing = entries[3].enclosing = &entries[1];
  // Selections end with -1 in addition to having a count. The selected 2 is the option Pear, which
  // stands in row 3.
  int32_t selected[] = {2, -1};
  DeSelectInfo select{3, 1, 1, selected, entries, 0, 0, 4, 0, nullptr};
  for (int32_t kind : {kDeItemListBox, kDeItemComboBox}) {
    kit.calls.clear();
    DeLayoutItem* item = Item(kind);
    item->extra = &select;
    ASSERT_EQ(deCreateBoxControl(ctx.get(), item), 0) << kind;
    const std::string row = kind == kDeItemListBox ? "listrow" : "spinrow";
    const std::string group = kind == kDeItemListBox ? "listgroup" : "spingroup";
    std::vector<std::pair<std::string, std::u16string>> rows;
    for (const Call& c : kit.calls)
      if (c.op == row || c.op == group) {
        rows.emplace_back(c.op, c.text);
        // The row has just been added, so size less one is its own position, counted from 0.
        EXPECT_EQ(c.type, int32_t(rows.size() - 1)) << "each row at its entry's index";
      }
    const std::vector<std::pair<std::string, std::u16string>> want = {
        {row, u"None"}, {group, u"Fruit"}, {row, u"Apple"}, {row, u"Pear"}};
    EXPECT_EQ(rows, want) << kind;
  }
}

// The three letters and the digit are stored in reading order. On a right-to-left page they must
// reach the toolkit reversed, with the 1 first; without the document's flag the same text passes
// through untouched.
TEST_F(Helpers, OptionRowsOfARightToLeftPageAreInVisualOrder) {
  CMemPool* pool = nullptr;
  ASSERT_EQ(zdi_CUtilsMemCreate(16, 16, &pool), 0);
  BidiContext* bidi = nullptr;
  ASSERT_EQ(bidiCreate(pool, &bidi), 0);
  ctx->bidi = bidi;
  XMLParseResult document{};
  ctx.page()->document = &document;
  char16_t hebrew[] = u"\u05D0\u05D1\u05D2 1";
  DeOptionInfo entries[] = {{hebrew, 0, 0, 1, 0, nullptr}};
  DeSelectInfo select{1, 0, 0, nullptr, entries, 0, 0, 1, 0, nullptr};
  for (uint8_t rtl : {uint8_t(0), uint8_t(1)}) {
    document.rightToLeft = rtl;
    kit.calls.clear();
    DeLayoutItem* item = Item(kDeItemComboBox);
    item->extra = &select;
    ASSERT_EQ(deCreateBoxControl(ctx.get(), item), 0);
    const Call* row = kit.first("spinrow");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text, rtl ? std::u16string(u"1 \u05D2\u05D1\u05D0") : std::u16string(hebrew)) << int(rtl);
  }
  // The page and the context let go of these objects before they are destroyed, because the
  // fixture's teardown still uses both. The bidi context goes before the pool it was made from.
  ctx.page()->document = nullptr;
  ctx->bidi = nullptr;
  bidiDestroy(bidi);
  zdi_CUtilsMemDestroy(pool);
}

// The item starts with a value it does not own, the static kValue. When its control goes, the
// typed text takes that place and the owner bits record that this text has to be freed. A control
// made later then starts from the saved text.
TEST_F(Helpers, ATextInputScrolledAwayAndBackKeepsItsText) {
  DeInputInfo input{0, 0, 0, 0, 0};
  DeLayoutItem* item = Item(kDeItemTextInput, 0, 100);
  item->extra = &input;
  item->value = kValue;
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 0), 0);
  ASSERT_NE(item->control, nullptr);
  kit.typed = u"typed by hand";
  ctx->scroll.y = 400;
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 0), 0);
  EXPECT_EQ(item->control, nullptr);
  ASSERT_NE(item->value, nullptr);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(item->value)), u"typed by hand");
  EXPECT_EQ(item->flags & kDeItemValueOwnerMask, kDeItemOwnerControl);
  kit.calls.clear();
  ctx->scroll.y = 0;
  ASSERT_EQ(deUpdateControl(ctx.get(), item, 1, 0), 0);
  const Call* made = kit.first("create");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::u16string(made->desc.words.edit.initialValue), u"typed by hand");
  // Emptied by the user: the value goes and nothing is owned.
  kit.typed.clear();
  // No text means a null value with the owner bits cleared. A bit left set would describe memory
  // that is no longer there.
  ASSERT_EQ(deDestroyControl(ctx.get(), item), 0);
  EXPECT_EQ(item->value, nullptr);
  EXPECT_EQ(item->flags & kDeItemValueOwnerMask, 0);
}

// Two selections are kept: the current one, which each destroyed control overwrites, and the first
// one, which is saved once and then left alone. The second round shows this: the spin list goes
// from 1 to 3 to 0 while the initial entry stays 1.
TEST_F(Helpers, SelectionsAreSavedAndTheFirstSaveKeepsTheInitialOne) {
  // Builds a selection array as layout would: one extra slot for the closing -1, from the
  // context's allocator, since these arrays are freed through it at the end of the test.
  auto layoutArray = [&](std::initializer_list<int32_t> v) {
    auto* a = static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(v.size()) + 1, sizeof(int32_t)));
    int32_t n = 0;
    for (int32_t x : v) a[n++] = x;
    a[n] = -1;
    return a;
  };
  // A spin list: initial {1}, the user picks 3, then 0.
  DeSelectInfo spin{4, 0, 1, layoutArray({1}), nullptr, 0, 0, 4, 0, nullptr};
  DeLayoutItem* combo = Item(kDeItemComboBox);
  combo->extra = &spin;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), combo), 0);
  kit.spinIndex = 3;
  ASSERT_EQ(deDestroyControl(ctx.get(), combo), 0);
  ASSERT_NE(spin.initialSelected, nullptr);
  EXPECT_EQ(spin.initialSelected[0], 1);
  EXPECT_EQ(spin.initialSelectedCount, 1);
  EXPECT_EQ(spin.selected[0], 3);
  EXPECT_EQ(spin.selected[1], -1);
  // The control is made again from the saved selection. The log holds both creations, so the loop
  // looks for the last spinselect call and not the first.
  ASSERT_EQ(deCreateBoxControl(ctx.get(), combo), 0);
  const Call* last = nullptr;
  for (const Call& c : kit.calls)
    if (c.op == "spinselect") last = &c;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->selection, std::vector<int32_t>{3}) << "made again at the saved index";
  kit.spinIndex = 0;
  ASSERT_EQ(deDestroyControl(ctx.get(), combo), 0);
  EXPECT_EQ(spin.initialSelected[0], 1) << "the initial selection stays";
  EXPECT_EQ(spin.selected[0], 0);
  EXPECT_EQ(kit.count("destroy"), 2);

  // A list box: initial {0, 2}, the user leaves {1} then {1, 3}; the toolkit's arrays go back.
  DeSelectInfo list{4, 0, 2, layoutArray({0, 2}), nullptr, 0, 1, 4, 0, nullptr};
  DeLayoutItem* box = Item(kDeItemListBox);
  box->extra = &list;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), box), 0);
  // The saved array may be longer or shorter than the one before. It goes from two entries to one
  // and back to two, and the count and the closing -1 must follow each time.
  kit.listSelection = {1};
  ASSERT_EQ(deDestroyControl(ctx.get(), box), 0);
  EXPECT_EQ(list.initialSelectedCount, 2);
  EXPECT_EQ(list.initialSelected[1], 2);
  EXPECT_EQ(list.selectedCount, 1);
  EXPECT_EQ(list.selected[0], 1);
  EXPECT_EQ(list.selected[1], -1);
  ASSERT_EQ(deCreateBoxControl(ctx.get(), box), 0);
  kit.listSelection = {1, 3};
  ASSERT_EQ(deDestroyControl(ctx.get(), box), 0);
  EXPECT_EQ(list.initialSelected[0], 0);
  EXPECT_EQ(list.selectedCount, 2);
  EXPECT_EQ(list.selected[1], 3);
  EXPECT_EQ(kit.count("freesel"), 2);
  for (DeSelectInfo* i : {&spin, &list}) {
    zdi_CUtilsMemFree(ctx->memory, i->selected);
    zdi_CUtilsMemFree(ctx->memory, i->initialSelected);
  }
}

// The state lives in the toolkit while the control exists, so it has to be read before the control
// is destroyed. A second destroy finds no control and must neither ask nor destroy again.
TEST_F(Helpers, ButtonStatesAreSavedBeforeTheControlGoes) {
  DeCheckInfo box{nullptr, nullptr, 0};
  DeLayoutItem* check = Item(kDeItemCheckBox);
  check->extra = &box;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), check), 0);
  kit.checked = 1;
  ASSERT_EQ(deDestroyControl(ctx.get(), check), 0);
  EXPECT_EQ(box.checked, 1u);
  EXPECT_EQ(kit.count("getstate"), 1);
  EXPECT_EQ(check->control, nullptr);
  EXPECT_EQ(deDestroyControl(ctx.get(), check), 0) << "no control: nothing to do";
  EXPECT_EQ(kit.count("destroy"), 1);
}

// Buttons are grouped by name, so five buttons give three groups: a and d share colour, b has size
// alone, and the nameless c and e go together. Creation order decides between two checked buttons
// of a group: d comes after a, so a is unchecked.
TEST_F(Helpers, RadioGroupsByNameAndTheLastCheckedWins) {
  char16_t colour[] = u"colour", size[] = u"size";
  DeCheckInfo red{nullptr, colour, 1}, green{nullptr, colour, 1}, small{nullptr, size, 0}, lone{nullptr, nullptr, 1},
      other{nullptr, nullptr, 0};
  DeLayoutItem* a = Item(kDeItemRadio, 0, 0);
  a->extra = &red;
  DeLayoutItem* b = Item(kDeItemRadio, 0, 20);
  b->extra = &small;
  DeLayoutItem* c = Item(kDeItemRadio, 0, 40);
  c->extra = &lone;
  DeLayoutItem* d = Item(kDeItemRadio, 0, 60);
  d->extra = &green;
  DeLayoutItem* e = Item(kDeItemRadio, 0, 80);
  e->extra = &other;
  for (DeLayoutItem* i : {a, b, c, d, e}) ASSERT_EQ(deCreateBoxControl(ctx.get(), i), 0);
  EXPECT_EQ(kit.count("radiogroup"), 3);
  EXPECT_EQ(green.group, red.group);
  EXPECT_NE(small.group, red.group);
  EXPECT_EQ(other.group, lone.group) << "nameless buttons together";
  EXPECT_NE(lone.group, red.group);
  // The later checked "colour" button unchecked the earlier one, control and record.
  EXPECT_EQ(red.checked, 0u);
  EXPECT_EQ(green.checked, 1u);
  const Call* unchecked = kit.first("setcheck");
  ASSERT_NE(unchecked, nullptr);
  EXPECT_EQ(unchecked->control, a->control);
  EXPECT_EQ(unchecked->flag, 0u);
  EXPECT_EQ(kit.count("setcheck"), 1) << "an unchecked newcomer unchecks nobody";
  EXPECT_EQ(lone.checked, 1u);
  // Made again (scrolled back), a member keeps its group and joins nothing twice.
  void* before = green.group;
  // Called again on a button that already has its group. The member list is then counted by hand,
  // because a second entry for the same item would not show in the group handle.
  ASSERT_EQ(deCreateRadioGrpHead(ctx.get(), d), 0);
  EXPECT_EQ(green.group, before);
  int members = 0;
  for (DeRadioGroup* g = ctx.page()->radioGroups; g; g = g->next)
    for (DeRadioMember* m = g->members; m; m = m->next) ++members;
  EXPECT_EQ(members, 5);
  // Freed here to check the three drops. The list is null afterwards, so the call in the teardown
  // has nothing left to do.
  deFreeRadioGroups(ctx.get(), ctx.page());
  EXPECT_EQ(kit.count("dropgroup"), 3);
  EXPECT_EQ(ctx.page()->radioGroups, nullptr);
}

// A radio box that goes leaves its group; the group is found by its first
// member's name, so a freed first member must not stay in it. The native
// group goes only with the last button.
TEST_F(Helpers, ARadioGroupLosesItsNativeGroupOnlyWithItsLastButton) {
  char16_t colour[] = u"colour";
  DeCheckInfo red{nullptr, colour, 1}, green{nullptr, colour, 0}, blue{nullptr, colour, 1};
  DeLayoutItem* a = Item(kDeItemRadio, 0, 0);
  a->extra = &red;
  DeLayoutItem* b = Item(kDeItemRadio, 0, 20);
  b->extra = &green;
  for (DeLayoutItem* i : {a, b}) ASSERT_EQ(deCreateBoxControl(ctx.get(), i), 0);
  ASSERT_EQ(kit.count("radiogroup"), 1);
  void* group = red.group;
  deReleaseRadioBox(ctx.get(), a);
  EXPECT_EQ(red.group, nullptr);
  EXPECT_EQ(kit.count("dropgroup"), 0) << "one button is left";
  ASSERT_NE(ctx.page()->radioGroups, nullptr);
  ASSERT_NE(ctx.page()->radioGroups->members, nullptr);
  EXPECT_EQ(ctx.page()->radioGroups->members->item, b);
  EXPECT_EQ(ctx.page()->radioGroups->members->next, nullptr);
  // A later button of the same name still finds the group by the member left.
  DeLayoutItem* c = Item(kDeItemRadio, 0, 40);
  c->extra = &blue;
  ASSERT_EQ(deCreateBoxControl(ctx.get(), c), 0);
  EXPECT_EQ(kit.count("radiogroup"), 1);
  EXPECT_EQ(blue.group, group);
  // Releasing a button twice, or one of no group, changes nothing.
  deReleaseRadioBox(ctx.get(), a);
  DeLayoutItem* check = Item(kDeItemCheckBox, 0, 60);
  deReleaseRadioBox(ctx.get(), check);
  EXPECT_EQ(kit.count("dropgroup"), 0);
  deReleaseRadioBox(ctx.get(), b);
  EXPECT_EQ(kit.count("dropgroup"), 0);
  deReleaseRadioBox(ctx.get(), c);
  EXPECT_EQ(kit.count("dropgroup"), 1);
  EXPECT_EQ(ctx.page()->radioGroups, nullptr);
}

// A box and its contents come and go together. Leaving the view must first save what the children
// hold, then release their controls and then both windows. The typed text is read once, as field
// is the only input in the tree.
TEST_F(Helpers, SubWindowLeavingTheViewSavesItsChildrenAndGoes) {
  DeInputInfo input{0, 0, 0, 0, 0};
  DeLayoutItem* box = Item(kDeItemBox, 0, 40, 200, 60);
  DeLayoutItem* field = Item(kDeItemTextInput, 4, 4, 100, 16);
  field->extra = &input;
  DeLayoutItem* hidden = Item(kDeItemHidden, 4, 24, 0, 0);
  DeLayoutItem* inner = Item(kDeItemBox, 4, 30, 100, 20);
  char16_t text[] = u"inner run";
  DeLayoutItem* run = Item(kDeItemText, 0, 0, 60, 14);
  run->value = text;
  run->extra = reinterpret_cast<void*>(intptr_t(5));
  Adopt(box, {field, hidden, inner});
  Adopt(inner, {run});
  info->renderCursor = box;
  ASSERT_EQ(deUpdateSubWindowControl(ctx.get(), box, 0), 0);
  ASSERT_NE(box->control, nullptr);
  EXPECT_EQ(field->controlOwner, box->control);
  EXPECT_NE(field->control, nullptr);
  EXPECT_EQ(hidden->control, nullptr);
  ASSERT_NE(inner->control, nullptr);
  EXPECT_EQ(run->controlOwner, inner->control);
  EXPECT_NE(run->control, nullptr);
  kit.typed = u"kept";
  kit.calls.clear();
  // The box covers y 40 to 100, so a scroll of 1000 puts it far above the view.
  ctx->scroll.y = 1000;
  ASSERT_EQ(deUpdateSubWindowControl(ctx.get(), box, 0), 0);
  for (DeLayoutItem* i : {box, field, inner, run}) EXPECT_EQ(i->control, nullptr);
  EXPECT_EQ(kit.count("destroywindow"), 2);
  EXPECT_EQ(kit.count("gettext"), 1);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(field->value)), u"kept");
  // The owner handle belonged to a window that is now gone, so it must not stay behind in the
  // child.
  EXPECT_EQ(inner->controlOwner, nullptr);
  // The saved text belongs to the item, and the fixture's items have no code of their own to free
  // it.
  deFreeBoxValue(ctx.get(), field);
}

// A moved window gets its colours set again after the move, at y 40 less a scroll of 10. Unlike
// creation, which returns -0xA0C07 from the colours, a move ignores it, since the window is
// already there and usable; only -0xA0C08 is passed on.
TEST_F(Helpers, MovedSubWindowGetsItsColoursAgain) {
  DeLayoutItem* box = Item(kDeItemBox, 0, 40, 200, 60);
  DeLayoutStyle coloured = style;
  coloured.head.backgroundColour = 0x00FF00;
  box->style = &coloured;
  ASSERT_EQ(deSubWndMoveSetWallpaper(ctx.get(), box), 0) << "no window yet: nothing";
  EXPECT_TRUE(kit.calls.empty());
  ASSERT_EQ(deCreateDrawSubWindow(ctx.get(), box), 0);
  kit.calls.clear();
  ctx->scroll.y = 10;
  ASSERT_EQ(deSubWndMoveSetWallpaper(ctx.get(), box), 0);
  ASSERT_EQ(kit.count("movewindow"), 1);
  EXPECT_EQ(kit.first("movewindow")->rect.y, 30);
  ASSERT_EQ(kit.count("colours"), 1);
  EXPECT_EQ(kit.first("colours")->flag, 0x00FF00u);
  // A colour failure other than memory leaves the window standing; memory comes back.
  kit.colourCode = -0xA0C07;
  EXPECT_EQ(deSubWndMoveSetWallpaper(ctx.get(), box), 0);
  kit.colourCode = -0xA0C08;
  EXPECT_EQ(deSubWndMoveSetWallpaper(ctx.get(), box), -0xA0C08);
}

// The box is only ever made smaller in one direction until it has the image's shape. An image of
// 100 by 50 in a box of 60 by 60 keeps the width and gets half of it, 30, as height. With a zoom
// of 200, an image of 30 by 20 counts as 60 by 40, so a box of 90 by 40 is narrowed to 60.
TEST_F(Helpers, ImageBoxesFitTheZoomedAspectRatio) {
  struct Case {
    int32_t mode;
    int32_t styleWidth, styleHeight;
    int32_t imageWidth, imageHeight;
    uint16_t zoom;
    int32_t boxWidth, boxHeight;
    int32_t wantWidth, wantHeight;
  };
  const Case cases[] = {
      {1, 0, 0, 100, 50, 0, 60, 60, 60, 30},     // shrunk in one direction
      {1, 60, 60, 100, 50, 0, 60, 60, 60, 60},   // the style gave both: kept
      {1, 60, 0, 100, 50, 0, 60, 60, 60, 30},    // only one given: fitted
      {2, 60, 60, 100, 50, 0, 60, 60, 60, 30},   // mode 2 always fits
      {3, 0, 0, 100, 50, 0, 60, 60, 60, 60},     // another mode leaves it
      {1, 0, 0, 50, 100, 0, 60, 60, 30, 60},     // a tall image: narrower
      {1, 0, 0, 30, 20, 200, 60, 40, 60, 40},    // zoomed to 60 x 40: as it is
      {1, 0, 0, 30, 20, 200, 90, 40, 60, 40},    // same height, wider box: narrower
      {1, 0, 0, 0, 20, 0, 60, 60, 60, 60},       // no decoded size: kept
  };
  for (const Case& c : cases) {
    DeLayoutStyle s = style;
    s.width = c.styleWidth;
    s.height = c.styleHeight;
    DeLayoutItem* item = Item(kDeItemImage);
    item->style = &s;
    DeDataNode node{};
    // The node's result words hold the decoded width and height. A zero there gives no ratio to
    // work with, so the box must stay as it is.
    node.result[0] = c.imageWidth;
    node.result[1] = c.imageHeight;
    ctx->zoomPercent = c.zoom;
    zdd_MMIRect rect{5, 6, c.boxWidth, c.boxHeight};
    deGetZoomedImageSize(c.mode, ctx.get(), item, &node, &rect);
    EXPECT_EQ(rect.width, c.wantWidth) << c.mode << " " << c.imageWidth << "x" << c.imageHeight;
    EXPECT_EQ(rect.height, c.wantHeight) << c.mode << " " << c.imageWidth << "x" << c.imageHeight;
    EXPECT_EQ(rect.x, 5);
  }
  ctx->zoomPercent = 0;
}

// The record is copied as a structure, but its strings are copied separately, since the pointers
// in it need not be good after the callback returns.
struct HistoryLog {
  int events = 0;
  DeHistoryRecord record{};
  std::u16string url, title;
};
int32_t HistoryCallback(void* data, zdd_MMIHandle, int32_t event, void* payload) {
  auto* log = static_cast<HistoryLog*>(data);
  if (event != kDeAppEventHistory) return 0;
  ++log->events;
  log->record = *static_cast<DeHistoryRecord*>(payload);
  log->url = log->record.url ? log->record.url : u"";
  log->title = log->record.title ? log->record.title : u"";
  // An arbitrary value that the test expects back from deAddGlobalHistory, to show that the
  // callback's result is passed on.
  return 7;
}

// The address has three possible sources, added here from the weakest to the strongest: the page's
// content node, then the page's own address, then the content node still pending in the context.
// Each new one must win over those already set.
TEST_F(Helpers, GlobalHistoryGetsTheAddressAndTitleOfThePage) {
  HistoryLog log;
  ctx->appCallback = HistoryCallback;
  ctx->appData = &log;
  char16_t pending[] = u"http://a/pending", own[] = u"http://a/own", content[] = u"http://a/content",
           title[] = u"The title";
  DeDataNode pendingNode{}, contentNode{};
  pendingNode.uri = pending;
  contentNode.uri = content;
  ctx.page()->title = title;
  ctx.page()->contentNode = &contentNode;
  EXPECT_EQ(deAddGlobalHistory(ctx.get()), 7) << "the callback's result";
  EXPECT_EQ(log.url, u"http://a/content");
  ctx.page()->pageUrl = own;
  deAddGlobalHistory(ctx.get());
  EXPECT_EQ(log.url, u"http://a/own");
  ctx->pageContentNode = &pendingNode;
  deAddGlobalHistory(ctx.get());
  EXPECT_EQ(log.url, u"http://a/pending");
  EXPECT_EQ(log.title, u"The title");
  EXPECT_EQ(log.record.operation, 1u);
  EXPECT_EQ(log.record.httpStatus, 0u);
  EXPECT_EQ(log.record.postData, nullptr);
  EXPECT_EQ(log.events, 3);
  // These pointers lead to locals of the test, so they are cleared before the fixture's teardown
  // works on the page.
  ctx->pageContentNode = nullptr;
  ctx.page()->pageUrl = nullptr;
  ctx.page()->title = nullptr;
  ctx.page()->contentNode = nullptr;
}

// ---- Titles, frames losing their page, protected content

struct EventLog {
  std::vector<int32_t> events;
  std::vector<std::u16string> titles;  // of event 13 ("-" for none) and of event 4
};
// Keeps the order of events and writes titles of both kinds into one list, with a dash for none. A
// test can thus compare a whole sequence at once, including an event that should not have come.
int32_t LogEvents(void* data, zdd_MMIHandle, int32_t event, void* payload) {
  auto* log = static_cast<EventLog*>(data);
  log->events.push_back(event);
  if (event == kDeAppEventTitle) log->titles.push_back(payload ? static_cast<const char16_t*>(payload) : u"-");
  if (event == kDeAppEventHistory) {
    const auto* r = static_cast<const DeHistoryRecord*>(payload);
    log->titles.push_back(r->title ? r->title : u"-");
  }
  return 0;
}

// The title is turned into visual order once, when it is stored, so the title event and the
// history record after it carry the same text. White space alone gives a title event without a
// history record, and so does a redraw, though that one still has its title.
TEST_F(Glue, RightToLeftDeckTitleIsStoredInVisualOrderAndReported) {
  CMemPool* pool = nullptr;
  ASSERT_EQ(zdi_CUtilsMemCreate(16, 16, &pool), 0);
  BidiContext* bidi = nullptr;
  ASSERT_EQ(bidiCreate(pool, &bidi), 0);
  ctx->bidi = bidi;
  XMLParseResult document{};
  document.kind = XMLDocKind(0);
  document.rightToLeft = 1;
  ctx.page()->document = &document;
  EventLog log;
  ctx->appCallback = LogEvents;
  ctx->appData = &log;
  struct Case {
    const char16_t* pending;
    uint8_t redraw;
    std::vector<int32_t> events;
    std::vector<std::u16string> titles;
  };
  const Case cases[] = {
      {u"\u05E9\u05DC\u05D5\u05DD 12", 0, {kDeAppEventTitle, kDeAppEventHistory},
       {u"12 \u05DD\u05D5\u05DC\u05E9", u"12 \u05DD\u05D5\u05DC\u05E9"}},
      {u" \t\n ", 0, {kDeAppEventTitle}, {u"-"}},           // white space only: no title, no history
      {u"Plain", 1, {kDeAppEventTitle}, {u"Plain"}},         // a redraw is not a new visit
  };
  for (const Case& c : cases) {
    log = EventLog{};
    ctx->redrawRunning = c.redraw;
    // A fresh copy from the context's allocator for each round, because setting the title uses up
    // the pending one.
    info->title = zdi_CUtilsWStrDup(ctx->memory, c.pending);
    ASSERT_EQ(deSetPageTitle(ctx.get()), 0);
    EXPECT_EQ(log.events, c.events);
    EXPECT_EQ(log.titles, c.titles);
  }
  ctx->redrawRunning = 0;
  zdi_CUtilsMemFree(ctx->memory, ctx.page()->title);
  ctx.page()->title = nullptr;
  ctx.page()->document = nullptr;
  ctx->bidi = nullptr;
  bidiDestroy(bidi);
  zdi_CUtilsMemDestroy(pool);
}

// The frame drops from 300 to 20 and so loses 280. The item below goes from 330 to 50, and the
// root's content from 600 to 320, just the height of the view.
TEST_F(Glue, AFrameWhosePageGoesShrinksTo20PixelsAndTheRestMovesUp) {
  DeLayoutItem* root = Item(kDeItemRootBox, 0, 0, 240, 600);
  root->contentHeight = 600;
  DeLayoutItem* frame = Item(kDeItemBox, 0, 20, 240, 300);
  DeLayoutItem* after = Item(kDeItemSubmit, 0, 330);
  after->value = kValue;
  Adopt(root, {frame, after});
  ctx.page()->frameBox = root;
  ctx->documentSize.y = 600;
  // The reset writes the unset colour into the frame's style. A copy is used so that the style
  // shared by the other items keeps its own colour.
  DeLayoutStyle coloured = style;
  coloured.head.backgroundColour = 0x112233;
  frame->style = &coloured;
  // Adopt cleared the owner, and the window cannot be made under the right parent without it.
  frame->controlOwner = &owner;
  ASSERT_EQ(deCreateDrawSubWindow(ctx.get(), frame), 0);
  // A frame's page is a context of its own whose frameBox is an item in the tree of the page
  // around it. That is how resetting the inner page can move items of the outer one.
  DePageContext framePage{};
  framePage.frameBox = frame;
  kit.calls.clear();
  ASSERT_EQ(deResetFrameBox(ctx.get(), &framePage), 0);
  EXPECT_EQ(frame->height, 20u);
  EXPECT_EQ(frame->contentHeight, 20);
  EXPECT_EQ(after->y, 50) << "moved up by the 280 pixels the frame lost";
  EXPECT_EQ(coloured.head.backgroundColour, kZddColourUnset);
  const Call* colours = kit.first("colours");
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours->flag, 0xFFFFFFFFu);
  EXPECT_EQ(kit.calls.front().op, "begin");
  EXPECT_EQ(kit.calls.back().op, "end");
  // A frame already short enough keeps its height.
  frame->height = 12;
  ASSERT_EQ(deResetFrameBox(ctx.get(), &framePage), 0);
  EXPECT_EQ(frame->height, 12u);
  EXPECT_EQ(after->y, 50);
}

// Boxes on the waiting list lose what they showed. The image's control is destroyed and replaced
// by its alternative text, and the box's wallpaper is cleared and its background record dropped,
// so a later redraw will not try the content again.
TEST_F(Glue, ContentWhoseRightsWentFallsBackAndTheWaitingListIsFreed) {
  DeMediaInfo media{nullptr, nullptr, 0};
  DeLayoutItem* image = Item(kDeItemImage);
  image->extra = &media;
  // The handles are put in place without calling Create or CreateSub, so the log is still empty
  // and the first create call found later is the alternative text.
  kit.controls.push_back({ZDD_MMI_IMAGE});
  image->control = &kit.controls.back();
  DeLayoutItem* box = Item(kDeItemBox, 0, 60, 100, 40);
  DeLayoutStyle withImage = style;
  // Both the record and its address string come from the context's allocator, as the refresh
  // releases the record and leaves the style's pointer null.
  withImage.backgroundRecord = static_cast<DeStyleBackground*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleBackground)));
  withImage.backgroundRecord->imageUrl = zdi_CUtilsWStrDup(ctx->memory, u"http://a/bg.png");
  box->style = &withImage;
  kit.windows.emplace_back();
  box->control = &kit.windows.back();
  DeDrmWaitingBox* list = nullptr;
  // Each node is put in front, so the image is first in the list and the box second. The nodes are
  // allocated because the refresh frees the list as it goes; the caller must not use it
  // afterwards.
  for (DeLayoutItem* i : {box, image}) {
    auto* n = static_cast<DeDrmWaitingBox*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeDrmWaitingBox)));
    n->box = i;
    n->next = list;
    list = n;
  }
  ASSERT_EQ(deRefreshDrmBoxes(ctx.get(), list), 0);
  EXPECT_EQ(kit.count("destroy"), 1);
  const Call* alt = kit.first("create");
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->type, ZDD_MMI_BITMAPTEXT);
  EXPECT_EQ(image->kind, kDeItemImageAlt) << "shown by its alternative text from now on";
  EXPECT_EQ(kit.count("clearwallpaper"), 1);
  EXPECT_EQ(withImage.backgroundRecord, nullptr);
}

// The size is read from the start of the body, so a bare header without any picture data is
// enough. The dimensions are written to the node's result words.
TEST_F(Glue, ObjectSizesComeFromTheBodyAndBadBodiesFail) {
  // A PNG header: signature, then the IHDR chunk with 33 x 17.
  uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                   0, 0, 0, 33, 0, 0, 0, 17, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  char type[] = "image/png";
  DeDataNode node{};
  node.body = png;
  node.length = sizeof(png);
  node.size = sizeof(png) + 1;
  node.contentType = type;
  ASSERT_EQ(deGetObjectSize(0, nullptr, &node, ctx.get()), 0);
  EXPECT_EQ(node.result[0], 33);
  EXPECT_EQ(node.result[1], 17);
  // The declared type is the same as before, so only the content can make this fail. The result
  // words must stay 0, which the size fitting reads as no decoded size.
  uint8_t junk[] = {1, 2, 3};
  DeDataNode bad{};
  bad.body = junk;
  bad.length = sizeof(junk);
  bad.contentType = type;
  EXPECT_NE(deGetObjectSize(0, nullptr, &bad, ctx.get()), 0);
  EXPECT_EQ(bad.result[0], 0);
  EXPECT_EQ(deGetObjectSize(0, nullptr, nullptr, ctx.get()), kDeBadArgument);
}

}  // namespace
