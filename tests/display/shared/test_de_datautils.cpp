// Content data: bodies kept in files under "TempFiles" or in memory as the
// in-memory maximum says, pieces appended at every split, body file names,
// redirect placeholders and their chains, page references and the event by
// which the application gets a response's headers back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cutils_nvlist.h"
#include "cutils_str.h"
#include "de_datautils.h"
#include "de_status.h"
#include "de_test_context.h"
#include "plat/device.h"
#include "zdd_file.h"

namespace {

// A few KB of bytes of every value, so a piece boundary can fall anywhere.
std::vector<uint8_t> fixture(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The seed is fixed, so a split that fails fails again with the same bytes on the next run. It
  // must not be zero: the three shift-and-xor steps map zero to zero, and every byte would come
  // out equal.
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// Builds one name/value node, with the node and both strings allocated from the context's memory
// so that the list's owner can release it there. The next field is not assigned, so the end of the
// list relies on the allocator handing back zeroed memory.
CUtilsNVList* header(DeContext* context, const char* name, const char* value) {
  auto* h =
      static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(CUtilsNVList)));
  h->name = zdi_CUtilsStrDup(context->memory, name);
  h->type = kNVTypeStr;
  h->value.str = zdi_CUtilsStrDup(context->memory, value);
  return h;
}

// A borrowed run of bytes. Nothing here owns or copies the data, so the array it points into must
// outlive the call that takes the piece.
struct Piece {
  const uint8_t* data;
  uint32_t length;
};

// Runs one engine context per test and plays the part of the network layer: add() delivers a first
// piece, more() the later ones, and body() reads back whatever the list holds. Nodes belong to the
// context's list, so a pointer from add() is dead once deFreeDataList has run.
class DeDataTest : public ::testing::Test {
 protected:
  // The maximum picks the place of a body. The tests see 0 put each network body in a file, -1
  // keep it in memory, and 1000 keep up to 1000 bytes in memory.
  explicit DeDataTest(int32_t maximum = 0) : t_(maximum) {}
  // Runs before t_ is destroyed, while the context can still release its nodes. Tests that have
  // already emptied the list come through here a second time with nothing left in it.
  void TearDown() override {
    deFreeDataList(t_.get());
    deFreePageData(t_.get());
  }

  // The first piece of a response, appended to the list.
  DeDataNode* add(uint32_t id, const char16_t* url, Piece piece, uint32_t total, bool more,
                  CUtilsNVList* headers = nullptr, int32_t code = 0) {
    DeResponse r{};
    r.requestId = id;
    // This copy is not freed here. It comes from the context's memory because the node keeps the
    // URL.
    r.url = zdi_CUtilsWStrDup(t_->memory, url);
    // A string literal behind a const_cast: the receiver must neither write to it nor free it.
    r.contentType = const_cast<char*>("image/gif");
    r.headers = headers;
    r.data = const_cast<uint8_t*>(piece.data);
    r.length = piece.length;
    r.totalLength = total;
    r.moreData = more ? 1 : 0;
    r.httpStatus = 200;
    r.code = code;
    DeDataNode* node = nullptr;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns one. After a failure the caller may get a null node.
    EXPECT_EQ(deAddDataToList(0, &r, t_.get(), &node), 0);
    return node;
  }
  // Returns the status instead of checking it, so a test can choose what to expect. The node found
  // is dropped: callers go on using the pointer from add(), which also checks that a node stays at
  // its address while its body grows or moves to a file.
  int32_t more(uint32_t id, Piece piece, bool more, int32_t code = 0) {
    DeContentMore m{id, const_cast<uint8_t*>(piece.data), piece.length,
                    static_cast<uint8_t>(more ? 1 : 0), code};
    DeDataNode* node = nullptr;
    return deAddMoreDataToList(&m, t_.get(), &node);
  }
  // The body as the display engine keeps it.
  std::vector<uint8_t> body(DeDataNode* node) {
    // A node that lost its body reads as an empty vector, the same as a body of no bytes; tests
    // that care about the difference look at node->body itself.
    if (node->body == nullptr) return {};
    // The flag decides what body points to: the bytes themselves, or a char16_t device path of the
    // file that holds them.
    if ((node->flags & kDeDataInFile) == 0) {
      auto* b = static_cast<uint8_t*>(node->body);
      // Reads one byte past the data, so the memory block must be at least length + 1 bytes. A
      // buffer handed over without a terminator would not suit this helper.
      EXPECT_EQ(b[node->length], 0) << "a memory body ends with a zero byte";
      return std::vector<uint8_t>(b, b + node->length);
    }
    // The read allocates the buffer from the context's memory; it is copied into the vector and
    // given back before returning.
    uint8_t* buffer = nullptr;
    EXPECT_EQ(
        deReadFileToBuffer(t_->memory, static_cast<char16_t*>(node->body), node->length, &buffer),
        0);
    std::vector<uint8_t> out(buffer, buffer + node->length);
    zdi_CUtilsMemFree(t_->memory, buffer);
    return out;
  }
  // Only for a node with kDeDataInFile set, since it reads body as a path. The wide device path is
  // narrowed first and then mapped to the place of the file on the host.
  std::string hostPath(DeDataNode* node) {
    std::string host;
    EXPECT_TRUE(
        plat::MapDevicePath(plat::NarrowDevicePath(static_cast<char16_t*>(node->body)), &host));
    return host;
  }

