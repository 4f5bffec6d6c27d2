// Pictures of a form made of every control type, once with nothing focused and once with each
// kind of control focused, compared pixel for pixel with the committed references in
// tests/fixtures/forms/ (look at them to see what a page's form shows). KIVO_UPDATE_REFERENCE=1
// rewrites them after a deliberate change of the drawing.
#include <filesystem>
#include <fstream>

#include "forms_harness.h"
#include "plat/imaging.h"
#include "plat/screen.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;

// Builds one form and photographs it repeatedly: BuildForm creates the controls and keeps the ones
// to be focused, ExpectPicture repaints and compares, and TearDown removes what was created
// outside Make.
class FormPictures : public forms::Shell {
 protected:
  void SetUp() override {
    // The size is set before the shell starts up, and it must match the references: ExpectPicture
    // stops when width or height differ.
    ScreenConfigure(240, 320, 96);
    forms::Shell::SetUp();
  }

  // Labels are created directly, for the page or a sub-window. The owner is stored beside the
  // control because TearDown has to pass the same one when destroying it.
  zdd_MMIControl* Label(const char16_t* text, zdd_MMIRect r, zdd_MMIHandle owner = nullptr) {
    zdd_MMIControlDesc d = Desc();
    d.text = text;
    d.style.textColour = 0;
    zdd_MMIControl* c = nullptr;
    EXPECT_EQ(zdd_MMICreateControl(owner ? owner : main_, ZDD_MMI_TEXT, &d, &r, &c), 0);
    if (c) labels_.push_back({c, owner ? owner : main_});
    return c;
  }
  zdd_MMIControl* Edit(int32_t kind, const char16_t* initial, const char16_t* mask, zdd_MMIRect r) {
    zdd_MMIControlDesc d = Desc();
    d.words.edit.inputKind = kind;
    d.words.edit.initialValue = initial;
    d.words.edit.mask = mask;
    d.words.edit.maxLength = 40;
    return Make(ZDD_MMI_EDIT, d, r);
  }
  zdd_MMIControl* Button(int32_t type, int32_t word1, int32_t word2, const char16_t* text, zdd_MMIRect r) {
    zdd_MMIControlDesc d = Desc();
    d.text = text;
    d.words.word[0] = static_cast<uintptr_t>(word1);
    d.words.word[1] = static_cast<uintptr_t>(word2);
    // For a radio button the named fields are written after the raw words, so group and checked
    // state hold whatever the layout of the words.
    if (type == ZDD_MMI_RADIOBUTTON) {
      d.words.radio.group = word1;
      d.words.radio.checked = word2;
    }
    return Make(type, d, r);
  }

