// The provisioning documents for connection entries, built in memory as UTF-8. A document
// is written into one buffer of fixed capacity, so no reallocation leaves a copy behind, and
// the buffer is wiped when the document goes. A text that XML cannot carry, or a document
// past its capacity, marks the document failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct ConnGprsEntry;
struct ConnCsdEntry;

// Room for the largest entry document: every field escaped at six bytes a unit.
constexpr std::size_t kProvDocumentBytes = 16 * 1024;
// The preferred-connection query is built in a smaller buffer.
constexpr std::size_t kProvPreferredQueryBytes = 1024;

class ProvDocument {
public:
    explicit ProvDocument(std::size_t capacity = kProvDocumentBytes);
    ~ProvDocument();
    ProvDocument(const ProvDocument&) = delete;
    ProvDocument& operator=(const ProvDocument&) = delete;

    bool ok() const { return ok_; }
    const char* data() const { return text_.get(); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
    std::string_view view() const { return std::string_view(text_.get(), size_); }

    // Markup of our own, as it is.
    ProvDocument& raw(std::string_view markup);
    // A text inside an attribute value: & < > " ' become entity references, tab, line feed
    // and carriage return character references; a control other than those, a lone
    // surrogate, U+FFFE or U+FFFF fails the document.
    ProvDocument& text(std::u16string_view value);
    // <element type="TYPE">
    ProvDocument& open(std::string_view element, std::u16string_view type);
    // <parm name="NAME" value="VALUE"/>
    ProvDocument& parm(std::u16string_view name, std::u16string_view value);
    // <parm name="NAME"/>
    ProvDocument& bare(std::string_view name);
    // <parm-query name="NAME"/>
    ProvDocument& query(std::u16string_view name);

private:
    void put(std::uint32_t byte);
    void utf8(std::uint32_t codePoint);

    std::unique_ptr<char[]> text_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// The documents. `destination` is the network id in registry text form; the entry fields are
// read up to their terminator or width. Each answers doc.ok().
bool ProvDoc_GprsEntry(ProvDocument& doc, std::u16string_view destination, std::u16string_view entryName,
                       const ConnGprsEntry& entry);
bool ProvDoc_PppEntry(ProvDocument& doc, std::u16string_view destination, std::u16string_view entryName,
                      const ConnCsdEntry& entry);
bool ProvDoc_Preferred(ProvDocument& doc, std::u16string_view destination, std::u16string_view entryName);
bool ProvDoc_RemoveGprsEntry(ProvDocument& doc, std::u16string_view entryName);
bool ProvDoc_RemovePppEntry(ProvDocument& doc, std::u16string_view entryName);
bool ProvDoc_QueryGprsEntry(ProvDocument& doc, std::u16string_view entryName);
bool ProvDoc_QueryPppEntry(ProvDocument& doc, std::u16string_view entryName);
bool ProvDoc_QueryPreferred(ProvDocument& doc, std::u16string_view destination);
