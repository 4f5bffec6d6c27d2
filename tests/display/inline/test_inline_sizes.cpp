// Decoded sizes of images that do not come over the network as a fetch of
// their own: one answered from the cache, and one that is a part of the
// multipart page that shows it. Each gets its size from its header like a
// fetched image, and its box is laid out at that size instead of as the
// placeholder of its alternative text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_layout_item.h"
#include "de_le.h"
#include "de_utils.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_request.h"
#include "plat/message.h"
#include "plat/window.h"
#include "zdd_mmi.h"
#include "zdi_de.h"

using detest::PageHarness;

namespace {

// Width and height as the file's own header gives them.
struct Size {
  int32_t w = 0, h = 0;
};
Size headerSize(const std::string& file) {
  auto be = [&](size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | uint8_t(file[at + i]);
    return int32_t(v);
  };
  if (file.compare(0, 4, "\x89PNG") == 0) return {be(16, 4), be(20, 4)};
  if (file.compare(0, 3, "GIF") == 0) return {uint8_t(file[6]) | uint8_t(file[7]) << 8, uint8_t(file[8]) | uint8_t(file[9]) << 8};
  return {};
}

const DeDataNode* nodeOf(DeContext* de, const std::string& url) {
  for (const DeDataNode* d = de->firstData; d != nullptr; d = d->next)
    if (d->uri != nullptr && detest::narrow(d->uri) == url) return d;
  return nullptr;
}

const DeLayoutItem* firstImage(const DeLayoutItem* item) {
  for (; item != nullptr; item = item->next) {
    if (item->kind == kDeItemImage || item->kind == kDeItemImageAlt) return item;
    if (const DeLayoutItem* inner = firstImage(item->firstChild)) return inner;
  }
  return nullptr;
}

// Answers the inline request for the address, from the cache or not.
int32_t answerInline(PageHarness& h, const std::string& url, const char* type, const std::string& body, bool cached) {
  char16_t* own = nullptr;
  for (DeRequestNode* n = h->firstRequest; n != nullptr && own == nullptr; n = n->next)
    if (detest::narrow(n->uri) == url) own = n->uri;
  if (own == nullptr) return kDeNotFound;
  DeResponse r{};
  r.requestId = 77;
  r.url = own;
  r.httpStatus = 200;
  std::string typeCopy = type;
  r.contentType = typeCopy.data();
  std::string bytes = body;
  r.data = reinterpret_cast<uint8_t*>(bytes.data());
  r.length = uint32_t(bytes.size());
  r.fromCache = cached ? 1 : 0;
  return zdi_DESetContent(h.get(), &r);
}

}  // namespace

TEST(InlineSizes, AnImageFromTheCacheGetsItsSizeLikeAFetchedOne) {
  const std::string png = detest::readFixture("imgforms/sun.png");
  const Size natural = headerSize(png);
  ASSERT_GT(natural.w, 0);
  for (bool cached : {false, true}) {
    PageHarness h;
    ASSERT_EQ(h.fetch("http://a.test/page.xhtml"), 0);
    h.events().clear();
    h.respond("application/xhtml+xml",
              "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
              "<p>Before <img src=\"sun.png\" alt=\"the sun\"/> after</p></body></html>",
              {});
    h.fireUntilIdle();
    const DeLayoutItem* before = firstImage(h->laidOutPage);
    ASSERT_NE(before, nullptr) << cached;
    EXPECT_EQ(before->kind, kDeItemImageAlt) << "a placeholder until the image is here";
    ASSERT_EQ(answerInline(h, "http://a.test/sun.png", "image/png", png, cached), 0) << cached;
    h.fireUntilIdle();
    const DeDataNode* node = nodeOf(h.get(), "http://a.test/sun.png");
    ASSERT_NE(node, nullptr) << cached;
    EXPECT_EQ((node->flags & kDeDataFromCache) != 0, cached);
    EXPECT_EQ(node->result[0], natural.w) << "cached " << cached;
    EXPECT_EQ(node->result[1], natural.h) << "cached " << cached;
    // A page laid out again with the image at hand places it at that size.
    ASSERT_EQ(zdi_DERedrawPage(h.get()), 0);
    h.fireUntilIdle();
    const DeLayoutItem* image = firstImage(h->laidOutPage);
    ASSERT_NE(image, nullptr) << cached;
    EXPECT_EQ(image->kind, kDeItemImage) << "cached " << cached;
    EXPECT_EQ(int32_t(image->width), natural.w) << "cached " << cached;
    EXPECT_EQ(int32_t(image->height), natural.h) << "cached " << cached;
  }
}