  void BuildForm() {
    zdd_MMIBeginPaint(main_);
    const char16_t* names[] = {u"Name", u"Phone", u"Password", u"Notes", u"Fruit", u"Size"};
    const int32_t rows[] = {4, 28, 52, 76, 122, 148};
    for (int i = 0; i < 6; ++i) Label(names[i], {4, rows[i] + 2, 62, 16});
    name_ = Edit(0, u"Ada", nullptr, {70, 4, 160, 20});
    // The phone field starts with the mask's opening literal already in place, as a form with this
    // mask would show it before typing.
    phone_ = Edit(0, u"(", u"\\(NNN\\)NNN\\-NNNN", {70, 28, 160, 20});
    Edit(1, u"secret", nullptr, {70, 52, 160, 20});
    Edit(2, u"line one\nline two", nullptr, {70, 76, 160, 40});
    zdd_MMIControlDesc d = Desc();
    list_ = Make(ZDD_MMI_LIST, d, {70, 122, 160, 22});
    const char16_t* fruit[] = {u"Pear", u"Apple", u"Fig"};
    for (int i = 0; i < 3; ++i) {
      zdd_MMIListItem item{i, fruit[i], {}};
      zdd_MMIListInsertItem(nullptr, list_, &item);
    }
    spin_ = Make(ZDD_MMI_SPINLIST, d, {70, 148, 160, 22});
    const char16_t* sizes[] = {u"Small", u"Medium", u"Large"};
    for (int i = 0; i < 3; ++i) {
      // The spin item has its text in the last field, while the list item above has it second.
      zdd_MMISpinItem item{i, {}, sizes[i]};
      zdd_MMISpinInsertItem(nullptr, spin_, &item);
    }
    // Medium has both index 1 and id 1, so the picture shows the middle entry selected.
    zdd_MMISpinSetSelection(nullptr, spin_, 1);
    check_ = Button(ZDD_MMI_CHECKBOX, 1, 0, nullptr, {70, 176, 14, 14});
    Label(u"News", {88, 175, 60, 16});
    Button(ZDD_MMI_CHECKBOX, 0, 0, nullptr, {150, 176, 14, 14});
    Label(u"Offers", {168, 175, 60, 16});
    // Post and Mail share group 3 with no other radio button made between them, so they form one
    // group with Post chosen.
    radio_ = Button(ZDD_MMI_RADIOBUTTON, 3, 1, nullptr, {70, 198, 14, 14});
    Label(u"Post", {88, 197, 60, 16});
    Button(ZDD_MMI_RADIOBUTTON, 3, 0, nullptr, {150, 198, 14, 14});
    Label(u"Mail", {168, 197, 60, 16});
    push_ = Button(ZDD_MMI_PUSHBUTTON, 0, 0, u"Send", {70, 220, 70, 24});
    Button(ZDD_MMI_PUSHBUTTON, 0, 0, u"Reset", {150, 220, 70, 24});

    zdd_MMISubWindowDesc sd{};
    sd.kind = kZddSubWindowKind;
    sd.parent = main_;
    sd.borders.left = sd.borders.right = sd.borders.top = sd.borders.bottom = {1, 0x02808080u, kZddBorderSolid};
    zdd_MMIRect sr{4, 250, 232, 34};
    ASSERT_EQ(zdd_MMICreateSubWindow(&sd, &sr, &sub_), 0);
    Label(u"A link area", {24, 258, 90, 16}, sub_);
    zdd_MMIControlDesc ad = Desc();
    // Read as page coordinates, 22,257 with size 80 x 18 lies inside the sub-window's 4,250 to
    // 236,284 and surrounds the start of the label at 24,258.
    zdd_MMIRect ar{22, 257, 80, 18};
    ASSERT_EQ(zdd_MMICreateControl(sub_, ZDD_MMI_AREA, &ad, &ar, &area_), 0);
    zdd_MMIEndPaint(main_, 0);
    Pump();
  }

  // The area and the labels go before the sub-window that owns some of them, and the shell's own
  // clean-up comes last. The null checks cover a form that was only partly built.
  void TearDown() override {
    if (area_) zdd_MMIDestroyControl(sub_, area_);
    for (auto& [c, owner] : labels_) zdd_MMIDestroyControl(owner, c);
    if (sub_) zdd_MMIDestroySubWindow(sub_);
    forms::Shell::TearDown();
  }

