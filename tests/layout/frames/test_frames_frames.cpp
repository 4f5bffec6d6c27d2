// Framesets, frames, noframes and inline frames laid out on whole pages:
// which frameset is laid out, frames as links or frame windows, frames off
// and on, the frame history, frame pages bound into their windows, and the
// bounds on frames that name their own page or nest without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_handlers.h"
#include "de_utils.h"
#include "frames_page.h"

namespace {

using framestest::At;
using framestest::Body;
using framestest::FramesPage;
using framestest::Items;
using layouttest::Narrow;

// The outer frameset asks for two columns whatever `inner` holds, even a single frame. `after`
// lands behind the closing frameset tag but still inside the html element, so a test can tell
// whether layout goes on past the frameset.
std::string Frameset(const std::string& inner, const std::string& after = "") {
  return "<html><head><title>t</title></head><frameset cols='50%,50%'>" + inner + "</frameset>" + after + "</html>";
}

// The lookup returns plain function pointers, so each row is checked by comparing its address with
// the handler itself. A name without a row gives null, and so does a null name.
TEST(FramesTable, RowsByName) {
  EXPECT_EQ(deFindElementHandler("frameset", 0), &deHandleFrameset);
  EXPECT_EQ(deFindElementHandler("iframe", 0), &deHandleIframe);
  EXPECT_EQ(deFindElementHandler("object", 0), &deHandleObject);
  EXPECT_EQ(deFindElementHandler("embed", 0), &deHandleEmbed);
  EXPECT_EQ(deFindElementHandler("noembed", 0), &deHandleNoembed);
  EXPECT_EQ(deFindElementHandler("script", 0), &deHandleScript);
  // Names compare as written; frame and noframes are reached through
  // their frameset only.
  for (const char* none : {"FRAMESET", "Object", "IMG", "frame", "noframes", "", "scrip", "scripts"})
    EXPECT_EQ(deFindElementHandler(none, 0), nullptr) << none;
  EXPECT_EQ(deFindElementHandler(nullptr, 0), nullptr);
}

// Each text item below `item`, in tree order.
void TextItems(const DeLayoutItem* item, std::vector<const DeLayoutItem*>* out) {
  // Takes an item before its children and the children before the next sibling, which gives
  // document order. A null start ends the loop at once, so a page without items adds nothing to
  // `out`.
  for (; item; item = item->next) {
    // The test relies on the order of the item kinds: whatever is numbered up to
    // kDeItemBlinkLinkText counts as text. A new kind placed below that value would be collected
    // here too.
    if (item->kind <= kDeItemBlinkLinkText && item->value) out->push_back(item);
    TextItems(item->firstChild, out);
  }
}

// A frame shown as a link reads as one: its name, else its title, else its address, drawn
// underlined and reached with the keys like the page's own links.
TEST(FramesFrameset, FrameLinks) {
  // Empty `texts` means that the frame gives no link at all: without an address, or with an empty
  // one, even a named frame shows nothing. An empty name counts as no name, so `name=''
  // title='Menu'` falls through to "Menu", and `name=''` alone to the address as written,
  // "m.html", not its resolved form.
  struct Case {
    const char* frame;
    std::vector<std::string> texts;
  } cases[] = {
      {"<frame src='m.html' name='menu' title='Menu'/>", {"menu"}},
      {"<frame src='m.html' title='Menu'/>", {"Menu"}},
      {"<frame src='m.html' name='menu'/>", {"menu"}},
      {"<frame src='m.html' name='' title='Menu'/>", {"Menu"}},
      {"<frame src='m.html'/>", {"m.html"}},
      {"<frame name='menu'/>", {}},
      {"<frame src='' name='menu'/>", {}},
      {"<frame src='m.html' name=''/>", {"m.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeLinks;
    p.Feed(Frameset(c.frame), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), c.texts);
    EXPECT_EQ(p.Anchors(), c.texts.empty() ? 0 : 1);
    EXPECT_TRUE(p.Requests().empty());
    // The link state opened for the frame has to be closed again, or whatever follows it would be
    // laid out as part of the link.
    EXPECT_EQ(p.li()->inLink, 0);
    std::vector<const DeLayoutItem*> items;
    TextItems(p.li()->firstItem, &items);
    for (const DeLayoutItem* item : items) {
      EXPECT_EQ(item->kind, kDeItemLinkText);
      EXPECT_NE(item->flags & kDeItemFocusable, 0u);
      ASSERT_NE(item->style, nullptr);
      EXPECT_EQ(item->style->head.decoration, 1) << "not underlined as a link is";
    }
  }
  // An inline frame shown as a link takes the page's link colour, as its links do.
  FramesPage p;
  p.ctx.inlineFrameMode = kDeInlineFrameLink;
  p.Feed("<html><body link='#aa0000'><p>Plain <iframe src='i.html' title='Side'>inner</iframe> "
         "<a href='x.html'>Link</a></p></body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"Plain ", "Side", " ", "Link"}));
  std::vector<const DeLayoutItem*> items;
  TextItems(p.li()->firstItem, &items);
  // The indexes below need exactly these four items: 0 is "Plain ", 1 the frame's title, 2 the
  // space between the frame and the anchor, and 3 the anchor's text.
  ASSERT_EQ(items.size(), 4u);
  const DeLayoutItem *plain = items[0], *frame = items[1], *link = items[3];
  EXPECT_EQ(frame->style->head.textColour, link->style->head.textColour);
  // Equal colours alone would also hold if neither item had taken the link colour. Comparing with
  // the plain text rules that out.
  EXPECT_NE(frame->style->head.textColour, plain->style->head.textColour);
  EXPECT_EQ(frame->style->head.decoration, link->style->head.decoration);
}

TEST(FramesFrameset, SecondTopLevelFramesetIsSkipped) {
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeLinks;
  // With framesOff set, layout continues behind the first frameset, as the text "after" shows.
  // Only then does the missing "B" prove that the second frameset was passed over, not merely
  // never reached.
  p.ctx.framesOff = 1;
  p.Feed("<html><frameset><frame src='a.html' name='A'/></frameset><frameset><frame src='b.html' name='B'/>"
         "</frameset><p>after</p></html>",
         false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"A", "after"}));
}

// Two settings act separately on one page: frameMode decides whether frames show, while framesOff
// decides whether noframes and the content behind the frameset show. Links without framesOff give
// A and B, skipped frames with framesOff give "No frames" and "after", and links with framesOff
// give all four in document order.
TEST(FramesFrameset, FramesOffAndOn) {
  const std::string page = Frameset(
      "<frameset rows='*,*'><frame src='a.html' name='A'/></frameset><noframes><p>No frames</p></noframes>"
      "<frame src='b.html' name='B'/>",
      "<p>after</p>");
  {
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeLinks;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    // Nested framesets are walked through; nothing after the frameset.
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"A", "B"}));
  }
  {
    FramesPage p;
    p.ctx.frameMode = 2;  // frames skipped
    p.ctx.framesOff = 1;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"No frames", "after"}));
  }
  {
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeLinks;
    p.ctx.framesOff = 1;
    p.Feed(page, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"A", "No frames", "B", "after"}));
  }
}

