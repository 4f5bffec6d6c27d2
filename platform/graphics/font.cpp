// FreeType-backed fonts.
//
// A face is one font file opened at one pixel size; fonts with the same file and size share it.
// Each face keeps the glyphs it has rendered (8-bit coverage and the hinted whole-pixel
// advance), so measuring a word twice renders nothing twice. Text is UTF-16: a surrogate pair
// is one glyph whose advance belongs to its first unit, so fit counts stay in UTF-16 units.
// Without the font files every face is a fixed 6 x 14 box font, so callers never meet a
// missing font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "plat/font.h"

namespace plat {

struct Glyph {
  int32_t advance = 0;
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> coverage;
};

struct FontFace {
  std::mutex lock;
  FT_Face face = nullptr;
  int32_t em = 12;
  int32_t ascent = 11, descent = 3;
  int32_t underlinePos = 1, underlineThick = 1;
  int32_t avgWidth = 6, maxWidth = 6;
  std::unordered_map<char32_t, Glyph> glyphs;
  // Latin-1 glyphs looked up once: measuring a page walks every character,
  // and the hash nodes, scattered on the heap, fall out of the cache while
  // a long page's layout streams through its items. Map nodes never move,
  // so the pointers stay good as long as the map.
  const Glyph* latin[256] = {};
  // Faces that stand in for characters this one lacks, by file, at this
  // face's size.
  std::map<std::string, FT_Face> fallbacks;
  ~FontFace() {
    if (face) FT_Done_Face(face);
    for (auto& [file, f] : fallbacks)
      if (f) FT_Done_Face(f);
  }
  FT_Face FallbackFor(char32_t c);
  const Glyph& Get(char32_t c);
  int32_t Advance(char32_t c) {
    if (c >= 256) return Get(c).advance;
    if (!latin[c]) latin[c] = &Get(c);
    return latin[c]->advance;
  }
};

namespace {

constexpr int32_t kBoxAdvance = 6;  // the fallback font's cell, when DejaVu is absent
constexpr int32_t kBoxHeight = 14;
constexpr int32_t kDefaultEm = 12;

struct Library {
  std::mutex lock;
  FT_Library ft = nullptr;
  bool tried = false;
  std::map<std::pair<std::string, int32_t>, std::weak_ptr<FontFace>> faces;
  // The faces opened last stay open with their rendered glyphs even while no
  // font holds them: text measured in a font made and deleted per call (the
  // porting layer's fonts without a key) would otherwise open the file and
  // render every glyph again each time.
  std::shared_ptr<FontFace> recent[32];
  size_t nextRecent = 0;
};

Library& Lib() {
  static Library l;
  return l;
}

std::string FontDir() {
  if (const char* d = std::getenv("KIVO_FONT_DIR")) return d;
  return "/usr/share/fonts/truetype/dejavu";
}

std::string FileFor(int32_t weight, bool italic, bool mono) {
  bool bold = weight >= 600;
  const char* name = mono ? (bold ? (italic ? "DejaVuSansMono-BoldOblique.ttf" : "DejaVuSansMono-Bold.ttf")
                                  : (italic ? "DejaVuSansMono-Oblique.ttf" : "DejaVuSansMono.ttf"))
                          : (bold ? (italic ? "DejaVuSans-BoldOblique.ttf" : "DejaVuSans-Bold.ttf")
                                  : (italic ? "DejaVuSans-Oblique.ttf" : "DejaVuSans.ttf"));
  return FontDir() + "/" + name;
}

// A face name that asks for fixed-width letters: the generic family and the
// usual names of typewriter faces ("Courier New", "Lucida Console",
// "Liberation Mono", "fixed").
bool WantsMonospace(const char16_t* name) {
  std::string folded;
  for (int i = 0; i < LF_FACESIZE && name[i]; ++i)
    folded += name[i] < 0x80 ? char(std::tolower(static_cast<unsigned char>(name[i]))) : '?';
  return folded == "fixed" || folded.find("mono") != std::string::npos || folded.find("courier") != std::string::npos ||
         folded.find("console") != std::string::npos;
}

// Opens (or shares) a face. Height as in LOGFONT: negative = em pixels, positive = cell.
std::shared_ptr<FontFace> OpenFace(int32_t weight, bool italic, int32_t height, bool mono = false) {
  Library& L = Lib();
  std::lock_guard<std::mutex> g(L.lock);
  if (!L.tried) {
    L.tried = true;
    if (FT_Init_FreeType(&L.ft) != 0) L.ft = nullptr;
  }
  std::string file = FileFor(weight, italic, mono);
  auto key = std::make_pair(file, height);
  if (auto it = L.faces.find(key); it != L.faces.end())
    if (auto sp = it->second.lock()) return sp;
  auto f = std::make_shared<FontFace>();
  L.recent[L.nextRecent] = f;
  L.nextRecent = (L.nextRecent + 1) % (sizeof L.recent / sizeof L.recent[0]);
  if (L.ft && FT_New_Face(L.ft, file.c_str(), 0, &f->face) == 0) {
    int32_t em = kDefaultEm;
    if (height < 0) {
      em = -height;
    } else if (height > 0) {
      int32_t units = f->face->ascender - f->face->descender;
      em = units > 0 ? int32_t(std::lround(double(height) * f->face->units_per_EM / units)) : height;
    }
    em = std::clamp(em, 1, kMaxFontPixels);
    f->em = em;
    if (FT_Set_Pixel_Sizes(f->face, 0, FT_UInt(em)) != 0) {
      FT_Done_Face(f->face);
      f->face = nullptr;
    } else {
      const FT_Size_Metrics& m = f->face->size->metrics;
      f->ascent = int32_t((m.ascender + 63) >> 6);
      f->descent = int32_t((-m.descender + 63) >> 6);
      double scale = double(em) / f->face->units_per_EM;
      f->underlinePos = std::max(1, int32_t(std::lround(-f->face->underline_position * scale)));
      f->underlineThick = std::max(1, int32_t(std::lround(f->face->underline_thickness * scale)));
      f->maxWidth = int32_t((m.max_advance + 63) >> 6);
      f->avgWidth = f->Get(U'x').advance;
    }
  }
  if (!f->face) {
    f->em = kBoxHeight;
    f->ascent = kBoxHeight - 3;
    f->descent = 3;
    f->avgWidth = f->maxWidth = kBoxAdvance;
  }
  L.faces[key] = f;
  return f;
}

// Decodes the UTF-16 unit at i; sets units to 1 or 2.
char32_t CodeAt(const char16_t* t, int len, int i, int* units) {
  char16_t c = t[i];
  *units = 1;
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
    *units = 2;
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (t[i + 1] - 0xDC00);
  }
  return c;
}

int Length(const char16_t* t, int length) {
  if (!t) return 0;
  if (length >= 0) return length;
  int n = 0;
  while (t[n]) ++n;
  return n;
}

bool TakesNoRoom(char32_t c) {
  return c == 0x200E || (c >= 0x202A && c <= 0x202E) || c == 0xFFFC;
}

FontFace* FaceOf(HDC dc) {
  if (!gdi::IsLiveDC(dc) || !dc->font || !dc->font->face) return nullptr;
  return dc->font->face.get();
}

// The installed font file that has a glyph for c, as fontconfig picks it
// for a sans-serif text ("" when none has it). Answers are kept: a page in
// one script asks for the same few thousand characters again and again.
std::string FallbackFile(char32_t c) {
  static std::mutex lock;
  static bool ready = false, tried = false;
  static std::unordered_map<char32_t, std::string> known;
  std::lock_guard<std::mutex> g(lock);
  if (auto it = known.find(c); it != known.end()) return it->second;
  if (!tried) {
    tried = true;
    // fontconfig's own current configuration, kept for the process; what its
    // configuration parser leaves behind once is not ours to free.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    ready = FcInit() == FcTrue;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  std::string file;
  if (ready) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, FcChar32(c));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcCharSet* has = nullptr;
      FcChar8* path = nullptr;
      if (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, FcChar32(c)) &&
          FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char*>(path);
      FcPatternDestroy(match);
    }
    FcCharSetDestroy(set);
    FcPatternDestroy(pattern);
  }
  known.emplace(c, file);
  return file;
}

}  // namespace

