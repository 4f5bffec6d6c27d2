// The push library's small XML reader: an 8-bit, whole-document parser for
// the package's setup document. It builds a tree of element records with
// attribute lists and iterates over children and attributes. It stands
// alone (no platform, nothing of common/) so that the fuzz build can take it
// by itself.
//
// Package documents are trusted but read within bounds: at most 1 MiB of
// input, 64 nested elements, 64 declared entities and 64 KiB of decoded
// text per value or text node (past each, -5001).
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes.
constexpr std::int32_t XML_OK = 1;
constexpr std::int32_t XML_E_MEMORY = -5001;  // out of memory, or a bound passed
constexpr std::int32_t XML_E_NO_DOCUMENT = -5002;
constexpr std::int32_t XML_E_END_TAG = -5003;  // an end tag that does not match its element
constexpr std::int32_t XML_E_UNTERMINATED = -5011;  // tag, text or document
constexpr std::int32_t XML_E_COMMENT = -5012;
constexpr std::int32_t XML_E_CDATA_END = -5013;
constexpr std::int32_t XML_E_PI = -5014;
constexpr std::int32_t XML_E_DOCTYPE = -5015;  // a DOCTYPE whose internal subset never ends
constexpr std::int32_t XML_E_ENTITY_LOOP = -5021;  // an entity defined through itself
constexpr std::int32_t XML_E_ATTRIBUTE = -5023;  // bad attribute syntax or a missing value
constexpr std::int32_t XML_E_ENTITY_DECL = -5024;  // bad entity declaration, or one outside a DOCTYPE
constexpr std::int32_t XML_E_REFERENCE = -5025;  // a reference without ';', a bad end of the subset
constexpr std::int32_t XML_E_NAME = -5026;  // a bad character in an element name
constexpr std::int32_t XML_E_NO_ELEMENT = -5027;  // a missing element, or markup not starting with '<'
constexpr std::int32_t XML_E_ARGUMENT = -5028;
constexpr std::int32_t XML_E_CDATA = -5029;  // CDATA where no element holds it
constexpr std::int32_t XML_E_REPEATED = -5030;  // an attribute repeated in one element
constexpr std::int32_t XML_E_CHILD_NONE = -5051;
constexpr std::int32_t XML_E_CHILD_END = -5052;
constexpr std::int32_t XML_E_ATTR_NONE = -5061;
constexpr std::int32_t XML_E_ATTR_END = -5062;

// Token types; the node types of the tree are 11, 12, 14 and 15.
constexpr std::int32_t XML_START_TAG = 11;
constexpr std::int32_t XML_EMPTY_ELEMENT = 12;
constexpr std::int32_t XML_END_TAG = 13;
constexpr std::int32_t XML_TEXT = 14;
constexpr std::int32_t XML_CDATA = 15;
constexpr std::int32_t XML_COMMENT = 16;
constexpr std::int32_t XML_PROCESSING_INSTRUCTION = 17;
constexpr std::int32_t XML_DECLARATION = 18;
constexpr std::int32_t XML_DOCTYPE = 19;
constexpr std::int32_t XML_ENTITY = 20;

// The document's encoding mode after a UTF-8 byte-order mark.
constexpr std::int32_t XML_ENCODING_UTF8 = 11;

// Bounds.
constexpr std::size_t kXmlMaxInput = 1u << 20;
constexpr std::int32_t kXmlMaxDepth = 64;
constexpr std::int32_t kXmlMaxEntities = 64;
constexpr std::size_t kXmlMaxDecodedText = 64u * 1024;
// Every value and text node of one document together: each alone is bounded
// above, but a megabyte of short references to a long entity would still
// ask for gigabytes.
constexpr std::size_t kXmlMaxDocumentText = 16u << 20;

// Names of the text and CDATA nodes.
constexpr const char* kXmlInlineData = "INLINE_DATA";
constexpr const char* kXmlInlineCData = "INLINE_CDATA";

struct XmlAttribute {
    char* name;
    char* value;  // decoded
    XmlAttribute* next;
};

struct XmlEntity {
    char* reference;  // "&name;"
    char* replacement;  // decoded
};

struct XmlElement {
    char* name;
    char* text;  // of a text or CDATA node
    std::int32_t cdataLength;
    XmlAttribute* attributes;
    std::int32_t attributeCount;
    std::int32_t childCount;
    XmlElement* document;
    XmlElement* parent;
    XmlElement* next;
    XmlElement* firstChild;
    std::int32_t type;  // 11, 12, 14 or 15
    std::int32_t encoding;  // of the document
    char* readBuffer;  // of the document, while it is parsed
    // The reader's own: the last child (children are appended), and the
    // document's entity table and decoded-text count while it is parsed.
    XmlElement* lastChild;
    XmlEntity* entities;
    std::int32_t entityCount;
    std::size_t decodedBytes;
};

// Pulls more input: copies up to capacity bytes into buffer and answers how
// many (0 at the end, negative on failure).
struct XmlReadMore {
    std::int32_t (*read)(void* context, char* buffer, std::int32_t capacity);
    void* context;
};

// Iterator over an element's children or attributes, with the name looked
// for (a heap copy) or none for all.
struct XmlIterator {
    std::int32_t count;  // matching items
    void* current;  // the item last handed out, none before the first
    char* name;
    XmlElement* element;
};

// Parses the zero-terminated text (and what readMore gives after it) into
// the zeroed document record, which becomes the root element; its children
// are records of their own. A parent is the reader's own business: callers
// pass none (otherwise -5028). On failure the tree is freed and none is
// returned.
XmlElement* Xml_Parse(const char* input, const XmlReadMore* readMore, XmlElement* document, XmlElement* parent,
                      std::int32_t* status);
// Frees the element's subtree and its record; the document record itself
// belongs to the caller, so for it only what it holds is freed.
void Xml_Free(XmlElement* element);

const char* Xml_GetName(const XmlElement* element, std::int32_t* status);
XmlElement* Xml_GetParent(const XmlElement* element, std::int32_t* status);

XmlIterator* Xml_Children(XmlElement* element, const char* name, std::int32_t* status);
XmlElement* Xml_NextChild(XmlIterator* iterator, std::int32_t* status);
void Xml_FreeChildren(XmlIterator* iterator);

XmlIterator* Xml_Attributes(XmlElement* element, const char* name, std::int32_t* status);
XmlAttribute* Xml_NextAttribute(XmlIterator* iterator, std::int32_t* status);
const char* Xml_GetValue(const XmlAttribute* attribute, std::int32_t* status);
void Xml_FreeAttributes(XmlIterator* iterator);