TEST(FramesFrameset, TwoColumnsStackAsBlocks) {
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeWindows;
  p.Feed(Frameset("<frame src='left.html' name='L'/><frame src='right.html' name='R'/>"), false);
  EXPECT_EQ(p.Run(), 0);
  // Relative addresses are resolved against the page's directory, and the requests stand in the
  // order of the frames.
  EXPECT_EQ(p.Requests(), (std::vector<std::string>{"11:http://example.test/dir/left.html",
                                                    "11:http://example.test/dir/right.html"}));
  const auto windows = Items(p, kDeItemEmbedBox);
  ASSERT_EQ(windows.size(), 2u);
  const auto a = At(windows[0]), b = At(windows[1]);
  EXPECT_EQ(a.first, b.first);
  // Both windows start at the same x, and the second begins no higher than the first one's bottom
  // edge: a first window at y 10 with height 50 puts the second at 60 or more. The column widths
  // asked for do not set them side by side.
  EXPECT_GE(b.second, a.second + int64_t(windows[0]->height));
  for (const DeRequestNode* r = p.ctx.firstRequest; r; r = r->next) {
    const auto* record = static_cast<const DeFrameRecord*>(r->handles->userData);
    ASSERT_NE(record, nullptr);
    // No page was added for either address, so a request's record holds no frame page yet, but it
    // already names the window made for it.
    EXPECT_EQ(record->framePage, nullptr);
    EXPECT_TRUE(record->frameBox == windows[0] || record->frameBox == windows[1]);
  }
}

