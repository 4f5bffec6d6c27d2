// The page set (tests/fixtures/pages) on the 240 x 320 screen: each page goes
// through the page tool (tools/pageview, the display engine with the whole
// layout, as the browser has it), the images and style sheets it asks for are
// answered from tests/fixtures/pages/files/, and the screen is compared pixel
// for pixel with its reference in tests/fixtures/pages/refs/.
// Pixel probes say what must stand where, so that a reference rewritten by
// mistake still fails. Each WMLC twin must give its WML source's picture.
// After a deliberate change of layout or drawing, review the pictures and
// remake them with tests/fixtures/pages/remake_refs.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "de_screen_window.h"
#include "plat/imaging.h"
#include "plat/resource.h"
#include "testsupport.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

const fs::path kPages = fs::path(KIVO_FIXTURES) / "pages";

const std::string kPageView = KIVO_BINARY_DIR "/tools/pageview";

// A device image with the resource library and the built-in sheets, as the
// device set-up makes it.
struct Device {
  kivotest::TempDevice device;
  Device() {
    const fs::path windows = fs::path(device.host("windows"));
    fs::create_directories(windows);
    std::string error;
    EXPECT_EQ(ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows.string(), &error), 0) << error;
    for (const char* sheet : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
      fs::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet, windows / sheet,
                    fs::copy_options::overwrite_existing);
  }
};

// What the tool said of one page: the addresses asked for (the host cut off),
// its title, whether the page ended.
struct Shown {
  int status = -1;
  std::vector<std::string> asked;
  std::string title;
  bool ended = false;
  std::string log;
};

Shown Show(const Device& d, const std::string& page, const std::string& type, const fs::path& png) {
  Shown r;
  const fs::path log = png.string() + ".log";
  fs::remove(log);
  kivotest::ChildProcess tool;
  if (!tool.start({kPageView, "--engine-defaults", (kPages / page).string(), type, png.string()}, {{"KIVO_DEVICE", d.device.root()}},
                  log.string()))
    return r;
  r.status = tool.wait(120000);
  if (r.status == -2) tool.stop();
  r.log = kivotest::ReadFile(log.string());
  std::istringstream in(r.log);
  const std::string asked = "pageview: asked http://127.0.0.1", title = "pageview: title ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(asked, 0) == 0) r.asked.push_back(line.substr(asked.size(), line.find(' ', asked.size()) - asked.size()));
    if (line.rfind(title, 0) == 0) r.title = line.substr(title.size());
    if (line.rfind("pageview: end of page seen", 0) == 0) r.ended = true;
  }
  return r;
}

fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  fs::path out = fs::path(tmp ? tmp : "/tmp") / "pageset" / name;
  fs::create_directories(out.parent_path());
  return out;
}

std::vector<uint32_t> Pixels(const fs::path& png) {
  const std::vector<uint8_t> bytes = detest::ReadAll(png);
  Image* image = nullptr;
  if (bytes.empty() || ImgDecodeBuffer(bytes.data(), bytes.size(), &image) != 0) return {};
  ImageInfo info{};
  ImgGetInfo(image, &info);
  std::vector<uint32_t> pixels(ImgPixels(image), ImgPixels(image) + size_t(info.width) * info.height);
  ImgRelease(image);
  return pixels;
}

// Where two pictures first differ, and in how many pixels; "" when alike.
std::string Difference(const fs::path& want, const fs::path& got) {
  const std::vector<uint32_t> a = Pixels(want), b = Pixels(got);
  if (a.empty()) return "missing or unreadable " + want.string();
  if (a.size() != b.size()) return "size differs from " + want.string();
  int differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && differing++ == 0) first = i;
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, the first at " + std::to_string(first % 240) + "," +
         std::to_string(first / 240) + " (see " + got.string() + ")";
}

bool Updating() {
  const char* u = std::getenv("KIVO_UPDATE_REFERENCE");
  return u != nullptr && *u == '1';
}

