// What the dialogs look like, against committed pictures at 96 and 192 dpi (the screen twice as
// large): a full-screen form with label, edit, check box, spinner, list view and the soft-key bar;
// the same form with its popup open; a Yes/No box. KIVO_UPDATE_REFERENCE=1 rewrites the pictures
// after a deliberate change of the drawing (look at them before committing).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/imaging.h"
#include "plat/keyscript.h"
#include "plat/listview.h"
#include "plat/menu.h"
#include "plat/screen.h"
#include "plat/softkey.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Renders two dialogs under a key script that saves them as PNG files, then checks the files pixel
// by pixel against stored references. FormPopupAndBox drives everything: it sets the dpi and the
// screen, loads a script, and runs a modal dialog whose keys and captures come from that script.
// PictureForm lays out the controls and PictureProc fills them when the dialog starts. The dpi is
// shared state that the layout reads through S, so it must be set before the template is built.
int gDpi = 96;
std::int16_t S(int v) { return std::int16_t(v * gDpi / 96); }

std::vector<std::uint8_t> PictureForm() {
  std::vector<DlgItemDesc> items;
  // A null class leaves className empty, so the atom names the control; the rows with a class name
  // pass atom 0 instead.
  auto add = [&](std::uint16_t id, std::uint16_t atom, const char16_t* cls, const char16_t* text, std::uint32_t style,
                 int x, int y, int w, int h) {
    DlgItemDesc d;
    d.id = id;
    d.atom = atom;
    if (cls) d.className = cls;
    d.text = text;
    d.style = style | WS_VISIBLE;
    d.x = S(x);
    d.y = S(y);
    d.cx = S(w);
    d.cy = S(h);
    items.push_back(d);
  };
  add(1, 0x82, nullptr, u"Home page:", 0, 4, 4, 200, 16);
  add(2, 0x81, nullptr, u"http://wap.example", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 4, 22, 232, 20);
  add(3, 0x80, nullptr, u"Show images", WS_TABSTOP | BS_AUTOCHECKBOX, 4, 48, 200, 20);
  add(4, 0x83, nullptr, u"", WS_TABSTOP | WS_BORDER, 4, 74, 120, 20);
  add(5, 0, kUpDownClass, u"", UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_WRAP, 124, 74, 12, 20);
  add(6, 0, kListViewClass, u"", WS_TABSTOP | WS_BORDER | LVS_REPORT, 4, 100, 232, 76);
  add(7, 0, kProgressClass, u"", WS_BORDER, 4, 184, 232, 10);
  // The 10 by 10 size is not scaled because PictureProc asks for full screen during WM_INITDIALOG.
  return DlgTemplateBuild(WS_POPUP | WS_CAPTION, u"Settings", 0, 0, 10, 10, items);
}

