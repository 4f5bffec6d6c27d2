// Running out of memory at every allocation in turn: WML variables, the
// navigation history list and content nodes report -0xA0C08 and are left as
// they were, with nothing half-made left behind (LeakSanitizer watches).
//
// This executable replaces calloc (the heap side of the program-wide
// allocator and of the block pools) with one that fails the k-th call once
// a failure is armed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_navlist.h"
#include "de_process.h"
#include "de_request.h"
#include "zdi_de.h"
#include "de_status.h"
#include "de_test_context.h"
#include "de_wmlvar.h"
#include "failing_calloc.h"

namespace {

using kivo_test::FailCall;
// Compared with k after an operation: counting from 0, a value above k means the k-th allocation
// was asked for, so the armed failure was met.
int& calls = kivo_test::gCallocCalls;
// Aliased so that a test can suspend an armed failure by hand: ANodeIsMadeWholeOrNotAtAll sets it
// to -1 around an allocation of its own and then puts the old value back.
int& failAt = kivo_test::gCallocFailAt;

}  // namespace

namespace {

// Runs op with the k-th allocation failing, k = 0, 1, ... until op gets
// through without reaching the armed failure; after each failure op must
// answer out of memory and `unchanged` must hold.
template <typename Op, typename Check>
void eachFailure(Op op, Check unchanged) {
  // There is no end condition here because the number of allocations is not known beforehand. An
  // operation with three allocations fails at k = 0, 1 and 2, gets through at k = 3 and ends the
  // loop there.
  for (int k = 0;; ++k) {
    int32_t status;
    bool reached;
    {
      // The guard lives only inside these braces. The status and the counter are read while it is
      // alive, and the checks below run once it has gone.
      FailCall armed(k);
      status = op();
      reached = calls > k;
    }
    if (!reached) {
      EXPECT_EQ(status, 0) << "without a failure";
      // Guards against an empty test: an operation that never calls calloc would pass at k = 0
      // without one failure having been tried.
      EXPECT_GT(k, 0) << "the operation allocated nothing";
      return;
    }
    // The failure was met, so success is wrong here too: an operation that swallows a failed
    // allocation and answers 0 is caught by this line.
    EXPECT_EQ(status, kDeOutOfMemory) << "allocation " << k;
    unchanged(k);
    // Stops the endless loop if the allocation count grows with k. The assertion returns from this
    // helper only, so the calling test goes on with its next step.
    ASSERT_LT(k, 200) << "an operation that never ends";
  }
}

// Copies names and values into strings of its own, so a later comparison does not depend on nodes
// that have been freed since. The order of the nodes is not compared, and of two nodes with one
// name the later wins.
std::map<std::u16string, std::u16string> snapshot(const DeWmlVarStore* store) {
  std::map<std::u16string, std::u16string> all;
  for (const DeWmlVarNode* n = store->first; n != nullptr; n = n->next) all[n->name] = n->value;
  return all;
}

class DeNoMemWmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zdi_WMLVarCreate(nullptr, &store_), 0);
    // The dollar sign and the space give the escaping conversion something to change; the %41 in y
    // below does the same for unescaping.
    ASSERT_EQ(zdi_WMLVarSet(store_, u"x", u"a$b c", kDeWmlVarReplace), 0);
    ASSERT_EQ(zdi_WMLVarSet(store_, u"y", u"%41", kDeWmlVarReplace), 0);
    before_ = snapshot(store_);
  }
  void TearDown() override { zdi_WMLVarDestroy(store_); }
  // Compares with before_, which a test has to take again after a successful change.
  void expectUnchanged(int k) { EXPECT_EQ(snapshot(store_), before_) << "allocation " << k; }

  DeWmlVarStore* store_ = nullptr;
  std::map<std::u16string, std::u16string> before_;
};