  detest::TestContext t_;
};

// Same helpers, with bodies held in memory whatever their size.
class DeDataMemoryTest : public DeDataTest {
 protected:
  DeDataMemoryTest() : DeDataTest(-1) {}
};

// The limit is inclusive: 1000 bytes stay in memory and 1001 go to a file.
class DeDataLimitTest : public DeDataTest {
 protected:
  DeDataLimitTest() : DeDataTest(1000) {}
};

TEST_F(DeDataTest, ABodySplitAtEveryOffsetEndsAsAnIdenticalFile) {
  const std::vector<uint8_t> data = fixture(2048);
  const std::vector<std::string> before = t_.tempFiles();
  // Both ends count. At cut 0 the first piece is empty and the second brings all 2048 bytes; at
  // cut 2048 the first piece is the whole body, is marked as the last, and no second piece is
  // sent.
  for (uint32_t cut = 0; cut <= data.size(); ++cut) {
    DeDataNode* node = add(7, u"http://h.test/img/pic.gif", {data.data(), cut},
                           static_cast<uint32_t>(data.size()), cut < data.size());
    ASSERT_NE(node, nullptr);
    if (cut < data.size()) {
      ASSERT_EQ(more(7, {data.data() + cut, static_cast<uint32_t>(data.size() - cut)}, false), 0);
    }
    ASSERT_EQ(node->flags & kDeDataInFile, kDeDataInFile) << cut;
    ASSERT_EQ(node->length, data.size());
    // Reads the file straight from the host and not through body(), so an error in the engine's
    // own reading cannot hide an error in its writing.
    std::ifstream file(hostPath(node), std::ios::binary);
    std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(onDisk, data) << "split at " << cut;
    // Each round uses request id 7 again. Without this the list would hold several nodes with that
    // id, and 2049 body files would pile up in the folder.
    deFreeDataList(t_.get());
  }
  EXPECT_EQ(t_.tempFiles(), before);
}

TEST_F(DeDataTest, EveryNetworkBodyIsAFileInsideTheDeviceAndGoesWithItsNode) {
  const std::vector<uint8_t> data = fixture(300);
  const std::vector<std::string> before = t_.tempFiles();
  std::vector<DeDataNode*> nodes;
  for (uint32_t id = 1; id <= 4; ++id) {
    // The four nodes share one URL, so their file names must be told apart by the engine. First
    // pieces are 10, 20, 30 and 40 bytes long and each gets 5 more, which gives lengths 15, 25, 35
    // and 45. The total of 0 stands for no announced length.
    nodes.push_back(add(id, u"http://h.test/a/b.gif", {data.data(), 10u * id}, 0, true));
    ASSERT_EQ(more(id, {data.data() + 10 * id, 5}, false), 0);
  }
  // Canonical paths have their symbolic links resolved, so the prefix check below compares real
  // places and not two spellings of one folder.
  const std::string folder = std::filesystem::canonical(t_.tempHostFolder()).string();
  const std::string root = std::filesystem::canonical(plat::DeviceRoot()).string();
  // rfind with position 0 can match only at the start, so a result of 0 means that folder begins
  // with root.
  ASSERT_EQ(folder.rfind(root, 0), 0u);
  for (DeDataNode* node : nodes) {
    ASSERT_EQ(node->flags & kDeDataInFile, kDeDataInFile);
    EXPECT_EQ(std::filesystem::path(hostPath(node)).parent_path().string(), folder);
    EXPECT_EQ(body(node).size(), node->length);
  }
  // Four more files than before: no two nodes share one, although the URL is the same.
  EXPECT_EQ(t_.tempFiles().size(), before.size() + 4);
  // A body made inside the engine (request id 0) stays in memory.
  DeDataNode* inside = add(0, u"cid:part", {data.data(), 100}, 0, false);
  EXPECT_EQ(inside->flags & kDeDataInFile, 0);
  EXPECT_EQ(body(inside), std::vector<uint8_t>(data.begin(), data.begin() + 100));
  deFreeDataList(t_.get());
  // Compares the folder's whole listing with the one taken at the start, so a file left behind by
  // any of the nodes shows up.
  EXPECT_EQ(t_.tempFiles(), before);
}