struct Probe {
  int x, y;
  uint32_t rgb;  // 0xRRGGBB, as the page's style gives it
  const char* what;
};

uint32_t FromRgb(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

struct PageCase {
  const char* page;
  const char* type;
  const char* title;  // as the page info reports it at the end
  std::vector<std::string> asked;  // what the page asks for, in order
  std::vector<Probe> probes;
};

}  // namespace

TEST(PageSet, EachPageMatchesItsReferenceAndItsProbes) {
  const PageCase cases[] = {
      {"portal.xhtml",
       "application/xhtml+xml",
       "Kestrel Mobile - Home",
       {"/img/logo.gif"},
       {{55, 3, 0x1c4e80, "the logo's top-left pixel, centred"},
        {54, 3, 0xffffff, "left of the logo"},
        {55, 2, 0xffffff, "above the logo"},
        {70, 17, 0xf08020, "the logo's wedge"},
        {3, 73, 0x1c4e80, "the News bar's background"},
        {25, 93, 0x000000, "the first story's list marker"},
        {100, 95, 0x0b5cad, "the first story link's underline, in the link colour"}}},
      {"article.xhtml",
       "application/xhtml+xml",
       "Harbour bridge reopens after repairs",
       {"/css/mobile.css", "/img/bridge-small.jpg"},
       {{100, 43, 0x7a1f1f, "the heading's rule from the linked sheet"},
        {100, 44, 0xfdfcf7, "the linked sheet's page background below it"},
        {2, 300, 0xfdfcf7, "the page background at the bottom"}}},
      {"results.xhtml",
       "application/xhtml+xml",
       "Search: pizza near harbour",
       {},
       {{9, 85, 0x2a7a2a, "the first result's address in green"}}},
      {"login.xhtml",
       "application/xhtml+xml",
       "Sign in - Kestrel Mail",
       {},
       {{5, 37, 0xb00000, "the sign-in line in red"}}},
      {"weather.xhtml",
       "application/xhtml+xml",
       "Weather - Harbour City",
       {"/img/w/rain.png"},
       {{20, 20, 0x9696a0, "the rain symbol's cloud"},
        {4, 99, 0xb0b0b0, "the table's first header cell border"},
        {5, 99, 0xdde8f4, "the header cell's background"},
        {220, 100, 0xdde8f4, "the last header cell's background: five columns across the page"},
        {221, 100, 0xb0b0b0, "the table's right border"}}},
      {"login.wml",
       "text/vnd.wap.wml",
       "Sign in",
       {},
       {{31, 14, 0x000000, "the user name field's frame"}, {30, 14, 0xffffff, "left of the field"}}},
      {"shop.wml", "text/vnd.wap.wml", "Order a pizza", {}, {{29, 14, 0x000000, "the size list's frame"}}},
      {"splash.wml",
       "text/vnd.wap.wml",
       "Kestrel",
       {"/img/logo.wbmp"},
       {{93, 14, 0x000000, "the centred WBMP logo's top-left pixel"},
        {92, 14, 0xffffff, "left of the logo"},
        {116, 14, 0x000000, "the logo's top edge"}}},
      {"lists.xhtml",
       "application/xhtml+xml",
       "Lists",
       {},
       {{53, 33, 0x000000, "the third contents level's T: list-style none keeps each level's indent"},
        {52, 33, 0xffffff, "left of it"},
        {26, 63, 0x000000, "the paragraph item's disc, on its text's line"},
        {26, 44, 0xffffff, "no marker alone on a line above the paragraph"},
        {24, 121, 0x000000, "the first level's disc reaches its box's edge in the middle rows"},
        {52, 135, 0x000000, "the second level's marker ring"},
        {55, 135, 0xffffff, "hollow: a circle"},
        {78, 146, 0x000000, "the third level's square corner"},
        {77, 147, 0xffffff, "a square, smaller than a disc's box"},
        {26, 168, 0x000000, "an item that opens with a list: its marker on a line of its own"},
        {26, 181, 0xffffff, "not beside the inner item"}}},
      {"code.html",
       "text/html",
       "Rules, code and sections",
       {},
       {{5, 20, 0x000000, "the nav's N on the line below the header: both are blocks"},
        {50, 64, 0xffffff, "above the rule"},
        {50, 65, 0x808080, "the rule is thin and grey"},
        {48, 107, 0x000000, "the first code line's '=' after two spaces"},
        {48, 120, 0x000000, "the second line's '=' in the same column: a fixed-width face"},
        {10, 190, 0xffffff, "no hidden button below the footer"}}},
      {"rowgroups.html",
       "text/html",
       "Row groups",
       {},
       {{12, 15, 0x000000, "the H of the head row's cross bar: the head, written last, comes first"},
        {12, 12, 0xffffff, "above the cross bar: an H, not an F"},
        {12, 75, 0x000000, "the F of the foot row's top bar: the foot, written first, comes last"}}},
      {"narrow.html",
       "text/html",
       "Narrow columns",
       {"/img/logo.gif"},
       {{215, 38, 0x000000, "the E of the large GNOME on the G's line: the cell is not measured below its widest word"},
        {208, 45, 0x000000, "the E's upright"},
        {27, 100, 0x000000, "the S of Search ...: the button starts a line of its own"},
        {63, 101, 0x000000, "the button's right edge: its label whole"},
        {24, 127, 0x000000, "the first level's disc"},
        {23, 127, 0xffffff, "left of it"},
        {52, 140, 0x000000, "the second level's circle: a bullet's column is the bullet"},
        {78, 153, 0x000000, "the third level's square"},
        {100, 166, 0x000000, "the fourth level's square"},
        {99, 166, 0xffffff, "left of it"},
        {128, 189, 0x1c4e80, "the logo's right edge: its cell measured with the image's own width"},
        {129, 189, 0xffffff, "right of the logo"}}},
      {"spans.html",
       "text/html",
       "Spanning rows",
       {},
       {{50, 90, 0x000000, "the bottom edge of the cell spanning two rows"},
        {200, 90, 0x000000, "the second row's cell ends with it: the rows took the spanning cell's height"},
        {50, 91, 0xffffff, "the cell spacing between"},
        {50, 92, 0x000000, "the row below starts below the spanning cell, not over it"},
        {10, 98, 0x000000, "the B of Below"}}},
      {"scripts.html",
       "text/html; charset=utf-8",
       "Scripts",
       {},
       {{8, 17, 0x6f6f6f, "the middle bar of the first Han character: a glyph, not an empty box"},
        {8, 15, 0xffffff, "inside its upper half"},
        {8, 13, 0x575757, "its top stroke"}}},
      {"arabic.html",
       "text/html; charset=utf-8",
       "Arabic",
       {},
       {{17, 20, 0x121212, "the baseline stroke joining two letters of the left word: joined, not side by side"},
        {22, 20, 0x121212, "the next join along it"},
        {37, 20, 0x101010, "a join in the right word, read first"},
        {32, 20, 0xffffff, "the gap between the two words"},
        {72, 110, 0x2b2b2b, "the stem of the last t of a Latin line with an Arabic word in it"},
        {74, 116, 0x4f4f4f, "its foot: the word took the room it was measured to take, nothing is cut"}}},
      {"nginx-index.html", "text/html", "Welcome to nginx!", {}, {{1, 17, 0x000000, "the heading's first letter"}}},
      {"apache2-index.html",
       "text/html",
       "Apache2 Debian Default Page: It works",
       {"/icons/openlogo-75.png"},
       {{81, 44, 0xc8143c, "the logo's disc"},
        {11, 170, 0xcd214f, "the banner's background"},
        {10, 170, 0xffffff, "left of the banner"}}},
  };
  Device device;
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.page);
    const fs::path out = Scratch(std::string(c.page) + ".png");
    const Shown shown = Show(device, c.page, c.type, out);
    ASSERT_EQ(shown.status, 0) << shown.log;
    EXPECT_EQ(shown.asked, c.asked) << shown.log;
    EXPECT_TRUE(shown.ended) << "the page ends: " << shown.log;
    EXPECT_EQ(shown.title, c.title);
    const fs::path ref = kPages / "refs" / (std::string(c.page) + ".png");
    if (Updating()) fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Difference(ref, out), "");
    const std::vector<uint32_t> pixels = Pixels(out);
    ASSERT_EQ(pixels.size(), 240u * 320u);
    for (const Probe& p : c.probes)
      EXPECT_EQ(pixels[size_t(p.y) * 240 + p.x] & 0xFFFFFF, FromRgb(p.rgb)) << p.what << " at " << p.x << "," << p.y;
  }
}

