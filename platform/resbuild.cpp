// Building the resource libraries from the texts in resources/.
//
// A .kbm file holds bitmaps as character pictures:
//   bitmap <id>            starts a bitmap
//   colour <char> <rrggbb> gives a character its colour (hexadecimal red, green, blue)
//   pixels                 the rows follow, one line each, all of one length, until "end"
// Blank lines and lines starting with "#" outside the rows are ignored. The pictogram list has
// one line per pictogram: <id> <name> <rrggbb> <label>; each becomes a 16 x 16 tile of the
// colour of its group with a white frame and its short label in white.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "plat/font.h"
#include "plat/resource.h"

namespace plat {
namespace {

// Turns text descriptions of bitmaps and pictograms into two binary resource libraries.
// ResBuildLibraries drives it: it gathers the .kbm files, feeds each to ParseKbm, then has
// ParsePictograms draw one tile per list line. Both parsers append ResEntry items whose payload
// comes from ResBitmapPayload, and ResLibraryWrite stores each list. Both sources are parsed
// before anything is written, so a source error leaves the output files untouched.
constexpr int32_t kPictEdge = 16;

// Needs exactly six characters, all consumed by strtoul. "FF8000" gives v = 0xFF8000; the shifts
// and the narrowing to uint8_t split it into red 0xFF, green 0x80 and blue 0x00.
bool Hex(const std::string& s, uint32_t* out) {
  if (s.size() != 6) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end) return false;
  *out = RGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
  return true;
}

int32_t Fail(std::string* error, const std::string& file, int line, const std::string& why) {
  if (error) *error = file + ":" + std::to_string(line) + ": " + why;
  return kResErrSource;
}

// Reads line by line in two states: header lines, and picture rows while inRows is set. Finished
// bitmaps are appended to *out, so calls for several files add up in one list; on failure the
// bitmaps already appended stay there.
int32_t ParseKbm(const std::string& path, std::vector<ResEntry>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return Fail(error, path, 0, "cannot read");
  std::string line;
  int no = 0;
  // -1 means that no bitmap is open; "pixels" and the check at the end of the file rely on it.
  int id = -1;
  std::map<char, uint32_t> colours;
  std::vector<std::string> rows;
  bool inRows = false;
  while (std::getline(in, line)) {
    ++no;
    // Files with CRLF line ends would otherwise carry a '\r' in each row and never match "end".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inRows) {
      // Tested before the line is taken as a row, so a picture three characters wide cannot have a
      // row reading "end".
      if (line == "end") {
        inRows = false;
        if (rows.empty()) return Fail(error, path, no, "bitmap without rows");
        int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
        if (w > kMaxResBitmapEdge || h > kMaxResBitmapEdge) return Fail(error, path, no, "bitmap too large");
        std::vector<uint32_t> px;
        for (const std::string& r : rows)
          for (char c : r) px.push_back(colours[c]);
        out->push_back({RT_BITMAP, uint16_t(id), ResBitmapPayload(w, h, px.data())});
        rows.clear();
        // The palette belongs to one bitmap; the next one must name its colours again.
        colours.clear();
        id = -1;
        continue;
      }
      if (!rows.empty() && line.size() != rows[0].size()) return Fail(error, path, no, "row length differs");
      // The length check above lets an empty first row through, as there is no row to compare with
      // yet.
      if (line.empty()) return Fail(error, path, no, "empty row");
      // Checked here because colours[c] at "end" would silently insert colour 0 for an unknown
      // character.
      for (char c : line)
        if (!colours.count(c)) return Fail(error, path, no, std::string("no colour for '") + c + "'");
      rows.push_back(line);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "bitmap") {
      // The upper bound keeps the later cast to uint16_t lossless.
      if (!(ls >> id) || id < 1 || id > 65535) return Fail(error, path, no, "bad bitmap id");
    } else if (word == "colour") {
      std::string ch, hex;
      uint32_t c;
      // Extraction skips white space, so a space can never be given a colour and a row holding one
      // is refused.
      if (!(ls >> ch >> hex) || ch.size() != 1 || !Hex(hex, &c)) return Fail(error, path, no, "bad colour line");
      colours[ch[0]] = c;
    } else if (word == "pixels") {
      if (id < 0) return Fail(error, path, no, "pixels before bitmap");
      inRows = true;
    } else {
      return Fail(error, path, no, "unknown line '" + word + "'");
    }
  }
  // The id test also catches a bitmap that was named but never reached its pixels.
  if (inRows || id >= 0) return Fail(error, path, no, "bitmap not ended");
  return 0;
}

