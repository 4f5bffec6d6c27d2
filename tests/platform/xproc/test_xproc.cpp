// Frames between processes: the reader against golden bytes, every bound it checks, input cut
// at every byte; and the listening socket's folder, modes and removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/message.h"
#include "plat/window.h"
#include "plat/xproc.h"

namespace {

using namespace plat;

std::vector<std::uint8_t> Header(std::uint32_t op, std::uint32_t window, std::uint32_t message, std::uint64_t w,
                                 std::uint64_t l, std::uint32_t type, std::uint32_t length) {
  std::vector<std::uint8_t> b = {'K', 'X', 'P', '1'};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  put32(op);
  put32(window);
  put32(message);
  put32(std::uint32_t(w));
  put32(std::uint32_t(w >> 32));
  put32(std::uint32_t(l));
  put32(std::uint32_t(l >> 32));
  put32(type);
  put32(length);
  return b;
}

TEST(XprocFrame, GoldenBytesReadAndWrite) {
  std::vector<std::uint8_t> bytes = Header(3, 7, WM_COPYDATA, 0x1122334455667788ull, 0, 3, 4);
  bytes.insert(bytes.end(), {'a', 0, 0, 0});
  XprocFrame f;
  std::size_t used = 0;
  ASSERT_EQ(XprocReadFrame(bytes.data(), bytes.size(), &f, &used), kXprocOk);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(f.op, kXprocOpSend);
  EXPECT_EQ(f.window, 7u);
  EXPECT_EQ(f.message, WM_COPYDATA);
  EXPECT_EQ(f.wParam, 0x1122334455667788ull);
  EXPECT_EQ(f.dataType, 3u);
  EXPECT_EQ(f.data, (std::vector<std::uint8_t>{'a', 0, 0, 0}));
  EXPECT_EQ(XprocWriteFrame(f), bytes);
  // Cut at every byte: short, never a frame.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(XprocReadFrame(bytes.data(), n, &f, nullptr), kXprocErrShort) << n;
}

TEST(XprocFrame, BoundsAndShapes) {
  struct {
    std::vector<std::uint8_t> bytes;
    std::int32_t status;
  } cases[] = {
      {Header(2, 1, 0x400, 1, 2, 0, 0), kXprocOk},                        // a scalar post
      {Header(2, 1, WM_COPYDATA, 0, 0, 3, 0), kXprocErrFrame},            // copy-data is never posted
      {Header(2, 1, 0x400, 0, 0, 0, 2), kXprocErrFrame},                  // posts carry no data
      {Header(3, 1, 0x400, 0, 0, 0, 2), kXprocErrFrame},                  // nor scalar sends
      {Header(0, 1, 0, 0, 0, 0, 0), kXprocErrFrame},                      // no such op
      {Header(6, 1, 0, 0, 0, 0, 0), kXprocErrFrame},
      {Header(3, 1, WM_COPYDATA, 0, 0, 3, kXprocMaxData + 1), kXprocErrFrame},  // too large
      {Header(3, 1, WM_COPYDATA, 0, 0, 3, kXprocMaxData), kXprocErrShort},      // the largest, cut
      {Header(1, 0, 0, 0, 0, 2, 3), kXprocErrFrame},                      // odd UTF-16
      {Header(1, 0, 0, 0, 0, 3, 4), kXprocErrFrame},                      // class longer than data
      {Header(1, 0, 0, 2, 0, kXprocAnyClass, 0), kXprocErrFrame},         // title flag not 0 or 1
      {Header(4, 9, 0, 0, 0, 0, 0), kXprocOk},
  };
  for (auto& c : cases) {
    std::vector<std::uint8_t> b = c.bytes;
    const std::uint32_t length = b[36] | b[37] << 8 | b[38] << 16 | std::uint32_t(b[39]) << 24;
    if (length <= 4) b.resize(b.size() + length, 0);
    XprocFrame f;
    EXPECT_EQ(XprocReadFrame(b.data(), b.size(), &f, nullptr), c.status) << int(b[4]) << " " << length;
  }
  std::vector<std::uint8_t> bad = Header(4, 1, 0, 0, 0, 0, 0);
  bad[0] = 'X';
  XprocFrame f;
  EXPECT_EQ(XprocReadFrame(bad.data(), bad.size(), &f, nullptr), kXprocErrFrame);
  EXPECT_EQ(XprocReadFrame(nullptr, 0, &f, nullptr), kXprocErrFrame);
}

TEST(XprocListen, SocketIsPrivateAndGoesAway) {
  ASSERT_EQ(XprocListen(), kXprocOk);
  EXPECT_EQ(XprocListen(), kXprocOk);
  const std::string folder = XprocRunFolder();
  const std::string socket = folder + "/" + std::to_string(::getpid()) + ".sock";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A process never finds its own windows through the socket, and a made-up remote handle is
  // no window.
  EXPECT_EQ(XprocFindWindow(u"NoSuchClass", nullptr), nullptr);
  HWND fake = reinterpret_cast<HWND>((std::uintptr_t{1} << 62) | (std::uintptr_t{999999} << 32) | 1);
  EXPECT_TRUE(IsRemoteWindow(fake));
  EXPECT_FALSE(IsWindow(fake));
  EXPECT_FALSE(PostMessage(fake, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(fake, WM_USER, 0, 0), 0);
  XprocStop();
  EXPECT_NE(::stat(socket.c_str(), &st), 0);
}

// Where no socket folder can be made the calls say so, once, and fail; nothing is found.
TEST(XprocListen, AFolderThatCannotBeMadeIsLoggedOnceAndFails) {
  const std::string root = DeviceRoot();
  const std::string gone = root + "/gone";
  SetDeviceRoot(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(XprocListen(), kXprocErrPlace);
  EXPECT_EQ(XprocFindWindow(nullptr, u"Tray"), nullptr);
  EXPECT_EQ(XprocRunFolder(), "");
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line = "kivo: messages between programs are off: the device folder " + gone;
  EXPECT_EQ(said.find(line), 0u) << said;
  EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
  SetDeviceRoot(root);
  EXPECT_EQ(XprocListen(), kXprocOk);
  XprocStop();
}

}  // namespace
