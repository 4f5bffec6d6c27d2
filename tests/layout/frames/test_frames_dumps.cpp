// Layout dumps of the edge cases: where each image, media object,
// placeholder, noembed content, frame link and frame window stands and how
// large it is.
#include <gtest/gtest.h>

#include <string>

#include "frames_page.h"

namespace {

using framestest::Body;
using framestest::FramesPage;

TEST(FramesDumps, ObjectsAndEmbeds) {
  struct Case {
    const char* body;
    const char* dump;
  } cases[] = {
      {"<p>x</p><object type='image/png' data='a.png'>fallback</object>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,11 6x13 \"x\" f20 p0\n"
       "  2 k20 4,35 16x16 f20 p0\n"},
      // 480 x 120 scaled to the 232 pixels of the line.
      {"<p>x</p><object data='clip.mid' alt='clip'>fallback</object>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,11 6x13 \"x\" f20 p0\n"
       "  2 k22 4,35 232x58 f21 p0\n"},
      {"<a href='n.html'><object data='clip.mid'>f</object></a>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k23 4,4 232x58 f21 p0\n"},
      // A zero "width" gives a placeholder of no size; another is measured.
      {"<p>x</p><object data='x.bin' width='0'></object><object data='y.bin' alt='Why'></object>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,11 6x13 \"x\" f20 p0\n"
       "  2 k28 4,35 0x0 f21 p0\n"
       "  3 k28 4,35 42x17 f21 p0\n"},
      // The embed ends between the body's margin and the paragraph's, and the
      // noembed's end between the two paragraphs: no margin is left pending
      // there to collapse with, so each top margin is added in full.
      {"<embed src='a.bin'/><noembed><p>No embed</p></noembed><p>z</p>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,15 50x13 \"No embed\" f20 p0\n"
       "  2 k0 4,50 5x13 \"z\" f20 p0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FramesPage p;
    p.ctx.objectSetting = 1;
    p.AddNode("clip.mid", "audio/midi", "MThd", 480, 120);
    p.Feed(Body(c.body), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Dump(), c.dump);
  }
}

TEST(FramesDumps, FallbacksTextsAndNestedObjects) {
  struct Case {
    const char* body;
    uint32_t imagesSuppressed;
    const char* dump;
  } cases[] = {
      // Images off: the fallback content stands for the image.
      {"<object type='image/png' data='a.png'>fallback</object>", 1,
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,4 40x13 \"fallback\" f20 p0\n"},
      {"<object type='text/plain' data='t.txt'>fallback</object>", 0,
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,4 59x13 \"Arrived text\" f20 p0\n"},
      // The outer object shows: the inner image is not tried.
      {"<object type='text/plain' data='t.txt'><object data='inner.gif'>text</object></object>", 0,
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k0 4,4 59x13 \"Arrived text\" f20 p0\n"},
      {"<object data='outer.bin'><object data='inner.gif'>text</object></object>", 0,
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k20 4,4 16x16 f20 p0\n"},
      {"<object data='a.gif?x=1'>fallback</object>", 0,
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k20 4,4 16x16 f20 p0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FramesPage p;
    p.ctx.imageSuppression = c.imagesSuppressed;
    p.AddNode("t.txt", "text/plain", "Arrived text");
    p.Feed(Body(c.body), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Dump(), c.dump);
  }
}

TEST(FramesDumps, FramesetsChosenSkippedAndOff) {
  const std::string page =
      "<html><frameset rows='*,*'><frame src='a.html' name='A'/></frameset><frameset><frame src='b.html' "
      "name='B'/></frameset><noframes><p>No frames</p></noframes><p>after</p></html>";
  struct Case {
    uint32_t framesOff;
    const char* dump;
  } cases[] = {
      // The first frameset's frame as a link; the second frameset, the
      // noframes content and what follows are not laid out.
      {0,
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k1 0,0 7x13 \"A\" f21 p0\n"},
      // Frames off: the noframes content and what follows the frameset too.
      {1, "0 k34 0,0 242x322 f20 p-1\n"
          "  1 k1 0,0 7x13 \"A\" f21 p0\n"
          "  2 k0 0,24 51x13 \"No frames\" f20 p0\n"
          "  3 k0 0,59 24x13 \"after\" f20 p0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framesOff);
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeLinks;
    p.ctx.framesOff = c.framesOff;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Dump(), c.dump);
  }
}

TEST(FramesDumps, FrameLinksAndWindows) {
  const std::string page =
      "<html><frameset cols='50%,50%'><frame src='f.html' name='menu'/><frame src='main.html'/></frameset></html>";
  {
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeLinks;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Dump(),
              "0 k34 0,0 242x322 f20 p-1\n"
              "  1 k1 0,0 28x13 \"menu\" f21 p0\n"
              "  2 k1 0,13 51x13 \"main.html\" f21 p0\n");
  }
  {
    // The first frame's page has arrived and fills its window; the second
    // window waits for its page, one below the other. The paragraph's
    // bottom margin goes into the body's, which ends the window.
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeWindows;
    DeDataNode* node = p.AddNode("f.html", "text/html", "<html/>");
    p.AddFramePage(node, Body("<p>In the frame</p>"));
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Dump(),
              "0 k34 0,0 242x322 f20 p-1\n"
              "  1 k36 0,0 240x28 f20 p0\n"
              "    2 k0 4,11 61x13 \"In the frame\" f20 p1\n"
              "  3 k36 0,28 240x10 f20 p0\n");
  }
}

}  // namespace
