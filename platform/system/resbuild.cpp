// Building the resource libraries from the texts in resources/.
//
// A .kbm file holds bitmaps as character pictures:
//   bitmap <id>            starts a bitmap
//   colour <char> <rrggbb> gives a character its colour (hexadecimal red, green, blue)
//   pixels                 the rows follow, one line each, all of one length, until "end"
// Blank lines and lines starting with "#" outside the rows are ignored.
//
// A .krs file holds strings, menu bars and dialog templates, one statement a line, texts in
// double quotes (UTF-8; \" \\ and \n escaped), "#" lines ignored:
//   string <id> "<text>"
//   menubar <id>              two buttons at most, until "end":
//     button <command> "<text>" [grey]
//     popup <command> "<text>"  its items until "end":
//       item <id> "<text>" [grey] | separator | popup "<text>" (items until "end", no deeper)
//   dialog <id> "<title>" [<style>]   its items until "end":
//     <kind> <id> "<text>" <x> <y> <width> <height> [<style>]
// Dialog kinds (button, radio, check, edit, static, listbox, updown, listview, progress,
// treeview, datetime) add the same styles and classes as the shell's run-time templates, so a
// dialog compiled here has the bytes the shell would build for it. The pictogram list has
// one line per pictogram: <id> <name> <rrggbb> <label>; each becomes a 16 x 16 tile of the
// colour of its group with a white frame and its short label in white.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/menu.h"
#include "plat/resource.h"

namespace plat {
namespace {

constexpr int32_t kPictEdge = 16;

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

int32_t ParseKbm(const std::string& path, std::vector<ResEntry>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return Fail(error, path, 0, "cannot read");
  std::string line;
  int no = 0;
  int id = -1;
  std::map<char, uint32_t> colours;
  std::vector<std::string> rows;
  bool inRows = false;
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inRows) {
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
        colours.clear();
        id = -1;
        continue;
      }
      if (!rows.empty() && line.size() != rows[0].size()) return Fail(error, path, no, "row length differs");
      if (line.empty()) return Fail(error, path, no, "empty row");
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
      if (!(ls >> id) || id < 1 || id > 65535) return Fail(error, path, no, "bad bitmap id");
    } else if (word == "colour") {
      std::string ch, hex;
      uint32_t c;
      if (!(ls >> ch >> hex) || ch.size() != 1 || !Hex(hex, &c)) return Fail(error, path, no, "bad colour line");
      colours[ch[0]] = c;
    } else if (word == "pixels") {
      if (id < 0) return Fail(error, path, no, "pixels before bitmap");
      inRows = true;
    } else {
      return Fail(error, path, no, "unknown line '" + word + "'");
    }
  }
  if (inRows || id >= 0) return Fail(error, path, no, "bitmap not ended");
  return 0;
}

// Splits a .krs line into words; a quoted text is one word (marked by a leading '"').
bool Words(const std::string& line, std::vector<std::string>* out) {
  out->clear();
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      w.push_back('"');
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (++i >= line.size()) return false;
          w.push_back(line[i] == 'n' ? '\n' : line[i]);
        } else {
          w.push_back(line[i]);
        }
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.push_back(line[i++]);
    }
    out->push_back(w);
  }
  return true;
}

bool Utf16(const std::string& quoted, std::u16string* out) {
  if (quoted.empty() || quoted[0] != '"') return false;
  out->clear();
  const std::string s = quoted.substr(1);
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    uint32_t cp, n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else return false;  // the shell's texts stay in the first plane
    if (i + n > s.size()) return false;
    for (uint32_t k = 1; k < n; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
    }
    out->push_back(char16_t(cp));
    i += n;
  }
  return out->size() <= kMaxResTextUnits;
}