std::intptr_t PictureProc(HWND dlg, std::uint32_t m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    SHINITDLGINFO info{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN};
    SHInitDialog(&info);
    HMENU popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, 11, u"Save");
    AppendMenu(popup, MF_STRING | MF_GRAYED, 12, u"Delete");
    AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenu(popup, MF_STRING, 13, u"About");
    // The left key sends command 1, which ends the dialog with 1; the right key carries the popup
    // that the script opens with f2.
    SoftKeyBarCreate(dlg, {1, u"Done", nullptr}, {10, u"Menu", popup});
    HWND list = GetDlgItem(dlg, 4);
    for (const char16_t* t : {u"Small", u"Medium", u"Large"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessage(GetDlgItem(dlg, 5), UDM_SETBUDDY, reinterpret_cast<WPARAM>(list), 0);
    SendMessage(list, LB_SETCURSEL, 1, 0);
    HWND view = GetDlgItem(dlg, 6);
    for (const char16_t* t : {u"Operator", u"Office", u"Home"}) {
      LVITEM it;
      it.mask = LVIF_TEXT;
      // An index past the end appends, so the rows keep the order of this list.
      it.iItem = 99;
      it.pszText = const_cast<char16_t*>(t);
      SendMessage(view, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
    // The mask limits the change to the selected bit; row 1 is "Office".
    LVITEM sel;
    sel.stateMask = sel.state = LVIS_SELECTED;
    SendMessage(view, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));
    SendMessage(GetDlgItem(dlg, 3), BM_SETCHECK, BST_CHECKED, 0);
    SendMessage(GetDlgItem(dlg, 7), PBM_SETPOS, 60, 0);
    return 1;
  }
  // Code 0 lets keys and menu items through and keeps control notices from closing the form; the
  // low word, the command id, becomes the dialog's result.
  if (m == WM_COMMAND && CommandCode(w) == 0) EndDialog(dlg, std::intptr_t(w & 0xFFFF));
  return 0;
}

// Decoded pixels are compared, not file bytes, so a different PNG compression of the same picture
// still passes. A failed ASSERT leaves only this function, so the caller goes on to the next
// picture.
void Compare(const fs::path& out, const std::string& name) {
  fs::path ref = fs::path(KIVO_FIXTURES) / "dialogs" / name;
  // In update mode the reference has just been copied from the output, so the comparison below
  // then compares a picture with itself.
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<std::uint8_t> want = read(ref), got = read(out);
  ASSERT_FALSE(want.empty()) << "missing " << ref;
  Image *a = nullptr, *b = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
  ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
  ImageInfo ia, ib;
  ImgGetInfo(a, &ia);
  ImgGetInfo(b, &ib);
  ASSERT_EQ(ia.width, ib.width);
  ASSERT_EQ(ia.height, ib.height);
  int differing = 0;
  // One index serves both pictures only because their sizes were found equal above; each unequal
  // pixel adds 1.
  for (std::size_t i = 0; i < std::size_t(ia.width) * ia.height; ++i) differing += ImgPixels(a)[i] != ImgPixels(b)[i];
  EXPECT_EQ(differing, 0) << name << ": see " << out;
  ImgRelease(a);
  ImgRelease(b);
}

void FormPopupAndBox(int dpi) {
  gDpi = dpi;
  // At 192 dpi this gives 480 by 640, and S doubles each control, for example a width of 232 to
  // 464.
  ScreenConfigure(240 * gDpi / 96, 320 * gDpi / 96, gDpi);
  fs::path dir = fs::path(std::getenv("KIVO_TEST_TMP")) / "dialogs";
  fs::create_directories(dir);
  const std::string tag = std::to_string(gDpi);
  const fs::path form = dir / ("form_" + tag + ".png"), popup = dir / ("popup_" + tag + ".png"),
                 box = dir / ("yesno_" + tag + ".png");
  std::string error;
  // The script must be loaded before the modal call, which returns only once f1 has pressed
  // "Done"; "key back" closes the popup first.
  ASSERT_EQ(KeyScriptLoad("png " + form.string() + "\nkey f2\npng " + popup.string() + "\nkey back\nkey f1\n", &error),
            kKeyScriptOk);
  std::vector<std::uint8_t> t = PictureForm();
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, PictureProc, 0), 1);
  EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
  ASSERT_EQ(KeyScriptLoad("png " + box.string() + "\nkey f2\n", &error), kKeyScriptOk);
  // Here f2 is the right key, which answers No.
  EXPECT_EQ(MessageBox(nullptr, u"Delete the profile \"Office\"?", u"Profiles", MB_YESNO | MB_ICONQUESTION), IDNO);
  Compare(form, "form_" + tag + ".png");
  Compare(popup, "popup_" + tag + ".png");
  Compare(box, "yesno_" + tag + ".png");
  // Puts back the 240 by 320 screen at 96 dpi, so the larger one does not carry over into later
  // tests in the same process.
  ScreenConfigure(240, 320, 96);
}

TEST(DialogPictures, FormPopupAndBoxAt96Dpi) { FormPopupAndBox(96); }
TEST(DialogPictures, FormPopupAndBoxAt192Dpi) { FormPopupAndBox(192); }

}  // namespace