TEST_F(DeNoMemWmlTest, EverySetLeavesTheStoreAsItWas) {
  struct Case {
    const char16_t* name;
    const char16_t* value;
    uint32_t mode;
  };
  // The rows share one store and build on each other: a new name, a replacement, a prepend to an
  // existing value and a prepend to a name that is not there yet. Reordering them changes the
  // final value of x.
  const Case cases[] = {{u"n", u"v$", kDeWmlVarReplace},
                        {u"x", u"new$", kDeWmlVarReplace},
                        {u"x", u"front", kDeWmlVarPrepend},
                        {u"m", u"only", kDeWmlVarPrepend}};
  for (const Case& c : cases) {
    eachFailure([&] { return zdi_WMLVarSet(store_, c.name, c.value, c.mode); },
                [&](int k) { expectUnchanged(k); });
    // The last round of eachFailure succeeded and changed the store, so the next row needs a new
    // baseline.
    before_ = snapshot(store_);
  }
  // x was replaced by "new$", kept with its dollar doubled, and then "front" was put before it
  // with a semicolon between.
  EXPECT_EQ(before_[u"x"], u"front;new$$");
}

TEST_F(DeNoMemWmlTest, SubstitutionAndReadsFailCleanly) {
  char16_t* out = nullptr;
  eachFailure(
      [&] {
        // The operation runs once per k, so the result of an earlier round is released first.
        // Setting out to null afterwards lets the check see that a failed call left nothing in it.
        zdi_CUtilsMemFree(nullptr, out);
        out = nullptr;
        return zdi_WMLVarSubstitute(store_, u"<$x|$(x:e)|$(y:u)|$$>", kDeWmlConvEscape, &out);
      },
      [&](int k) {
        EXPECT_EQ(out, nullptr) << k;
        expectUnchanged(k);
      });
  ASSERT_NE(out, nullptr);
  // Both forms of x come out escaped, "$" as %24 and the space as %20; $(y:u) turns %41 into A,
  // and $$ gives one dollar sign.
  EXPECT_EQ(std::u16string(out), u"<a%24b%20c|a%24b%20c|A|$>");
  zdi_CUtilsMemFree(nullptr, out);
  out = nullptr;
  eachFailure(
      [&] {
        zdi_CUtilsMemFree(nullptr, out);
        out = nullptr;
        return zdi_WMLVarGet(store_, u"x", kDeWmlVarReadBack, &out);
      },
      [&](int k) { EXPECT_EQ(out, nullptr) << k; });
  zdi_CUtilsMemFree(nullptr, out);
  DeWmlVarStore* other = nullptr;
  eachFailure(
      [&] {
        // Same pattern as for out: other is null in the first round and after a failure, and would
        // hold a store only if an earlier round had succeeded.
        zdi_WMLVarDestroy(other);
        other = nullptr;
        return zdi_WMLVarCreate(nullptr, &other);
      },
      [&](int k) { EXPECT_EQ(other, nullptr) << k; });
  zdi_WMLVarDestroy(other);
}

TEST(DeNoMemNavList, APushOrReplaceLeavesTheListAsItWas) {
  DeNavList* list = nullptr;
  // Room for three entries and five pushes below: the fourth and fifth meet a full list, where a
  // failure must not already have cost an old entry.
  ASSERT_EQ(deNavListCreate(3, nullptr, nullptr, nullptr, &list), 0);
  // Lists the addresses in order and adds the current entry's address, or "-" for none, so one
  // comparison covers both the entries and the position.
  auto urls = [&] {
    std::vector<std::u16string> out;
    for (DeNavEntry* e = list->first; e != nullptr; e = e->next) out.emplace_back(e->url);
    out.emplace_back(list->current != nullptr ? list->current->url : u"-");
    return out;
  };
  // A one-byte body makes an entry carry post data as well as an address, which adds to what can
  // fail halfway.
  uint8_t post[] = {'p'};
  for (int i = 0; i < 5; ++i) {
    std::u16string url = u"http://h.test/" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    DeNavRequest r{url.data(), post, 1};
    std::vector<std::u16string> before = urls();
    eachFailure([&] { return deNavListPush(list, &r); },
                [&](int k) { EXPECT_EQ(urls(), before) << k; });
  }
  EXPECT_EQ(list->count, 3u);
  // Steps back first, so the entry being replaced has a neighbour after it whose link must
  // survive.
  ASSERT_EQ(deNavListMove(list, kDeNavMoveBack, 0), 0);
  char16_t replacement[] = u"http://h.test/r";
  DeNavRequest r{replacement, post, 1};
  std::vector<std::u16string> before = urls();
  eachFailure([&] { return deNavListReplaceCurrent(list, &r); },
              [&](int k) { EXPECT_EQ(urls(), before) << k; });
  EXPECT_EQ(std::u16string(list->current->url), u"http://h.test/r");
  deNavListDestroy(list);
}