TEST(FramesFrameset, RevisitedPageShowsItsEarlierFrames) {
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeWindows;
  // The page is fed before the history is built because history entries are matched to frames by
  // the sequence numbers of the parsed nodes. The history must in turn be in place before Run,
  // which consults it.
  p.Feed(Frameset("<frame src='menu.html' name='M'/><frame src='main.html' name='C'/>"), false);
  XMLNode* first = p.Find("frame");
  XMLNode* second = first->next;
  while (second && !(second->kind == kXmlNodeElement && std::string(second->name) == "frame")) second = second->next;
  ASSERT_NE(second, nullptr);
  // The page was left showing another page in its second frame (kept
  // below an entry of another frame page, found depth first).
  auto entry = [&](uint32_t seq, const char16_t* url) {
    // Entry and address are both allocated from the context's memory. The test hands them over
    // through ctx.frameHistory and does not release them itself.
    auto* e = static_cast<DeFrameHistory*>(zdi_CUtilsMemAlloc(p.ctx.memory, 1, sizeof(DeFrameHistory)));
    e->sequence = seq;
    e->url = zdi_CUtilsWStrDup(p.ctx.memory, url);
    return e;
  };
  // Two entries carry the second frame's sequence: "news.html" below the top entry and
  // "later.html" beside it. A depth-first search goes into the top entry's child before its
  // sibling, so "news.html" is found first; a search level by level would pick "later.html".
  DeFrameHistory* top = entry(9999, u"http://example.test/dir/elsewhere.html");
  top->firstChild = entry(second->sequence, u"http://example.test/dir/news.html");
  top->next = entry(second->sequence, u"http://example.test/dir/later.html");
  top->next->next = entry(first->sequence, u"menu.html");  // what it shows already
  p.ctx.frameHistory = top;
  EXPECT_EQ(p.Run(), 0);
  // The earlier address is written into the src attribute of the node itself, so the request below
  // is made from it. The first frame's entry equals what it already names, and its src keeps the
  // relative form.
  EXPECT_EQ(Narrow(deGetAttributeValue(second, "src")), "http://example.test/dir/news.html");
  EXPECT_EQ(Narrow(deGetAttributeValue(first, "src")), "menu.html");
  EXPECT_EQ(p.Requests(), (std::vector<std::string>{"11:http://example.test/dir/menu.html",
                                                    "11:http://example.test/dir/news.html"}));
}

TEST(FramesFrameset, FramePageBoundIntoItsWindow) {
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeWindows;
  DeDataNode* node = p.AddNode("f.html", "text/html", "<html/>");
  DePageContext* frame = p.AddFramePage(node, "<html><head><title>Inner</title></head><body><p>In the frame</p></body></html>");
  p.Feed(Frameset("<frame src='f.html' name='F'/>"), false);
  EXPECT_EQ(p.Run(), 0);
  // The content is already there, so binding needs no request and layout of the frame page happens
  // within the same Run.
  EXPECT_TRUE(p.Requests().empty());
  const auto windows = Items(p, kDeItemEmbedBox);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_NE(windows[0]->firstChild, nullptr);
  // Binding ties the frame page to the outer page and to its window, and passes on the frame
  // element's name. The three belong together: the parent chain, for instance, is what the depth
  // and self-reference limits are checked against.
  EXPECT_EQ(frame->parent, &p.page);
  EXPECT_EQ(frame->frameBox, windows[0]);
  EXPECT_EQ(frame->isFrame, 1);
  EXPECT_EQ(Narrow(frame->frameName), "F");
  EXPECT_EQ(frame->layoutState, uint32_t(kDeLayoutDone));
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"In the frame"});
  // Laying out the frame page happens inside the outer page's layout. The current page and the
  // nesting count must be back where they were, or the rest of the outer page would be laid out
  // against the wrong page.
  EXPECT_EQ(p.ctx.currentPage, &p.page);
  EXPECT_EQ(p.ctx.layoutNesting, 0u);
}