bool Number(const std::string& w, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(w.c_str(), &end, 0);
  if (w.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct DialogKind {
  const char* name;
  uint16_t atom;
  const char16_t* cls;
  uint32_t added;
  bool text;
};
constexpr DialogKind kKinds[] = {
    {"button", 0x80, nullptr, 0x10000, true},   {"radio", 0x80, nullptr, 0x10009, true},
    {"check", 0x80, nullptr, 0x10003, true},    {"edit", 0x81, nullptr, 0x10080, true},
    {"static", 0x82, nullptr, 0, true},         {"listbox", 0x83, nullptr, 0x210100, true},
    {"updown", 0, u"msctls_updown32", 0x277, true}, {"listview", 0, u"SysListView32", 0x14801, false},
    {"progress", 0, u"msctls_progress32", 0x1, false}, {"treeview", 0, u"SysTreeView32", 0x10007, false},
    {"datetime", 0, u"SysDateTimePick32", 0x10020, false},
};
constexpr uint32_t kDialogAdded = 0x80C80000u, kItemAdded = 0x50000000u;

int32_t ParseKrs(const std::string& path, std::vector<ResEntry>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return Fail(error, path, 0, "cannot read");
  std::string line;
  int no = 0;
  std::vector<std::string> w;
  // Open blocks: 'm' menu bar, 'p' popup button, 's' sub-popup, 'd' dialog.
  std::string open;
  uint16_t id = 0;
  std::vector<ResMenuItem> buttons;
  std::u16string title;
  uint32_t dialogStyle = 0;
  std::vector<DlgItemDesc> items;
  auto bad = [&](const std::string& why) { return Fail(error, path, no, why); };
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!Words(line, &w)) return bad("unterminated text");
    if (w.empty() || w[0][0] == '#') continue;
    long n = 0;
    const std::string& k = w[0];
    std::u16string text;
    if (open.empty()) {
      if (w.size() < 2 || !Number(w[1], 1, 65535, &n)) return bad("expected an id");
      id = uint16_t(n);
      if (k == "string") {
        if (w.size() != 3 || !Utf16(w[2], &text)) return bad("expected: string id \"text\"");
        std::vector<uint8_t> p;
        for (char16_t c : text) p.push_back(uint8_t(c)), p.push_back(uint8_t(c >> 8));
        out->push_back({RT_STRING, id, p});
      } else if (k == "menubar") {
        if (w.size() != 2) return bad("expected: menubar id");
        open = "m";
        buttons.clear();
      } else if (k == "dialog") {
        long style = 0;
        if (w.size() < 3 || w.size() > 4 || !Utf16(w[2], &title) ||
            (w.size() == 4 && !Number(w[3], 0, 0x7FFFFFFF, &style)))
          return bad("expected: dialog id \"title\" [style]");
        dialogStyle = uint32_t(style);
        items.clear();
        open = "d";
      } else {
        return bad("unknown statement '" + k + "'");
      }
      continue;
    }
    const char block = open.back();
    if (k == "end") {
      open.pop_back();
      if (block == 'm') {
        if (buttons.empty()) return bad("menu bar without buttons");
        out->push_back({RT_MENUBAR, id, ResMenuBarPayload(buttons)});
      } else if (block == 'd') {
        out->push_back({RT_DIALOG, id, DlgTemplateBuild(dialogStyle | kDialogAdded, title, 10, 10, 10, 10, items)});
      }
      continue;
    }
    const bool grey = w.size() > 1 && w.back() == "grey";
    const size_t words = w.size() - (grey ? 1 : 0);
    if (block == 'm') {
      if ((k != "button" && k != "popup") || words != 3 || !Number(w[1], 0, 65535, &n) || !Utf16(w[2], &text))
        return bad("expected: button|popup command \"text\"");
      if (buttons.size() == 2) return bad("a bar has two buttons");
      buttons.push_back({uint16_t(n), uint16_t((k == "popup" ? MF_POPUP : 0) | (grey ? MF_GRAYED : 0)), text, {}});
      if (k == "popup") open += "p";
      continue;
    }
    if (block == 'p' || block == 's') {
      std::vector<ResMenuItem>& list = block == 'p' ? buttons.back().items : buttons.back().items.back().items;
      if (list.size() >= kMaxResMenuItems) return bad("too many items");
      if (k == "separator" && words == 1) {
        list.push_back({0, uint16_t(MF_SEPARATOR), u"", {}});
      } else if (k == "item" && words == 3 && Number(w[1], 0, 65535, &n) && Utf16(w[2], &text)) {
        list.push_back({uint16_t(n), uint16_t(grey ? MF_GRAYED : 0), text, {}});
      } else if (k == "popup" && block == 'p' && words == 2 && Utf16(w[1], &text)) {
        list.push_back({0, uint16_t(MF_POPUP | (grey ? MF_GRAYED : 0)), text, {}});
        open += "s";
      } else {
        return bad("expected: item id \"text\", separator or popup \"text\"");
      }
      continue;
    }
    // A dialog item.
    const DialogKind* kind = nullptr;
    for (const DialogKind& d : kKinds)
      if (k == d.name) kind = &d;
    long v[5] = {0, 0, 0, 0, 0}, style = 0;
    if (!kind || (w.size() != 7 && w.size() != 8) || !Number(w[1], 0, 65535, &n) || !Utf16(w[2], &text))
      return bad("expected: kind id \"text\" x y width height [style]");
    for (int i = 0; i < 4; ++i)
      if (!Number(w[3 + size_t(i)], -32768, 32767, &v[i])) return bad("bad position");
    if (w.size() == 8 && !Number(w[7], 0, 0x7FFFFFFF, &style)) return bad("bad style");
    if (items.size() >= kMaxTemplateItems) return bad("too many items");
    DlgItemDesc d;
    d.style = uint32_t(style) | kind->added | kItemAdded;
    d.x = int16_t(v[0]);
    d.y = int16_t(v[1]);
    d.cx = int16_t(v[2]);
    d.cy = int16_t(v[3]);
    d.id = uint16_t(n);
    d.atom = kind->atom;
    if (kind->cls) d.className = kind->cls;
    if (kind->text) d.text = text;
    items.push_back(d);
  }
  if (!open.empty()) return bad("block not ended");
  return 0;
}