FT_Face FontFace::FallbackFor(char32_t c) {
  if (!face || c < 0x80 || FT_Get_Char_Index(face, c) != 0) return nullptr;
  const std::string file = FallbackFile(c);
  if (file.empty()) return nullptr;
  auto it = fallbacks.find(file);
  if (it == fallbacks.end()) {
    FT_Face f = nullptr;
    Library& L = Lib();
    {
      std::lock_guard<std::mutex> g(L.lock);
      if (L.ft && FT_New_Face(L.ft, file.c_str(), 0, &f) != 0) f = nullptr;
    }
    if (f && FT_Set_Pixel_Sizes(f, 0, FT_UInt(em)) != 0) {
      FT_Done_Face(f);
      f = nullptr;
    }
    it = fallbacks.emplace(file, f).first;
  }
  return it->second;
}

const Glyph& FontFace::Get(char32_t c) {
  auto it = glyphs.find(c);
  if (it != glyphs.end()) return it->second;
  Glyph g;
  if (TakesNoRoom(c)) {
    // Direction marks, embedding controls and the object placeholder steer
    // or stand in for other things; they draw nothing and take no room.
    g.advance = 0;
  } else if (!face) {
    g.advance = kBoxAdvance;
  } else if (FT_Face from = FallbackFor(c);
             FT_Load_Char(from = from ? from : face, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0) {
    FT_GlyphSlot s = from->glyph;
    g.advance = int32_t((s->advance.x + 32) >> 6);
    if (c >= 0x20 && FT_Render_Glyph(s, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& b = s->bitmap;
      g.left = s->bitmap_left;
      g.top = s->bitmap_top;
      g.width = int32_t(b.width);
      g.height = int32_t(b.rows);
      g.coverage.resize(size_t(g.width) * g.height);
      for (int y = 0; y < g.height; ++y)
        std::memcpy(g.coverage.data() + size_t(y) * g.width, b.buffer + ptrdiff_t(y) * b.pitch, size_t(g.width));
    }
    if (c < 0x20) g.advance = 0;  // control characters take no room
  }
  return glyphs.emplace(c, std::move(g)).first->second;
}

namespace gdi {

FontObject* DefaultFont() {
  static FontObject* f = [] {
    auto* o = new FontObject;
    o->kind = OBJ_FONT;
    o->stock = true;
    o->requestedHeight = -kDefaultEm;
    o->face = OpenFace(FW_NORMAL, false, -kDefaultEm);
    o->pitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    o->charSet = ANSI_CHARSET;
    std::u16string n = u"Nina";
    std::copy(n.begin(), n.end(), o->faceName);
    RegisterObject(o);
    return o;
  }();
  return f;
}

}  // namespace gdi

HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) return nullptr;
  auto* o = new FontObject;
  o->kind = OBJ_FONT;
  int32_t h = std::clamp(lf->lfHeight, -kMaxFontPixels, kMaxFontPixels);
  o->requestedHeight = h;
  o->weight = lf->lfWeight == 0 ? FW_NORMAL : std::clamp(lf->lfWeight, 1, 1000);
  o->italic = lf->lfItalic != 0;
  o->underline = lf->lfUnderline != 0;
  o->strikeOut = lf->lfStrikeOut != 0;
  o->charSet = lf->lfCharSet;
  o->pitchAndFamily = lf->lfPitchAndFamily;
  for (int i = 0; i < LF_FACESIZE - 1 && lf->lfFaceName[i]; ++i) o->faceName[i] = lf->lfFaceName[i];
  o->face = OpenFace(o->weight, o->italic, h, WantsMonospace(o->faceName));
  gdi::RegisterObject(o);
  return o;
}

