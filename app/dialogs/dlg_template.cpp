// Run-time dialog templates: the header and title first, then each item at the write position.
#include <cstdlib>
#include <cstring>
#include <new>

#include "app_dlgtpl.h"

namespace {

constexpr std::size_t kCountOffset = 8;  // after the style and the extended style

std::size_t Units(const char16_t* s) {
  std::size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// Room for `need` more bytes at the write position, doubling the buffer up to the limit.
bool Reserve(DlgTpl* t, std::size_t need) {
  if (t->failed) return false;
  // Testing need on its own first keeps the subtraction from wrapping below zero.
  if (need > kDlgTplMaxBytes || t->position > kDlgTplMaxBytes - need) return false;
  // Doubling needs a nonzero starting capacity, or the loop would not end. With 256 bytes, 200 of
  // them used and 400 more needed, it goes to 512 and then 1024.
  std::size_t cap = t->capacity;
  while (cap < t->position + need) cap *= 2;
  if (cap == t->capacity) return true;
  // Zeroed memory matters: AddItem skips padding and a missing rectangle by moving the position,
  // and those bytes must read as 0. If this fails, the old buffer is still whole and owned by t.
  auto* grown = static_cast<std::uint8_t*>(std::calloc(cap, 1));
  if (!grown) return false;
  std::memcpy(grown, t->buffer, t->capacity);
  std::free(t->buffer);
  t->buffer = grown;
  t->capacity = cap;
  return true;
}

// Writes the low byte first and does not check for room, so Reserve must have succeeded
// beforehand.
void Put16(DlgTpl* t, std::uint32_t v) {
  t->buffer[t->position++] = std::uint8_t(v);
  t->buffer[t->position++] = std::uint8_t(v >> 8);
}

// A 32-bit value as its low half, then its high half.
void Put32(DlgTpl* t, std::uint32_t v) {
  Put16(t, v & 0xFFFF);
  Put16(t, v >> 16);
}

void PutText(DlgTpl* t, const char16_t* s) {
  // A null text has length 0 and leaves just the terminator.
  for (std::size_t i = 0, n = Units(s); i < n; ++i) Put16(t, s[i]);
  Put16(t, 0);
}

// The bytes an item takes from an aligned start: fixed part, class, text, creation data, and
// the padding between them.
std::size_t ItemBytes(const char16_t* text, const char16_t* className) {
  // 18 is two 32-bit styles, four 16-bit rectangle values and the id; 4 is the marker and the atom
  // that replace a class name. A button labelled "OK" takes 22, plus 6 for the text, plus 2 for
  // the empty creation data: 30. Keep this in step with the writes in DlgTpl_AddItem.
  std::size_t n = 18 + (className ? 2 * (Units(className) + 1) : 4);
  n = DlgTpl_AlignWord(n) + 2 * (Units(text) + 1);
  return DlgTpl_AlignWord(n) + 2;
}

}  // namespace

// Rounds up to an even offset: 5 becomes 6, and 6 stays.
std::size_t DlgTpl_AlignWord(std::size_t position) { return (position + 1) & ~std::size_t(1); }
std::size_t DlgTpl_AlignDword(std::size_t position) { return (position + 3) & ~std::size_t(3); }

// Null means that the first allocations failed. If the title does not fit, a template marked
// failed comes back instead: later items leave it alone, DlgTpl_Run refuses it, and it must still
// be freed.
DlgTpl* DlgTpl_Create(const char16_t* title, std::uint32_t style) {
  auto* t = new (std::nothrow) DlgTpl{nullptr, 0, kDlgTplInitialBytes, false};
  if (!t) return nullptr;
  t->buffer = static_cast<std::uint8_t*>(std::calloc(kDlgTplInitialBytes, 1));
  if (!t->buffer) {
    delete t;
    return nullptr;
  }
  if (!Reserve(t, 18 + 2 * (Units(title) + 1) + 1)) {
    t->failed = true;
    return t;
  }
  Put32(t, style | kDlgTplDialogStyle);
  Put32(t, 0);
  Put16(t, 0);  // item count, raised by each item
  for (int i = 0; i < 4; ++i) Put16(t, 10);
  Put16(t, 0);  // menu
  Put16(t, 0);  // class
  t->position = DlgTpl_AlignWord(t->position);
  PutText(t, title);
  return t;
}

// Returns t itself, so calls can be chained without checks. Once failed is set, each later call
// does nothing, and a single test at DlgTpl_Run covers the whole chain.
DlgTpl* DlgTpl_AddItem(DlgTpl* t, std::uint16_t id, const char16_t* text, std::uint32_t style,
                       const char16_t* className, std::uint16_t classAtom, const DlgTplRect* rect) {
  if (!t || t->failed) return t;
  // Windows expects each item to start on a 4-byte boundary: after an end at 50, the next one
  // starts at 52.
  const std::size_t start = DlgTpl_AlignDword(t->position);
  std::uint16_t count = std::uint16_t(t->buffer[kCountOffset] | t->buffer[kCountOffset + 1] << 8);
  // Reserve may move the buffer, so the code keeps offsets into it, not pointers. The count is
  // raised after this test, so a refused item is not counted.
  if (count >= plat::kMaxTemplateItems || !Reserve(t, start - t->position + ItemBytes(text, className))) {
    t->failed = true;
    return t;
  }
  ++count;
  t->buffer[kCountOffset] = std::uint8_t(count);
  t->buffer[kCountOffset + 1] = std::uint8_t(count >> 8);
  t->position = start;
  Put32(t, style | kDlgTplItemStyle);
  Put32(t, 0);
  if (rect) {
    // The mask keeps the low 16 bits, so a negative coordinate survives as two's complement: -1 is
    // stored as 0xFFFF.
    Put16(t, std::uint32_t(rect->x) & 0xFFFF);
    Put16(t, std::uint32_t(rect->y) & 0xFFFF);
    Put16(t, std::uint32_t(rect->width) & 0xFFFF);
    Put16(t, std::uint32_t(rect->height) & 0xFFFF);
  } else {
    // The skipped bytes are still zero from calloc, so the item gets position 0,0 and size 0 by 0.
    t->position += 8;
  }
  Put16(t, id);
  if (className) {
    t->position = DlgTpl_AlignWord(t->position);
    PutText(t, className);
  } else {
    Put16(t, 0xFFFF);
    Put16(t, classAtom);
  }
  t->position = DlgTpl_AlignWord(t->position);
  PutText(t, text);
  t->position = DlgTpl_AlignWord(t->position);
  Put16(t, 0);
  return t;
}

namespace {
constexpr std::uint16_t kAtomButton = 0x80, kAtomEdit = 0x81, kAtomStatic = 0x82, kAtomListBox = 0x83;
}

// In this and the following wrappers the fixed style bits are ORed in, so a caller can add to them
// but not take them away.
DlgTpl* DlgTpl_AddButton(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style | 0x10000, nullptr, kAtomButton, r);
}
DlgTpl* DlgTpl_AddRadioButton(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style | 0x10009, nullptr, kAtomButton, r);
}
DlgTpl* DlgTpl_AddCheckBox(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style | 0x10003, nullptr, kAtomButton, r);
}
DlgTpl* DlgTpl_AddEdit(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style | 0x10080, nullptr, kAtomEdit, r);
}
DlgTpl* DlgTpl_AddStatic(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style, nullptr, kAtomStatic, r);
}
DlgTpl* DlgTpl_AddListBox(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style | 0x210100, nullptr, kAtomListBox, r);
}
// This control and those below are named by class, not atom. Their classes must be registered with
// the common controls library before DlgTpl_Run, or the dialog cannot be created.
DlgTpl* DlgTpl_AddUpDown(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t* text, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, text, style | 0x277, u"msctls_updown32", 0, r);
}
// The text argument is ignored, here and in the progress, tree view and date picker wrappers; the
// item is written with an empty text.
DlgTpl* DlgTpl_AddListView(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t*, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, nullptr, style | 0x14801, u"SysListView32", 0, r);
}
DlgTpl* DlgTpl_AddProgress(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t*, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, nullptr, style | 0x1, u"msctls_progress32", 0, r);
}
DlgTpl* DlgTpl_AddTreeView(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t*, const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, nullptr, style | 0x10007, u"SysTreeView32", 0, r);
}
DlgTpl* DlgTpl_AddDateTimePicker(DlgTpl* t, std::uint16_t id, std::uint32_t style, const char16_t*,
                                 const DlgTplRect* r) {
  return DlgTpl_AddItem(t, id, nullptr, style | 0x10020, u"SysDateTimePick32", 0, r);
}

// Runs the dialog modally and leaves t to the caller, who still has to free it. A null or failed
// template is turned down before proc is called.
std::intptr_t DlgTpl_Run(void* module, DlgTpl* t, plat::HWND owner, plat::DLGPROC proc, void* param) {
  if (!t || !t->buffer || t->failed) return kDlgTplRunFailed;
  // Cleared so that an error code read after the call does not stem from earlier work.
  plat::SetLastError(0);
  return plat::DialogBoxIndirectParam(module, t->buffer, t->position, owner, proc, reinterpret_cast<plat::LPARAM>(param));
}

// Accepts null, so it can follow a failed DlgTpl_Create. The buffer comes from calloc and the
// struct from new, hence the two kinds of release.
std::int32_t DlgTpl_Free(DlgTpl* t) {
  if (!t) return 1;
  std::free(t->buffer);
  delete t;
  return 1;
}
