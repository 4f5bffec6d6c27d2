// Pages that attack the frame and object code: content that arrives cut at
// every byte, huge fallback content, deep nesting of objects and noembed,
// and frames that would fetch without end. Each ends, without a crash, with
// what the whole page shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames_page.h"

namespace {

using framestest::Body;
using framestest::FramesPage;
using framestest::Items;

TEST(FramesHostile, ContentCutAtEveryByte) {
  const std::string page = Body(
      "<p>a</p><script>x<y</script><object data='o.bin'><p>fallback</p></object>"
      "<embed src='e.bin'/><noembed>nothing</noembed><iframe src='i.html'>inner</iframe>"
      "<object type='text/plain' data='t.txt'>t</object><p>z</p>");
  std::vector<std::string> whole;
  std::vector<std::string> requests;
  {
    FramesPage p;
    p.ctx.inlineFrameMode = kDeInlineFrameInPlace;
    p.Feed(page, false);
    ASSERT_EQ(p.Run(), 0);
    whole = p.Texts();
    requests = p.Requests();
  }
  EXPECT_EQ(whole, (std::vector<std::string>{"a", "fallback", "nothing", "inner", "z"}));
  for (size_t cut = 1; cut < page.size(); ++cut) {
    SCOPED_TRACE(cut);
    FramesPage p;
    p.ctx.inlineFrameMode = kDeInlineFrameInPlace;
    p.Feed(page.substr(0, cut), true);
    const int32_t first = p.Run();
    EXPECT_TRUE(first == kDeWait || first == 0) << first;
    p.Feed(page.substr(cut), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), whole);
    EXPECT_EQ(p.Requests(), requests);
    EXPECT_EQ(p.ctx.inlineScripts, 1u);
  }
}

TEST(FramesHostile, FramesetCutAtEveryByte) {
  const std::string page =
      "<html><head><title>t</title></head><frameset cols='*,*'><frame src='a.html' name='A'/>"
      "<noframes><p>No frames</p></noframes><frameset><frame src='b.html'/></frameset></frameset>"
      "<frameset><frame src='c.html' name='C'/></frameset><p>after</p></html>";
  for (uint32_t off : {0u, 1u}) {
    SCOPED_TRACE(off);
    std::vector<std::string> whole;
    {
      FramesPage p;
      p.ctx.framesOff = off;
      p.Feed(page, false);
      ASSERT_EQ(p.Run(), 0);
      whole = p.Texts();
    }
    EXPECT_EQ(whole, off ? (std::vector<std::string>{"A", "No frames", "b.html", "after"})
                         : (std::vector<std::string>{"A", "b.html"}));
    for (size_t cut = 1; cut < page.size(); ++cut) {
      SCOPED_TRACE(cut);
      FramesPage p;
      p.ctx.framesOff = off;
      p.Feed(page.substr(0, cut), true);
      const int32_t first = p.Run();
      EXPECT_TRUE(first == kDeWait || first == 0) << first;
      p.Feed(page.substr(cut), false);
      EXPECT_EQ(p.Run(), 0);
      EXPECT_EQ(p.Texts(), whole);
    }
  }
}

TEST(FramesHostile, MegabyteFallbackLaidOutWhole) {
  std::string words;
  while (words.size() < (1u << 20)) words += "word ";
  FramesPage p;
  p.SliceEvery(50);
  p.Feed(Body("<object data='x.bin'>" + words + "</object><p>after</p>"), false);
  EXPECT_EQ(p.Run(), 0);
  // Every word is shown (the spaces where lines break are not).
  size_t letters = 0;
  for (const std::string& t : p.Texts())
    for (char ch : t) letters += ch != ' ';
  EXPECT_EQ(letters, words.size() / 5 * 4 + std::string("after").size());
  EXPECT_EQ(p.Texts().back(), "after");
  EXPECT_EQ(p.ctx.timeSliceMs, 50u);  // the whole step gave its slice back
}

TEST(FramesHostile, NoembedAroundDeepNesting) {
  constexpr int kDepth = 100000;
  std::string inner;
  inner.reserve(kDepth * 13);
  for (int i = 0; i < kDepth; ++i) inner += "<span>";
  inner += "deep";
  for (int i = 0; i < kDepth; ++i) inner += "</span>";
  FramesPage p;
  p.Feed(Body("<embed src='e.bin'/><noembed>" + inner + "</noembed><p>after</p>"), false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"deep", "after"}));
}

TEST(FramesHostile, TenThousandNestedObjects) {
  constexpr int kDepth = 10000;
  std::string page;
  for (int i = 0; i < kDepth; ++i) page += "<object data='x" + std::to_string(i) + ".bin'>";
  page += "end";
  for (int i = 0; i < kDepth; ++i) page += "</object>";
  FramesPage p;
  p.Feed(Body(page + "<p>after</p>"), false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"end", "after"}));
  // And with an image at the bottom, the outermost object shows it.
  std::string images;
  for (int i = 0; i < kDepth; ++i) images += i + 1 == kDepth ? "<object data='last.gif'>" : "<object data='x.bin'>";
  for (int i = 0; i < kDepth; ++i) images += "</object>";
  FramesPage q;
  q.Feed(Body(images), false);
  EXPECT_EQ(q.Run(), 0);
  EXPECT_EQ(imagedouble::Calls(), std::vector<std::string>{"object:last.gif"});
}

TEST(FramesHostile, FramesetOfFramesNamingThemselves) {
  // Every frame names the page or a fragment of it: nothing is fetched, and
  // a frame page that arrived for the page's own address is not laid out
  // into itself.
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeWindows;
  p.ctx.inlineFrameMode = kDeInlineFrameEmbedded;
  std::string frames;
  for (int i = 0; i < 200; ++i) frames += "<frame src='page.html#f" + std::to_string(i) + "'/>";
  p.Feed("<html><frameset>" + frames + "</frameset></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_TRUE(p.Requests().empty());
  EXPECT_EQ(Items(p, kDeItemEmbedBox).size(), 200u);
}

TEST(FramesHostile, UnknownModesAndAttributes) {
  // Modes beyond the known ones, and sizes that do not fit.
  FramesPage p;
  p.ctx.frameMode = 77;
  p.ctx.inlineFrameMode = 99;  // embedded, as any other mode
  p.Feed(Body("<object data='x.bin' width='99999999999999' height='-5'></object><iframe></iframe>"
              "<embed src='' type=''/><object type='' data=''></object>"),
         false);
  EXPECT_EQ(p.Run(), 0);
  for (const DeLayoutItem* i : Items(p, kDeItemObjectAlt)) {
    EXPECT_LE(i->width, 240u);
  }
}

}  // namespace