TEST(InlineSizes, AnImagePartOfTheMultipartPageIsPlacedAtItsSize) {
  const std::string gif = detest::readFixture("imgforms/stripes.gif");
  const Size natural = headerSize(gif);
  ASSERT_GT(natural.w, 0);
  const std::string root =
      "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
      "<p>Stripes <img src=\"stripes.gif\" alt=\"stripes\"/> end</p></body></html>";
  const std::string body = "--b\r\nContent-Type: application/xhtml+xml\r\nContent-Location: page.xhtml\r\n\r\n" + root +
                           "\r\n--b\r\nContent-Type: image/gif\r\nContent-Location: stripes.gif\r\n\r\n" + gif +
                           "\r\n--b--\r\n";
  PageHarness h;
  ASSERT_EQ(h.fetch("http://a.test/dir/page.mp"), 0);
  h.events().clear();
  h.respond("multipart/related; boundary=\"b\"", body, {});
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0);
  EXPECT_TRUE(h.of(kDeAppEventRequest).empty()) << "the part is at hand: nothing is fetched";
  const DeDataNode* node = nodeOf(h.get(), "http://a.test/dir/stripes.gif");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->result[0], natural.w);
  EXPECT_EQ(node->result[1], natural.h);
  const DeLayoutItem* image = firstImage(h->laidOutPage);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->kind, kDeItemImage);
  // Wider than the line: narrowed to it, the height in proportion.
  EXPECT_LT(int32_t(image->width), natural.w);
  EXPECT_GT(int32_t(image->width), 0);
  EXPECT_EQ(int32_t(image->height), natural.h * int32_t(image->width) / natural.w);
}

// The cache answers the image's request at once, while the request is being
// raised: the image arrives before the request event returns, before its
// placeholder is made. A second box with the same image, laid out after it
// arrived, takes it as content at hand.
TEST(InlineSizes, AnImageTheCacheAnswersAtOnceIsPlacedAtItsSize) {
  const std::string png = detest::readFixture("imgforms/sun.png");
  const Size natural = headerSize(png);
  for (int boxes : {1, 2}) {
    PageHarness h;
    ASSERT_EQ(h.fetch("http://a.test/page.xhtml"), 0);
    int answered = 0;
    h.hook = [&](int32_t event, void* data) {
      if (event != kDeAppEventRequest) return;
      auto* info = static_cast<DeRequestInfo*>(data);
      if (detest::narrow(info->uri) != "http://a.test/sun.png") return;
      ++answered;
      EXPECT_EQ(answerInline(h, "http://a.test/sun.png", "image/png", png, true), 0);
    };
    std::string page =
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
        "<p>Before <img src=\"sun.png\" alt=\"the sun\"/> after</p>";
    if (boxes == 2) page += "<p>Again <img src=\"sun.png\" alt=\"the sun again\"/></p>";
    page += "</body></html>";
    h.respond("application/xhtml+xml", page, {});
    h.fireUntilIdle();
    EXPECT_EQ(answered, 1) << boxes << " boxes: asked once";
    const DeDataNode* node = nodeOf(h.get(), "http://a.test/sun.png");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->result[0], natural.w);
    EXPECT_EQ(node->result[1], natural.h);
    int placed = 0;
    for (const DeLayoutItem* image = firstImage(h->laidOutPage); image != nullptr;) {
      EXPECT_EQ(image->kind, kDeItemImage) << boxes << " boxes, box " << placed;
      EXPECT_EQ(int32_t(image->width), natural.w);
      EXPECT_EQ(int32_t(image->height), natural.h);
      ++placed;
      const DeLayoutItem* next = nullptr;
      for (const DeLayoutItem* b = deNextLeafBox(const_cast<DeLayoutItem*>(image)); b != nullptr && next == nullptr;
           b = deNextLeafBox(const_cast<DeLayoutItem*>(b)))
        if (b->kind == kDeItemImage || b->kind == kDeItemImageAlt) next = b;
      image = next;
    }
    EXPECT_EQ(placed, boxes);
    ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u) << boxes;
    EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0);
  }
}

