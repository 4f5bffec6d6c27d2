// Out of memory at every allocation of each helper: the call fails with the
// out-of-memory status and its outputs empty, and LeakSanitizer (at exit)
// shows that nothing half-made stays behind.
//
// This executable replaces calloc, through which the pools and the heap
// fallback allocate, with one that fails the chosen call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mime_msg.h"
#include "mime_wsp.h"
#include "failing_calloc.h"

namespace {

// The index of the calloc call to fail, counted from 0. It is a reference to the counter in
// failing_calloc.h, so a write here changes what the replaced calloc does. The sweep sets it to -1
// when no call should fail.
int& failAt = kivo_test::gCallocFailAt;
int& callsSeen = kivo_test::gCallocCalls;

}  // namespace

namespace {

// Runs op with the k-th allocation failing, for k = 0, 1, ... until op
// succeeds; op returns its status and cleans up after itself on success.
void sweep(const char* what, const std::function<int32_t()>& op) {
  for (int k = 0; k < 1000; ++k) {
    failAt = k;
    // The count must restart in each round, because k is counted from op's first allocation and
    // not from the start of the sweep.
    callsSeen = 0;
    int32_t st = op();
    // Switched off before the checks, so that neither they nor the setup of the next sweep meet a
    // failure still armed.
    failAt = -1;
    if (st == 0) {
      // Success at k = 0 means op never reached the replaced calloc, so the sweep would have
      // tested nothing.
      EXPECT_GT(k, 0) << what << ": no allocation was made to fail";
      return;
    }
    ASSERT_EQ(st, kCUtilsOutOfMemory) << what << ", failing allocation " << k;
  }
  // Reached only when all 1000 rounds ran out of memory. The bound keeps an op that never succeeds
  // from looping for ever.
  FAIL() << what << " never succeeded";
}

TEST(MimeNoMem, EveryHelperFreesWhatItMade) {
  const std::vector<uint8_t> wsp = {0x03, 0x8C, 0x81, 0xEA, 0x88, 0x03, 0x80, 0x8D, 0x92, 0xAD, 0x06, 0x80,
                                    'h',  'o',  'm',  'e',  0,    0xC1, 0x0D, 0x90, 'n',  'a',  'm',  'e',
                                    0,    'v',  'a',  'l',  0,    0x8F, '/',  0,    'X',  0,    'y',  0};
  for (uint8_t mode : {kMimeWspModeText, kMimeWspModeParams}) {
    sweep("WSP headers", [&] {
      WspHeaderBlock* block = nullptr;
      int32_t st = mimeCreateWspHeaders(wsp.data(), static_cast<uint32_t>(wsp.size()), 0, nullptr, &block);
      if (st != 0) return st;
      // A non-null start value shows whether the decoder itself clears the list on failure; a null
      // one would hide a forgotten output.
      CUtilsNVList* list = reinterpret_cast<CUtilsNVList*>(1);
      st = mimeDecodeWspHeaders(block, mode, &list);
      if (st != 0 && list != nullptr) ADD_FAILURE() << "a list after a failure";
      // The block outlives a failed decode, so it is freed on both paths. Only a failed create
      // returns earlier.
      mimeFreeWspHeaders(block);
      return st;
    });
  }

  const std::vector<uint8_t> wspBody = {0x02, 0x01, 0x05, 0x83, 'h', 'e', 'l', 'l', 'o',
                                        0x03, 0x02, 0x82, 0x8D, 0x82, '<', '>'};
  sweep("WSP multipart", [&] {
    MimePart* list = reinterpret_cast<MimePart*>(1);
    int32_t st = mimeDecodeWspMultipart(nullptr, wspBody.data(), static_cast<uint32_t>(wspBody.size()), &list);
    if (st != 0 && list != nullptr) ADD_FAILURE() << "a list after a failure";
    if (st == 0) mimeFreeWspPartList(nullptr, list);
    return st;
  });

  // The tab after the second line break folds the cookie value over two lines, so the sweep also
  // covers a continued header.
  const std::string head = "Content-Type: text/html; charset=utf-8; level=1\r\nSet-Cookie: a=1\r\n\tb\r\n\r\n";
  sweep("header block", [&] {
    HttpHeaderBlock* block = nullptr;
    int32_t st = mimeCreateHttpHeaders(head.data(), static_cast<uint32_t>(head.size()), 0, nullptr, &block);
    if (st != 0) return st;
    CUtilsNVList* list = reinterpret_cast<CUtilsNVList*>(1);
    st = mimeParseHttpHeaders(block, 1, &list);
    if (st != 0 && list != nullptr) ADD_FAILURE() << "a list after a failure";
    mimeFreeHttpHeaders(block);
    return st;
  });
  sweep("header lookup", [&] {
    char* value = nullptr;
    int32_t st = mimeGetHeaderValue(nullptr, head.data(), static_cast<uint32_t>(head.size()), "Set-Cookie", &value);
    zdi_CUtilsMemFree(nullptr, value);
    return st;
  });

  // The data stops inside the third chunk's size line, "1a" without its line break, so the decoder
  // has both decoded bytes and an unfinished tail to hand back.
  const std::string chunked = "5\r\nhello\r\n3\r\nabc\r\n1a";
  sweep("chunked", [&] {
    int32_t remaining = 0;
    uint8_t* decoded = reinterpret_cast<uint8_t*>(1);
    uint8_t* tail = reinterpret_cast<uint8_t*>(1);
    uint32_t dl = 0, tl = 0;
    int32_t st = mimeDecodeChunked(reinterpret_cast<const uint8_t*>(chunked.data()),
                                   static_cast<uint32_t>(chunked.size()), nullptr, &remaining, &decoded, &dl,
                                   &tail, &tl);
    // Only the out-of-memory status is checked for empty outputs, since asking for more data is a
    // normal end here and may come with both buffers.
    if (st == kCUtilsOutOfMemory && (decoded || tail)) ADD_FAILURE() << "output after a failure";
    zdi_CUtilsMemFree(nullptr, decoded);
    zdi_CUtilsMemFree(nullptr, tail);
    // With every allocation granted, this input ends in kMimeNeedMore. It is turned into 0 because
    // the sweep takes 0 alone as success.
    return st == kMimeNeedMore ? 0 : st;
  });

  const std::string message =
      "Content-Type: multipart/mixed;\r\n boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
      "--b\r\nContent-Type: text/html\r\nX: y\r\n\r\n<p>two</p>\r\n--b--\r\n";
  sweep("text multipart", [&] {
    MimePart* list = reinterpret_cast<MimePart*>(1);
    int32_t st = mimeParseMultipartMessage(nullptr, message.data(), static_cast<uint32_t>(message.size()), &list);
    if (st != 0 && list != nullptr) ADD_FAILURE() << "a list after a failure";
    if (st == 0) mimeFreePartList(nullptr, list);
    return st;
  });
}

}  // namespace