TEST_F(DeDataTest, ServerChosenNamesStayUniqueAndInsideTheFolder) {
  const uint8_t bytes[] = {1, 2, 3};
  const std::vector<std::string> before = t_.tempFiles();
  struct Case {
    const char* disposition;
    const char* expected;
  };
  // The order matters. All nodes stay in the list until the end, so a.gif is still taken when the
  // second case asks for it and becomes a1.gif, and the third, unquoted, becomes a2.gif. In the
  // last case the header text holds doubled backslashes, the quoted-string form of single ones.
  const Case cases[] = {
      {"attachment; filename=\"a.gif\"", "a.gif"},
      {"attachment; filename=\"a.gif\"", "a1.gif"},
      {"attachment; filename=a.gif", "a2.gif"},
      // The name derivation may drop such a name or reduce it; either way
      // the file stays in the folder.
      {"attachment; filename=\"../../x\"", nullptr},
      {"attachment; filename=\"..\\\\..\\\\y.txt\"", "y.txt"},
  };
  uint32_t id = 10;
  for (const Case& c : cases) {
    // Every case gets its own header list. The response takes it along and the test does not free
    // it.
    DeDataNode* node = add(++id, u"http://h.test/dl", {bytes, 3}, 0, false,
                           header(t_.get(), "content-disposition", c.disposition));
    ASSERT_EQ(node->flags & kDeDataInFile, kDeDataInFile);
    std::filesystem::path path(hostPath(node));
    // A null expected name leaves the choice of name open; the two folder checks below still
    // apply.
    if (c.expected != nullptr) {
      EXPECT_EQ(path.filename().string(), c.expected) << c.disposition;
    }
    EXPECT_EQ(path.filename().string().find(".."), std::string::npos);
    // canonical() needs an existing path, so this also shows that the folder of the body file is
    // really there.
    EXPECT_EQ(std::filesystem::canonical(path.parent_path()),
              std::filesystem::canonical(t_.tempHostFolder()));
  }
  deFreeDataList(t_.get());
  EXPECT_EQ(t_.tempFiles(), before);
  // Event 33 gave every header list back.
  EXPECT_EQ(t_.events().size(), std::size(cases));
  // The events are looked at after the list was freed because each one is sent as its node goes,
  // not when the data arrives.
  for (const detest::RecordedEvent& e : t_.events()) {
    EXPECT_EQ(e.event, kDeAppEventContentDone);
    EXPECT_NE(e.headers, nullptr);
  }
}

