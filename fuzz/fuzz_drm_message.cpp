// The DRM store's reader on arbitrary bytes behind each of the two header lines: no crash, no
// hang, and whatever it takes is within its limits and reads the same again as a content object.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plat/drmstore.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string Uintvar(std::uint32_t v) {
    std::string groups;
    do {
        groups.insert(groups.begin(), static_cast<char>(v & 0x7F));
        v >>= 7;
    } while (v);
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] = static_cast<char>(groups[i] | 0x80);
    return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    static const std::string kLines[] = {"Content-type: application/vnd.oma.drm.message;\r\n\r\n",
                                         "Content-type: application/vnd.oma.drm.content;\r\n\r\n"};
    for (const std::string& line : kLines) {
        const std::string input = line + std::string(reinterpret_cast<const char*>(data), size);
        plat::DrmObject o;
        const std::int32_t rc = plat::DrmReadObject(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &o);
        if (rc != plat::kDrmStoreOk) {
            check(o.type.empty() && o.data.empty());
            continue;
        }
        check(!o.type.empty() && o.type.size() <= plat::kDrmTypeMax && o.uri.size() <= plat::kDrmUriMax);
        check(o.data.size() <= input.size());
        // The same object written as a content object reads back the same.
        const std::string again = kLines[1] + '\x01' + static_cast<char>(o.type.size()) +
                                  static_cast<char>(o.uri.size()) + o.type + o.uri +
                                  Uintvar(static_cast<std::uint32_t>(o.headers.size())) +
                                  Uintvar(static_cast<std::uint32_t>(o.data.size())) + o.headers +
                                  std::string(o.data.begin(), o.data.end());
        plat::DrmObject back;
        check(plat::DrmReadObject(reinterpret_cast<const std::uint8_t*>(again.data()), again.size(), &back) == 0);
        check(back.type == o.type && back.uri == o.uri && back.headers == o.headers && back.data == o.data);
    }
    return 0;
}