TEST(FramesFrameset, FrameOfItsOwnPageIsNotFetched) {
  for (const char* src : {"page.html", "page.html#top", "http://example.test/dir/page.html"}) {
    SCOPED_TRACE(src);
    FramesPage p;
    p.ctx.frameMode = kDeFrameModeWindows;
    p.Feed(Frameset(std::string("<frame src='") + src + "'/>"), false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_TRUE(p.Requests().empty());
    EXPECT_EQ(Items(p, kDeItemEmbedBox).size(), 1u);
  }
}

TEST(FramesFrameset, FramePagesInsideFramePagesWaitForLaterSlices) {
  // A frame page whose own frame page has arrived too: the inner one is
  // bound but queued, not laid out inside the outer one's layout.
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeWindows;
  DeDataNode* outer = p.AddNode("outer.html", "text/html", "<html/>");
  DeDataNode* inner = p.AddNode("inner.html", "text/html", "<html/>");
  DePageContext* outerPage = p.AddFramePage(outer, Frameset("<frame src='inner.html' name='I'/>"));
  DePageContext* innerPage = p.AddFramePage(inner, Body("<p>inner</p>"));
  p.Feed(Frameset("<frame src='outer.html' name='O'/>"), false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(outerPage->layoutState, uint32_t(kDeLayoutDone));
  EXPECT_EQ(innerPage->parent, outerPage);
  EXPECT_EQ(innerPage->layoutState, uint32_t(kDeLayoutStart));
  EXPECT_NE(innerPage->frameBox, nullptr);
  EXPECT_EQ(p.ctx.pendingFrameCount, 1u);
  EXPECT_EQ(p.ctx.layoutNesting, 0u);
  EXPECT_EQ(Items(p, kDeItemEmbedBox).size(), 2u);
  // The slice after it lays the inner page out in its window, and the
  // windows around it grow by what it holds.
  const uint32_t outerHeight = outerPage->frameBox->height;
  // Both heights are read before the queued layout runs, since that call changes them in place.
  const uint32_t innerHeight = innerPage->frameBox->height;
  // Run leaves the inner page in the queue, so the test drains it by hand as a later slice would.
  EXPECT_EQ(deLayoutQueuedFrames(&p.ctx), 0);
  EXPECT_EQ(innerPage->layoutState, uint32_t(kDeLayoutDone));
  EXPECT_EQ(p.ctx.pendingFrameCount, 0u);
  EXPECT_FALSE(deHasQueuedFrames(&p.ctx));
  ASSERT_NE(innerPage->frameBox->firstChild, nullptr);
  EXPECT_GT(innerPage->frameBox->height, innerHeight);
  // The outer window grows by exactly the inner one's growth: if the inner goes from 20 to 50, an
  // outer of 40 becomes 70.
  EXPECT_EQ(outerPage->frameBox->height, outerHeight + (innerPage->frameBox->height - innerHeight));
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"inner"});
}

TEST(FramesFrameset, FramesNestAtMostEightDeep) {
  // A page shown eight frames deep asks for a ninth: not fetched.
  FramesPage p;
  p.ctx.frameMode = kDeFrameModeWindows;
  std::vector<std::unique_ptr<DePageContext>> chain;
  std::vector<std::u16string> urls;
  // The addresses are all added before any is used below. The contexts keep raw pointers into
  // these strings, and growing the vector afterwards could leave those pointers dangling.
  for (int i = 0; i < int(kDeMaxFrameDepth) + 1; ++i) urls.push_back(framestest::Wide("http://example.test/g" + std::to_string(i)));
  DePageContext* parent = nullptr;
  for (int i = 0; i < int(kDeMaxFrameDepth); ++i) {
    // Each context is allocated on its own, so the parent pointers stay valid while the vector
    // grows.
    chain.push_back(std::make_unique<DePageContext>());
    chain.back()->parent = parent;
    chain.back()->pageUrl = urls[i].data();
    parent = chain.back().get();
  }
  p.page.parent = parent;  // the page under test is the ninth level
  p.page.isFrame = 1;
  p.Feed(Frameset("<frame src='http://example.test/fresh.html'/>"), false);
  p.Run();
  EXPECT_TRUE(p.Requests().empty());
  p.page.parent = chain[0].get();  // two levels deep: fetched
  FramesPage q;
  q.ctx.frameMode = kDeFrameModeWindows;
  // The counterpart to the page above: with only two pages around it, the same frame address is
  // fetched, so it was the depth that stopped the first request.
  q.page.parent = chain[1].get();
  q.page.isFrame = 1;
  q.Feed(Frameset("<frame src='http://example.test/fresh.html'/>"), false);
  q.Run();
  EXPECT_EQ(q.Requests(), std::vector<std::string>{"11:http://example.test/fresh.html"});
  // Or one that names a page it is shown in.
  FramesPage r;
  r.ctx.frameMode = kDeFrameModeWindows;
  // The pages around this one are g2, g1 and g0, and the frame names g1 with a fragment. The match
  // is neither the page itself nor its direct parent, so the whole parent chain has to be
  // compared, without fragments. Three levels are too few for the depth limit to be the cause.
  r.page.parent = chain[2].get();
  r.page.isFrame = 1;
  r.Feed(Frameset("<frame src='http://example.test/g1#x'/>"), false);
  r.Run();
  EXPECT_TRUE(r.Requests().empty());
}