TEST_F(DeDataMemoryTest, ANegativeMaximumKeepsBodiesInMemoryEvenPastTheAnnouncedLength) {
  const std::vector<uint8_t> data = fixture(3000);
  // The server announces 10 bytes and sends 3000, in uneven pieces.
  DeDataNode* node = add(3, u"http://h.test/x", {data.data(), 100}, 10, true);
  ASSERT_NE(node, nullptr);
  // Size is the room set aside and length is what is used. Although only 10 bytes were announced,
  // there must be room for the 100 received and the zero byte after them.
  EXPECT_GE(node->size, 101u);
  uint32_t at = 100;
  // Single bytes alternate with large pieces so that appends land both within the spare room and
  // far past it. The offset runs 100, 101, 108, 1008, 1009, 3000, and only the step that reaches
  // 3000 is sent as the last piece.
  for (uint32_t step : {1u, 7u, 900u, 1u, 1991u}) {
    ASSERT_EQ(more(3, {data.data() + at, step}, at + step < data.size()), 0);
    at += step;
  }
  ASSERT_EQ(at, data.size());
  EXPECT_EQ(node->flags & kDeDataInFile, 0);
  EXPECT_EQ(body(node), data);
  EXPECT_EQ(node->flags & kDeDataMoreData, 0);
  // A piece for a node that expects nothing more is left alone.
  ASSERT_EQ(more(3, {data.data(), 5}, false), 0);
  // The extra 5 bytes were answered with success but not appended.
  EXPECT_EQ(node->length, data.size());
  // An absurd announced length sets no memory aside for itself.
  DeDataNode* boast = add(4, u"http://h.test/y", {data.data(), 10}, 0xFFFFFFF0u, true);
  ASSERT_NE(boast, nullptr);
  // The first allocation is bounded at 1 MiB plus the zero byte, whatever the server announces;
  // the body still grows by what really arrives, here to 30 bytes.
  EXPECT_LE(boast->size, (1u << 20) + 1);
  ASSERT_EQ(more(4, {data.data() + 10, 20}, false), 0);
  EXPECT_EQ(body(boast), std::vector<uint8_t>(data.begin(), data.begin() + 30));
}

TEST_F(DeDataLimitTest, APositiveMaximumMovesAGrowingBodyIntoAFile) {
  const std::vector<uint8_t> data = fixture(1500);
  DeDataNode* small = add(1, u"http://h.test/s", {data.data(), 1000}, 0, true);
  EXPECT_EQ(small->flags & kDeDataInFile, 0);
  DeDataNode* large = add(2, u"http://h.test/l", {data.data(), 1001}, 0, false);
  EXPECT_EQ(large->flags & kDeDataInFile, kDeDataInFile);
  // The single byte takes the body from 1000 to 1001, past the limit, so the bytes collected so
  // far move to a file and the node's flag changes while its address stays.
  ASSERT_EQ(more(1, {data.data() + 1000, 1}, true), 0);
  EXPECT_EQ(small->flags & kDeDataInFile, kDeDataInFile);
  // This piece is appended to the file. Comparing all 1500 bytes shows that the move kept the
  // first 1000, the one after them and the last 499 in order.
  ASSERT_EQ(more(1, {data.data() + 1001, 499}, false), 0);
  EXPECT_EQ(body(small), data);
  EXPECT_EQ(body(large), std::vector<uint8_t>(data.begin(), data.begin() + 1001));
}

TEST_F(DeDataTest, ErrorsKeepTheNodeWithoutItsBody) {
  const uint8_t bytes[] = {'a', 'b'};
  DeDataNode* failed =
      add(1, u"http://h.test/e", {bytes, 2}, 0, false, header(t_.get(), "x", "y"), kDeStopped);
  // An error with the first piece drops the body but keeps the status and the headers, so the
  // reason can still be reported.
  EXPECT_EQ(failed->body, nullptr);
  EXPECT_EQ(failed->errorCode, kDeStopped);
  EXPECT_EQ(failed->httpStatus, 200u);
  EXPECT_NE(failed->headers, nullptr);
  // A later piece with an error drops an inline body (not the page's, the head).
  DeDataNode* inline1 = add(2, u"http://h.test/i", {bytes, 2}, 0, true);
  // The node with id 1 is still the head of the list, which makes this one an inline node. The two
  // are treated differently, so the order of the two add() calls matters.
  ASSERT_EQ(more(2, {bytes, 2}, true, kDeStopped), 0);
  EXPECT_EQ(inline1->body, nullptr);
  EXPECT_EQ(inline1->errorCode, kDeStopped);
  // The failing piece said that more would follow, and the error does not clear that mark.
  EXPECT_EQ(inline1->flags & kDeDataMoreData, kDeDataMoreData);
  // An unknown request id finds nothing and is no error.
  DeContentMore m{99, const_cast<uint8_t*>(bytes), 2, 0, 0};
  // Starts as a non-null dummy so that the null check below proves that the call wrote the result.
  DeDataNode* found = reinterpret_cast<DeDataNode*>(1);
  EXPECT_EQ(deAddMoreDataToList(&m, t_.get(), &found), 0);
  EXPECT_EQ(found, nullptr);
}