  // Repaints the page and its controls, writes the screen and compares it with the reference.
  void ExpectPicture(const std::string& name) {
    zdd_MMIBeginPaint(main_);
    zdd_MMIEndPaint(main_, 0);
    // Controls with windows of their own are marked for repainting one by one. For the two list
    // types the inner list window is used in place of the one the operations name; a type without
    // a window is passed over.
    for (zdd_MMIControl* c : made_) {
      HWND w = nullptr;
      if (const zdd_MMIControlOps* ops = zdd_MMIGetControlOps(c->type); ops && ops->window) w = ops->window(c);
      if (c->type == ZDD_MMI_LIST) w = reinterpret_cast<zdd_ListControl*>(c)->list;
      if (c->type == ZDD_MMI_SPINLIST) w = reinterpret_cast<zdd_SpinListControl*>(c)->list;
      if (w) InvalidateRect(w, nullptr, true);
    }
    // InvalidateRect merely marks a window as dirty. The messages have to be pumped before the
    // screen is written, or the picture would show the state before the repaint.
    Pump();
    // KIVO_TEST_TMP has to be set in the environment for this path to be built.
    fs::path out = fs::path(std::getenv("KIVO_TEST_TMP")) / (name + ".png");
    fs::create_directories(out.parent_path());
    ASSERT_EQ(ScreenWritePng(out.string()), 0);
    fs::path ref = fs::path(KIVO_FIXTURES) / "forms" / (name + ".png");
    // The copy happens before the reference is read, so an updating run compares the new picture
    // with itself and passes; the new reference must be judged by eye.
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    auto read = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    // A file that cannot be opened reads as an empty vector, which the next line reports by its
    // path.
    std::vector<uint8_t> want = read(ref), got = read(out);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    Image *a = nullptr, *b = nullptr;
    // Both files are decoded so that pixels are compared and not PNG bytes, which may differ for
    // the same picture.
    ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
    ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
    ImageInfo ia{}, ib{};
    ImgGetInfo(a, &ia);
    ImgGetInfo(b, &ib);
    ASSERT_EQ(ib.width, ia.width);
    ASSERT_EQ(ib.height, ia.height);
    // The counter rises for every differing pixel, but the position is kept just when it was still
    // 0. With three differences it goes to 1 and stores x and y, then to 2 and 3 without storing.
    // Rows are scanned from the top, so the stored point is the topmost one.
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < int(ia.height); ++y)
      for (int x = 0; x < int(ia.width); ++x)
        if (ImgPixels(a)[size_t(y) * ia.width + x] != ImgPixels(b)[size_t(y) * ia.width + x] && differing++ == 0) {
          firstX = x;
          firstY = y;
        }
    EXPECT_EQ(differing, 0) << name << ": first difference at " << firstX << "," << firstY << " (see " << out << ")";
    ImgRelease(a);
    ImgRelease(b);
  }

  std::vector<std::pair<zdd_MMIControl*, zdd_MMIHandle>> labels_;
  zdd_MMIControl *name_ = nullptr, *phone_ = nullptr, *list_ = nullptr, *spin_ = nullptr, *check_ = nullptr,
                 *radio_ = nullptr, *push_ = nullptr, *area_ = nullptr;
  zdd_MMIHandle sub_ = nullptr;
};

TEST_F(FormPictures, EveryControlFocusedAndNot) {
  BuildForm();
  ExpectPicture("form_unfocused");
  struct Step { const char* name; zdd_MMIControl* control; bool inSub; };
  // The steps share one form, so their order is part of the references: the digits typed into the
  // phone field in the first step are not undone before the later pictures.
  const Step steps[] = {
      {"form_focus_edit", phone_, false},   {"form_focus_list", list_, false},
      {"form_focus_spinlist", spin_, false}, {"form_focus_checkbox", check_, false},
      {"form_focus_radio", radio_, false},  {"form_focus_button", push_, false},
      {"form_focus_area", area_, true},
  };
  for (const Step& s : steps) {
    zdd_MMIControl* c = s.control;
    // The area needs its sub-window as owner here, since focus given to an area without it has no
    // effect; the other controls take null.
    zdd_MMISetControlFocus(s.inSub ? sub_ : nullptr, c, 1);
    if (c == phone_) {
      Press(VK_RETURN);
      Type(u"012345");  // editing: the caret after the typed digits, literals in place
    }
    Pump();
    ExpectPicture(s.name);
    // Focus is taken away and returned to the page before the next step, so that a picture shows a
    // single focused control.
    zdd_MMISetControlFocus(s.inSub ? sub_ : nullptr, c, 0);
    SetFocus(main_);
    Pump();
  }
}

}  // namespace
