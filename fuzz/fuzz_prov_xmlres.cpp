// Fuzzes the provisioning result reader on arbitrary answers. The bytes are
// read as UTF-8 and given as the answer to an entry read of each bearer and to
// a preferred-connection read: only the block of the read's bearer may change,
// every text field stays terminated within its width, and a preferred read
// that fails leaves its buffer as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_profile.h"
#include "app_settings_context.h"
#include "plat/com.h"
#include "plat/device.h"
#include "prov_xmlres.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

template <std::size_t N>
void Terminated(const char16_t (&field)[N]) {
    bool found = false;
    for (char16_t c : field) found = found || c == 0;
    Check(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string answer = plat::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    const std::int32_t com = plat::ComThreadStarts();

    ConnGprsEntry gprs{};
    ConnCsdEntry csd{}, csdBefore{};
    XmlRes_ReadEntry(answer.c_str(), &gprs, &csd, 1);
    Check(std::memcmp(&csd, &csdBefore, sizeof csd) == 0);
    for (const auto* f : {&gprs.destinationId, &gprs.accessPoint}) Terminated(*f);
    Terminated(gprs.userName);
    Terminated(gprs.password);
    Terminated(gprs.dns);
    Terminated(gprs.dns2);
    Check(gprs.dnsGiven <= 1);

    ConnGprsEntry gprsAfter = gprs;
    XmlRes_ReadEntry(answer.c_str(), &gprs, &csd, 0);
    Check(std::memcmp(&gprs, &gprsAfter, sizeof gprs) == 0);
    Terminated(csd.destinationId);
    Terminated(csd.phoneNumber);
    Terminated(csd.userName);
    Terminated(csd.password);
    Check(Settings_Context().readGprs == nullptr && Settings_Context().readCsd == nullptr);

    char16_t out[8] = u"keep";
    const plat::HRESULT hr = XmlRes_ReadPreferred(answer.c_str(), u"{D}", out, 8);
    if (hr != plat::S_OK) Check(std::u16string(out) == u"keep");
    Terminated(out);
    Check(plat::ComThreadStarts() == com);
    return 0;
}
