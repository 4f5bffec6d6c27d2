// The services room holds the object model and its services: messaging, push router, configuration, data protection.
//
// Result values and the object model that the platform's object interfaces
// share: an interface is a C++ class of pure virtual operations whose first
// three slots are query interface, add reference and release, so a table of
// operations can be read slot by slot. COM is started and ended per thread;
// the stand-in counts the starts of each thread so tests can see that they
// pair up.
#pragma once

#include <cstdint>

namespace plat {

// Result values (negative on failure).
using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

inline bool Failed(HRESULT hr) { return hr < 0; }
inline bool Succeeded(HRESULT hr) { return hr >= 0; }

// An interface or class identifier.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
bool operator==(const Guid& a, const Guid& b);

// The identifier every object answers to.
extern const Guid IID_IUnknown;

// Slots 0-2 of every interface. Objects are freed by their last release,
// never deleted through an interface pointer.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// The default flags of a COM start.
constexpr std::uint32_t COINIT_MULTITHREADED = 0;

// S_OK for the thread's first start, S_FALSE for a further one; each start
// is ended by one CoUninitialize on the same thread.
HRESULT CoInitializeEx(void* reserved, std::uint32_t flags);
void CoUninitialize();
// How many starts of the calling thread are not ended yet.
std::int32_t ComThreadStarts();

}  // namespace plat