TEST(DeNoMemContent, ANodeIsMadeWholeOrNotAtAll) {
  // With -1 the body stays in memory, which the growing step below relies on. The temporary files
  // are compared for both values, so a failed node cannot leave one behind.
  for (int32_t maximum : {-1, 0}) {
    detest::TestContext t(maximum);
    const std::vector<std::string> files = t.tempFiles();
    const uint8_t bytes[] = {'b', 'o', 'd', 'y'};
    DeResponse r{};
    DeDataNode* node = nullptr;
    eachFailure(
        [&] {
          // Built anew in every round, since a failed round has released the address and the old
          // response still points at it.
          r = DeResponse{};
          r.requestId = 5;
          {
            int saved = failAt;
            failAt = -1;  // the response is the caller's, made outside the count
            r.url = zdi_CUtilsWStrDup(t->memory, u"http://h.test/img/p.gif");
            failAt = saved;
          }
          r.contentType = const_cast<char*>("image/gif");
          r.data = const_cast<uint8_t*>(bytes);
          r.length = 4;
          r.totalLength = 4;
          r.moreData = 1;
          r.httpStatus = 200;
          int32_t status = deAddDataToList(0, &r, t.get(), &node);
          if (status != 0) zdi_CUtilsMemFree(t->memory, r.url);  // still the caller's
          return status;
        },
        [&](int k) {
          EXPECT_EQ(node, nullptr) << k;
          // Checks the list as well as the out pointer: a node linked before its last allocation
          // failed would show up here.
          EXPECT_EQ(t->firstData, nullptr) << k;
          EXPECT_EQ(t.tempFiles(), files) << k;
        });
    ASSERT_NE(node, nullptr);
    if (maximum < 0) {
      // Growing a body in memory past what the pool serves: a failure keeps
      // what was there.
      const std::vector<uint8_t> more(100, '+');
      DeContentMore piece{5, const_cast<uint8_t*>(more.data()), 100, 1, 0};
      // The rounds work on the same node, so a failed try that had already changed the length
      // would spoil the next one. Only the last round adds the piece: 4 + 100 = 104 bytes.
      eachFailure([&] { return deAddMoreContentToData(t.get(), &piece, node); },
                  [&](int k) {
                    EXPECT_EQ(node->length, 4u) << k;
                    // The body is read as a C string, so this also needs a zero byte directly
                    // after the four characters.
                    EXPECT_EQ(std::string(static_cast<char*>(node->body)), "body") << k;
                  });
      EXPECT_EQ(node->length, 104u);
    }
    deFreeDataList(t.get());
    EXPECT_EQ(t.tempFiles(), files);
  }
}

}  // namespace

namespace {

// An application that accepts every request; it keeps the page URIs it is given.
struct NoMemApp {
  // The blocks belong to the application once it has accepted a page request; the tests free them
  // after the instance has gone.
  std::vector<char16_t*> uris;
  MemContext* memory = nullptr;
  static int32_t record(void* data, zdd_MMIHandle, int32_t event, void* payload) {
    auto* self = static_cast<NoMemApp*>(data);
    if (event == kDeAppEventRequest) {
      auto* info = static_cast<DeRequestInfo*>(payload);
      if (info->kind == kDeRequestKindPage) self->uris.push_back(info->uri);
    }
    if (event == kDeAppEventContentDone) {
      // The header list passed with this event is the application's to free, from the same memory
      // context it was allocated in.
      zdi_CUtilsNVListFree(self->memory, static_cast<DeContentDone*>(payload)->headers);
    }
    return 0;
  }
};

}  // namespace