bool GetFontDescription(HFONT font, LOGFONT* out) {
  if (!out || GetObjectType(font) != OBJ_FONT) return false;
  const auto* o = static_cast<const FontObject*>(font);
  std::memset(out, 0, sizeof *out);
  out->lfHeight = o->requestedHeight;
  out->lfWeight = o->weight;
  out->lfItalic = o->italic;
  out->lfUnderline = o->underline;
  out->lfStrikeOut = o->strikeOut;
  out->lfCharSet = o->charSet;
  out->lfPitchAndFamily = o->pitchAndFamily;
  std::memcpy(out->lfFaceName, o->faceName, sizeof out->lfFaceName);
  return true;
}

bool GetTextMetrics(HDC dc, TEXTMETRIC* out) {
  FontFace* f = FaceOf(dc);
  if (!f || !out) return false;
  std::memset(out, 0, sizeof *out);
  out->tmAscent = f->ascent;
  out->tmDescent = f->descent;
  out->tmHeight = f->ascent + f->descent;
  out->tmInternalLeading = std::max(0, out->tmHeight - f->em);
  out->tmAveCharWidth = f->avgWidth;
  out->tmMaxCharWidth = f->maxWidth;
  out->tmWeight = dc->font->weight;
  out->tmItalic = dc->font->italic;
  out->tmUnderlined = dc->font->underline;
  out->tmStruckOut = dc->font->strikeOut;
  out->tmPitchAndFamily = dc->font->pitchAndFamily ? dc->font->pitchAndFamily : uint8_t(VARIABLE_PITCH | FF_SWISS);
  out->tmCharSet = dc->font->charSet;
  out->tmFirstChar = 0x20;
  out->tmLastChar = 0xFFFC;
  out->tmDefaultChar = u'?';
  out->tmBreakChar = u' ';
  return true;
}