TEST_F(DeDataTest, PlaceholderChainsResolveToTheirBodyWithinTheBound) {
  const uint8_t bytes[] = {'x'};
  // Adds a node that stands for a redirect from one URL to the next. Both strings are copies in
  // the context's memory, which the list takes over. All placeholders share request id 50, so the
  // lookups below can tell them apart only by URL. An ASSERT in here ends the lambda, not the
  // test.
  auto placeholder = [&](const char16_t* from, const char16_t* to) {
    DeResponse r{};
    r.requestId = 50;
    r.url = zdi_CUtilsWStrDup(t_->memory, from);
    r.httpStatus = 302;
    DeDataNode* node = nullptr;
    ASSERT_EQ(deAddRedirectURIToDataList(0, zdi_CUtilsWStrDup(t_->memory, to), &r, t_.get(), &node),
              0);
    ASSERT_NE(node, nullptr);
    // The error code doubles as the mark that tells a placeholder from a node with real content.
    EXPECT_EQ(node->errorCode, kDeRedirectPlaceholder);
  };
  placeholder(u"http://h.test/A", u"http://h.test/B");
  placeholder(u"http://h.test/B", u"http://h.test/C");
  DeDataNode* c = add(51, u"http://h.test/C", {bytes, 1}, 0, false);
  // A leads to B and B to C, so the two steps end at the node that has the body; the next line
  // asks for C itself, which needs no step.
  EXPECT_EQ(deResolveDataNode(t_.get(), u"http://h.test/A"), c);
  EXPECT_EQ(deResolveDataNode(t_.get(), u"http://h.test/C"), c);
  placeholder(u"http://h.test/L1", u"http://h.test/L2");
  placeholder(u"http://h.test/L2", u"http://h.test/L1");
  // L1 and L2 point at each other. The bound on steps ends the walk, and the answer is null and
  // not one of the placeholders.
  EXPECT_EQ(deResolveDataNode(t_.get(), u"http://h.test/L1"), nullptr);
  // A second placeholder for a known URL adds nothing.
  DeResponse again{};
  char16_t url[] = u"http://h.test/A";
  // An array on the stack and a null target will do here, because nothing is added and so nothing
  // is taken over.
  again.url = url;
  DeDataNode* none = reinterpret_cast<DeDataNode*>(1);
  EXPECT_EQ(deAddRedirectURIToDataList(0, nullptr, &again, t_.get(), &none), 0);
  EXPECT_EQ(none, nullptr);
  // Eight steps are followed, a ninth is not.
  for (int i = 0; i < 9; ++i) {
    // One digit per name: the links run from n0 to n1 up to n8 to n9.
    std::u16string from = u"http://h.test/n" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    std::u16string to = u"http://h.test/n" + std::u16string(1, static_cast<char16_t>(u'1' + i));
    placeholder(from.c_str(), to.c_str());
  }
  DeDataNode* end = add(52, u"http://h.test/n9", {bytes, 1}, 0, false);
  // From n1 it is eight links to n9, from n0 nine, so one more step turns a found body into null.
  EXPECT_EQ(deResolveDataNode(t_.get(), u"http://h.test/n1"), end);
  EXPECT_EQ(deResolveDataNode(t_.get(), u"http://h.test/n0"), nullptr);
  DeDataNode* inlineNode = nullptr;
  EXPECT_EQ(deGetInlineDataNode(u"http://h.test/nowhere", t_.get(), &inlineNode, nullptr),
            kDeNotFound);
}

TEST_F(DeDataTest, LookupByUriWrapsRoundFromAStartNode) {
  const uint8_t bytes[] = {'x'};
  DeDataNode* a = add(1, u"http://h.test/same", {bytes, 1}, 0, false);
  DeDataNode* b = add(2, u"http://h.test/other", {bytes, 1}, 0, false);
  DeDataNode* c = add(3, u"http://h.test/same", {bytes, 1}, 0, false);
  // The list order is a, b, c. A null start searches from the head.
  EXPECT_EQ(deFindDataByURI(t_.get(), nullptr, u"http://h.test/same"), a);
  // With a start node the search begins after it, so a itself is passed over and c is found; from
  // c it goes round the end and comes to a.
  EXPECT_EQ(deFindDataByURI(t_.get(), a, u"http://h.test/same"), c);
  EXPECT_EQ(deFindDataByURI(t_.get(), c, u"http://h.test/same"), a);
  // The start node is not a candidate even after the wrap, so a URL that only b carries is not
  // found from b.
  EXPECT_EQ(deFindDataByURI(t_.get(), b, u"http://h.test/other"), nullptr);
  EXPECT_EQ(deFindDataById(t_.get(), 2), b);
  EXPECT_EQ(deFindDataById(t_.get(), 4), nullptr);
}