namespace {

// A toolkit that decodes PNG images in the background: it answers their size
// query with "later" (-0xA0C12) and tells the display engine through the
// shell's window, whose message loop turns the message into the object-size
// event (27). Other images are measured at once, as the porting layer does.
constexpr uint32_t kSizeDecoded = plat::WM_USER + 61;

struct LaterSizes {
  DeContext* de = nullptr;
  plat::HWND window = nullptr;
  int32_t status = 0;  // the answer the event carries
  int asked = 0;
  std::vector<DeAsyncResult*> pending;
};
LaterSizes* gLater = nullptr;

int32_t SizeLater(zdd_MMIHandle window, const zdd_MMIImageSource* source, uint32_t unused, int32_t* width,
                  int32_t* height) {
  const bool png = source != nullptr && source->mimeType != nullptr && std::strcmp(source->mimeType, "image/png") == 0;
  if (!png || gLater == nullptr) return zdd_MMIGetObjectSize(window, source, unused, width, height);
  ++gLater->asked;
  auto* result = new DeAsyncResult{gLater->status, nullptr, {0, 0}};
  zdd_MMIGetObjectSize(window, source, unused, &result->words[0], &result->words[1]);
  // The answer names the body the engine asked about.
  for (DeDataNode* d = gLater->de->firstData; d != nullptr; d = d->next)
    if (d->body == source->source) result->request = d;
  gLater->pending.push_back(result);
  plat::PostMessage(gLater->window, kSizeDecoded, 0, reinterpret_cast<plat::LPARAM>(result));
  return kDeDecodesLater;
}

plat::LRESULT ShellProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == kSizeDecoded && gLater != nullptr) {
    DeAsyncEvent event{0, reinterpret_cast<DeAsyncResult*>(lParam)};
    zdi_DESetEvent(gLater->de, kDeEventAsyncResult, &event);
    return 0;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

void PumpShell() {
  plat::Msg m;
  for (int i = 0; i < 1000 && plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE); ++i) plat::DispatchMessage(&m);
}

}  // namespace

// An image whose size the toolkit gives later waits in the pending list with
// its placeholder; the object-size event, delivered through the window's
// message queue, places it at that size (or, when decoding failed, leaves the
// placeholder) and the page ends once nothing is outstanding.
TEST(InlineSizes, AnImageWhoseSizeComesLaterIsPlacedWhenItComes) {
  const std::string png = detest::readFixture("imgforms/sun.png");
  const Size natural = headerSize(png);
  plat::WindowClass wc;
  wc.proc = ShellProc;
  wc.className = u"KivoLaterSizes";
  plat::RegisterClass(wc);
  struct Case {
    const char* name;
    int32_t status;
    int32_t kind;
  } cases[] = {{"decoded", 0, kDeItemImage}, {"undecodable", -0xA0C0D, kDeItemImageAlt}};
  for (const Case& c : cases) {
    PageHarness h;
    LaterSizes later;
    later.de = h.get();
    later.status = c.status;
    later.window = plat::CreateWindowEx(0, u"KivoLaterSizes", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(later.window, nullptr);
    gLater = &later;
    DeDrawPort port = *deDrawPort();
    port.getObjectSize = SizeLater;
    deSetDrawPort(&port);

    ASSERT_EQ(h.fetch("http://a.test/page.xhtml"), 0);
    h.respond("application/xhtml+xml",
              "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
              "<p>Before <img src=\"sun.png\" alt=\"the sun\"/> after</p></body></html>",
              {});
    h.fireUntilIdle();
    h.events().clear();
    ASSERT_EQ(answerInline(h, "http://a.test/sun.png", "image/png", png, false), 0) << c.name;
    h.fireUntilIdle();
    EXPECT_EQ(later.asked, 1) << c.name;
    ASSERT_NE(h->objectSizeWaits, nullptr) << c.name << ": the image waits for its size";
    EXPECT_EQ(firstImage(h->laidOutPage)->kind, kDeItemImageAlt) << c.name;
    EXPECT_TRUE(h.of(kDeAppEventEndOfPage).empty()) << c.name << ": the page is not over while the size is out";

    PumpShell();
    h.fireUntilIdle();
    EXPECT_EQ(h->objectSizeWaits, nullptr) << c.name;
    const DeLayoutItem* image = firstImage(h->laidOutPage);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->kind, c.kind) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(int32_t(image->width), natural.w);
      EXPECT_EQ(int32_t(image->height), natural.h);
    }
    ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u) << c.name;
    EXPECT_EQ(h.of(kDeAppEventEndOfPage)[0].code, 0) << c.name << ": an image that cannot be shown is no page error";
    EXPECT_EQ(later.asked, 1) << c.name << ": asked once";

    deSetDrawPort(nullptr);
    gLater = nullptr;
    for (DeAsyncResult* r : later.pending) delete r;
    plat::DestroyWindow(later.window);
  }
}
