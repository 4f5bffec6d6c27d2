// The frame reader of messages between processes: any bytes; a frame read is written back to
// the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plat/xproc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plat::XprocFrame frame;
    std::size_t used = 0;
    if (plat::XprocReadFrame(data, size, &frame, &used) != plat::kXprocOk) return 0;
    const auto bytes = plat::XprocWriteFrame(frame);
    if (used > size || bytes.size() != used || std::memcmp(bytes.data(), data, used) != 0) std::abort();
    return 0;
}