TEST_F(DeDataTest, FramePagesHoldCountedReferences) {
  const uint8_t bytes[] = {'x'};
  DeDataNode* head = add(1, u"http://h.test/page", {bytes, 1}, 0, false);
  DeDataNode* image = add(2, u"http://h.test/i.gif", {bytes, 1}, 0, false);
  DePageContext frame{};
  DePageContext frame2{};
  uint8_t fresh = 0;
  DeDataNode* got = nullptr;
  // The top page takes no reference.
  ASSERT_EQ(deGetInlineDataNode(u"http://h.test/i.gif", t_.get(), &got, &fresh), 0);
  EXPECT_EQ(got, image);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(image->refCount, 0u);
  // The page that asks is taken from currentPage, so switching it makes the next lookups count for
  // the frame.
  t_->currentPage = &frame;
  ASSERT_EQ(deGetInlineDataNode(u"http://h.test/i.gif", t_.get(), &got, &fresh), 0);
  EXPECT_EQ(fresh, 1);
  // The same frame asking again adds no second reference: fresh is 0 and the count stays at 1.
  // Only the other frame below raises it to 2.
  ASSERT_EQ(deGetInlineDataNode(u"http://h.test/i.gif", t_.get(), &got, &fresh), 0);
  EXPECT_EQ(fresh, 0);
  t_->currentPage = &frame2;
  ASSERT_EQ(deGetInlineDataNode(u"http://h.test/i.gif", t_.get(), &got, &fresh), 0);
  EXPECT_EQ(image->refCount, 2u);
  // The frames live on this stack, so the context gets its own page back before they go.
  t_->currentPage = t_.page();
  deFreePageReferences(1, t_.get(), &frame);
  // Only the references of the first frame are dropped; the node stays in the list because frame2
  // still holds one.
  EXPECT_EQ(image->refCount, 1u);
  EXPECT_EQ(t_->lastData, image);
  // From here on image points to freed memory, so the checks that follow go through the list and
  // the recorded events.
  ASSERT_EQ(deRemovePageReference(image, t_.get(), &frame2), 0);
  // The last reference freed and unlinked the node.
  EXPECT_EQ(t_->lastData, head);
  EXPECT_EQ(head->next, nullptr);
  // The head was never referenced by frame2, and that is reported as not found and not as success.
  EXPECT_EQ(deRemovePageReference(head, t_.get(), &frame2), kDeNotFound);
  ASSERT_EQ(t_.events().size(), 1u);
  EXPECT_EQ(t_.events()[0].requestId, 2u);
}

TEST_F(DeDataTest, PageDataIsCopiedThenCommittedAsTheHead) {
  const uint8_t bytes[] = {'<', 'p', '>'};
  uint8_t post[] = {'a', '=', '1'};
  DePostData postData{3, 0, post};
  // The request's URL had its fragment split off: the node gets it back.
  char16_t* url = zdi_CUtilsWStrDup(t_->memory, u"http://h.test/p#frag");
  // Position 15 is the '#', after 7 characters of scheme, 6 of host and 2 of path. Cutting there
  // leaves the fragment in the buffer behind the zero.
  url[15] = 0;
  DeResponse r{};
  r.requestId = 9;
  r.url = url;
  r.postData = &postData;
  r.data = const_cast<uint8_t*>(bytes);
  r.length = 3;
  r.httpStatus = 200;
  // Tells the engine that a fragment lies behind the zero in the URL. It puts the '#' back and
  // clears the mark.
  t_->fragmentSplit = 1;
  ASSERT_EQ(deCopyContent(&r, t_.get()), 0);
  EXPECT_EQ(t_->fragmentSplit, 0);
  ASSERT_NE(t_->pageDataNode, nullptr);
  EXPECT_EQ(std::u16string(t_->pageDataNode->uri), u"http://h.test/p#frag");
  EXPECT_EQ(t_->pagePostDataLength, 3u);
  EXPECT_EQ(std::memcmp(t_->pagePostData, post, 3), 0);
  DeDataNode* node = t_->pageDataNode;
  // Until here the node waits outside the list in pageDataNode. The commit makes it the first and
  // last node, passes the post data to the page and clears the waiting fields.
  deCommitPageData(t_.get());
  EXPECT_EQ(t_->firstData, node);
  EXPECT_EQ(t_->lastData, node);
  EXPECT_EQ(t_->pageDataNode, nullptr);
  EXPECT_EQ(t_.page()->postDataLength, 3u);
  EXPECT_EQ(t_->pagePostData, nullptr);
  // After the commit the post data hangs on the page. The test releases it and clears the pointer
  // so that nothing later frees it again.
  zdi_CUtilsMemFree(t_->memory, t_.page()->postData);
  t_.page()->postData = nullptr;
}

