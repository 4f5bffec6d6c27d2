// The push router's two feed parsers on arbitrary bytes: a unit-push
// datagram and a dropped file. Whatever they accept must lie inside the input.
#include <cstddef>
#include <cstdint>

#include "plat/pushrouter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    for (int feed = 0; feed < 2; ++feed) {
        plat::PushUnit unit;
        const plat::HRESULT hr = feed == 0 ? plat::PushRouterParseUnitPush(data, size, &unit)
                                           : plat::PushRouterParseDrop(data, size, &unit);
        if (hr != plat::S_OK) continue;
        if (unit.body.size() > plat::kPushRouterMaxBody || unit.contentType.empty() ||
            unit.contentType.size() > plat::kPushRouterMaxContentType)
            __builtin_trap();
        if (!unit.body.empty() && (unit.body.data() < begin || unit.body.data() + unit.body.size() > end))
            __builtin_trap();
        if (!unit.headers.empty() &&
            (unit.headers.data() < begin || unit.headers.data() + unit.headers.size() > end))
            __builtin_trap();
    }
    return 0;
}