bool GetTextFace(HDC dc, int count, char16_t* out) {
  if (!gdi::IsLiveDC(dc) || !dc->font || !out || count <= 0) return false;
  int i = 0;
  for (; i < count - 1 && dc->font->faceName[i]; ++i) out[i] = dc->font->faceName[i];
  out[i] = 0;
  return true;
}

bool GetTextExtentExPoint(HDC dc, const char16_t* text, int length, int maxExtent, int* fit,
                          int* dx, SIZE* out) {
  FontFace* f = FaceOf(dc);
  if (!f || (length != 0 && !text) || length < 0) return false;
  std::lock_guard<std::mutex> g(f->lock);
  int64_t x = 0;
  int n = 0;
  bool fitting = true;
  for (int i = 0; i < length;) {
    int units;
    char32_t c = CodeAt(text, length, i, &units);
    x += f->Advance(c);
    for (int u = 0; u < units; ++u) {
      if (dx) dx[i + u] = int(std::min<int64_t>(x, INT32_MAX));
    }
    if (fitting && x <= maxExtent) n = i + units;
    else fitting = false;
    i += units;
  }
  if (fit) *fit = n;
  if (out) *out = {int32_t(std::min<int64_t>(x, INT32_MAX)), f->ascent + f->descent};
  return true;
}

bool GetTextExtentPoint32(HDC dc, const char16_t* text, int length, SIZE* out) {
  return GetTextExtentExPoint(dc, text, length, 0, nullptr, nullptr, out);
}