TEST(DeNoMemInterface, InitializationLeavesNothingBehind) {
  MemContext* memory = nullptr;
  // Made before a failure is armed and shared by the rounds, so the loop tests the instance and
  // not the creation of its memory context.
  zdi_CUtilsMemCreate(64, 64, &memory);
  NoMemApp app;
  DeContext* context = nullptr;
  // Some allocations of the platform below have fallbacks of their own: a
  // failure there may still give a whole instance.
  for (int k = 0; k < 200; ++k) {
    int32_t status;
    bool reached;
    {
      FailCall armed(k);
      status = zdi_DEInitialize(nullptr, &NoMemApp::record, &app, memory, &context);
      reached = calls > k;
    }
    // A failed start must leave the pointer null, and there is then nothing to take down, so the
    // round ends here without zdi_DEDeinitialize.
    if (status != 0) {
      EXPECT_EQ(status, kDeOutOfMemory) << "allocation " << k;
      EXPECT_EQ(context, nullptr);
      continue;
    }
    zdi_DEDeinitialize(context);
    context = nullptr;
    // Checked after the teardown, because the round that gets past the last allocation has built
    // an instance too.
    if (!reached) break;
  }
  zdi_CUtilsMemDestroy(memory);
}

TEST(DeNoMemInterface, AWaitingRequestAndTheRequestListStayAsTheyWere) {
  MemContext* memory = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  NoMemApp app;
  app.memory = memory;
  DeContext* context = nullptr;
  ASSERT_EQ(zdi_DEInitialize(nullptr, &NoMemApp::record, &app, memory, &context), 0);
  DeFetchRequest first{const_cast<char16_t*>(u"http://a.test/1"), nullptr, nullptr, nullptr, nullptr, 0};
  // Leaves the instance loading a page, so the fetch below has to be stored as a waiting request
  // instead of being sent.
  ASSERT_EQ(zdi_DEFetchRequest(context, &first), 0);

  // A body large enough to come from the heap rather than a pool chunk.
  std::vector<uint8_t> body(4096, 'a');
  DePostData post{static_cast<uint32_t>(body.size()), 0, body.data()};
  AuthCredentialRecord credentials{};
  CUtilsNVList* headers = nullptr;
  {
    auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CUtilsNVList)));
    node->name = zdi_CUtilsStrDup(memory, "x-h");
    node->type = kNVTypeStr;
    node->value.str = zdi_CUtilsStrDup(memory, "v");
    headers = node;
  }
  // While the first page loads the second waits, copied whole or not at all.
  eachFailure(
      [&] {
        DeFetchRequest second{const_cast<char16_t*>(u"http://a.test/2"), &post, &credentials,
                              &credentials, headers, 0};
        return zdi_DEFetchRequest(context, &second);
      },
      [&](int) {
        const DeRequestInfo* info = context->topPage->requestInfo;
        // Two states count as unchanged: no record at all, or a record whose address, body,
        // headers and credentials are all null. A record with some of them filled would be a
        // half-made copy.
        EXPECT_TRUE(info == nullptr || (info->uri == nullptr && info->postData == nullptr &&
                                        info->headers == nullptr && info->credentials == nullptr));
      });
  zdi_CUtilsNVListFree(memory, headers);

  // An inline request is listed whole or not at all.
  context->displayState = kDeDisplayShown;
  eachFailure(
      [&] {
        // This copy is made while the failure is armed, so the operation reports its failure
        // itself. After a failure of deAddToRequestList the test does not free the block, so that
        // call must deal with it.
        char16_t* uri = zdi_CUtilsWStrDup(memory, u"http://a.test/a-long-image-name-that-comes-from-the-heap.png");
        if (uri == nullptr) return kDeOutOfMemory;
        return deAddToRequestList(kDeReqImage, uri, nullptr, kDeSendByList, 0, context);
      },
      [&](int) { EXPECT_EQ(context->firstRequest, nullptr); });
  // The instance goes first, then the addresses the application kept, and last the memory context
  // both were allocated from.
  zdi_DEDeinitialize(context);
  for (char16_t* uri : app.uris) zdi_CUtilsMemFree(memory, uri);
  zdi_CUtilsMemDestroy(memory);
}

