// The setup document's XML reader. The whole text is read into one buffer
// first; tokens are then taken from it one by one, and a start tag reads its
// content (recursively, at most kXmlMaxDepth deep) up to its end tag.
#include "setup_xml.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

namespace {

// The state one parse shares: the whole text, its length, the next unread byte and the document
// record. NextToken, ReadDoctype and ReadEntityDeclaration move pos forward, while the entity
// table and the decoded-text count live in doc, so nested elements share them.
struct XmlParser {
    const char* s;
    std::size_t n;
    std::size_t pos;
    XmlElement* doc;
};

struct XmlToken {
    std::int32_t type;
    std::size_t begin;  // a tag: its '<'; text: its first byte; CDATA and a subset: their content
    std::size_t end;  // a tag: past its '>'; text and CDATA: the end of the content
};

// A growing byte buffer that reports running out instead of throwing.
struct XmlBuffer {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Capacity starts at 64 and doubles until it fits: a request for 100 bytes gives 128. When
    // realloc fails, the old block stays in data and the destructor still frees it.
    bool Reserve(std::size_t want) {
        if (want <= capacity) return true;
        std::size_t next = capacity ? capacity : 64;
        while (next < want) next *= 2;
        char* grown = static_cast<char*>(std::realloc(data, next));
        if (!grown) return false;
        data = grown;
        capacity = next;
        return true;
    }
    bool Append(const char* bytes, std::size_t count) {
        // The extra byte is for the terminator, so after a successful Append the data can be read
        // as a C string.
        if (!Reserve(size + count + 1)) return false;
        std::memcpy(data + size, bytes, count);
        size += count;
        data[size] = '\0';
        return true;
    }
    bool Push(char c) { return Append(&c, 1); }
    // Hands the zero-terminated text over (an empty one when nothing was added).
    char* Take() {
        // Writing the terminator needs one byte past size. Append and DecodeText's first Reserve
        // leave that room, and a buffer never touched gets its block here.
        if (!data && !Reserve(1)) return nullptr;
        data[size] = '\0';
        char* out = data;
        // The block now belongs to the caller, who frees it with std::free. Clearing the fields
        // keeps the destructor from freeing it as well.
        data = nullptr;
        size = capacity = 0;
        return out;
    }
    // Frees what Take has not handed over, which lets functions return early on an error without
    // cleaning up.
    ~XmlBuffer() { std::free(data); }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The '/' is allowed here because in "<a/>" it stands directly after the name with no space
// between. ParseTag cuts it off again.
bool IsElementNameChar(char c) { return IsAlnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; }
bool IsAttributeNameChar(char c) { return IsAlnum(c) || c == '-' || c == ':' || c == '_'; }
bool IsEntityNameChar(char c) { return IsAlnum(c) || c == '-' || c == ':' || c == '_' || c == '.'; }

bool StartsWith(const XmlParser* p, std::size_t at, const char* mark) {
    const std::size_t len = std::strlen(mark);
    // The length test comes first, so a mark that would run past the end of the text is never
    // compared.
    return at + len <= p->n && std::memcmp(p->s + at, mark, len) == 0;
}

// The position of mark at or after from, or npos.
std::size_t Find(const XmlParser* p, std::size_t from, const char* mark) {
    if (from > p->n) return std::string_view::npos;
    return std::string_view(p->s, p->n).find(mark, from);
}

char* CopyText(const char* text, std::size_t len) {
    char* out = static_cast<char*>(std::malloc(len + 1));
    if (!out) return nullptr;
    std::memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

// Resets the table after freeing it, so that Xml_Free may call this again for a document whose
// parse has already released its entities.
void FreeEntities(XmlElement* doc) {
    for (std::int32_t i = 0; i < doc->entityCount; ++i) {
        std::free(doc->entities[i].reference);
        std::free(doc->entities[i].replacement);
    }
    std::free(doc->entities);
    doc->entities = nullptr;
    doc->entityCount = 0;
}

void FreeAttributes(XmlAttribute* attribute) {
    while (attribute) {
        XmlAttribute* next = attribute->next;
        std::free(attribute->name);
        std::free(attribute->value);
        std::free(attribute);
        attribute = next;
    }
}

// Frees only what the record itself owns. The children, the links and the record are left to
// Xml_Free.
void FreeContents(XmlElement* e) {
    std::free(e->name);
    std::free(e->text);
    FreeAttributes(e->attributes);
    e->name = e->text = nullptr;
    e->attributes = nullptr;
    e->attributeCount = 0;
}

// Appends the UTF-8 form of a character (1 to U+10FFFF, no surrogate).
bool AppendUtf8(XmlBuffer* out, std::uint32_t c) {
    char b[4];
    std::size_t n;
    if (c < 0x80) {
        b[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        // The lead byte takes the top bits and each following byte six more. For U+00A9, 0xC0 | 2
        // is C2 and 0x80 | 0x29 is A9, which gives C2 A9.
        b[0] = static_cast<char>(0xC0 | (c >> 6));
        b[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        // For U+20AC the three parts are 2, 2 and 0x2C, which gives E2 82 AC.
        b[0] = static_cast<char>(0xE0 | (c >> 12));
        b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | (c >> 18));
        b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    return out->Append(b, n);
}

// A numeric reference "&#...;" ("&#x...;" in hexadecimal): its character's
// UTF-8 bytes. Anything but digits of the base, or a value outside
// U+0001-U+10FFFF or among the surrogates, is dropped like an unknown
// reference.
bool AppendNumericReference(XmlBuffer* out, std::string_view ref) {
    // Starts past "&#". For "&#x41;" the base becomes 16, the digits 4 and 1 make 65 and an 'A' is
    // appended, as "&#65;" would do in base 10.
    std::size_t i = 2;
    std::uint32_t base = 10;
    if (i < ref.size() - 1 && (ref[i] == 'x' || ref[i] == 'X')) {
        base = 16;
        ++i;
    }
    const std::size_t last = ref.size() - 1;  // the ';'
    // No digits at all, as in "&#;" or "&#x;". Here and below, true means only that memory did not
    // run out, not that a character was added.
    if (i == last) return true;
    std::uint32_t value = 0;
    for (; i < last; ++i) {
        const char c = ref[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return true;
        // Before the step, value is at most 0x10FFFF, so 16 times that plus 15 is 0x10FFFFF and
        // fits easily in 32 bits. Without the test a long run of digits could wrap round to a
        // valid character.
        if (value <= 0x10FFFF) value = value * base + digit;  // past that it only has to stay too big
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return true;
    return AppendUtf8(out, value);
}

// Decodes a value or a text: runs of whitespace become one space and
// references are replaced. The result goes into *out (heap).
std::int32_t DecodeText(XmlParser* p, const char* s, std::size_t n, char** out) {
    XmlBuffer buf;
    // Decoding mostly shrinks the text, so this one block usually suffices. It also gives Take its
    // byte for the terminator when n is 0.
    if (!buf.Reserve(n + 1)) return XML_E_MEMORY;
    std::size_t i = 0;
    while (i < n) {
        const char c = s[i];
        // A run at either end is kept as one space too, not trimmed: " a \r\n b " becomes " a b ".
        if (IsSpace(c)) {
            while (i < n && IsSpace(s[i])) ++i;
            if (!buf.Push(' ')) return XML_E_MEMORY;
        } else if (c == '&') {
            const void* semi = std::memchr(s + i, ';', n - i);
            // Only a missing ';' is an error. A reference that is complete but unknown adds
            // nothing and decoding goes on after it.
            if (!semi) return XML_E_REFERENCE;
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(semi) - s) + 1;
            const std::string_view ref(s + i, end - i);
            bool ok = true;
            // The built-in names are tried before the document's table, so declaring an entity
            // called "amp" does not change what "&amp;" gives. Characters pushed here are not
            // looked at again, so the space from "&nbsp;" does not merge with whitespace beside
            // it.
            if (ref.size() > 2 && ref[1] == '#') ok = AppendNumericReference(&buf, ref);
            else if (ref == "&amp;") ok = buf.Push('&');
            else if (ref == "&lt;") ok = buf.Push('<');
            else if (ref == "&gt;") ok = buf.Push('>');
            else if (ref == "&quot;") ok = buf.Push('"');
            else if (ref == "&apos;") ok = buf.Push('\'');
            else if (ref == "&semi;") ok = buf.Push(';');
            else if (ref == "&nbsp;") ok = buf.Push(' ');
            else if (ref == "&copy;") ok = AppendUtf8(&buf, 0xA9);
            else {
                // Declarations are stored in order and the search stops at the first match, so
                // when a name is declared twice the first one counts.
                for (std::int32_t k = 0; k < p->doc->entityCount; ++k) {
                    const XmlEntity& entity = p->doc->entities[k];
                    if (ref == entity.reference) {
                        const std::size_t len = std::strlen(entity.replacement);
                        // Tested before the copy, so that the buffer does not grow for a
                        // replacement that would pass the bound anyway.
                        if (buf.size + len > kXmlMaxDecodedText) return XML_E_MEMORY;
                        // The replacement was decoded when it was declared and is copied as it is.
                        // An '&' that came from "&amp;" in it therefore does not start a new
                        // reference.
                        ok = buf.Append(entity.replacement, len);
                        break;
                    }
                }
            }
            if (!ok) return XML_E_MEMORY;
            i = end;
        } else {
            const std::size_t start = i;
            while (i < n && s[i] != '&' && !IsSpace(s[i])) ++i;
            if (!buf.Append(s + start, i - start)) return XML_E_MEMORY;
        }
        // Tested after every step, because a plain run or a single character can pass the bound as
        // well.
        if (buf.size > kXmlMaxDecodedText) return XML_E_MEMORY;
    }
    // Attribute values, text nodes and entity replacements all come through here and add to one
    // total. With 64 KiB allowed for each and 16 MiB for the document, 256 full texts pass and the
    // next one fails.
    p->doc->decodedBytes += buf.size;
    if (p->doc->decodedBytes > kXmlMaxDocumentText) return XML_E_MEMORY;
    *out = buf.Take();
    return *out ? XML_OK : XML_E_MEMORY;
}

// The next token; 0 at the end of the text.
std::int32_t NextToken(XmlParser* p, XmlToken* t) {
    while (p->pos < p->n && IsSpace(p->s[p->pos])) ++p->pos;
    // Whitespace before a token is gone by now, so blanks between two tags make no text node. In
    // "<a> hi </a>" the text starts at the 'h' and runs to the '<', and decodes to "hi " with its
    // last space.
    if (p->pos >= p->n) return 0;
    const std::size_t at = p->pos;
    std::size_t end;
    if (p->s[at] != '<') {
        end = Find(p, at, "<");
        // Text has to be followed by markup, because even the outermost element still needs its
        // end tag.
        if (end == std::string_view::npos) return XML_E_UNTERMINATED;
        *t = {XML_TEXT, at, end};
        p->pos = end;
    } else if (StartsWith(p, at, "<!--")) {
        // The search begins after the opening mark, so that the dashes of "<!-->" do not count as
        // the closing ones too.
        end = Find(p, at + 4, "-->");
        if (end == std::string_view::npos) return XML_E_COMMENT;
        *t = {XML_COMMENT, at, end + 3};
        p->pos = end + 3;
    } else if (StartsWith(p, at, "<![CDATA[")) {
        // The token covers only the content, while pos goes past "]]>". ParseChild can then copy
        // the range as it stands.
        end = Find(p, at + 9, "]]>");
        if (end == std::string_view::npos) return XML_E_CDATA_END;
        *t = {XML_CDATA, at + 9, end};
        p->pos = end + 3;
    } else if (StartsWith(p, at, "<?")) {
        end = Find(p, at + 2, "?>");
        if (end == std::string_view::npos) return XML_E_PI;
        *t = {XML_PROCESSING_INSTRUCTION, at, end + 2};
        p->pos = end + 2;
    } else if (StartsWith(p, at, "<!DOCTYPE")) {
        // A '[' before the first '>' means an internal subset. The caller must then run
        // ReadDoctype before asking for another token, because pos is left inside the subset.
        // Without a subset the DOCTYPE is reported as a plain declaration, which callers skip.
        const std::size_t open = Find(p, at + 9, "[");
        end = Find(p, at + 9, ">");
        if (open != std::string_view::npos && (end == std::string_view::npos || open < end)) {
            // The subset's reader moves on from its content.
            *t = {XML_DOCTYPE, open + 1, open + 1};
            p->pos = open + 1;
        } else {
            if (end == std::string_view::npos) return XML_E_UNTERMINATED;
            *t = {XML_DECLARATION, at, end + 1};
            p->pos = end + 1;
        }
    } else if (StartsWith(p, at, "<!ENTITY")) {
        // Reached only outside a subset, since ReadDoctype recognises "<!ENTITY" itself. Both
        // callers answer this token with XML_E_ENTITY_DECL.
        end = Find(p, at, ">");
        if (end == std::string_view::npos) return XML_E_UNTERMINATED;
        *t = {XML_ENTITY, at, end + 1};
        p->pos = end + 1;
    } else {
        end = Find(p, at, ">");
        if (end == std::string_view::npos) return XML_E_UNTERMINATED;
        // Refined by the characters at the two ends: "<!" is some other declaration, "</" an end
        // tag, and a '/' just before the '>' an empty element such as "<a/>".
        std::int32_t type = XML_START_TAG;
        if (StartsWith(p, at, "<!")) type = XML_DECLARATION;
        else if (StartsWith(p, at, "</")) type = XML_END_TAG;
        else if (end > at + 1 && p->s[end - 1] == '/') type = XML_EMPTY_ELEMENT;
        *t = {type, at, end + 1};
        p->pos = end + 1;
    }
    return 1;
}

// One "<!ENTITY name "value">" of the internal subset, at p->pos.
std::int32_t ReadEntityDeclaration(XmlParser* p) {
    // Skips the eight characters of "<!ENTITY", which the caller has already matched.
    std::size_t i = p->pos + 8;
    if (i >= p->n || !IsSpace(p->s[i])) return XML_E_ENTITY_DECL;
    while (i < p->n && IsSpace(p->s[i])) ++i;
    const std::size_t nameStart = i;
    while (i < p->n && IsEntityNameChar(p->s[i])) ++i;
    const std::size_t nameEnd = i;
    // A parameter entity fails here, because its '%' is not a name character and leaves the name
    // empty.
    if (nameEnd == nameStart || i >= p->n || !IsSpace(p->s[i])) return XML_E_ENTITY_DECL;
    while (i < p->n && IsSpace(p->s[i])) ++i;
    // The value must be a quoted literal. An external entity has SYSTEM or PUBLIC in this place
    // and is refused, so nothing outside the document is ever loaded.
    if (i >= p->n || (p->s[i] != '"' && p->s[i] != '\'')) return XML_E_ENTITY_DECL;
    const char quote = p->s[i];
    const std::size_t valueStart = ++i;
    while (i < p->n && p->s[i] != quote) ++i;
    if (i >= p->n) return XML_E_ENTITY_DECL;
    const std::size_t valueEnd = i++;
    while (i < p->n && IsSpace(p->s[i])) ++i;
    if (i >= p->n || p->s[i] != '>') return XML_E_ENTITY_DECL;
    p->pos = i + 1;

    XmlBuffer reference;
    // Stored with its '&' and ';', so that DecodeText can compare a whole reference with it
    // directly.
    if (!reference.Push('&') || !reference.Append(p->s + nameStart, nameEnd - nameStart) || !reference.Push(';'))
        return XML_E_MEMORY;
    const std::string_view raw(p->s + valueStart, valueEnd - valueStart);
    // Finds an entity that names itself. Longer loops cannot form, because a value is decoded now,
    // with only the entities declared before it. With a = "&b;" and then b = "&a;", "&b;" is still
    // unknown and dropped, so both end up empty.
    if (raw.find(std::string_view(reference.data, reference.size)) != std::string_view::npos)
        return XML_E_ENTITY_LOOP;
    // The table is allocated once, at full size, for the first entity. This bound keeps the index
    // used below inside it.
    if (p->doc->entityCount >= kXmlMaxEntities) return XML_E_MEMORY;
    char* replacement = nullptr;
    if (std::int32_t rc = DecodeText(p, raw.data(), raw.size(), &replacement); rc != XML_OK) return rc;
    if (!p->doc->entities) {
        p->doc->entities = static_cast<XmlEntity*>(std::calloc(kXmlMaxEntities, sizeof(XmlEntity)));
        if (!p->doc->entities) {
            std::free(replacement);
            return XML_E_MEMORY;
        }
    }
    char* ref = reference.Take();
    if (!ref) {
        std::free(replacement);
        return XML_E_MEMORY;
    }
    // Both strings now belong to the table, and FreeEntities releases them when the parse ends.
    p->doc->entities[p->doc->entityCount++] = {ref, replacement};
    return XML_OK;
}

// The DOCTYPE's internal subset, from its '[' to "]>": entity declarations
// are kept, comments, processing instructions and other declarations skipped.
std::int32_t ReadDoctype(XmlParser* p) {
    // Starts just after the '['. Each round takes one declaration, comment or instruction, or ends
    // at the ']'.
    for (;;) {
        while (p->pos < p->n && IsSpace(p->s[p->pos])) ++p->pos;
        if (p->pos >= p->n) return XML_E_DOCTYPE;
        const char c = p->s[p->pos];
        if (c == ']') {
            ++p->pos;
            while (p->pos < p->n && IsSpace(p->s[p->pos])) ++p->pos;
            if (p->pos >= p->n || p->s[p->pos] != '>') return XML_E_REFERENCE;
            ++p->pos;
            return XML_OK;
        }
        // Must come before the general '<' case below, which would skip the entity without storing
        // it.
        if (StartsWith(p, p->pos, "<!ENTITY")) {
            if (std::int32_t rc = ReadEntityDeclaration(p); rc != XML_OK) return rc;
            continue;
        }
        std::size_t end;
        std::size_t markLen = 1;
        // Comments and instructions have their own end marks because they may contain a '>', which
        // would end them too early in the general case.
        if (StartsWith(p, p->pos, "<!--")) {
            end = Find(p, p->pos + 4, "-->");
            if (end == std::string_view::npos) return XML_E_COMMENT;
            markLen = 3;
        } else if (StartsWith(p, p->pos, "<?")) {
            end = Find(p, p->pos + 2, "?>");
            if (end == std::string_view::npos) return XML_E_PI;
            markLen = 2;
        } else if (c == '<') {
            end = Find(p, p->pos, ">");
            if (end == std::string_view::npos) return XML_E_DOCTYPE;
        } else {
            // Bare text lands here, and so does a parameter entity reference such as "%name;".
            return XML_E_REFERENCE;
        }
        p->pos = end + markLen;
    }
}

// A start tag or empty element into the element: its name and attributes.
std::int32_t ParseTag(XmlParser* p, const XmlToken& t, XmlElement* e) {
    const char* s = p->s;
    if (s[t.begin] != '<') return XML_E_NO_ELEMENT;
    std::size_t i = t.begin + 1;
    const std::size_t end = t.end - 1;  // the '>'
    const std::size_t nameStart = i;
    // The name runs to the first space or to the '>', so for "<a/>" the scan covers "a/" and the
    // slash is removed below.
    while (i < end && !IsSpace(s[i])) {
        if (!IsElementNameChar(s[i])) return XML_E_NAME;
        ++i;
    }
    std::size_t nameEnd = i;
    if (nameEnd > nameStart && s[nameEnd - 1] == '/') --nameEnd;
    // An empty name, as in "< a>" or "<>", is refused.
    if (nameEnd == nameStart) return XML_E_NAME;
    e->name = CopyText(s + nameStart, nameEnd - nameStart);
    if (!e->name) return XML_E_MEMORY;
    e->type = t.type;

    // Holds views into the read buffer, not copies, which is sound because the buffer outlives
    // this call. Looking a name up here avoids walking the attribute list again for each new
    // attribute.
    std::unordered_set<std::string_view> seen;
    XmlAttribute* last = nullptr;
    for (;;) {
        while (i < end && IsSpace(s[i])) ++i;
        if (i >= end) break;
        // The closing '/' of an empty element ends the list. In any other place a '/' fails the
        // name check below.
        if (t.type == XML_EMPTY_ELEMENT && s[i] == '/' && i + 1 == end) break;
        const std::size_t an = i;
        while (i < end && !IsSpace(s[i]) && s[i] != '=') {
            if (!IsAttributeNameChar(s[i])) return XML_E_ATTRIBUTE;
            ++i;
        }
        const std::size_t anEnd = i;
        if (anEnd == an) return XML_E_ATTRIBUTE;
        while (i < end && IsSpace(s[i])) ++i;
        // An attribute without a value, as in "<a b>", is an error.
        if (i >= end || s[i] != '=') return XML_E_ATTRIBUTE;
        ++i;
        while (i < end && IsSpace(s[i])) ++i;
        if (i >= end || (s[i] != '"' && s[i] != '\'')) return XML_E_ATTRIBUTE;
        // Only the same quote closes the value, so it may contain the other kind.
        const char quote = s[i++];
        const std::size_t vs = i;
        while (i < end && s[i] != quote) ++i;
        if (i >= end) return XML_E_ATTRIBUTE;
        const std::size_t ve = i++;
        const std::string_view name(s + an, anEnd - an);
        // The insertion can throw when memory runs out. It is caught so that the failure travels
        // as a status and Xml_Parse can still free the partly built tree.
        try {
            if (!seen.insert(name).second) return XML_E_REPEATED;
        } catch (...) {
            return XML_E_MEMORY;
        }
        auto* attribute = static_cast<XmlAttribute*>(std::calloc(1, sizeof(XmlAttribute)));
        if (!attribute) return XML_E_MEMORY;
        // Linked first, so that a failure below frees it with the element.
        if (last) last->next = attribute;
        else e->attributes = attribute;
        last = attribute;
        ++e->attributeCount;
        attribute->name = CopyText(name.data(), name.size());
        if (!attribute->name) return XML_E_MEMORY;
        if (std::int32_t rc = DecodeText(p, s + vs, ve - vs, &attribute->value); rc != XML_OK) return rc;
    }
    return XML_OK;
}

// Links the record to its parent before it is filled. Whatever fails afterwards, the child is
// freed with the whole tree and callers only return the error. Going through lastChild keeps
// document order without walking the list.
XmlElement* NewChild(XmlParser* p, XmlElement* parent) {
    auto* child = static_cast<XmlElement*>(std::calloc(1, sizeof(XmlElement)));
    if (!child) return nullptr;
    child->document = p->doc;
    child->parent = parent;
    child->encoding = p->doc->encoding;
    if (parent->lastChild) parent->lastChild->next = child;
    else parent->firstChild = child;
    parent->lastChild = child;
    ++parent->childCount;
    return child;
}

// Whether the end tag names the element.
bool EndTagMatches(const XmlParser* p, const XmlToken& t, const XmlElement* e) {
    // Starts past "</". Spaces before the '>' are ignored and the comparison respects case, so
    // "</a >" closes "a" while "</ a>" and "</A>" do not.
    std::size_t i = t.begin + 2;
    std::size_t end = t.end - 1;
    while (end > i && IsSpace(p->s[end - 1])) --end;
    const std::string_view name(p->s + i, end - i);
    return e->name && name == e->name;
}

// Declared ahead because ParseChild and ParseContent call each other, one pair of calls for each
// level of nesting.
std::int32_t ParseContent(XmlParser* p, XmlElement* e, std::int32_t depth);

// A child of the element from the token: a tag (with its content), a text
// or a CDATA node.
std::int32_t ParseChild(XmlParser* p, const XmlToken& t, XmlElement* e, std::int32_t depth) {
    const bool tag = t.type == XML_START_TAG || t.type == XML_EMPTY_ELEMENT;
    // The depth is that of the parent, with the root at 1, so an element inside one at depth 64 is
    // refused. This limits the recursion. Text and CDATA do not recurse and are still accepted
    // there.
    if (tag && depth >= kXmlMaxDepth) return XML_E_MEMORY;
    XmlElement* child = NewChild(p, e);
    if (!child) return XML_E_MEMORY;
    if (tag) {
        if (std::int32_t rc = ParseTag(p, t, child); rc != XML_OK) return rc;
        // An empty element has no content and no end tag, so nothing more is read for it.
        return t.type == XML_START_TAG ? ParseContent(p, child, depth + 1) : XML_OK;
    }
    child->type = t.type;
    if (t.type == XML_TEXT) {
        child->name = CopyText(kXmlInlineData, std::strlen(kXmlInlineData));
        if (!child->name) return XML_E_MEMORY;
        return DecodeText(p, p->s + t.begin, t.end - t.begin, &child->text);
    }
    child->name = CopyText(kXmlInlineCData, std::strlen(kXmlInlineCData));
    // CDATA is copied byte for byte, with neither references nor whitespace changed. It does not
    // count towards the decoded total; the size of the input limits it instead.
    child->text = CopyText(p->s + t.begin, t.end - t.begin);
    if (!child->name || !child->text) return XML_E_MEMORY;
    child->cdataLength = static_cast<std::int32_t>(t.end - t.begin);
    return XML_OK;
}

// The content of an element at the given depth (the root is 1), up to its
// end tag.
std::int32_t ParseContent(XmlParser* p, XmlElement* e, std::int32_t depth) {
    for (;;) {
        XmlToken t{};
        std::int32_t rc = NextToken(p, &t);
        // The text ran out while this element was still open.
        if (rc == 0) return XML_E_UNTERMINATED;
        if (rc < 0) return rc;
        switch (t.type) {
            case XML_START_TAG:
            case XML_EMPTY_ELEMENT:
            case XML_TEXT:
            case XML_CDATA:
                // A start tag's child reads up to and including its own end tag before this
                // returns, so an end tag met in this loop belongs to e.
                rc = ParseChild(p, t, e, depth);
                break;
            case XML_END_TAG:
                return EndTagMatches(p, t, e) ? XML_OK : XML_E_END_TAG;
            case XML_PROCESSING_INSTRUCTION:
                // Inside an element it ends the parse: the element never ends.
                return XML_E_UNTERMINATED;
            case XML_DOCTYPE:
                rc = ReadDoctype(p);
                break;
            case XML_ENTITY:
                return XML_E_ENTITY_DECL;
            // Comments and other declarations leave no node, but they do split text: "a<!--x-->b"
            // gives two text nodes.
            default:
                break;
        }
        // For a token that was only skipped, rc is still the 1 from NextToken, which equals
        // XML_OK, and the loop goes on.
        if (rc != XML_OK) return rc;
    }
}

// The document before and through its root element.
std::int32_t ParseDocument(XmlParser* p, XmlElement* doc) {
    for (;;) {
        XmlToken t{};
        std::int32_t rc = NextToken(p, &t);
        if (rc == 0) return XML_E_UNTERMINATED;
        if (rc < 0) return rc;
        switch (t.type) {
            case XML_START_TAG:
            case XML_EMPTY_ELEMENT:
                // The root is written into the caller's own record; only its descendants are
                // allocated.
                rc = ParseTag(p, t, doc);
                if (rc != XML_OK) return rc;
                // The parse ends with the root element, and whatever follows it in the text is not
                // looked at.
                return t.type == XML_START_TAG ? ParseContent(p, doc, 1) : XML_OK;
            case XML_TEXT:
                return XML_E_NO_ELEMENT;
            case XML_CDATA:
                return XML_E_CDATA;
            case XML_END_TAG:
                return XML_E_END_TAG;
            case XML_DOCTYPE:
                rc = ReadDoctype(p);
                if (rc != XML_OK) return rc;
                break;
            case XML_ENTITY:
                return XML_E_ENTITY_DECL;
            default:
                break;  // comments, processing instructions, other declarations
        }
    }
}

// The whole input into one zero-terminated buffer: the text, then what the
// read-more function gives.
std::int32_t ReadInput(const char* input, const XmlReadMore* readMore, XmlBuffer* out) {
    // Looks one byte further than the limit so that a text of exactly 1,048,576 bytes passes with
    // its terminator. A longer one is refused before anything is copied.
    const void* zero = std::memchr(input, '\0', kXmlMaxInput + 1);
    if (!zero) return XML_E_MEMORY;
    if (!out->Append(input, static_cast<std::size_t>(static_cast<const char*>(zero) - input))) return XML_E_MEMORY;
    if (!readMore || !readMore->read) return XML_OK;
    char chunk[4096];
    for (;;) {
        const std::int32_t got = readMore->read(readMore->context, chunk, sizeof chunk);
        // A failing reader is reported like a document that breaks off.
        if (got < 0) return XML_E_UNTERMINATED;
        if (got == 0) return XML_OK;
        // Guards against a callback that answers more than the capacity it was given, which would
        // otherwise make the copy read past chunk.
        const std::size_t len = static_cast<std::size_t>(got) < sizeof chunk ? static_cast<std::size_t>(got) : sizeof chunk;
        if (out->size + len > kXmlMaxInput) return XML_E_MEMORY;
        if (!out->Append(chunk, len)) return XML_E_MEMORY;
    }
}

void SetStatus(std::int32_t* status, std::int32_t value) {
    if (status) *status = value;
}

// Without a wanted name every item matches, even one that has no name itself.
bool Matches(const char* itemName, const char* wanted) {
    return !wanted || (itemName && std::strcmp(itemName, wanted) == 0);
}

// The name is copied, so the caller's string may go away at once. The element is only borrowed and
// must outlive the iterator.
XmlIterator* NewIterator(XmlElement* element, const char* name, std::int32_t count) {
    auto* it = static_cast<XmlIterator*>(std::calloc(1, sizeof(XmlIterator)));
    if (!it) return nullptr;
    if (name) {
        it->name = CopyText(name, std::strlen(name));
        if (!it->name) {
            std::free(it);
            return nullptr;
        }
    }
    it->element = element;
    it->count = count;
    return it;
}

void FreeIterator(XmlIterator* it) {
    if (!it) return;
    std::free(it->name);
    std::free(it);
}

// Children and attributes are walked alike: a list linked by `next` from the element's
// first one, holding the items of the wanted name (every item when no name is given).
XmlElement* FirstOf(const XmlElement* element, const XmlElement*) { return element->firstChild; }
// The unnamed second parameter is never read; its type alone picks the overload, which lets the
// templates below serve both kinds of list.
XmlAttribute* FirstOf(const XmlElement* element, const XmlAttribute*) { return element->attributes; }

// Counts the matches when the iterator is opened; later changes to the tree do not update the
// count. An element without matches still gives an iterator, with count 0 and XML_OK, and only a
// missing element gives the none code.
template <class Item>
XmlIterator* OpenList(XmlElement* element, const char* name, std::int32_t none, std::int32_t* status) {
    if (!element) {
        SetStatus(status, none);
        return nullptr;
    }
    std::int32_t count = 0;
    for (const Item* i = FirstOf(element, static_cast<const Item*>(nullptr)); i; i = i->next)
        if (Matches(i->name, name)) ++count;
    XmlIterator* it = NewIterator(element, name, count);
    SetStatus(status, it ? XML_OK : XML_E_MEMORY);
    return it;
}

// The item type must be the one the iterator was opened with, since current is an untyped pointer.
// The item last handed out must still exist, because the next call continues from its next field.
template <class Item>
Item* NextInList(XmlIterator* iterator, std::int32_t none, std::int32_t end, std::int32_t* status) {
    if (!iterator || !iterator->element) {
        SetStatus(status, none);
        return nullptr;
    }
    auto* i = static_cast<Item*>(iterator->current);
    i = i ? i->next : FirstOf(iterator->element, i);
    while (i && !Matches(i->name, iterator->name)) i = i->next;
    // The position is left alone at the end, so calling again answers the end code again.
    if (!i) {
        SetStatus(status, end);
        return nullptr;
    }
    iterator->current = i;
    SetStatus(status, XML_OK);
    return i;
}

}  // namespace

XmlElement* Xml_Parse(const char* input, const XmlReadMore* readMore, XmlElement* document, XmlElement* parent,
                      std::int32_t* status) {
    if (!document) {
        SetStatus(status, XML_E_NO_DOCUMENT);
        return nullptr;
    }
    if (parent || !input) {
        SetStatus(status, XML_E_ARGUMENT);
        return nullptr;
    }
    // Whatever the record held is overwritten, not freed, so a record that still holds a tree must
    // go through Xml_Free before it is used again.
    std::memset(document, 0, sizeof *document);
    // Pointing at itself marks the document record, and Xml_Free uses this to tell it from
    // allocated elements.
    document->document = document;
    XmlBuffer text;
    std::int32_t rc = ReadInput(input, readMore, &text);
    if (rc == XML_OK) {
        document->readBuffer = text.Take();
        if (!document->readBuffer) rc = XML_E_MEMORY;
    }
    if (rc == XML_OK) {
        // The length goes up to the first zero byte, so a zero in the pulled input ends the
        // document there.
        XmlParser p{document->readBuffer, std::strlen(document->readBuffer), 0, document};
        // The mark is skipped and the mode set before any element exists, because NewChild copies
        // the encoding from the document.
        if (StartsWith(&p, 0, "\xEF\xBB\xBF")) {
            p.pos = 3;
            document->encoding = XML_ENCODING_UTF8;
        }
        rc = ParseDocument(&p, document);
    }
    // Entities and input are needed only while parsing. The tree keeps its own copies of names,
    // values and text, so both can go on success as well as on failure.
    FreeEntities(document);
    std::free(document->readBuffer);
    document->readBuffer = nullptr;
    if (rc != XML_OK) {
        // Clears the caller's record to zeros as well, so after a failure it holds nothing that
        // needs freeing.
        Xml_Free(document);
        SetStatus(status, rc);
        return nullptr;
    }
    SetStatus(status, XML_OK);
    return document;
}

void Xml_Free(XmlElement* element) {
    if (!element) return;
    // Out of its parent's list first, when it hangs in one.
    if (XmlElement* parent = element->parent) {
        XmlElement* before = nullptr;
        for (XmlElement* c = parent->firstChild; c; before = c, c = c->next) {
            if (c != element) continue;
            if (before) before->next = c->next;
            else parent->firstChild = c->next;
            // Keeps lastChild right when the last element goes; it becomes null together with
            // firstChild when no child is left.
            if (parent->lastChild == c) parent->lastChild = before;
            --parent->childCount;
            break;
        }
    }
    // The subtree without recursion: pending records are chained through
    // their next fields, a record's children put in front as it is freed.
    XmlElement* pending = element->firstChild;
    while (pending) {
        XmlElement* current = pending;
        pending = current->next;
        if (current->firstChild) {
            // With A and B pending and A having children C and D, the chain becomes C, D, B before
            // A is freed. No extra memory is needed, so freeing cannot fail.
            XmlElement* tail = current->firstChild;
            while (tail->next) tail = tail->next;
            tail->next = pending;
            pending = current->firstChild;
        }
        FreeContents(current);
        std::free(current);
    }
    FreeContents(element);
    // The document record is emptied, not freed. A zeroed record has no document and comes here
    // too, so freeing the same document twice does no harm.
    if (element->document == element || !element->document) {
        FreeEntities(element);
        std::free(element->readBuffer);
        std::memset(element, 0, sizeof *element);
    } else {
        std::free(element);
    }
}

// The string belongs to the element and is valid only as long as it is. Text and CDATA nodes
// answer their fixed names.
const char* Xml_GetName(const XmlElement* element, std::int32_t* status) {
    SetStatus(status, element ? XML_OK : XML_E_ARGUMENT);
    return element ? element->name : nullptr;
}

// The root has no parent, so it gives null with XML_OK; only the status tells this from a missing
// element.
XmlElement* Xml_GetParent(const XmlElement* element, std::int32_t* status) {
    SetStatus(status, element ? XML_OK : XML_E_ARGUMENT);
    return element ? element->parent : nullptr;
}

// Text and CDATA nodes are children too. Passing kXmlInlineData as the name walks only the text,
// and passing none mixes them with the elements in document order.
XmlIterator* Xml_Children(XmlElement* element, const char* name, std::int32_t* status) {
    return OpenList<XmlElement>(element, name, XML_E_CHILD_NONE, status);
}

// XML_E_CHILD_END is the normal way for a loop to finish, while XML_E_CHILD_NONE means there was
// no iterator to advance.
XmlElement* Xml_NextChild(XmlIterator* iterator, std::int32_t* status) {
    return NextInList<XmlElement>(iterator, XML_E_CHILD_NONE, XML_E_CHILD_END, status);
}

void Xml_FreeChildren(XmlIterator* iterator) { FreeIterator(iterator); }

// Names are unique within an element, so a search by name finds at most one attribute.
XmlIterator* Xml_Attributes(XmlElement* element, const char* name, std::int32_t* status) {
    return OpenList<XmlAttribute>(element, name, XML_E_ATTR_NONE, status);
}

XmlAttribute* Xml_NextAttribute(XmlIterator* iterator, std::int32_t* status) {
    return NextInList<XmlAttribute>(iterator, XML_E_ATTR_NONE, XML_E_ATTR_END, status);
}

// The value is already decoded and stays the attribute's property, so the caller must not free it.
const char* Xml_GetValue(const XmlAttribute* attribute, std::int32_t* status) {
    SetStatus(status, attribute ? XML_OK : XML_E_ARGUMENT);
    return attribute ? attribute->value : nullptr;
}

void Xml_FreeAttributes(XmlIterator* iterator) { FreeIterator(iterator); }
