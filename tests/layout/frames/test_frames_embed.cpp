// Objects, embeds, noembed and scripts laid out on whole pages: how an
// object is classified (type, then address), what it becomes (image, media
// object, text object, placeholder) and when its fallback content shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames_page.h"

namespace {

using framestest::Body;
using framestest::FramesPage;
using framestest::Items;

TEST(FramesObjects, ImageObjectOrItsFallback) {
  struct Case {
    const char* object;
    uint32_t suppressed;
    std::vector<std::string> images;  // what the image handler was given
    std::vector<std::string> texts;
  } cases[] = {
      {"<object type='image/png' data='a.png'>fallback</object>", 0, {"object:a.png"}, {}},
      // Images off: the type test passes the object over, no other list
      // knows ".png", and the fallback content shows.
      {"<object type='image/png' data='a.png'>fallback</object>", 1, {}, {"fallback"}},
      {"<object data='a.gif?x=1'>fallback</object>", 0, {"object:a.gif?x=1"}, {}},
      {"<object data='A.JPEG'>fallback</object>", 0, {"object:A.JPEG"}, {}},
      {"<object data='pict:smile'>fallback</object>", 0, {"object:pict:smile"}, {}},
      // An image type the product does not decode: the address decides.
      {"<object type='image/x-icon' data='a.ico'>fallback</object>", 0, {}, {"fallback"}},
      {"<object type='image/x-icon' data='a.gif'>fallback</object>", 0, {"object:a.gif"}, {}},
      {"<object src='b.gif'>fallback</object>", 0, {"object:b.gif"}, {}},
      {"<object data='' src='c.gif'>fallback</object>", 0, {"object:c.gif"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    FramesPage p;
    p.ctx.imageSuppression = c.suppressed;
    p.Feed(Body(c.object), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(imagedouble::Calls(), c.images);
    EXPECT_EQ(p.Texts(), c.texts);
    EXPECT_EQ(Items(p, kDeItemImage).size(), c.images.size());
  }
}

TEST(FramesObjects, NestedObjectsAreTriedOuterFirst) {
  struct Case {
    const char* page;
    std::vector<std::string> images;
    std::vector<std::string> texts;
  } cases[] = {
      {"<object data='outer.gif'><object data='inner.gif'>text</object></object>", {"object:outer.gif"}, {}},
      // The outer one is no image: the inner one stands for it.
      {"<object data='outer.bin'><object data='inner.gif'>text</object></object>", {"object:inner.gif"}, {}},
      {"<object data='outer.bin'><p>before</p><object data='inner.bin'>text</object></object>", {}, {"before", "text"}},
      // An embed inside an object is no candidate of it.
      {"<object data='outer.bin'><embed src='e.gif'/>after</object>", {"embed:e.gif"}, {"after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FramesPage p;
    p.Feed(Body(c.page), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(imagedouble::Calls(), c.images);
    EXPECT_EQ(p.Texts(), c.texts);
  }
}

TEST(FramesObjects, TextObjectShowsItsTextOnceArrived) {
  const std::string page = Body("<p><object type='text/plain' data='t.txt'>fallback</object></p>");
  {
    FramesPage p;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Requests(), std::vector<std::string>{"9:http://example.test/dir/t.txt"});
    EXPECT_EQ(p.Texts(), std::vector<std::string>{});
  }
  {
    FramesPage p;
    p.AddNode("t.txt", "text/plain", "Arrived text");
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_TRUE(p.Requests().empty());
    EXPECT_EQ(p.Texts(), std::vector<std::string>{"Arrived text"});
  }
  {
    // A failed fetch is no text: the fallback content shows.
    FramesPage p;
    p.AddNode("t.txt", "text/plain", "Not found")->httpStatus = 404;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), std::vector<std::string>{"fallback"});
  }
  {
    // By its extension, without a type; a zero byte ends the text.
    FramesPage p;
    p.AddNode("u.txt", "text/plain", std::string("one\0two", 7));
    p.Feed(Body("<object data='u.txt'>fallback</object>"), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), std::vector<std::string>{"one"});
  }
}

TEST(FramesObjects, EmbedThenNoembed) {
  struct Case {
    const char* page;
    std::vector<std::string> texts;
  } cases[] = {
      {"<embed src='a.gif'/><noembed>no embed</noembed>", {}},
      {"<embed src='a.bin'/><noembed>no embed</noembed>", {"no embed"}},
      {"<noembed>first</noembed>", {"first"}},
      // The second noembed after a shown one is not shown again.
      {"<embed src='a.bin'/><noembed>one</noembed><noembed>two</noembed>", {"one"}},
      {"<embed src='a.bin'/><noembed><b>bold</b> and <i>italic</i></noembed>after", {"bold", " and ", "italic", "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FramesPage p;
    p.Feed(Body(c.page), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), c.texts);
  }
}

TEST(FramesObjects, ScriptsAreCountedNotShown) {
  FramesPage p;
  p.Feed(Body("<p>a</p><script src='s.js'></script><script>var x = '<b>no</b>';</script><p>b</p>"), false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.ctx.externalScripts, 1u);
  EXPECT_EQ(p.ctx.inlineScripts, 1u);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"a", "b"}));
}

TEST(FramesObjects, WideMediaObjectKeepsItsProportions) {
  struct Case {
    const char* page;
    int32_t kind;
    int32_t border;  // image border width
  } cases[] = {
      {"<object data='clip.mid'>fallback</object>", kDeItemObject, 3},
      {"<a href='x'><object data='clip.mid'>fallback</object></a>", kDeItemLinkObject, 3},
      {"<object type='audio/midi' data='clip.bin'>fallback</object>", kDeItemObject, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FramesPage p;
    p.ctx.objectSetting = 1;
    p.ctx.imageBorderWidth = c.border;
    p.AddNode("clip.mid", "audio/midi", "MThd", 480, 120);
    p.AddNode("clip.bin", "audio/midi", "MThd", 480, 120);
    p.Feed(Body(c.page), false);
    EXPECT_EQ(p.Run(), 0);
    const auto media = Items(p, c.kind);
    ASSERT_EQ(media.size(), 1u);
    const DeLayoutItem* m = media[0];
    // Scaled to the line less twice the border, the height with it.
    EXPECT_LT(m->width, 240u);
    EXPECT_GT(m->width, 200u);
    EXPECT_EQ(m->height, 120u * m->width / 480u);
    if (c.kind == kDeItemLinkObject) {
      EXPECT_EQ(m->gap, 3);
      EXPECT_NE(m->anchor, nullptr);
    }
    const auto* info = static_cast<const DeMediaInfo*>(m->extra);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mediaClass, kDeMediaAudio);
    EXPECT_EQ(p.ctx.objects, 1u);
    EXPECT_EQ(p.Texts(), std::vector<std::string>{});
    EXPECT_EQ(p.li()->itemGapX, 0);
    EXPECT_EQ(p.li()->itemPadY, 0);
  }
}

TEST(FramesObjects, MediaObjectShownByItsTextTakesAPlaceholderRecord) {
  // What drawing does when the media control cannot be made: the item
  // becomes a placeholder, its record with it, and is freed as one.
  FramesPage p;
  p.ctx.objectSetting = 1;
  p.AddNode("clip.mid", "audio/midi", "MThd", 40, 20);
  p.Feed(Body("<object data='clip.mid'>f</object>"), false);
  EXPECT_EQ(p.Run(), 0);
  const auto media = Items(p, kDeItemObject);
  ASSERT_EQ(media.size(), 1u);
  auto* item = const_cast<DeLayoutItem*>(media[0]);
  deEmbedMediaToPlaceholder(&p.ctx, item);
  item->kind = kDeItemObjectAlt;
  const auto* record = static_cast<const DeObjectPlaceholder*>(item->extra);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(layouttest::Narrow(record->address), "http://example.test/dir/clip.mid");
  EXPECT_EQ(record->type, nullptr);
}

TEST(FramesObjects, MediaNotYetArrivedIsRequestedWithAPlaceholder) {
  FramesPage p;
  p.ctx.objectSetting = 1;
  p.Feed(Body("<object data='song.wav' alt='A song' type='audio/x-wav'>fallback</object>"), false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Requests(), std::vector<std::string>{"8:http://example.test/dir/song.wav"});
  const auto holders = Items(p, kDeItemObjectAlt);
  ASSERT_EQ(holders.size(), 1u);
  const auto* record = static_cast<const DeObjectPlaceholder*>(holders[0]->extra);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(layouttest::Narrow(record->address), "http://example.test/dir/song.wav");
  EXPECT_EQ(layouttest::Narrow(record->type), "audio/x-wav");
  EXPECT_EQ(layouttest::Narrow(static_cast<const char16_t*>(holders[0]->value)), "A song");
  EXPECT_EQ(p.Find("object")->reserved, holders[0]);
  // With objects off the media object is no candidate: the fallback shows.
  FramesPage off;
  off.Feed(Body("<object data='song.wav' type='audio/x-wav'>fallback</object>"), false);
  EXPECT_EQ(off.Run(), 0);
  EXPECT_EQ(off.Texts(), std::vector<std::string>{"fallback"});
  EXPECT_TRUE(off.Requests().empty());
}

TEST(FramesObjects, PlaceholderSizes) {
  struct Case {
    const char* page;
    bool zero;  // 0 x 0
  } cases[] = {
      {"<object data='x.bin' width='0'></object>", true},
      {"<object data='x.bin' height='0px'></object>", true},
      {"<object data='x.bin'></object>", false},
      {"<object data='x.bin' width='05'></object>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FramesPage p;
    p.Feed(Body(c.page), false);
    EXPECT_EQ(p.Run(), 0);
    const auto holders = Items(p, kDeItemObjectAlt);
    ASSERT_EQ(holders.size(), 1u);
    if (c.zero) {
      EXPECT_EQ(holders[0]->width, 0u);
      EXPECT_EQ(holders[0]->height, 0u);
    } else {
      EXPECT_GT(holders[0]->width, 0u);
      EXPECT_GT(holders[0]->height, 0u);
    }
  }
}

}  // namespace