namespace {

struct Clip {
  int l, t, r, b;
};

// Draws one run with its baseline at y + ascent; underlined units listed in `marks`.
int32_t DrawRun(HDC dc, FontFace* f, int x, int y, const char16_t* text, int len, const Clip& clip,
                const std::vector<int>* marks) {
  PixelView v;
  GetDCPixels(dc, &v);
  Clip c{std::max(clip.l, 0), std::max(clip.t, 0), std::min(clip.r, v.width), std::min(clip.b, v.height)};
  int height = f->ascent + f->descent;
  int baseline = y + f->ascent;
  uint32_t colour = dc->text;
  int64_t pen = x;
  std::vector<std::pair<int64_t, int64_t>> underlineSpans;
  int64_t start = x;
  for (int i = 0; i < len;) {
    int units;
    char32_t ch = CodeAt(text, len, i, &units);
    const Glyph& g = f->Get(ch);
    if (marks && std::find(marks->begin(), marks->end(), i) != marks->end())
      underlineSpans.push_back({pen, pen + g.advance});
    if (dc->bkMode == OPAQUE)
      gdi::FillView(v, std::max<int64_t>(pen, c.l), std::max(y, c.t), int(std::min<int64_t>(pen + g.advance, c.r)),
                    std::min(y + height, c.b), dc->bk);
    for (int gy = 0; gy < g.height; ++gy) {
      int py = baseline - g.top + gy;
      if (py < c.t || py >= c.b) continue;
      for (int gx = 0; gx < g.width; ++gx) {
        int64_t px = pen + g.left + gx;
        if (px < c.l || px >= c.r) continue;
        gdi::BlendPixel(v, int(px), py, colour, g.coverage[size_t(gy) * g.width + gx]);
      }
    }
    pen += g.advance;
    i += units;
    if (pen > c.r + 4096) break;  // nothing further can show
  }
  auto hline = [&](int64_t from, int64_t to, int ly, int thick) {
    for (int t = 0; t < thick; ++t)
      gdi::FillView(v, int(std::max<int64_t>(from, c.l)), std::max(ly + t, c.t), int(std::min<int64_t>(to, c.r)),
                    std::min(ly + t + 1, c.b), colour);
  };
  if (dc->font->underline) hline(start, pen, baseline + f->underlinePos - 1, f->underlineThick);
  for (auto& s : underlineSpans) hline(s.first, s.second, baseline + f->underlinePos - 1, f->underlineThick);
  if (dc->font->strikeOut) hline(start, pen, baseline - f->ascent / 3, f->underlineThick);
  return int32_t(pen - x);
}

struct Line {
  std::u16string text;
  std::vector<int> marks;  // units drawn underlined (prefix marks)
};

}  // namespace

bool TextOut(HDC dc, int x, int y, const char16_t* text, int length) {
  FontFace* f = FaceOf(dc);
  if (!f || (length && !text) || length < 0) return false;
  std::lock_guard<std::mutex> g(f->lock);
  DrawRun(dc, f, x, y, text, length, Clip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2}, nullptr);
  return true;
}