// One page through the tool, whole or in pieces of the given size (0: whole),
// with its images answered from the page set's files: its layout dump and
// the log; the picture goes to png.
struct Viewed {
  int status = -1;
  std::string dump, log;
};
Viewed View(const Device& d, const std::string& page, const std::string& type, uint32_t pieces, const fs::path& png) {
  Viewed r;
  const fs::path dump = png.string() + ".txt", log = png.string() + ".log";
  std::vector<std::string> args = {kPageView};
  if (pieces > 0) args.push_back("--pieces=" + std::to_string(pieces));
  for (const std::string& a : {(kPages / page).string(), type, png.string(), dump.string(), (kPages / "files").string()})
    args.push_back(a);
  kivotest::ChildProcess tool;
  if (!tool.start(args, {{"KIVO_DEVICE", d.device.root()}}, log.string())) return r;
  r.status = tool.wait(120000);
  if (r.status == -2) tool.stop();
  r.dump = kivotest::ReadFile(dump.string());
  r.log = kivotest::ReadFile(log.string());
  return r;
}

// A page that arrives in pieces ends as the whole file does: its tables laid
// out as grids once their ends have come (the dump has their cells and
// borders), and a deck's entry handler cut by the end of a piece sets all of
// its variables ("3[a b c]").
TEST(PageSet, APageInPiecesEndsAsTheWholeFile) {
  Device device;
  struct Case {
    const char* page;
    const char* type;
  } cases[] = {
      {"pieces-tables.html", "text/html"},
      {"rowgroups.html", "text/html"},
      {"pieces-vars.wml", "text/vnd.wap.wml"},
  };
  for (const Case& c : cases) {
    const Viewed whole = View(device, c.page, c.type, 0, Scratch(std::string(c.page) + ".whole.png"));
    ASSERT_EQ(whole.status, 0) << whole.log;
    for (uint32_t pieces : {256u, 61u, 7u}) {
      const fs::path png = Scratch(std::string(c.page) + "." + std::to_string(pieces) + ".png");
      const Viewed cut = View(device, c.page, c.type, pieces, png);
      ASSERT_EQ(cut.status, 0) << cut.log;
      EXPECT_EQ(cut.dump, whole.dump) << c.page << " in pieces of " << pieces;
      EXPECT_EQ(Difference(Scratch(std::string(c.page) + ".whole.png"), png), "") << c.page << " in pieces of " << pieces;
    }
  }
}

