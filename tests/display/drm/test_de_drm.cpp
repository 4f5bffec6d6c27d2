// DRM content with a recording application: it accepts each protected body
// (event 7) with an id of its own and answers later through the display
// engine's events 30 (decoded content), 31 (a further piece) and 32 (rights).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_drm.h"
#include "de_layout_item.h"
#include "de_page_harness.h"
#include "de_status.h"
#include "de_test_context.h"
#include "zdi_de.h"

namespace {

using detest::TestContext;

struct Application {
  uint32_t nextId = 41;
  int32_t answer = 0;
  std::vector<std::pair<int32_t, uint32_t>> events;  // event, DRM id (0: no data)
  std::vector<std::string> handed;                   // the bodies given with event 7

  static int32_t call(void* data, zdd_MMIHandle, int32_t event, void* record) {
    auto* self = static_cast<Application*>(data);
    uint32_t id = 0;
    if (event == kDeAppEventDrmContent) {
      auto* content = static_cast<DeDrmContent*>(record);
      if (self->answer == 0) content->drmId = self->nextId++;
      id = content->drmId;
      self->handed.push_back(content->contentType != nullptr ? content->contentType : "");
    } else if ((event == kDeAppEventDrmUnusable || event == kDeAppEventDrmRelease) && record != nullptr) {
      id = static_cast<DeDrmIdRecord*>(record)->drmId;
    }
    self->events.push_back({event, id});
    return event == kDeAppEventDrmContent ? self->answer : 0;
  }
  int count(int32_t event, uint32_t id) const {
    int n = 0;
    for (const auto& e : events) n += e.first == event && e.second == id;
    return n;
  }
};

char16_t* wideCopy(MemContext* memory, const std::string& s) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(s.size() + 1), sizeof(char16_t)));
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  out[s.size()] = 0;
  return out;
}

DeDataNode* addProtected(TestContext& t, const std::string& url) {
  std::string type = "application/vnd.oma.drm.message";
  std::string body = "--boundary\r\nprotected";
  DeResponse r{};
  r.url = wideCopy(t->memory, url);
  r.contentType = type.data();
  r.data = reinterpret_cast<uint8_t*>(body.data());
  r.length = uint32_t(body.size());
  r.httpStatus = 200;
  DeDataNode* node = nullptr;
  EXPECT_EQ(deAddDataToList(0, &r, t.get(), &node), 0);
  node->flags |= kDeDataDrm;
  return node;
}

DeDrmRights rights(uint32_t id, uint32_t second, uint32_t third) { return DeDrmRights{{id, second, third, 7, 8, 9}}; }