int DrawText(HDC dc, const char16_t* text, int length, RECT* rect, uint32_t flags) {
  FontFace* f = FaceOf(dc);
  if (!f || !rect || (length != 0 && !text)) return 0;
  int len = Length(text, length);
  std::lock_guard<std::mutex> guard(f->lock);
  bool single = flags & DT_SINGLELINE;
  int lineHeight = f->ascent + f->descent;
  int tabWidth = 8 * std::max(1, f->avgWidth);

  // 1. Prefix marks and hard line breaks.
  std::vector<Line> lines(1);
  for (int i = 0; i < len; ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < len && text[i + 1] == u'\n') ++i;
      if (!single) lines.emplace_back();
      continue;
    }
    if (c == u'&' && !(flags & DT_NOPREFIX)) {
      if (i + 1 >= len) continue;
      ++i;
      c = text[i];
      if (c != u'&') lines.back().marks.push_back(int(lines.back().text.size()));
    }
    lines.back().text.push_back(c);
  }
  // 2. Tabs become blanks up to the next stop (measured when drawn).
  auto width = [&](const std::u16string& s) {
    int64_t x = 0;
    for (size_t i = 0; i < s.size();) {
      int units;
      char32_t ch = CodeAt(s.data(), int(s.size()), int(i), &units);
      if (ch == u'\t' && (flags & DT_EXPANDTABS)) x = (x / tabWidth + 1) * tabWidth;
      else x += f->Get(ch).advance;
      i += size_t(units);
    }
    return int32_t(std::min<int64_t>(x, INT32_MAX));
  };
  // 3. Word wrapping at blanks.
  int boxWidth = rect->right - rect->left;
  if ((flags & DT_WORDBREAK) && !single) {
    std::vector<Line> wrapped;
    for (Line& ln : lines) {
      size_t pos = 0;
      const std::u16string& s = ln.text;
      if (s.empty()) {
        wrapped.push_back(ln);
        continue;
      }
      while (pos < s.size()) {
        size_t end = pos, lastBreak = std::u16string::npos;
        int64_t run = 0;
        while (end < s.size()) {
          int64_t adv = (s[end] == u'\t' && (flags & DT_EXPANDTABS)) ? (run / tabWidth + 1) * tabWidth - run
                                                                      : f->Get(s[end]).advance;
          if (run + adv > boxWidth && end > pos) break;
          if (s[end] == u' ') lastBreak = end;
          run += adv;
          ++end;
        }
        if (end < s.size() && s[end] == u' ') lastBreak = end;
        if (end < s.size() && lastBreak != std::u16string::npos && lastBreak > pos) end = lastBreak;
        if (end < s.size() && lastBreak == std::u16string::npos) {
          // A word longer than the line stays whole.
          while (end < s.size() && s[end] != u' ') ++end;
        }
        Line part;
        part.text = s.substr(pos, end - pos);
        for (int m : ln.marks)
          if (size_t(m) >= pos && size_t(m) < end) part.marks.push_back(int(m - pos));
        wrapped.push_back(part);
        pos = end;
        while (pos < s.size() && s[pos] == u' ') ++pos;
      }
    }
    lines.swap(wrapped);
  }
  int total = lineHeight * int(lines.size());
  if (flags & DT_CALCRECT) {
    int widest = 0;
    for (const Line& ln : lines) widest = std::max(widest, width(ln.text));
    if (!(flags & DT_WORDBREAK) || single || widest > boxWidth) rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  if (single && (flags & DT_BOTTOM)) y = rect->bottom - lineHeight;
  else if (single && (flags & DT_VCENTER)) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
  Clip clip = (flags & DT_NOCLIP) ? Clip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2}
                                  : Clip{rect->left, rect->top, rect->right, rect->bottom};
  int firstY = y;
  for (const Line& ln : lines) {
    // Expand tabs into blanks of the right width by drawing the pieces between them.
    int w = width(ln.text);
    int x = rect->left;
    if (flags & DT_CENTER) x = rect->left + (boxWidth - w) / 2;
    else if (flags & DT_RIGHT) x = rect->right - w;
    int64_t pen = x;
    size_t from = 0;
    const std::u16string& s = ln.text;
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size() && !(s[i] == u'\t' && (flags & DT_EXPANDTABS))) continue;
      std::vector<int> marks;
      for (int m : ln.marks)
        if (size_t(m) >= from && size_t(m) < i) marks.push_back(int(m - from));
      pen += DrawRun(dc, f, int(pen), y, s.data() + from, int(i - from), clip, &marks);
      if (i < s.size()) pen = x + ((pen - x) / tabWidth + 1) * tabWidth;
      from = i + 1;
    }
    y += lineHeight;
  }
  if (single && (flags & (DT_BOTTOM | DT_VCENTER))) return firstY - rect->top + lineHeight;
  return total;
}

}  // namespace plat