namespace {

// One instance through a page fetch and its first response, with the k-th
// allocation failing: the result and, after a failure, what is left listed.
struct ResponseRun {
  int32_t status;
  bool reached;
  bool clean;  // nothing listed, nothing kept for the page
};

// Builds a complete instance for each k, because the failing allocation may fall in the start, in
// the fetch or in the response. A step runs only if the one before it succeeded.
ResponseRun runResponse(int k, uint32_t httpStatus, const char* location, bool moreData) {
  MemContext* memory = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  NoMemApp app;
  app.memory = memory;
  ResponseRun run{0, false, true};
  DeContext* context = nullptr;
  {
    FailCall armed(k);
    run.status = zdi_DEInitialize(nullptr, &NoMemApp::record, &app, memory, &context);
    if (run.status == 0) {
      DeFetchRequest request{const_cast<char16_t*>(
                                 u"http://a.test/a-page-address-long-enough-to-live-on-the-heap"),
                             nullptr, nullptr, nullptr, nullptr, 0};
      run.status = zdi_DEFetchRequest(context, &request);
    }
    if (run.status == 0 && !app.uris.empty()) {
      DeResponse r{};
      r.requestId = 1;
      r.url = app.uris.back();
      // Taken out of the list because the block now travels in the response; left there, it would
      // be freed a second time at the end.
      app.uris.pop_back();
      r.httpStatus = httpStatus;
      if (location != nullptr) {
        auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CUtilsNVList)));
        if (node != nullptr) {
          node->name = zdi_CUtilsStrDup(memory, "Location");
          node->type = kNVTypeStr;
          node->value.str = zdi_CUtilsStrDup(memory, location);
        }
        r.headers = node;
      }
      static uint8_t body[200] = {'<'};
      r.data = body;
      r.length = sizeof(body);
      r.moreData = moreData ? 1 : 0;
      run.status = zdi_DESetContent(context, &r);
      // Releases what the engine has left in the response: a block it took over has been set to
      // null.
      zdi_CUtilsMemFree(memory, r.url);
      zdi_CUtilsNVListFree(memory, r.headers);
    }
    run.reached = calls > k;
  }
  // After a failed start there is no instance to look into, and clean keeps its initial true.
  if (context != nullptr) {
    run.clean = context->firstRequest == nullptr && context->firstData == nullptr &&
                (context->topPage->requestInfo == nullptr || context->topPage->requestInfo->uri == nullptr);
    if (run.status == 0 && moreData) run.clean = true;  // the body is kept on purpose
  }
  zdi_DEDeinitialize(context);
  for (char16_t* uri : app.uris) zdi_CUtilsMemFree(memory, uri);
  zdi_CUtilsMemDestroy(memory);
  return run;
}

}  // namespace

TEST(DeNoMemInterface, ARedirectAndAnErrorPageFailCleanly) {
  struct Case {
    uint32_t status;
    const char* location;
    bool moreData;
    int32_t keepFailed;  // what a failure to keep the body reports
  } cases[] = {
      {302, "/a-redirect-target-long-enough-to-be-allocated-from-the-heap", false, kDeOutOfMemory},
      {302, "/a-redirect-target-long-enough-to-be-allocated-from-the-heap", true, kDeCopyFailed},
      {404, nullptr, true, kDeCopyFailed},
  };
  for (const Case& c : cases) {
    // k counts from the start of the instance, so low values fail the start and higher ones move
    // on into the fetch and the response.
    for (int k = 0; k < 300; ++k) {
      ResponseRun run = runResponse(k, c.status, c.location, c.moreData);
      if (!run.reached) {
        EXPECT_EQ(run.status, 0) << c.status;
        break;
      }
      if (run.status != 0) {
        // Either code is accepted because a failed copy of the body has a code of its own. The
        // message prints the negated status, so -0xA0C08 appears as a0c08 and not as fff5f3f8.
        EXPECT_TRUE(run.status == kDeOutOfMemory || run.status == c.keepFailed)
            << c.status << " allocation " << k << " " << std::hex << -run.status;
      }
      // Checked for status 0 as well: a failure that was absorbed by a fallback must not leave
      // anything listed either.
      EXPECT_TRUE(run.clean) << c.status << " allocation " << k;
    }
  }
}