std::vector<uint8_t> PictogramTile(uint32_t colour, const std::u16string& label) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, kPictEdge, kPictEdge);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  RECT all{0, 0, kPictEdge, kPictEdge};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HBRUSH brush = CreateSolidBrush(colour);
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
  DrawText(dc, label.c_str(), int(label.size()), &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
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
    if (!(ls >> id >> name >> hex >> label) || id < 1 || id > 65535 || !Hex(hex, &colour) || label.size() > 3)
      return Fail(error, path, no, "expected: id name rrggbb label");
    out->push_back({RT_BITMAP, uint16_t(id), PictogramTile(colour, std::u16string(label.begin(), label.end()))});
  }
  return 0;
}

// The script and bitmap texts of one folder, sorted by type and id, each given once.
int32_t ResReadFolder(const std::string& dir, bool required, std::vector<ResEntry>* res, std::string* error) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".kbm") == 0 || n.compare(n.size() - 4, 4, ".krs") == 0))
        files.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  if (files.empty()) return required ? Fail(error, dir, 0, "no .kbm files") : 0;
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    const bool script = f.compare(f.size() - 4, 4, ".krs") == 0;
    if (int32_t rc = script ? ParseKrs(f, res, error) : ParseKbm(f, res, error)) return rc;
  }
  std::sort(res->begin(), res->end(), [](const ResEntry& a, const ResEntry& b) {
    return a.type != b.type ? a.type < b.type : a.id < b.id;
  });
  for (size_t i = 1; i < res->size(); ++i)
    if ((*res)[i].type == (*res)[i - 1].type && (*res)[i].id == (*res)[i - 1].id)
      return Fail(error, dir, 0, "resource " + std::to_string((*res)[i].id) + " given twice");
  return 0;
}

}  // namespace

int32_t ResBuildLibraries(const std::string& resourcesDir, const std::string& outDir, std::string* error) {
  std::vector<ResEntry> res, push;
  if (int32_t rc = ResReadFolder(resourcesDir + "/kivores", true, &res, error)) return rc;
  // The push package ships its own library: its numbers are its own, not the browser's.
  if (int32_t rc = ResReadFolder(resourcesDir + "/pushres", false, &push, error)) return rc;
  // The platform shell's own pictures (its file icons) live in a library of the shell's.
  std::vector<ResEntry> shell;
  if (int32_t rc = ResReadFolder(resourcesDir + "/shellres", false, &shell, error)) return rc;
  std::vector<ResEntry> picts;
  if (int32_t rc = ParsePictograms(resourcesDir + "/pictograms.txt", &picts, error)) return rc;
  if (ResLibraryWrite(outDir + "/KIVORes.dll", res)) return Fail(error, outDir, 0, "cannot write");
  if (!push.empty() && ResLibraryWrite(outDir + "/KivoPushRes.dll", push))
    return Fail(error, outDir, 0, "cannot write");
  if (!shell.empty() && ResLibraryWrite(outDir + "/ShellIcons.dll", shell))
    return Fail(error, outDir, 0, "cannot write");
  if (ResLibraryWrite(outDir + "/Kivopictogram.dll", picts)) return Fail(error, outDir, 0, "cannot write");
  return 0;
}

}  // namespace plat
