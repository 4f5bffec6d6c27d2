// Sequences of datagrams from the gateway through the WTP initiator, segmentation and
// reassembly included. The input is a list of datagrams, each a 2-byte length and its bytes;
// the first byte of the input chooses whether a response callback takes the reply. Datagrams are
// handed in through zdi_WSPPutDatagram, and bytes 1-2 of each are set to the transaction's TID
// (as the gateway sends it) unless the datagram's first byte asks to keep its own, so that most
// inputs reach the states past the TID check. The first datagram answers the Connect, the rest
// the GET that follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zdd_netapi.h"
#include "zdi_wsp.h"

namespace {

// Enough datagrams for several groups of a segmented reply, and polls to drain them.
constexpr std::size_t kMaxDatagrams = 64;
constexpr int kPollsPerDatagram = 3;

std::int32_t sink(const std::uint8_t*, std::uint32_t, std::uint32_t, const char*, const std::uint8_t*,
                  std::uint32_t, std::uint8_t, WspClient*, void*) {
  return 0;
}

void feed(WspClient* c, std::vector<std::uint8_t> d, std::uint16_t tid) {
  if (d.size() >= 3 && (d[0] & 0x40) == 0) {
    d[1] = static_cast<std::uint8_t>(0x80 | (tid >> 8));
    d[2] = static_cast<std::uint8_t>(tid);
  }
  zdi_WSPPutDatagram(c, 0, d.data(), static_cast<std::uint32_t>(d.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool started = zdd_NetInitialize() == 0;
  (void)started;
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::size_t pos = 1; pos + 2 <= size && datagrams.size() < kMaxDatagrams;) {
    const std::size_t n = (data[pos] << 8) | data[pos + 1];
    pos += 2;
    const std::size_t take = n < size - pos ? n : size - pos;
    datagrams.emplace_back(data + pos, data + pos + take);
    pos += take;
  }
  if (datagrams.empty()) return 0;
  WspClient* c = nullptr;
  // The discard port on loopback: what the client sends goes nowhere.
  if (zdi_WSPCreateClient("127.0.0.1", 9, 0, 0, &c) != 0) return 0;
  const std::int32_t caps[kWspCapCount] = {102400, 102400, -1, -1, 5, -1, 0};
  zdi_WSPSetCapabilities(c, caps);
  if (zdi_WSPConnect(c) == 0) {
    feed(c, datagrams[0], 1);
    for (int i = 0; i < kPollsPerDatagram && zdi_WSPIsConnected(c) == 0; ++i) zdi_WSPHandleRedirect(c);
  }
  if (zdi_WSPIsConnected(c) == 1) {
    if (data[0] & 1) zdi_WSPSetResponseCallback(c, sink, nullptr);
    WspClient* m = c;
    if (zdi_WSPSendMethod(c, 0, "/", nullptr, 1, 0, &m) == 0) {
      for (std::size_t i = 1; i < datagrams.size(); ++i) {
        feed(c, datagrams[i], 2);
        for (int k = 0; k < kPollsPerDatagram; ++k) {
          std::uint8_t* body = nullptr;
          std::uint8_t* headers = nullptr;
          char* type = nullptr;
          std::uint32_t length = 0, status = 0, headersLength = 0;
          const std::int32_t rc = zdi_WSPReceiveReply(c, &body, &length, &status, &type, &headers, &headersLength);
          std::free(body);
          std::free(headers);
          std::free(type);
          if (rc == 0 || rc == WSP_ERR_BAD_HANDLE) break;
        }
      }
    }
  }
  zdi_WSPDestroyClient(c);
  return 0;
}
