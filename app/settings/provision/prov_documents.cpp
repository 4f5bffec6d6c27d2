// Provisioning documents for connection entries: building them, handing them
// to the configuration manager and reading its answers.
#include "app_provision.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "app_profile.h"
#include "plat/codepage.h"
#include "plat/comobject.h"
#include "plat/configmgr.h"
#include "plat/dataprotect.h"
#include "plat/types.h"
#include "prov_document.h"
#include "prov_xmlres.h"

using plat::HRESULT;

namespace {

// Applying asks for the result document like every hand-over.
constexpr std::uint32_t kProcessFlags = plat::CFGFLAG_PROCESS | plat::CFGFLAG_METADATA;
// A destination id in registry text form, with the terminator.
constexpr std::int32_t kGuidTextUnits = 39;

// Turns the thread's last error into a failing HRESULT. A positive Win32 code gets the 0x8007
// prefix, so 8 becomes 0x80070008; a code whose top bit is already set passes through unchanged.
HRESULT HresultFromLastError() {
    const std::uint32_t error = plat::GetLastError();
    if (static_cast<std::int32_t>(error) > 0) return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
    // A failure without a reason is still a failure.
    return error == 0 ? plat::E_FAIL : static_cast<HRESULT>(error);
}

// A text field read up to its terminator or its width.
template <std::size_t N>
std::u16string_view Field(const char16_t (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    // The view points into the entry itself, so the entry must outlive every use of it.
    return std::u16string_view(field, n);
}

constexpr std::string_view kRoot = "<wap-provisioningdoc>";
constexpr std::string_view kRootEnd = "</wap-provisioningdoc>";
// Closes what open("characteristic", ...) began. ProvDocument does not track nesting, so each
// builder has to append one of these per open level, innermost first.
constexpr std::string_view kEnd = "</characteristic>";

bool GuidText(const plat::Guid& id, char16_t (&text)[kGuidTextUnits]) {
    // StringFromGUID2 counts the terminator: 38 characters with braces and hyphens plus one gives
    // 39, and it returns 0 on failure.
    return plat::StringFromGUID2(id, text, kGuidTextUnits) == kGuidTextUnits;
}

// A UTF-8 text as UTF-16; false for text that is not UTF-8.
bool Widen(const char* utf8, std::u16string* out) {
    out->clear();
    if (!utf8) return false;
    const std::size_t bytes = std::strlen(utf8);
    // An empty text is a valid result and has to be answered here, because MultiByteToWideChar
    // treats a length of 0 as an error.
    if (bytes == 0) return true;
    if (bytes > INT32_MAX) return false;
    const auto length = static_cast<std::int32_t>(bytes);
    // The first call only measures. The strict flag makes malformed UTF-8 fail instead of being
    // replaced, so an altered name is never looked up.
    const std::int32_t units = plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, utf8, length,
                                                         nullptr, 0);
    if (units <= 0) return false;
    out->resize(static_cast<std::size_t>(units));
    return plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, utf8, length, out->data(), units) ==
           units;
}

// Hands the document over and frees the answer: 1 only for S_OK.
std::int32_t Apply(const ProvDocument& doc) {
    // A document that failed while being built may be cut off in the middle of an element, so it
    // is not sent.
    if (!doc.ok()) return 0;
    char16_t* result = nullptr;
    const HRESULT hr = ProcessPushXML(doc.data(), doc.size(), &result);
    plat::ConfigFreeResult(result);
    // Stricter than Query below: a success code other than S_OK also counts as not applied.
    return hr == plat::S_OK ? 1 : 0;
}

// Hands a query over: true when it was processed, with the answer in *result
// (null when the manager gave none).
bool Query(const ProvDocument& doc, char16_t** result) {
    *result = nullptr;
    if (!doc.ok()) return false;
    const HRESULT hr = ProcessPushXML(doc.data(), doc.size(), result);
    if (plat::Failed(hr)) {
        // The answer is released here on failure, so the caller owns one, and has to free it, only
        // after true.
        plat::ConfigFreeResult(*result);
        *result = nullptr;
        return false;
    }
    return true;
}

}  // namespace

// ---- building -------------------------------------------------------------

ProvDocument::ProvDocument(std::size_t capacity) : text_(new (std::nothrow) char[capacity]), capacity_(capacity) {
    // The allocation does not throw; a null buffer shows as ok() being false, and put() then
    // refuses every byte.
    ok_ = text_ != nullptr;
}

ProvDocument::~ProvDocument() {
    // Wipes the whole capacity, not just the bytes in use. The body of the destructor runs before
    // text_ releases the buffer, so the memory is still owned here.
    if (text_) plat::SecureWipe(text_.get(), capacity_);
}