TEST(FramesInline, Modes) {
  // A link shows the name, else the address; in place, the inner text is laid out as part of the
  // page and the name is ignored. Embedded makes a window and a request, except that an image
  // address gives neither, nor the inner text, and a frame without an address falls back to its
  // inner text. The last row shows that `data` with a markup type serves as the address when src
  // is absent.
  struct Case {
    uint32_t mode;
    const char* iframe;
    std::vector<std::string> texts;
    std::vector<std::string> requests;
    size_t windows;
  } cases[] = {
      {kDeInlineFrameLink, "<iframe src='i.html' name='side'>inner text</iframe>", {"side"}, {}, 0},
      {kDeInlineFrameLink, "<iframe src='i.html'>inner text</iframe>", {"i.html"}, {}, 0},
      {kDeInlineFrameInPlace, "<iframe src='i.html' name='side'>inner text</iframe>", {"inner text"}, {}, 0},
      {kDeInlineFrameEmbedded, "<iframe src='i.php'>inner text</iframe>", {}, {"11:http://example.test/dir/i.php"}, 1},
      {kDeInlineFrameEmbedded, "<iframe src='pic.gif'>inner text</iframe>", {}, {}, 0},
      {kDeInlineFrameEmbedded, "<iframe>inner text</iframe>", {"inner text"}, {}, 0},
      {kDeInlineFrameEmbedded, "<iframe type='text/html' data='d.cgi'>inner text</iframe>", {},
       {"11:http://example.test/dir/d.cgi"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iframe);
    FramesPage p;
    p.ctx.inlineFrameMode = c.mode;
    p.Feed(Body(std::string("<p>before</p>") + c.iframe + "<p>after</p>"), false);
    EXPECT_EQ(p.Run(), 0);
    // The paragraphs around the iframe must appear in every mode, so the expected list is wrapped
    // in them: for the first row it is "before", "side", "after".
    std::vector<std::string> texts{"before"};
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    texts.push_back("after");
    EXPECT_EQ(p.Texts(), texts);
    EXPECT_EQ(p.Requests(), c.requests);
    EXPECT_EQ(Items(p, kDeItemEmbedBox).size(), c.windows);
  }
}

TEST(FramesInline, IframePageIsAFramePage) {
  FramesPage p;
  p.ctx.inlineFrameMode = kDeInlineFrameEmbedded;
  DeDataNode* node = p.AddNode("i.html", "text/html", "<html/>");
  DePageContext* frame = p.AddFramePage(node, Body("<p>inline page</p>"));
  p.Feed(Body("<p>before</p><iframe src='i.html' name='side'></iframe><p>after</p>"), false);
  EXPECT_EQ(p.Run(), 0);
  // An inline frame's page is bound to a window like a frameset's, but isFrame stays 0 here, where
  // a frameset's frame gets 1. Code that reads the flag cannot use it to ask whether a page sits
  // in a window.
  EXPECT_EQ(frame->isFrame, 0);
  const auto windows = Items(p, kDeItemEmbedBox);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(frame->frameBox, windows[0]);
  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"before", "inline page", "after"}));
  // Its text lies inside the window.
  bool inside = false;
  // Only the window's direct children are looked at. One that has children of its own, such as a
  // line or block box, counts as well as a text item.
  for (const DeLayoutItem* i = windows[0]->firstChild; i; i = i->next) inside = inside || i->firstChild || i->kind <= kDeItemLinkText;
  EXPECT_TRUE(inside);
}

}  // namespace

namespace {

TEST(FramesInline, NestedFrameObjectInABlockObject) {
  // The inner object stands for the outer one, which opened a block box of
  // its own: the window takes that box's place, and the page goes on.
  FramesPage p;
  p.Feed("<html><head><style>object{display:block;border:1px solid}</style></head><body>"
         "<object data='x.bin'><object type='text/html' data='in.cgi'>f</object></object><p>after</p></body></html>",
         false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Requests(), std::vector<std::string>{"11:http://example.test/dir/in.cgi"});
  EXPECT_EQ(Items(p, kDeItemEmbedBox).size(), 1u);
  EXPECT_EQ(p.Texts(), std::vector<std::string>{"after"});
  // The outer object's box was opened before the inner object was chosen. An entry left on the
  // parent stack would mean that box was never closed, and later content could end up inside it.
  EXPECT_EQ(p.li()->parentStack, nullptr);
}

}  // namespace