// Draws the tile off screen with GDI calls, then reads it back pixel by pixel into a payload of
// the same form as a .kbm bitmap.
std::vector<uint8_t> PictogramTile(uint32_t colour, const std::u16string& label) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, kPictEdge, kPictEdge);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  RECT all{0, 0, kPictEdge, kPictEdge};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HBRUSH brush = CreateSolidBrush(colour);
  // Right and bottom edges are exclusive: the fill covers pixels 1 to 14, leaving rows and columns
  // 0 and 15 white as the frame.
  RECT inner{1, 1, kPictEdge - 1, kPictEdge - 1};
  FillRect(dc, &inner, brush);
  DeleteObject(brush);
  // Rounded corners: the corner pixels of the tile stay white.
  SetPixel(dc, 1, 1, 0xFFFFFF);
  SetPixel(dc, kPictEdge - 2, 1, 0xFFFFFF);
  SetPixel(dc, 1, kPictEdge - 2, 0xFFFFFF);
  SetPixel(dc, kPictEdge - 2, kPictEdge - 2, 0xFFFFFF);
  LOGFONT lf{};
  lf.lfHeight = label.size() > 1 ? -8 : -11;
  lf.lfWeight = FW_BOLD;
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, 0xFFFFFF);
  SetBkMode(dc, TRANSPARENT);
  // DT_NOPREFIX makes an "&" in a label draw as itself instead of underlining the next character.
  DrawText(dc, label.c_str(), int(label.size()), &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The font must be out of the device context before it is deleted; the same holds for the bitmap
  // below, which stays selected until its pixels are read.
  SelectObject(dc, oldFont);
  DeleteObject(font);
  std::vector<uint32_t> px(size_t(kPictEdge) * kPictEdge);
  for (int y = 0; y < kPictEdge; ++y)
    for (int x = 0; x < kPictEdge; ++x) px[size_t(y) * kPictEdge + x] = GetPixel(dc, x, y);
  SelectObject(dc, oldBmp);
  DeleteObject(bmp);
  DeleteDC(dc);
  return ResBitmapPayload(kPictEdge, kPictEdge, px.data());
}

int32_t ParsePictograms(const std::string& path, std::vector<ResEntry>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return Fail(error, path, 0, "cannot read");
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int id;
    std::string name, hex, label;
    uint32_t colour;
    // Name and label are single words, since extraction stops at white space. The name must be
    // present but is not stored.
    if (!(ls >> id >> name >> hex >> label) || id < 1 || id > 65535 || !Hex(hex, &colour) || label.size() > 3)
      return Fail(error, path, no, "expected: id name rrggbb label");
    out->push_back({RT_BITMAP, uint16_t(id), PictogramTile(colour, std::u16string(label.begin(), label.end()))});
  }
  return 0;
}

}  // namespace

int32_t ResBuildLibraries(const std::string& resourcesDir, const std::string& outDir, std::string* error) {
  std::vector<ResEntry> res;
  std::vector<std::string> files;
  std::string kbmDir = resourcesDir + "/kivores";
  if (DIR* d = opendir(kbmDir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The size test refuses a file called just ".kbm".
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".kbm") == 0) files.push_back(kbmDir + "/" + n);
    }
    closedir(d);
  }
  // A folder that cannot be opened ends up here too, as the list then stays empty.
  if (files.empty()) return Fail(error, kbmDir, 0, "no .kbm files");
  // readdir promises no order; sorting keeps the order of entries in the library the same from
  // build to build.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files)
    if (int32_t rc = ParseKbm(f, &res, error)) return rc;
  std::vector<ResEntry> picts;
  if (int32_t rc = ParsePictograms(resourcesDir + "/pictograms.txt", &picts, error)) return rc;
  if (ResLibraryWrite(outDir + "/KIVORes.dll", res)) return Fail(error, outDir, 0, "cannot write");
  if (ResLibraryWrite(outDir + "/Kivopictogram.dll", picts)) return Fail(error, outDir, 0, "cannot write");
  return 0;
}

}  // namespace plat