ProvDocument& ProvDocument::raw(std::string_view markup) {
    // Nothing is escaped, so only fixed markup and names belong here; values go through text().
    // Once the document has failed, the remaining bytes are dropped by put().
    for (char c : markup) put(static_cast<unsigned char>(c));
    return *this;
}

// Walks the UTF-16 units, joins surrogate pairs into one code point, then writes either a
// reference or UTF-8. It stops at the first unit XML cannot carry, or as soon as the buffer is
// full.
ProvDocument& ProvDocument::text(std::u16string_view value) {
    for (std::size_t i = 0; i < value.size() && ok_; ++i) {
        std::uint32_t cp = value[i];
        // The test of i + 1 comes before the reads of the next unit, so a high surrogate at the
        // very end falls through to the failing branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (value[i + 1] - 0xDC00u);
            // The low half is already used; without this step the next round would see it as a
            // lone surrogate and fail the document.
            ++i;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ||
                   (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')) {
            ok_ = false;
            break;
        }
        switch (cp) {
            case '&': raw("&amp;"); break;
            case '<': raw("&lt;"); break;
            case '>': raw("&gt;"); break;
            case '"': raw("&quot;"); break;
            case '\'': raw("&apos;"); break;
            // An XML parser turns a literal tab or line break in an attribute value into a space;
            // written as a reference, the character survives.
            case '\t': raw("&#9;"); break;
            case '\n': raw("&#10;"); break;
            case '\r': raw("&#13;"); break;
            default: utf8(cp); break;
        }
    }
    return *this;
}

ProvDocument& ProvDocument::open(std::string_view element, std::u16string_view type) {
    // Only the type is escaped, since it can be an entry name typed by the user; the element name
    // goes out as it is. The element stays open until the caller writes its end tag.
    return raw("<").raw(element).raw(" type=\"").text(type).raw("\">");
}

ProvDocument& ProvDocument::parm(std::u16string_view name, std::u16string_view value) {
    return raw("<parm name=\"").text(name).raw("\" value=\"").text(value).raw("\"/>");
}

// The name is not escaped here, unlike in parm() and query(), so it must be plain markup-free text
// such as the literals the remove builders pass.
ProvDocument& ProvDocument::bare(std::string_view name) { return raw("<parm name=\"").raw(name).raw("\"/>"); }

ProvDocument& ProvDocument::query(std::u16string_view name) {
    return raw("<parm-query name=\"").text(name).raw("\"/>");
}

// Every byte of a document passes through here, which makes this the one place that enforces the
// capacity. A failure is permanent: ok_ is never set back to true, so the builders can chain calls
// and check once at the end.
void ProvDocument::put(std::uint32_t byte) {
    // A document that fills the buffer exactly is still good; the next byte fails it. No
    // terminator is stored, so data() is only meaningful together with size().
    if (!ok_ || size_ >= capacity_) {
        ok_ = false;
        return;
    }
    text_[size_++] = static_cast<char>(byte);
}

