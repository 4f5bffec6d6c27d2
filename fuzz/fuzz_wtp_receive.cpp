// Sequences of datagrams from the gateway through the WTP initiator, segmentation and
// reassembly included, in both directions. The input is a list of datagrams, each a 2-byte
// length and its bytes, after a first byte of switches: bit 0 has a response callback take the
// reply, bit 1 sends a segmented POST instead of a GET, and bits 2-7 choose the POST's WSP PDU
// length, from 16 bytes below one packet's payload (send size minus 10) to 16 above it, and how
// much longer than the send size its body makes the message. Datagrams are handed in through
// zdi_WSPPutDatagram, and bytes 1-2 of each are set to the transaction's TID (as the gateway
// sends it) unless the datagram's first byte asks to keep its own, so that most inputs reach the
// states past the TID check. The first datagram answers the Connect, the rest the method that
// follows it: group acknowledgements and NACKs while the POST goes out, then its reply. What the
// client sends goes to a bound sink on loopback, so the Connect is never refused. The device
// runs on the virtual clock, and the pause after a segmented send's first packet (the gateway's
// time to set up its reassembly) passes on it rather than on the fuzzer's thread. A reply made
// of the datagrams holds no more bytes (body and headers) than they brought, and a length comes
// with its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "wap_sink.h"
#include "zdd_netapi.h"
#include "zdi_wsp.h"

// zdd_Sleep, linked with --wrap: the time passes on the virtual clock.
void WrapSleep(std::uint32_t ms) __asm__("__wrap__Z9zdd_Sleepj");
void WrapSleep(std::uint32_t ms) { plat::VirtualClockAdvance(ms); }

namespace {

// Enough datagrams for several groups of a segmented reply, and polls to drain them.
constexpr std::size_t kMaxDatagrams = 64;
constexpr int kPollsPerDatagram = 3;
constexpr std::uint32_t kSendSize = 2800;
constexpr std::uint32_t kPayload = kSendSize - 10;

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

bool receiving(std::int32_t rc) { return rc == WSP_WAIT_NOTHING_YET || rc == WSP_WAIT_MORE_PARTS || rc == ZDD_NET_WOULD_BLOCK; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool started = (plat::VirtualClockStart(1000, 0), zdd_NetInitialize() == 0);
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
  std::uint64_t brought = 0;
  for (const auto& d : datagrams) brought += d.size();
  wapfuzz::Sink& gateway = wapfuzz::sink();
  gateway.drain();
  WspClient* c = nullptr;
  if (zdi_WSPCreateClient("127.0.0.1", gateway.port(), 0, 0, &c) != 0) return 0;
  const std::int32_t caps[kWspCapCount] = {102400, 102400, -1, -1, 5, -1, 0};
  zdi_WSPSetCapabilities(c, caps);
  // An interval no run lasts: what the datagrams do is fuzzed, not the timer.
  zdi_WSPSetOption(c, WSP_OPT_RETRY_INTERVAL, 1000);
  if (zdi_WSPConnect(c) == 0) {
    feed(c, datagrams[0], 1);
    for (int i = 0; i < kPollsPerDatagram && zdi_WSPIsConnected(c) == 0; ++i) zdi_WSPHandleRedirect(c);
  }
  if (zdi_WSPIsConnected(c) == 1) {
    if (data[0] & 1) zdi_WSPSetResponseCallback(c, sink, nullptr);
    const bool post = (data[0] & 2) != 0;
    // POST: type, 2-byte URI length, 1-byte length of type and headers, URI, the default type.
    const std::uint32_t pduLength = kPayload - 16 + (data[0] >> 2) % 33;
    const std::uint32_t uriLength = pduLength - 5;
    const std::uint32_t over = 1 + (static_cast<std::uint32_t>(data[0] >> 2) * 97) % 6000;
    const std::uint32_t bodyLength = (pduLength < kSendSize ? kSendSize - pduLength : 0) + over;
    static const std::vector<std::uint8_t> body(kSendSize + 6001, 0x5A);
    const std::string uri = post ? std::string(uriLength, 'u') : std::string("/");
    WspClient* m = c;
    const auto send = [&](const std::uint8_t* with) {
      return zdi_WSPSendMethod(c, post ? 3 : 0, uri.c_str(), with, static_cast<std::int32_t>(uri.size()),
                               post ? static_cast<std::int32_t>(bodyLength) : 0, &m);
    };
    std::int32_t sent = send(body.data());
    std::size_t i = 1;
    // The segmented send goes on while the gateway acknowledges its groups.
    for (; sent == WSP_WAIT_GROUP_ACK && i < datagrams.size(); ++i) {
      feed(c, datagrams[i], 2);
      for (int k = 0; k < kPollsPerDatagram && sent == WSP_WAIT_GROUP_ACK; ++k) sent = send(nullptr);
    }
    if (sent == 0) {
      for (; i < datagrams.size(); ++i) {
        feed(c, datagrams[i], 2);
        for (int k = 0; k < kPollsPerDatagram; ++k) {
          std::uint8_t* reply = nullptr;
          std::uint8_t* headers = nullptr;
          char* type = nullptr;
          std::uint32_t length = 0, status = 0, headersLength = 0;
          const std::int32_t rc = zdi_WSPReceiveReply(c, &reply, &length, &status, &type, &headers, &headersLength);
          if (rc == 0 && (std::uint64_t{length} + headersLength > brought || (length && !reply) ||
                          (headersLength && !headers)))
            std::abort();
          std::free(reply);
          std::free(headers);
          std::free(type);
          if (!receiving(rc)) break;
        }
      }
    }
  }
  zdi_WSPDestroyClient(c);
  return 0;
}
