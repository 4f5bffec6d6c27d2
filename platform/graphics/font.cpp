// FreeType-backed fonts.
//
// A face is one font file opened at one pixel size; fonts with the same file and size share it.
// Each face keeps the glyphs it has rendered (8-bit coverage and the hinted whole-pixel
// advance), so measuring a word twice renders nothing twice. Text is UTF-16: a surrogate pair
// is one glyph whose advance belongs to its first unit, so fit counts stay in UTF-16 units.
// Without the font files every face is a fixed 6 x 14 box font, so callers never meet a
// missing font.
//
// Letters of the scripts whose letters join (Arabic, Syriac, N'Ko, Mandaic, Mongolian, ...)
// take their shape from their neighbours: a run of them is shaped with HarfBuzz on the same
// FreeType face that draws it, in reading order, and its glyphs placed as HarfBuzz says.
// Text is measured in reading order and drawn in display order, as the page layout has it:
// it measures a line's words as written and draws them after its bidi step has turned each
// right-to-left run round. Drawing turns such a run back before shaping it, so a text is as
// wide drawn as it was measured. Every other character is one glyph at its own advance.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>
// The address sanitizer, as either compiler says it is on.
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_FONT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_FONT_LSAN 1
#endif
#endif
#if defined(KIVO_FONT_LSAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A glyph of a shaped run: where it stands from the run's left edge (x) and above the
// baseline (y), in whole pixels.
struct PlacedGlyph {
  const Glyph* glyph = nullptr;
  int32_t x = 0, y = 0;
};

// A run of joining letters as shaped: the advance of each UTF-16 unit (a cluster's advance
// belongs to one of its units, the others take none) and the glyphs left to right.
struct ShapedRun {
  std::vector<int32_t> advances;
  std::vector<PlacedGlyph> glyphs;
  int32_t width = 0;
};