// Writes one code point in one to four bytes. Surrogates must already be joined or rejected, as
// text() does, because they would otherwise be encoded as three bytes that are not valid UTF-8.
void ProvDocument::utf8(std::uint32_t cp) {
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        // Two bytes: U+00E9 becomes C3 A9.
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes: U+20AC becomes E2 82 AC.
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        // Four bytes: U+1F600 becomes F0 9F 98 80.
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

bool ProvDoc_GprsEntry(ProvDocument& doc, std::u16string_view destination, std::u16string_view entryName,
                       const ConnGprsEntry& entry) {
    const std::u16string_view dns = Field(entry.dns), dns2 = Field(entry.dns2);
    // The access point sits one level deeper than the other parms, in DevSpecificCellular inside
    // the entry, which is why three end tags follow before the root closes.
    doc.raw(kRoot)
        .open("characteristic", u"CM_GPRSEntries")
        .open("characteristic", entryName)
        .parm(u"DestId", destination)
        .parm(u"UserName", Field(entry.userName))
        .parm(u"Password", Field(entry.password))
        .parm(u"Domain", u"")
        .parm(u"DnsAddr", dns.empty() ? u"0.0.0.0" : dns)
        .parm(u"AltDnsAddr", dns2.empty() ? u"0.0.0.0" : dns2)
        .open("characteristic", u"DevSpecificCellular")
        .parm(u"GPRSInfoValid", u"1")
        .parm(u"GPRSInfoAccessPointName", Field(entry.accessPoint))
        .raw(kEnd)
        .raw(kEnd)
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_PppEntry(ProvDocument& doc, std::u16string_view destination, std::u16string_view entryName,
                      const ConnCsdEntry& entry) {
    // Same outline as the GPRS entry, but with a phone number, no DNS addresses and no nested
    // block, so two end tags are enough.
    doc.raw(kRoot)
        .open("characteristic", u"CM_PPPEntries")
        .open("characteristic", entryName)
        .parm(u"DestId", destination)
        .parm(u"Phone", Field(entry.phoneNumber))
        .parm(u"UserName", Field(entry.userName))
        .parm(u"Password", Field(entry.password))
        .parm(u"Domain", u"")
        .raw(kEnd)
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_Preferred(ProvDocument& doc, std::u16string_view destination, std::u16string_view entryName) {
    // The destination id is the name of the parm and the entry is its value. XmlRes_FindPreferred
    // relies on the same layout when it reads the answer.
    doc.raw(kRoot)
        .open("characteristic", u"CM_Planner")
        .open("characteristic", u"PreferredConnections")
        .parm(destination, entryName)
        .raw(kEnd)
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_RemoveGprsEntry(ProvDocument& doc, std::u16string_view entryName) {
    // The entry is wrapped in nocharacteristic, which asks for its removal, and its parms are
    // named without values. It needs its own end tag; kEnd there would leave the document
    // malformed.
    doc.raw(kRoot)
        .open("characteristic", u"CM_GPRSEntries")
        .open("nocharacteristic", entryName)
        .bare("DestId")
        .bare("UserName")
        .bare("Password")
        .bare("Domain")
        .bare("DnsAddr")
        .bare("AltDnsAddr")
        .open("characteristic", u"DevSpecificCellular")
        .parm(u"GPRSInfoValid", u"1")
        .bare("GPRSInfoAccessPointName")
        .raw(kEnd)
        .raw("</nocharacteristic>")
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_RemovePppEntry(ProvDocument& doc, std::u16string_view entryName) {
    doc.raw(kRoot)
        .open("characteristic", u"CM_PPPEntries")
        .open("nocharacteristic", entryName)
        .bare("DestId")
        .bare("Phone")
        .bare("UserName")
        .bare("Password")
        .bare("Domain")
        .raw("</nocharacteristic>")
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_QueryGprsEntry(ProvDocument& doc, std::u16string_view entryName) {
    // Asks for the same names at the same nesting that ProvDoc_GprsEntry writes, so a parm added
    // to one normally belongs in the other.
    doc.raw(kRoot)
        .open("characteristic", u"CM_GPRSEntries")
        .open("characteristic", entryName)
        .query(u"DestId")
        .query(u"UserName")
        .query(u"Password")
        .query(u"Domain")
        .query(u"DnsAddr")
        .query(u"AltDnsAddr")
        .open("characteristic", u"DevSpecificCellular")
        .query(u"GPRSInfoValid")
        .query(u"GPRSInfoAccessPointName")
        .raw(kEnd)
        .raw(kEnd)
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_QueryPppEntry(ProvDocument& doc, std::u16string_view entryName) {
    doc.raw(kRoot)
        .open("characteristic", u"CM_PPPEntries")
        .open("characteristic", entryName)
        .query(u"DestId")
        .query(u"Phone")
        .query(u"UserName")
        .query(u"Password")
        .query(u"Domain")
        .raw(kEnd)
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

bool ProvDoc_QueryPreferred(ProvDocument& doc, std::u16string_view destination) {
    // The destination is the name being asked for; the entry is unknown and comes back as the
    // value.
    doc.raw(kRoot)
        .open("characteristic", u"CM_Planner")
        .open("characteristic", u"PreferredConnections")
        .query(destination)
        .raw(kEnd)
        .raw(kEnd)
        .raw(kRootEnd);
    return doc.ok();
}

// ---- handing over ---------------------------------------------------------

HRESULT ProcessPushXML(const char* document, std::uint32_t length, char16_t** result) {
    // Checked before anything else because the next step writes through it. From then on *result
    // is null on every early return, so callers can look at it whatever the outcome.
    if (!result) return plat::E_INVALIDARG;
    *result = nullptr;
    if (!document) return plat::E_INVALIDARG;
    if (length > INT32_MAX) return plat::E_OUTOFMEMORY;
    const auto bytes = static_cast<std::int32_t>(length);
    // Clears an error left by an earlier call, so a conversion that fails without setting one is
    // reported as E_FAIL and not under an unrelated code.
    plat::SetLastError(0);
    const std::int32_t units =
        plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, document, bytes, nullptr, 0);
    // An empty document also ends here, since a length of 0 makes the conversion return 0.
    if (units <= 0) return HresultFromLastError();
    if (units >= INT32_MAX) return plat::E_OUTOFMEMORY;
    // With an explicit length the conversion adds no terminator, so one more unit is reserved for
    // the one set below.
    const std::size_t size = static_cast<std::size_t>(units) + 1;
    auto* wide = new (std::nothrow) char16_t[size];
    if (!wide) return plat::E_OUTOFMEMORY;
    HRESULT hr;
    if (plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, document, bytes, wide, units) != units) {
        // The error is fetched before the wipe and the release below, which could otherwise
        // overwrite it.
        hr = HresultFromLastError();
    } else {
        wide[units] = 0;
        hr = plat::DMProcessConfigXML(wide, kProcessFlags, result);
    }
    // This wide copy can hold a password, so both the converted and the failed path come through
    // here. The size is in units and the wipe takes bytes, hence the multiplication.
    plat::SecureWipe(wide, size * sizeof(char16_t));
    delete[] wide;
    return hr;
}

std::int32_t Prov_ApplyGprsEntry(const plat::Guid& destination, const char16_t* entryName,
                                 const ConnGprsEntry* entry) {
    char16_t dest[kGuidTextUnits];
    // The name is tested first because it later becomes a string view, which reads it up to its
    // terminator and cannot be made from null.
    if (!entryName || !entry || !GuidText(destination, dest)) return 0;
    ProvDocument doc;
    // Apply runs only for a complete document. The buffer with the password is wiped when doc goes
    // out of scope, whether or not the hand-over succeeded.
    return ProvDoc_GprsEntry(doc, dest, entryName, *entry) ? Apply(doc) : 0;
}

std::int32_t Prov_ApplyPppEntry(const plat::Guid& destination, const char16_t* entryName, const ConnCsdEntry* entry) {
    char16_t dest[kGuidTextUnits];
    if (!entryName || !entry || !GuidText(destination, dest)) return 0;
    ProvDocument doc;
    return ProvDoc_PppEntry(doc, dest, entryName, *entry) ? Apply(doc) : 0;
}

std::int32_t Prov_ApplyPreferred(const plat::Guid& destination, const char16_t* entryName) {
    char16_t dest[kGuidTextUnits];
    if (!entryName || !GuidText(destination, dest)) return 0;
    ProvDocument doc;
    // Names the entry only; nothing here checks that an entry of that name has been applied.
    return ProvDoc_Preferred(doc, dest, entryName) ? Apply(doc) : 0;
}

std::int32_t Prov_RemoveGprsEntry(const char16_t* entryName) {
    if (!entryName) return 0;
    ProvDocument doc;
    return ProvDoc_RemoveGprsEntry(doc, entryName) ? Apply(doc) : 0;
}

std::int32_t Prov_RemovePppEntry(const char16_t* entryName) {
    if (!entryName) return 0;
    ProvDocument doc;
    return ProvDoc_RemovePppEntry(doc, entryName) ? Apply(doc) : 0;
}

std::int32_t Prov_QueryGprsEntry(const char* entryName, ConnGprsEntry* out) {
    std::u16string name;
    // The query functions take the name as UTF-8, unlike the apply and remove functions, so it is
    // widened first; malformed text ends in 0.
    if (!out || !Widen(entryName, &name)) return 0;
    ProvDocument doc;
    char16_t* result = nullptr;
    if (!ProvDoc_QueryGprsEntry(doc, name) || !Query(doc, &result)) return 0;
    // The answer's outcome is not reported: the 1 below means the query was processed, not that
    // fields were found. Fields the answer does not supply keep what the caller put in them.
    XmlRes_ReadEntry(result, out, nullptr, 1);
    plat::ConfigFreeResult(result);
    return 1;
}

std::int32_t Prov_QueryPppEntry(const char* entryName, ConnCsdEntry* out) {
    std::u16string name;
    if (!out || !Widen(entryName, &name)) return 0;
    ProvDocument doc;
    char16_t* result = nullptr;
    if (!ProvDoc_QueryPppEntry(doc, name) || !Query(doc, &result)) return 0;
    // Mode 0 selects the dial-up block, so the GPRS pointer may be null.
    XmlRes_ReadEntry(result, nullptr, out, 0);
    plat::ConfigFreeResult(result);
    return 1;
}

void Prov_QueryPreferred(const char* destination, char16_t* out, std::uint32_t units) {
    if (!out || units == 0) return;
    // Emptied first, so every failure below leaves an empty text, which is the only sign of
    // failure the caller gets.
    out[0] = 0;
    std::u16string dest;
    if (!Widen(destination, &dest)) return;
    // A destination too long for this smaller buffer fails the document, and the function returns
    // with out empty.
    ProvDocument doc(kProvPreferredQueryBytes);
    char16_t* result = nullptr;
    if (!ProvDoc_QueryPreferred(doc, dest) || !Query(doc, &result)) return;
    // The result can be ignored because a failed read leaves out untouched, and so still empty.
    // The parm name must equal dest exactly, so the caller's id has to match the answer's in
    // letter case and braces.
    XmlRes_ReadPreferred(result, dest.c_str(), out, units);
    plat::ConfigFreeResult(result);
}