// An image whose tag gives its size, and no text to stand in for it, is
// drawn when it arrives, though nothing is laid out again: the dump has its
// control, and the screen shows the picture in the box.
TEST(PageSet, AnImageOfGivenSizeIsDrawnWhenItArrives) {
  Device device;
  const fs::path png = Scratch("sized-image.png");
  const Viewed v = View(device, "sized-image.html", "text/html", 0, png);
  ASSERT_EQ(v.status, 0) << v.log;
  // The box stands at 2,37 in the page's root box, itself at 0,0.
  EXPECT_NE(v.dump.find("kind 20 2,37 60x20 drawn"), std::string::npos) << v.dump;
  const std::vector<uint32_t> pixels = Pixels(png);
  ASSERT_EQ(pixels.size(), 240u * 320u);
  // The middle of the logo's red disc.
  EXPECT_NE(pixels[size_t(47) * 240 + 32] & 0xFFFFFF, 0xFFFFFFu) << "the box of the image is blank";
}

// A long page that comes in pieces while its images are answered between the
// layout's slices, as a network hands them over: each image arrives after
// its placeholder was laid out, and the page is laid out again with the
// image's own size. The figures keep their width (96 x 64) in the layout
// dump, and the top of the screen is the one of the same page cut short.
TEST(PageSet, FiguresOfALongPageKeepTheirWidth) {
  Device device;
  const std::string figure = "<div><img src=\"/img/bridge-small.jpg\" alt=\"The harbour bridge\"/><p>Figure</p></div>";
  const std::string top = "<html><head><title>Long</title></head><body><p>A long page</p>" + figure;
  std::string tables;
  for (int i = 0; tables.size() < 400000; ++i) {
    tables += "<table border=\"1\"><tr><th>Package</th><th>Size</th><th>Description</th></tr>";
    for (int r = 0; r < 8; ++r)
      tables += "<tr><td>package-" + std::to_string(i * 8 + r) + "</td><td>" + std::to_string(1000 + r) +
                "</td><td>A description of the package in a few words, long enough to wrap</td></tr>";
    tables += "</table><p>Text between the tables.</p>";
    if (i == 60) tables += figure;
  }
  struct Run {
    std::string markup;
    fs::path png, dump;
  } runs[] = {{top + tables + "</body></html>", Scratch("long.html.png"), Scratch("long.html.txt")},
              {top + "</body></html>", Scratch("short.html.png"), Scratch("short.html.txt")}};
  for (Run& run : runs) {
    const fs::path page = run.png.string() + ".html";
    {
      std::ofstream out(page, std::ios::binary);
      out << run.markup;
    }
    kivotest::ChildProcess tool;
    ASSERT_TRUE(tool.start({kPageView, "--engine-defaults", "--answer-during-layout", "--pieces=8192", page.string(),
                            "text/html", run.png.string(), run.dump.string(), (kPages / "files").string()},
                           {{"KIVO_DEVICE", device.device.root()}}, run.png.string() + ".log"));
    ASSERT_EQ(tool.wait(120000), 0) << kivotest::ReadFile(run.png.string() + ".log");
  }
  std::istringstream dump(kivotest::ReadFile(runs[0].dump.string()));
  int figures = 0;
  for (std::string line; std::getline(dump, line);)
    if (line.find("kind 20 ") != std::string::npos) {
      EXPECT_NE(line.find(" 96x64"), std::string::npos) << line;
      ++figures;
    }
  EXPECT_EQ(figures, 2) << "both figures laid out as images";
  const std::vector<uint32_t> longPage = Pixels(runs[0].png), shortPage = Pixels(runs[1].png);
  ASSERT_EQ(longPage.size(), 240u * 320u);
  ASSERT_EQ(shortPage.size(), longPage.size());
  for (size_t i = 0; i < 240u * 100u; ++i)
    ASSERT_EQ(longPage[i], shortPage[i]) << "the figure drawn alike at " << i % 240 << "," << i / 240;
}

// A deck and its compiled twin are one page to the reader.
TEST(PageSet, EachWmlcTwinDrawsItsSourcesPicture) {
  Device device;
  for (const char* deck : {"login", "shop", "splash"}) {
    SCOPED_TRACE(deck);
    fs::path pictures[2];
    for (int compiled = 0; compiled < 2; ++compiled) {
      const std::string name = std::string(deck) + (compiled ? ".wmlc" : ".wml");
      pictures[compiled] = Scratch(name + ".twin.png");
      const Shown shown =
          Show(device, name, compiled ? "application/vnd.wap.wmlc" : "text/vnd.wap.wml", pictures[compiled]);
      ASSERT_EQ(shown.status, 0) << shown.log;
      EXPECT_TRUE(shown.ended) << shown.log;
    }
    EXPECT_EQ(Difference(pictures[0], pictures[1]), "");
  }
}