// A FreeType face as HarfBuzz sees it, with the glyphs rendered from it by glyph index.
struct Shaper {
  hb_font_t* font = nullptr;
  std::unordered_map<uint32_t, Glyph> glyphs;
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
  // Shaping: one HarfBuzz font per FreeType face used for joining runs, and the runs
  // shaped so far by their order and text (a page repeats its words). The runs are
  // forgotten all at once when there are many.
  std::map<FT_Face, Shaper> shapers;
  std::unordered_map<std::u16string, ShapedRun> runs;
  size_t runUnits = 0;
  std::u16string runKey;
  ~FontFace() {
    for (auto& [ft, s] : shapers) hb_font_destroy(s.font);
    if (face) FT_Done_Face(face);
    for (auto& [file, f] : fallbacks)
      if (f) FT_Done_Face(f);
  }
  FT_Face FallbackFor(char32_t c);
  const Glyph& Get(char32_t c);
  // The run of joining letters that starts at unit i of the text (0 units when none
  // starts there), and the run as shaped: `shown` when the units come in display order
  // (a right-to-left run reversed, as drawn), otherwise in reading order (as measured).
  int RunLength(const char16_t* t, int len, int i);
  const ShapedRun& Shape(const char16_t* t, int units, bool shown);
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
  // Each font file is mapped once for the process, however many faces (sizes) read it: a
  // page of the file that faces of several sizes read is then resident once, not once per
  // face. The mappings stay for the process (a handful of files); a file changed on disk is
  // mapped anew, and its old mapping kept for the faces still reading it.
  struct MappedFile {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    const FT_Byte* base;
  };
  std::map<std::string, MappedFile> files;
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

// Opens a face of `file` over the process's one mapping of it (the library's lock held);
// FreeType reads the file itself when it cannot be mapped.
FT_Error NewFace(Library& L, const std::string& file, FT_Face* face) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FT_Err_Cannot_Open_Resource;
  struct stat st {};
  const FT_Byte* base = nullptr;
  off_t size = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    auto it = L.files.find(file);
    if (it != L.files.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        it->second.size == st.st_size && it->second.modified.tv_sec == st.st_mtim.tv_sec &&
        it->second.modified.tv_nsec == st.st_mtim.tv_nsec) {
      base = it->second.base;
    } else if (void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0); m != MAP_FAILED) {
      base = static_cast<const FT_Byte*>(m);
      L.files[file] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, base};
    }
    size = st.st_size;
  }
  close(fd);
  if (!base) return FT_New_Face(L.ft, file.c_str(), 0, face);
  return FT_New_Memory_Face(L.ft, base, FT_Long(size), 0, face);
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
  if (L.ft && NewFace(L, file, &f->face) == 0) {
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

// Leak checking off (true) and on again around fontconfig's set-up, in the
// address-sanitizer builds of both compilers.
void FontconfigLeaksIgnored(bool ignored) {
#if defined(KIVO_FONT_LSAN)
  if (ignored) __lsan_disable();
  else __lsan_enable();
#else
  (void)ignored;
#endif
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
  // fontconfig's own current configuration and font cache, kept for the
  // process: what its parser and its first match leave behind once are not
  // ours to free, so the first lookup is not watched for leaks.
  const bool first = !tried;
  if (first) FontconfigLeaksIgnored(true);
  if (!tried) {
    tried = true;
    ready = FcInit() == FcTrue;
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
  if (first) FontconfigLeaksIgnored(false);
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
      if (L.ft && NewFace(L, file, &f) != 0) f = nullptr;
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

namespace {

// How a character takes part in a run of joining letters: a letter (or mark) of a
// right-to-left or a left-to-right joining script, a joiner control that goes with the
// letters around it, or none. Digits and number signs of these scripts join nothing and
// keep their own left-to-right order, so they end a run.
enum class Joining : uint8_t { None, Rtl, Ltr, Joiner };

Joining JoiningOf(char32_t c) {
  if (c < 0x0600) return Joining::None;
  if (c <= 0x08FF) {
    if ((c >= 0x0660 && c <= 0x066C) || (c >= 0x06F0 && c <= 0x06F9) || (c >= 0x07C0 && c <= 0x07C9))
      return Joining::None;                               // Arabic, Persian and N'Ko digits
    if (c >= 0x0780 && c < 0x07C0) return Joining::None;  // Thaana: right-to-left, not joined
    if (c >= 0x0800 && c < 0x0840) return Joining::None;  // Samaritan: not joined
    return Joining::Rtl;  // Arabic, Syriac, N'Ko, Mandaic and the Arabic extensions
  }
  if (c >= 0x1800 && c <= 0x18AF) return c >= 0x1810 && c <= 0x1819 ? Joining::None : Joining::Ltr;  // Mongolian
  if (c == 0x200C || c == 0x200D) return Joining::Joiner;
  if (c >= 0x10D00 && c <= 0x10D3F) return c >= 0x10D30 ? Joining::None : Joining::Rtl;    // Hanifi Rohingya
  if (c >= 0x1E900 && c <= 0x1E95F) return c >= 0x1E950 ? Joining::None : Joining::Rtl;    // Adlam
  return Joining::None;
}

// Whether a run of joining letters may start at c (a joiner alone starts none).
inline bool StartsRun(char32_t c) {
  if (c < 0x0600) return false;
  const Joining j = JoiningOf(c);
  return j == Joining::Rtl || j == Joining::Ltr;
}

// Rounds 26.6 fixed point to whole pixels, halves up.
int32_t Pixels(hb_position_t v) { return int32_t((int64_t(v) + 32) >> 6); }

// What the shaped runs kept may hold, in runs and in text units all together.
constexpr size_t kMaxShapedRuns = 4096;
constexpr size_t kMaxShapedUnits = size_t(1) << 18;

}  // namespace

[[gnu::noinline]] int FontFace::RunLength(const char16_t* t, int len, int i) {
  if (!face) return 0;
  Joining dir = Joining::None;
  FT_Face from = nullptr;
  int end = i;
  while (end < len) {
    int units;
    const char32_t c = CodeAt(t, len, end, &units);
    const Joining j = JoiningOf(c);
    if (j == Joining::None) break;
    if (j != Joining::Joiner) {
      // One direction and one face for the whole run: HarfBuzz shapes a run in one font.
      FT_Face has = FallbackFor(c);
      if (!has) has = face;
      if (dir == Joining::None) {
        dir = j;
        from = has;
      } else if (j != dir || has != from) {
        break;
      }
    }
    end += units;
  }
  return dir == Joining::None ? 0 : end - i;
}

const ShapedRun& FontFace::Shape(const char16_t* t, int units, bool shown) {
  runKey.assign(1, shown ? u'>' : u'<');
  runKey.append(t, size_t(units));
  if (auto it = runs.find(runKey); it != runs.end()) return it->second;
  if (runs.size() >= kMaxShapedRuns || runUnits + size_t(units) > kMaxShapedUnits) {
    runs.clear();
    runUnits = 0;
  }
  runUnits += size_t(units);
  ShapedRun& run = runs[runKey];
  run.advances.assign(size_t(units), 0);

  // The run's characters as they come and where each starts in the text.
  std::vector<uint32_t> given;
  std::vector<int> unitOf;
  Joining dir = Joining::Ltr;
  FT_Face ft = nullptr;
  for (int i = 0; i < units;) {
    int n;
    const char32_t c = CodeAt(t, units, i, &n);
    const Joining j = JoiningOf(c);
    if (!ft && j != Joining::Joiner && j != Joining::None) {
      dir = j;
      ft = FallbackFor(c);
      if (!ft) ft = face;
    }
    given.push_back(uint32_t(c));
    unitOf.push_back(i);
    i += n;
  }
  if (!ft) ft = face;
  const bool rtl = dir == Joining::Rtl;
  const bool reversed = rtl && shown;
  const int count = int(given.size());
  // Shaping takes reading order: a right-to-left run reversed for display is turned back.
  std::vector<uint32_t> read(given);
  if (reversed) std::reverse(read.begin(), read.end());

  Shaper& shaper = shapers[ft];
  if (!shaper.font) {
    shaper.font = hb_ft_font_create_referenced(ft);
    // Advances hinted as the glyphs are drawn.
    hb_ft_font_set_load_flags(shaper.font, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL);
  }
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, read.data(), count, 0, count);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(shaper.font, buffer, nullptr, 0);
  unsigned int glyphCount = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &glyphCount);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &glyphCount);

  // Glyphs come left to right. Each cluster's advance goes to one unit it covers: in display
  // order the leftmost, in reading order the first read, so that a fit count never takes
  // in part of a cluster without its width.
  std::vector<int32_t> clusterAdvance(size_t(count), 0);
  std::vector<uint8_t> clusterStart(size_t(count), 0);
  int32_t pen = 0;
  for (unsigned int g = 0; g < glyphCount; ++g) {
    const uint32_t cluster = std::min<uint32_t>(info[g].cluster, uint32_t(count - 1));
    const int32_t advance = Pixels(pos[g].x_advance);
    auto [it, fresh] = shaper.glyphs.try_emplace(info[g].codepoint);
    Glyph& glyph = it->second;
    if (fresh && FT_Load_Glyph(ft, info[g].codepoint, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0 &&
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& b = ft->glyph->bitmap;
      glyph.left = ft->glyph->bitmap_left;
      glyph.top = ft->glyph->bitmap_top;
      glyph.width = int32_t(b.width);
      glyph.height = int32_t(b.rows);
      glyph.coverage.resize(size_t(glyph.width) * glyph.height);
      for (int y = 0; y < glyph.height; ++y)
        std::memcpy(glyph.coverage.data() + size_t(y) * glyph.width, b.buffer + ptrdiff_t(y) * b.pitch,
                    size_t(glyph.width));
    }
    run.glyphs.push_back({&glyph, pen + Pixels(pos[g].x_offset), Pixels(pos[g].y_offset)});
    pen += advance;
    clusterAdvance[cluster] += advance;
    clusterStart[cluster] = 1;
  }
  hb_buffer_destroy(buffer);
  for (int k = 0; k < count;) {
    int e = k + 1;
    while (e < count && !clusterStart[size_t(e)]) ++e;
    // Characters k..e-1 as read; reversed for display, the leftmost is the last one read.
    const int at = reversed ? count - e : k;
    run.advances[size_t(unitOf[size_t(at)])] += clusterAdvance[size_t(k)];
    k = e;
  }
  run.width = pen;
  return run;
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

namespace {

// How far a measure has come: the extent so far, the units that fit and whether they
// still do.
struct Extent {
  int64_t x = 0;
  int n = 0;
  bool fitting = true;
};

// Measures on from unit i, where a character of a joining script may stand: shaped runs
// and plain characters alike. Kept out of the loop over plain characters, which stays as
// short as it was.
[[gnu::noinline]] Extent MeasureFrom(FontFace* f, const char16_t* text, int length, int i, int maxExtent, int* dx,
                                     Extent e) {
  auto step = [&](int at, int units, int32_t advance) {
    e.x += advance;
    for (int u = 0; u < units; ++u) {
      if (dx) dx[at + u] = int(std::min<int64_t>(e.x, INT32_MAX));
    }
    if (e.fitting && e.x <= maxExtent) e.n = at + units;
    else e.fitting = false;
  };
  while (i < length) {
    int units;
    char32_t c = CodeAt(text, length, i, &units);
    if (int run = StartsRun(c) ? f->RunLength(text, length, i) : 0) {
      const ShapedRun& shaped = f->Shape(text + i, run, false);
      for (int k = 0; k < run; k += units) {
        CodeAt(text + i, run, k, &units);
        step(i + k, units, shaped.advances[size_t(k)]);
      }
      i += run;
      continue;
    }
    step(i, units, f->Advance(c));
    i += units;
  }
  return e;
}

}  // namespace

bool GetTextExtentExPoint(HDC dc, const char16_t* text, int length, int maxExtent, int* fit,
                          int* dx, SIZE* out) {
  FontFace* f = FaceOf(dc);
  if (!f || (length != 0 && !text) || length < 0) return false;
  std::lock_guard<std::mutex> g(f->lock);
  Extent e;
  int i = 0;
  // Below U+0600 every unit is a character of its own and none joins.
  for (; i < length && text[i] < 0x0600; ++i) {
    e.x += f->Advance(text[i]);
    if (dx) dx[i] = int(std::min<int64_t>(e.x, INT32_MAX));
    if (e.fitting && e.x <= maxExtent) e.n = i + 1;
    else e.fitting = false;
  }
  if (i < length) e = MeasureFrom(f, text, length, i, maxExtent, dx, e);
  const int64_t x = e.x;
  const int n = e.n;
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
  auto underline = [&](int at, int64_t from, int32_t advance) {
    if (marks && std::find(marks->begin(), marks->end(), at) != marks->end())
      underlineSpans.push_back({from, from + advance});
  };
  auto fill = [&](int64_t from, int32_t advance) {
    if (dc->bkMode == OPAQUE)
      gdi::FillView(v, int(std::max<int64_t>(from, c.l)), std::max(y, c.t), int(std::min<int64_t>(from + advance, c.r)),
                    std::min(y + height, c.b), dc->bk);
  };
  // The glyph's origin at (ox, baseline - oy).
  auto ink = [&](const Glyph& g, int64_t ox, int32_t oy) {
    for (int gy = 0; gy < g.height; ++gy) {
      int py = baseline - oy - g.top + gy;
      if (py < c.t || py >= c.b) continue;
      for (int gx = 0; gx < g.width; ++gx) {
        int64_t px = ox + g.left + gx;
        if (px < c.l || px >= c.r) continue;
        gdi::BlendPixel(v, int(px), py, colour, g.coverage[size_t(gy) * g.width + gx]);
      }
    }
  };
  for (int i = 0; i < len;) {
    int units;
    char32_t ch = CodeAt(text, len, i, &units);
    if (int run = StartsRun(ch) ? f->RunLength(text, len, i) : 0) {
      const ShapedRun& shaped = f->Shape(text + i, run, true);
      fill(pen, shaped.width);
      int64_t at = pen;
      for (int k = 0; k < run; ++k) {
        underline(i + k, at, shaped.advances[size_t(k)]);
        at += shaped.advances[size_t(k)];
      }
      for (const PlacedGlyph& g : shaped.glyphs) ink(*g.glyph, pen + g.x, g.y);
      pen += shaped.width;
      i += run;
    } else {
      const Glyph& g = f->Get(ch);
      underline(i, pen, g.advance);
      fill(pen, g.advance);
      ink(g, pen, 0);
      pen += g.advance;
      i += units;
    }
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

// The advance of each UTF-16 unit of a text as it is drawn: a character's at its first
// unit, a shaped run's as the run gives them.
void UnitAdvances(FontFace* f, const char16_t* t, int len, std::vector<int32_t>* out) {
  out->assign(size_t(len), 0);
  for (int i = 0; i < len;) {
    int units;
    char32_t c = CodeAt(t, len, i, &units);
    if (int run = StartsRun(c) ? f->RunLength(t, len, i) : 0) {
      const ShapedRun& shaped = f->Shape(t + i, run, true);
      std::copy(shaped.advances.begin(), shaped.advances.end(), out->begin() + i);
      i += run;
      continue;
    }
    (*out)[size_t(i)] = f->Advance(c);
    i += units;
  }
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
  std::vector<int32_t> advances;
  auto width = [&](const std::u16string& s) {
    UnitAdvances(f, s.data(), int(s.size()), &advances);
    int64_t x = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == u'\t' && (flags & DT_EXPANDTABS)) x = (x / tabWidth + 1) * tabWidth;
      else x += advances[i];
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
      UnitAdvances(f, s.data(), int(s.size()), &advances);
      while (pos < s.size()) {
        size_t end = pos, lastBreak = std::u16string::npos;
        int64_t run = 0;
        while (end < s.size()) {
          int64_t adv = (s[end] == u'\t' && (flags & DT_EXPANDTABS)) ? (run / tabWidth + 1) * tabWidth - run
                                                                      : advances[end];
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
