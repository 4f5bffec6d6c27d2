// The registration table and object creation.
#include <cstdio>

#include "com/com_classes.h"
#include "plat/comobject.h"
#include "plat/mediaplayer.h"
#include "plat/xmldom.h"

namespace plat {
namespace {

// Creates objects by class id: CoCreateInstance checks the call, walks a constant table of id and
// factory pairs, and hands the interface id and out pointer to the matching factory, whose result
// it returns unchanged. The out pointer is nulled before the remaining checks, so each refusal
// made here leaves null behind. StringFromGUID2 stands apart from the table and formats an id as
// text.
struct ComClass {
    const Guid* clsid;
    HRESULT (*create)(const Guid& iid, void** out);
};

// The classes the platform provides, one line each.
const ComClass kClasses[] = {
    {&CLSID_DOMDocument, XmlDom_CreateDocument},
    {&CLSID_MediaPlayer, MediaPlayer_Create},
};

}  // namespace

HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context, const Guid& iid,
                         void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (ComThreadStarts() <= 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    for (const ComClass& c : kClasses) {
        if (*c.clsid == clsid) return c.create(iid, out);
    }
    return REGDB_E_CLASSNOTREG;
}

std::int32_t StringFromGUID2(const Guid& id, char16_t* out, std::int32_t size) {
    constexpr std::int32_t kUnits = 39;
    if (!out || size < kUnits) return 0;
    char text[kUnits + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2,
                  id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5],
                  id.data4[6], id.data4[7]);
    // The 39 units take in the terminator snprintf wrote after the 38 characters, so `out` ends in
    // a zero unit.
    for (std::int32_t i = 0; i < kUnits; ++i) out[i] = static_cast<char16_t>(text[i]);
    return kUnits;
}

}  // namespace plat