TEST_F(DeDataTest, FileReadsReportMissingAndShortFiles) {
  const uint8_t bytes[] = {'1', '2', '3'};
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(deReadFileToBuffer(t_->memory, u"TempFiles/none.bin", 3, &buffer), kDeFileMissing);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(deWriteBufferToFile(u"TempFiles/short.bin", bytes, 3), 0);
  ASSERT_EQ(deAppendBufferToFile(u"TempFiles/short.bin", bytes, 2), 0);
  // The file holds 3 + 2 = 5 bytes, so asking for 6 is a read failure, distinct from the missing
  // file above.
  EXPECT_EQ(deReadFileToBuffer(t_->memory, u"TempFiles/short.bin", 6, &buffer), kDeFileReadFailed);
  ASSERT_EQ(deReadFileToBuffer(t_->memory, u"TempFiles/short.bin", 5, &buffer), 0);
  // Compares 6 bytes, the 5 of the file and the literal's closing zero, so the read must add a
  // terminator.
  EXPECT_EQ(std::memcmp(buffer, "12312", 6), 0);
  zdi_CUtilsMemFree(t_->memory, buffer);
  // A body loaded from its file leaves no file behind.
  void* body = zdi_CUtilsWStrDup(t_->memory, u"TempFiles/short.bin");
  uint8_t flags = kDeDataInFile;
  // Replaces the path in body by the bytes of the file, in place, and clears kDeDataInFile so that
  // the pointer is no longer read as a path.
  ASSERT_EQ(deLoadFileBody(t_->memory, 5, &flags, &body), 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(std::memcmp(body, "12312", 5), 0);
  zdi_CUtilsMemFree(t_->memory, body);
  // The delete fails because loading the body already removed the file.
  EXPECT_EQ(deDeleteContentFile(u"TempFiles/short.bin"), ZDD_ERR_FILE_DELETE);
  EXPECT_EQ(deDeleteContentFile(nullptr), kDeBadArgument);
  EXPECT_EQ(deLoadFileBody(t_->memory, 5, &flags, nullptr), kDeMissingArgument);
}

TEST_F(DeDataTest, HeaderValuesByNameWithoutCase) {
  CUtilsNVList* first = header(t_.get(), "Content-Type", "text/html");
  first->next = header(t_.get(), "X-Two", "2");
  EXPECT_STREQ(deGetHeaderValue(first, "content-type"), "text/html");
  EXPECT_STREQ(deGetHeaderValue(first, "X-TWO"), "2");
  // A prefix of a name is no match, although case is ignored.
  EXPECT_EQ(deGetHeaderValue(first, "X-Tw"), nullptr);
  char16_t* wide = nullptr;
  // The wide value is a new string that the caller frees; the narrow one above points into the
  // list and must not be freed.
  ASSERT_EQ(deGetHeaderWideValue(t_->memory, first, "x-two", &wide), 0);
  EXPECT_EQ(std::u16string(wide), u"2");
  zdi_CUtilsMemFree(t_->memory, wide);
  EXPECT_EQ(deGetHeaderWideValue(t_->memory, first, "none", &wide), kDeNotFound);
  zdi_CUtilsNVListFree(t_->memory, first);
}

}  // namespace
