// BSTR and VARIANT. A BSTR is one heap block: a 32-bit byte count, then the
// units and a terminator; the BSTR points at the first unit.
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/comobject.h"
#include "plat/dataprotect.h"

namespace plat {
namespace {

// Past this many units a BSTR's byte count no longer fits its prefix.
constexpr std::uint32_t kMaxBstrUnits = 0x7FFFFFFEu / sizeof(char16_t);

// Steps back 32 bits from the first unit to the byte count, which is also the address malloc
// returned. `text` must not be null; callers test that first.
std::uint32_t* Prefix(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
    if (length > kMaxBstrUnits) return nullptr;
    const std::size_t bytes = sizeof(std::uint32_t) + (static_cast<std::size_t>(length) + 1) * sizeof(char16_t);
    auto* block = static_cast<std::uint32_t*>(std::malloc(bytes));
    if (!block) return nullptr;
    // The count leaves out the terminator: three units store 6, in a block of 4 + 8 = 12 bytes.
    block[0] = length * static_cast<std::uint32_t>(sizeof(char16_t));
    auto* units = reinterpret_cast<char16_t*>(block + 1);
    if (text) std::memcpy(units, text, length * sizeof(char16_t));
    else std::memset(units, 0, length * sizeof(char16_t));
    units[length] = 0;
    return units;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    const std::size_t length = std::char_traits<char16_t>::length(text);
    // Tested before the cast, which could cut a huge length down to a small one and yield a
    // truncated copy.
    if (length > kMaxBstrUnits) return nullptr;
    return SysAllocStringLen(text, static_cast<std::uint32_t>(length));
}

std::uint32_t SysStringLen(BSTR text) { return text ? *Prefix(text) / sizeof(char16_t) : 0; }

void SysFreeString(BSTR text) {
    if (!text) return;
    std::uint32_t* block = Prefix(text);
    // Covers prefix, text and terminator. The size is read from the prefix before the wipe
    // overwrites it.
    SecureWipe(block, sizeof(std::uint32_t) + (static_cast<std::size_t>(*block) + sizeof(char16_t)));
    std::free(block);
}

void VariantInit(VARIANT* value) {
    if (!value) return;
    value->vt = VT_EMPTY;
    value->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* value) {
    if (!value) return E_INVALIDARG;
    if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
    if (value->vt == VT_UNKNOWN && value->punkVal) value->punkVal->Release();
    VariantInit(value);
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, std::uint16_t, VARTYPE type) {
    if (!to || !from) return E_INVALIDARG;
    if (type != VT_BSTR) return DISP_E_TYPEMISMATCH;
    BSTR text = nullptr;
    switch (from->vt) {
        case VT_EMPTY: text = SysAllocString(u""); break;
        // Copies by stored length, so zero units inside the text survive. A null BSTR has length 0
        // and becomes an allocated empty text, since null would count as out of memory below.
        case VT_BSTR: text = SysAllocStringLen(from->bstrVal, SysStringLen(from->bstrVal)); break;
        case VT_I4: {
            const std::string digits = std::to_string(from->lVal);
            // Null text reserves zeroed units plus a terminator, which the loop fills by widening
            // each digit; -42 takes three units.
            text = SysAllocStringLen(nullptr, static_cast<std::uint32_t>(digits.size()));
            for (std::size_t i = 0; text && i < digits.size(); ++i) text[i] = static_cast<char16_t>(digits[i]);
            break;
        }
        case VT_BOOL: text = SysAllocString(from->boolVal ? u"True" : u"False"); break;
        default: return DISP_E_TYPEMISMATCH;
    }
    if (!text) return E_OUTOFMEMORY;
    // Cleared only once the new text exists: `to` may be `from`, whose BSTR was the source, and a
    // failed conversion leaves `to` unchanged.
    VariantClear(to);
    to->vt = VT_BSTR;
    to->bstrVal = text;
    return S_OK;
}

}  // namespace plat
