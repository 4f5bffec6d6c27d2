// Right-to-left pages through the real driver: the embeddings the dir
// attribute and the boxes open, and the page's marks given back when its
// layout is dropped half-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bidi.h"
#include "de_bidi_layout.h"
#include "driver_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KIVO_LEAK_CHECK 1
#endif

namespace {

using layouttest::DriverPage;

struct BidiDriverPage : DriverPage {
  BidiDriverPage() { bidiCreate(ctx.memory, &ctx.bidi); }
  ~BidiDriverPage() {
    deFreeRenderingInfo(&ctx, &page);  // before the bidi object goes
    bidiDestroy(ctx.bidi);
    ctx.bidi = nullptr;
  }
  std::vector<std::string> Marks() {
    std::vector<std::string> out;
    for (const DeBidiMark* m = li() ? li()->bidiMarks : nullptr; m; m = m->next) {
      const char* e = m->embedding == kDeBidiRle ? "RLE" : m->embedding == kDeBidiLre ? "LRE"
                    : m->embedding == kDeBidiRlo ? "RLO" : "LRO";
      out.push_back(std::string(m->element && m->element->name ? m->element->name : "?") + ":" + e);
    }
    return out;
  }
};

// The page waits for more content inside nested embeddings: each element
// with a dir attribute, and each block box, holds one mark.
TEST(BidiDriver, DirAttributesAndBoxesOpenOneMarkEach) {
  BidiDriverPage p;
  p.Feed("<html dir=\"rtl\"><body><div style=\"border:1px solid red\">"
         "<div dir=\"ltr\" style=\"border:1px solid red\"><p dir=\"RTL\">x</p>"
         "<p dir=\"LTR\">abc <span dir=\"rtl\">\xD7\x90\xD7\x91 <bdo dir=\"ltr\">xy <b>z",
         true);
  EXPECT_EQ(p.Run(), kDeLayoutWait);
  EXPECT_EQ(p.Marks(), (std::vector<std::string>{"html:RLE", "div:RLE", "div:LRE", "p:LRE", "span:RLE", "bdo:LRO"}));
  EXPECT_EQ(p.doc.rightToLeft, 1);
}

// An inline box cut at each line end is made again on the next line; its
// element keeps one embedding.
TEST(BidiDriver, ABoxCutAcrossLinesKeepsOneMark) {
  BidiDriverPage p;
  std::string words;
  for (int k = 0; k < 40; ++k) words += k % 2 ? "word " : "\xD7\x90\xD7\x91 ";
  p.Feed("<html dir=\"rtl\"><body><p><span dir=\"ltr\" style=\"border:1px solid red\">" + words + "<b>x", true);
  EXPECT_EQ(p.Run(), kDeLayoutWait);
  EXPECT_EQ(p.Marks(), (std::vector<std::string>{"html:RLE", "span:LRE"}));
  int boxes = 0;
  for (const DeLayoutItem* i = p.li()->firstItem ? p.li()->firstItem->firstChild : nullptr; i; i = i->next)
    boxes += i->kind == kDeItemBox;
  EXPECT_GT(boxes, 2) << p.Dump();
}

// A page without right-to-left text keeps no marks, whatever its dir
// attributes say in its own direction and whatever boxes it makes.
TEST(BidiDriver, LeftToRightPagesKeepNoMarks) {
  BidiDriverPage p;
  p.Feed("<html dir=\"ltr\"><body><div style=\"border:1px solid red\"><p dir=\"ltr\">abc <span dir=\"x\">de",
         true);
  EXPECT_EQ(p.Run(), kDeLayoutWait);
  EXPECT_TRUE(p.Marks().empty());
  EXPECT_EQ(p.doc.rightToLeft, 0);
}

// Left-to-right dir attributes on a page without right-to-left text change
// nothing: the same items in the same places as without them.
TEST(BidiDriver, LeftToRightDirAttributesLayOutAsWithout) {
  const std::string page =
      "<html%><body><div% style=\"border:1px solid red\"><p%>one two three four five six seven "
      "<span% style=\"border:1px solid blue\">eight nine ten eleven</span> twelve (13) <bdo%>x</bdo></p>"
      "<table><tr><td%>cell one</td><td>cell two</td></tr></table></div></body></html>";
  auto with = [&](const std::string& attribute) {
    std::string s = page;
    for (size_t at; (at = s.find('%')) != std::string::npos;) s.replace(at, 1, attribute);
    return s;
  };
  BidiDriverPage plain, marked;
  plain.Feed(with(""), false);
  marked.Feed(with(" dir=\"ltr\""), false);
  EXPECT_EQ(plain.Run(), 0);
  EXPECT_EQ(marked.Run(), 0);
  EXPECT_GT(plain.Texts().size(), 5u);
  EXPECT_EQ(marked.Dump(), plain.Dump());
  EXPECT_EQ(marked.doc.rightToLeft, 0);
}

// Dropping a page whose layout stopped inside open embeddings gives every
// mark back.
TEST(BidiDriver, DroppedLayoutFreesItsMarks) {
  {
    BidiDriverPage p;
    p.Feed("<html dir=\"rtl\"><body><p><span dir=\"ltr\">abc <span dir=\"rtl\">\xD7\x90\xD7\x91 <b dir=\"ltr\">x",
           true);
    EXPECT_EQ(p.Run(), kDeLayoutWait);
    ASSERT_GE(p.Marks().size(), 3u);
    deFreeRenderingInfo(&p.ctx, &p.page);
    EXPECT_EQ(p.page.renderingInfo, nullptr);
  }
#ifdef KIVO_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a dropped page's marks leaked";
#endif
}

}  // namespace
