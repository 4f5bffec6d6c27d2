// WSP PDUs as a gateway returns them, each in one WTP Result: the input is the Connect's answer
// (Connect Reply, Redirect or anything else) and, when the session came up, the GET's answer
// after the first 0xFF byte (a Reply, with and without a response callback). The redirect
// address parser also reads the input directly. A reply holds no more bytes (body and headers)
// than the input brought, and a length comes with its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wap_sink.h"
#include "zdd_netapi.h"
#include "zdi_wsp.h"

namespace {

std::int32_t sink(const std::uint8_t*, std::uint32_t, std::uint32_t, const char*, const std::uint8_t*,
                  std::uint32_t, std::uint8_t, WspClient*, void*) {
  return 0;
}

void result(WspClient* c, std::uint16_t tid, const std::uint8_t* pdu, std::size_t n) {
  std::vector<std::uint8_t> d = {0x12, static_cast<std::uint8_t>(0x80 | (tid >> 8)), static_cast<std::uint8_t>(tid)};
  d.insert(d.end(), pdu, pdu + n);
  zdi_WSPPutDatagram(c, 0, d.data(), static_cast<std::uint32_t>(d.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = zdd_NetInitialize() == 0;
  (void)started;
  if (size > 2800) return 0;  // one datagram's worth
  std::uint16_t port = 0;
  char dotted[16];
  wspParseRedirect(data, static_cast<std::uint32_t>(size), &port, dotted);
  const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0xFF, size));
  const std::size_t first = split != nullptr ? static_cast<std::size_t>(split - data) : size;
  WspClient* c = nullptr;
  wapfuzz::Sink& gateway = wapfuzz::sink();
  gateway.drain();
  if (zdi_WSPCreateClient("127.0.0.1", gateway.port(), 0, 0, &c) != 0) return 0;
  if (zdi_WSPConnect(c) == 0) {
    result(c, 1, data, first);
    const std::int32_t rc = zdi_WSPHandleRedirect(c);
    (void)rc;
  }
  if (zdi_WSPIsConnected(c) == 1 && split != nullptr) {
    if (first & 1) zdi_WSPSetResponseCallback(c, sink, nullptr);
    WspClient* m = c;
    if (zdi_WSPSendMethod(c, 0, "/", nullptr, 1, 0, &m) == 0) {
      result(c, 2, split + 1, size - first - 1);
      std::uint8_t* body = nullptr;
      std::uint8_t* headers = nullptr;
      char* type = nullptr;
      std::uint32_t length = 0, status = 0, headersLength = 0;
      const std::int32_t rc = zdi_WSPReceiveReply(c, &body, &length, &status, &type, &headers, &headersLength);
      if (rc == 0 && (std::uint64_t{length} + headersLength > size || (length && !body) || (headersLength && !headers)))
        std::abort();
      std::free(body);
      std::free(headers);
      std::free(type);
    }
  }
  zdi_WSPDestroyClient(c);
  return 0;
}
