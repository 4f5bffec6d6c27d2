// The configuration runner's secret masking and the configuration manager
// over arbitrary documents: no crash, text without a parm element unchanged,
// and a masked text never longer than the input by more than the masks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelbrin.h"
#include "plat/configmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string doc;
    for (std::size_t i = 0; i + 1 < size; i += 2) doc.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const std::u16string masked = Runner_MaskSecrets(doc);
    // A parm element is found by its local name, whatever its prefix ("<p:parm").
    if (doc.find(u"parm") == std::u16string::npos && masked != doc) std::abort();
    // Each mask replaces one quoted value of an attribute named "value" (any prefix; a tag
    // may carry several): never longer than the input by more than a mask for each.
    std::size_t values = 0;
    for (std::size_t at = doc.find(u"value"); at != std::u16string::npos; at = doc.find(u"value", at + 1)) ++values;
    if (masked.size() > doc.size() + values * std::char_traits<char16_t>::length(plat::kConfigMask)) std::abort();
    // The manager reads the same bytes as text; zero units end it.
    char16_t* result = nullptr;
    plat::DMProcessConfigXML(doc.c_str(), plat::CFGFLAG_PROCESS | plat::CFGFLAG_METADATA, &result);
    plat::ConfigFreeResult(result);
    return 0;
}