TEST(DeDrm, DecodedContentShowsOnlyOnceRightsAreUsable) {
  TestContext t;
  Application app;
  t->appCallback = &Application::call;
  t->appData = &app;
  t->displayState = kDeDisplayShown;
  DeDataNode* image = addProtected(t, "http://drm.test/pic.dcf");
  DeDataNode* other = addProtected(t, "http://drm.test/other.dcf");
  ASSERT_EQ(deDRMStartContent(image, t.get()), 0);
  ASSERT_EQ(deDRMStartContent(other, t.get()), 0);
  EXPECT_EQ(deDRMGetId(t.get(), image), 41u);
  EXPECT_EQ(deDRMGetId(t.get(), other), 42u);
  EXPECT_EQ(app.handed, (std::vector<std::string>{"application/vnd.oma.drm.message",
                                                  "application/vnd.oma.drm.message"}));

  // Rights before the decoded content: nothing to apply them to.
  DeDrmRights early = rights(41, 1, 0);
  EXPECT_EQ(zdi_DESetEvent(t.get(), kDeEventDrmRights, &early), 0);
  EXPECT_EQ(deDRMRightsPending(t.get(), image), 1);
  EXPECT_EQ(t->drm->first->rights, nullptr);

  // The decoded image in two pieces, with rights not usable yet.
  std::string firstPiece = "\x89PNG";
  DeDrmBody body{0, firstPiece.data(), uint32_t(firstPiece.size()), 1, 0};
  DeDrmRights notYet = rights(41, 0, 5);
  DeDrmResponse decoded{41, 0, "image/png", &notYet, &body};
  zdi_DESetEvent(t.get(), kDeEventDrmDecoded, &decoded);
  DeDataNode* shown = image->drmLink;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->drmLink, image);
  EXPECT_STREQ(shown->contentType, "image/png");
  EXPECT_EQ(shown->httpStatus, 200u);
  const std::string more = "-rest";
  DeDrmPiece piece{41, reinterpret_cast<const uint8_t*>(more.data()), uint32_t(more.size()), 0};
  EXPECT_EQ(zdi_DESetEvent(t.get(), kDeEventDrmMore, &piece), 0);
  EXPECT_EQ(std::string(static_cast<char*>(shown->body), shown->length), "\x89PNG-rest");
  EXPECT_EQ(deDRMRightsPending(t.get(), image), 1);
  // The copy of the rights has its first and last word cleared.
  ASSERT_NE(t->drm->first->rights, nullptr);
  EXPECT_EQ(t->drm->first->rights->words[0], 0u);
  EXPECT_EQ(t->drm->first->rights->words[5], 0u);
  EXPECT_EQ(t->drm->first->rights->words[4], 8u);

  // A box shows the content: it waits while the rights are not usable.
  DeLayoutItem box{};
  ASSERT_EQ(deDRMAddWaitingBox(shown, &box, t.get()), 0);
  ASSERT_EQ(deDRMAddWaitingBox(shown, &box, t.get()), 0);  // once only
  DeDrmRights still = rights(41, 0, 9);
  EXPECT_EQ(zdi_DESetEvent(t.get(), kDeEventDrmRights, &still), 0);
  ASSERT_NE(t->drm->first->boxes, nullptr);
  EXPECT_EQ(t->drm->first->boxes->next, nullptr);
  EXPECT_EQ(shown->httpStatus, 200u);

  // Usable rights: the content is released and the waiting boxes handed on.
  DeDrmRights usable = rights(41, 3, 9);
  zdi_DESetEvent(t.get(), kDeEventDrmRights, &usable);
  EXPECT_EQ(deDRMRightsPending(t.get(), image), 0);
  EXPECT_EQ(shown->httpStatus, 0u);
  EXPECT_EQ(t->drm->first->boxes, nullptr);

  // Unknown ids are refused; a box that goes leaves no entry behind.
  DeDrmResponse stranger{99, 0, "image/png", &usable, &body};
  EXPECT_EQ(zdi_DESetEvent(t.get(), kDeEventDrmDecoded, &stranger), kDeNotFound);
  ASSERT_EQ(deDRMAddWaitingBox(other, &box, t.get()), 0);
  deDRMRemoveWaitingBox(nullptr, &box, t.get());
  EXPECT_EQ(t->drm->first->next->boxes, nullptr);

  // Decoding that failed for good: event 9 for its id.
  DeDrmBody last{0, nullptr, 0, 0, 0};
  DeDrmResponse failed{42, -5, nullptr, nullptr, &last};
  zdi_DESetEvent(t.get(), kDeEventDrmDecoded, &failed);
  EXPECT_EQ(app.count(kDeAppEventDrmUnusable, 42), 1);
  EXPECT_EQ(other->errorCode, -5);

  // The page goes: each id is let go of once.
  deFreeDataList(t.get());
  deDRMFreeAll(t.get());
  EXPECT_EQ(app.count(kDeAppEventDrmRelease, 41), 1);
  EXPECT_EQ(app.count(kDeAppEventDrmRelease, 42), 1);
  EXPECT_EQ(t->drm, nullptr);
}

TEST(DeDrm, RefusedContentGetsNoRecord) {
  TestContext t;
  Application app;
  app.answer = kDeNotSupported;
  t->appCallback = &Application::call;
  t->appData = &app;
  DeDataNode* node = addProtected(t, "http://drm.test/no.dcf");
  deDRMStartContent(node, t.get());
  EXPECT_EQ(t->drm, nullptr);
  EXPECT_EQ(node->errorCode, kDeNotSupported);
  EXPECT_EQ(deDRMRightsPending(t.get(), node), 1);
  deFreeDataList(t.get());
  EXPECT_EQ(app.count(kDeAppEventDrmRelease, 0), 0);
}

TEST(DeDrm, ReplacingThePageReleasesEveryPendingId) {
  detest::PageHarness h;
  h.fetch("http://drm.test/one.xhtml");
  h.respond("application/xhtml+xml", "<html><body><p>one</p></body></html>", {});
  h.fireUntilIdle();
  // Two protected bodies of the page, accepted by the application.
  for (const char* url : {"http://drm.test/a.dcf", "http://drm.test/b.dcf"}) {
    std::string type = "application/vnd.oma.drm.content";
    std::string body = "x";
    DeResponse r{};
    r.url = wideCopy(h->memory, url);
    r.contentType = type.data();
    r.data = reinterpret_cast<uint8_t*>(body.data());
    r.length = 1;
    r.httpStatus = 200;
    DeDataNode* node = nullptr;
    ASSERT_EQ(deAddDataToList(0, &r, h.get(), &node), 0);
    node->flags |= kDeDataDrm;
    ASSERT_EQ(deDRMStartContent(node, h.get()), 0);
  }
  EXPECT_EQ(h.of(kDeAppEventDrmContent).size(), 2u);
  EXPECT_TRUE(h.of(kDeAppEventDrmRelease).empty());
  h.fetch("http://drm.test/two.xhtml");
  h.respond("application/xhtml+xml", "<html><body><p>two</p></body></html>", {});
  h.fireUntilIdle();
  EXPECT_EQ(h.of(kDeAppEventDrmRelease).size(), 2u);
  EXPECT_EQ(h->drm, nullptr);
}

}  // namespace
