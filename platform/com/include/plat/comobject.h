// The com room holds object creation by class id from the platform's registration table, and the BSTR and VARIANT values.
//
// Objects made by class id, and the two value types their interfaces pass:
// BSTR (counted UTF-16 text) and VARIANT (a tagged value; here text, a 32-bit
// number or a truth value).
//
// The platform's classes are listed in one registration table of the stand-in;
// CoCreateInstance makes an in-process object of a listed class on a thread
// that has started COM (plat/com.h). Objects count their references
// atomically and free themselves on the last release.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/com.h"

namespace plat {

constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);

// Where an object may run; the stand-in has in-process classes only.
constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;

// Makes an object of the class and answers its interface `iid` in *out (null
// on failure). CO_E_NOTINITIALIZED when the calling thread has not started
// COM, CLASS_E_NOAGGREGATION for an outer object, REGDB_E_CLASSNOTREG for a
// class the table does not list or a context without CLSCTX_INPROC_SERVER,
// E_NOINTERFACE when the object lacks the interface.
HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context, const Guid& iid,
                         void** out);

// The registry text form of a class or interface id: braces, upper-case
// hexadecimal, 38 characters. Answers the units written with the terminator
// (39), or 0 when `size` is smaller.
std::int32_t StringFromGUID2(const Guid& id, char16_t* out, std::int32_t size);

// ---- BSTR -----------------------------------------------------------------
// UTF-16 text that knows its length (it may hold zero units) and is always
// terminated. A null BSTR is the empty text. Freeing wipes the text, as a
// BSTR often carries a value read from a document.
using BSTR = char16_t*;
// Null when the text is null (SysAllocString) or memory runs out.
BSTR SysAllocString(const char16_t* text);
// `length` units of `text` (or zeroed units when text is null) and a terminator.
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);
std::uint32_t SysStringLen(BSTR text);
void SysFreeString(BSTR text);

// ---- VARIANT --------------------------------------------------------------
using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UNKNOWN = 13;  // an object; the value holds one reference

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt;
    union {
        std::int32_t lVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};

// Empties a value (VT_EMPTY) without looking at what it held.
void VariantInit(VARIANT* value);
// Frees what the value owns (its BSTR, its object's reference) and empties it.
HRESULT VariantClear(VARIANT* value);
// Converts `from` into `to` (cleared first; it may be `from` itself). Only
// VT_BSTR is a target: an empty value gives "", a number its decimal form, a
// truth value "True" or "False"; VT_NULL is DISP_E_TYPEMISMATCH.
HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, std::uint16_t flags, VARTYPE type);

// ---- objects --------------------------------------------------------------
// The common part of an object with one chain of interfaces: the reference
// count and the query that answers the ids `Answers` names.
template <class Interface>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!Answers(iid)) return E_NOINTERFACE;
        this->AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    virtual bool Answers(const Guid& iid) const = 0;

private:
    std::atomic<std::uint32_t> refs_{1};
};

}  // namespace plat
