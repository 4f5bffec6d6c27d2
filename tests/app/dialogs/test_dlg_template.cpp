// Run-time dialog templates against golden bytes written out here: one item of every add
// operation, with the styles each adds, alignment, atoms, class names, terminators and the count;
// growth past the first buffer and refusal past the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_dlgtpl.h"

namespace {

// Checks the in-memory dialog template builder byte by byte. Golden assembles the expected bytes
// independently, low byte first, and Header adds the fixed leading part that the first test's
// items follow. The tests then compare that vector with the template's buffer up to its write
// position. Pad counts from the start of the vector, so alignment is relative to the template's
// beginning and not to a memory address. The last test drops the golden bytes and watches
// capacity, the item count and the failed flag instead.
struct Golden {
  std::vector<std::uint8_t> b;
  void U16(std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  }
  void U32(std::uint32_t lo, std::uint32_t hi) {
    U16(lo);
    U16(hi);
  }
  void Text(const char16_t* s) {
    for (; *s; ++s) U16(*s);
    U16(0);
  }
  void Pad(std::size_t k) {
    while (b.size() % k) b.push_back(0);
  }
};

// Header with title "T", style 0 + 0x80C80000, count `count`.
Golden Header(std::uint16_t count) {
  Golden g;
  // The halves go in low first, so 0x80C80000 is stored as 00 00 C8 80.
  g.U32(0x0000, 0x80C8);
  g.U32(0, 0);
  g.U16(count);
  for (int i = 0; i < 4; ++i) g.U16(10);
  g.U16(0);
  g.U16(0);
  g.Text(u"T");  // at offset 22, already 2-aligned
  return g;
}

TEST(DlgTplGolden, EveryAddOperationWritesItsDocumentedBytes) {
  DlgTpl* t = DlgTpl_Create(u"T", 0);
  ASSERT_NE(t, nullptr);
  const DlgTplRect r{1, 2, 3, 4};
  DlgTpl_AddButton(t, 11, 0, u"B", &r);
  DlgTpl_AddRadioButton(t, 12, 0, u"R", &r);
  DlgTpl_AddCheckBox(t, 13, 0, u"C", &r);
  DlgTpl_AddEdit(t, 14, 0, u"", &r);
  DlgTpl_AddStatic(t, 15, 0x1, u"Label", &r);
  DlgTpl_AddListBox(t, 16, 0, nullptr, &r);
  DlgTpl_AddUpDown(t, 17, 0, nullptr, &r);
  // The list view is given a text on purpose: its row below expects an empty one.
  DlgTpl_AddListView(t, 18, 0, u"ignored", &r);
  DlgTpl_AddProgress(t, 19, 0, nullptr, &r);
  DlgTpl_AddTreeView(t, 20, 0, nullptr, &r);
  // A null rectangle is accepted and written as four zero coordinates.
  DlgTpl_AddDateTimePicker(t, 21, 0, nullptr, nullptr);

  // The count, and the order of the rows below, must match the add calls above; a new call needs
  // both changed.
  Golden g = Header(11);
  struct Item {
    std::uint16_t id;
    std::uint32_t styleLo, styleHi;
    std::uint16_t atom;
    const char16_t* cls;
    const char16_t* text;
    bool rect;
  } items[] = {
      {11, 0x0000, 0x5001, 0x80, nullptr, u"B", true},
      {12, 0x0009, 0x5001, 0x80, nullptr, u"R", true},
      {13, 0x0003, 0x5001, 0x80, nullptr, u"C", true},
      {14, 0x0080, 0x5001, 0x81, nullptr, u"", true},
      {15, 0x0001, 0x5000, 0x82, nullptr, u"Label", true},
      {16, 0x0100, 0x5021, 0x83, nullptr, u"", true},
      {17, 0x0277, 0x5000, 0, u"msctls_updown32", u"", true},
      {18, 0x4801, 0x5001, 0, u"SysListView32", u"", true},
      {19, 0x0001, 0x5000, 0, u"msctls_progress32", u"", true},
      {20, 0x0007, 0x5001, 0, u"SysTreeView32", u"", true},
      {21, 0x0020, 0x5001, 0, u"SysDateTimePick32", u"", false},
  };
  for (const Item& it : items) {
    // Padding comes before an item, never after the last one. The title ends at offset 26, so the
    // first item starts at 28.
    g.Pad(4);
    g.U32(it.styleLo, it.styleHi);
    g.U32(0, 0);
    for (std::uint32_t v : {1u, 2u, 3u, 4u}) g.U16(it.rect ? v : 0);
    g.U16(it.id);
    // A class is either a zero-terminated name or the marker 0xFFFF followed by an atom.
    if (it.cls) {
      g.Text(it.cls);
    } else {
      g.U16(0xFFFF);
      g.U16(it.atom);
    }
    g.Text(it.text);
    // The closing zero unit says that the item carries no creation data.
    g.U16(0);
  }
  // The sizes must agree before the bytes are compared, which also catches padding left after the
  // last item.
  ASSERT_EQ(t->position, g.b.size());
  EXPECT_EQ(std::vector<std::uint8_t>(t->buffer, t->buffer + t->position), g.b);
  // What follows the write position is still zero.
  for (std::size_t i = t->position; i < t->capacity; ++i) ASSERT_EQ(t->buffer[i], 0) << i;
  EXPECT_TRUE(plat::DlgTemplateWellFormed(t->buffer, t->position));
  EXPECT_EQ(DlgTpl_Free(t), 1);
  EXPECT_EQ(DlgTpl_Free(nullptr), 1);
}

TEST(DlgTplGolden, NoTitleIsOneZeroUnitAndAlignmentRoundsUp) {
  DlgTpl* t = DlgTpl_Create(nullptr, 0x4);
  ASSERT_NE(t, nullptr);
  Golden g;
  g.U32(0x0004, 0x80C8);
  g.U32(0, 0);
  g.U16(0);
  for (int i = 0; i < 4; ++i) g.U16(10);
  g.U16(0);
  g.U16(0);
  g.U16(0);
  EXPECT_EQ(std::vector<std::uint8_t>(t->buffer, t->buffer + t->position), g.b);
  DlgTpl_Free(t);
  // Each row holds an offset, then that offset rounded up to 2 and to 4: 5 gives 6 and 8, while 8
  // stays.
  const std::size_t cases[][3] = {{0, 0, 0}, {1, 2, 4}, {2, 2, 4}, {3, 4, 4}, {5, 6, 8}, {8, 8, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(DlgTpl_AlignWord(c[0]), c[1]);
    EXPECT_EQ(DlgTpl_AlignDword(c[0]), c[2]);
  }
}

TEST(DlgTplGrowth, GrowsPastTheFirstBufferAndFailsWholeAtTheLimit) {
  DlgTpl* t = DlgTpl_Create(u"Grow", 0);
  ASSERT_NE(t, nullptr);
  const std::u16string text(100, u'x');
  const DlgTplRect r{0, 0, 10, 10};
  // Each item takes 226 bytes, 202 of them text, and starts on a multiple of 4, so twenty end at
  // 4590 bytes.
  for (int i = 0; i < 20; ++i) DlgTpl_AddStatic(t, std::uint16_t(i), 0, text.c_str(), &r);
  EXPECT_FALSE(t->failed);
  EXPECT_GT(t->capacity, kDlgTplInitialBytes);
  EXPECT_TRUE(plat::DlgTemplateWellFormed(t->buffer, t->position));
  // The item count is the 16-bit value at offset 8, after the two 32-bit style fields.
  EXPECT_EQ(t->buffer[8] | t->buffer[9] << 8, 20);
  // A text that cannot fit the largest buffer marks the template failed; Run then runs nothing.
  const std::u16string huge(kDlgTplMaxBytes / 2, u'y');
  DlgTpl_AddStatic(t, 99, 0, huge.c_str(), &r);
  EXPECT_TRUE(t->failed);
  EXPECT_EQ(t->buffer[8] | t->buffer[9] << 8, 20);  // the count did not move
  // Failure is lasting: even a short text is no longer counted.
  DlgTpl_AddStatic(t, 100, 0, u"later", &r);
  EXPECT_EQ(t->buffer[8] | t->buffer[9] << 8, 20);
  EXPECT_EQ(DlgTpl_Run(nullptr, t, nullptr, nullptr, nullptr), kDlgTplRunFailed);
  DlgTpl_Free(t);
  EXPECT_EQ(DlgTpl_Run(nullptr, nullptr, nullptr, nullptr, nullptr), kDlgTplRunFailed);
}

}  // namespace
