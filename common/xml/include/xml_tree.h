// The document tree that the markup parser and the WBXML decoder build.
//
// A tree is one list of nodes in document order (the order in which start
// tags and text were met) with parent links; children are not linked to
// their parents otherwise. A consumer finds the children of an element by
// walking forward from it while the nodes have it as an ancestor. The first
// node of the list is the root of the result: the first node made, which is
// not always the document element (a text node or a style-sheet processing
// instruction may come first).
//
// Nodes and attributes come from two block pools of the tree, every string
// (names, UTF-16 text and values, 8-bit scratch copies) from its arena; the
// tree is owned by an XMLTreePools record and freed in one call, never node
// by node.
#pragma once

#include <cstdint>

#include "cutils_arena.h"
#include "cutils_charset.h"
#include "cutils_mem.h"
#include "cutils_status.h"

// Markup parser status codes (module 0x102). Only the first three leave the
// parser's interface; the others are noted inside and end as "not
// well-formed".
// A partial tree was handed out; call again with the next chunk.
inline constexpr int32_t kXmlNeedMoreData = -0x10201;      // -66049
// The parse budget of this call is used up; call again without data.
inline constexpr int32_t kXmlBudgetUsed = -0x10202;        // -66050
// The document yields no node; inside the parser also "construct incomplete".
inline constexpr int32_t kXmlNoDocument = -0x10203;        // -66051
// A start tag's name holds a character that no element name may hold.
inline constexpr int32_t kXmlBadElementName = -0x1020A;    // -66058
// An attribute name that starts with "<" or holds a quote.
inline constexpr int32_t kXmlBadAttributeName = -0x1020C;  // -66060
// A second attribute of the same name in one tag.
inline constexpr int32_t kXmlDuplicateAttribute = -0x1020D; // -66061

// XMLNode kinds.
inline constexpr int32_t kXmlNodeElement = 0;
inline constexpr int32_t kXmlNodeText = 1;
inline constexpr int32_t kXmlNodeOpaque = 2;  // made only by the WBXML decoder

// XMLDocKind: the kind of document being read.
using XMLDocKind = int32_t;
inline constexpr XMLDocKind kXmlKindWml1 = 0;
inline constexpr XMLDocKind kXmlKindWml2 = 1;
inline constexpr XMLDocKind kXmlKindXhtml = 2;   // XHTML and XML types such as "text/xml"
inline constexpr XMLDocKind kXmlKindCompactHtml = 3;
inline constexpr XMLDocKind kXmlKindHtml = 4;
inline constexpr XMLDocKind kXmlKindOtherXml = 5; // every HTML rule switched off

// XMLCharsetSource: where the document's character set came from.
using XMLCharsetSource = int32_t;
inline constexpr XMLCharsetSource kXmlCharsetDefault = 0;
inline constexpr XMLCharsetSource kXmlCharsetCaller = 1;
inline constexpr XMLCharsetSource kXmlCharsetUtf16Bom = 2;  // text converted to UTF-8
inline constexpr XMLCharsetSource kXmlCharsetUtf8Bom = 3;
inline constexpr XMLCharsetSource kXmlCharsetDocument = 4;  // content type, XML declaration or meta

// Opaque data of a WBXML node: the byte count, then the bytes.
struct XMLOpaque {
  uint32_t length;
  uint8_t bytes[1];
};

struct XMLAttr {
  char* name;        // 8-bit, in the tree's arena (lower-cased in HTML mode)
  char16_t* value;   // 0-terminated, in the arena; "true" for an attribute without "="
  XMLAttr* next;     // null for the last; attributes keep the order of the tag
};

struct XMLNode {
  uint32_t sequence;  // position in document order: 0 for the first node, +1 for each next
  int32_t kind;       // kXmlNode...
  char* name;         // element name, one copy per tree for each name; every text node shares "t_inline"
  union {
    XMLAttr* attributes;  // element: first attribute, null when none
    char16_t* text;       // text node: 0-terminated UTF-16
    XMLOpaque* opaque;    // opaque node (WBXML)
  };
  void* reserved;     // left null by the parsers; the layout keeps an item of its own here
  XMLNode* parent;    // the element open when the node was made, null outside any element
  XMLNode* previous;  // previous node in document order
  XMLNode* next;      // next node in document order, null for the last
};

// Owner of one whole tree.
struct XMLTreePools {
  CMemPool* nodes;       // XMLNode blocks, kXmlPoolBlocks per chunk
  CMemPool* attributes;  // XMLAttr blocks, kXmlPoolBlocks per chunk
  CUtilsArena* strings;  // names, values, text and scratch copies
};

// Blocks per chunk of the node and attribute pools and of the parser's pool
// of open-element links.
inline constexpr uint32_t kXmlPoolBlocks = 50;

// The parser's settings as they stood when the result was last filled.
struct XMLParseDetail {
  XMLCharsetSource charsetSource;
  int32_t utf16Order;       // 1 little-endian, 0 big-endian
  uint8_t collapse;         // collapse white space in text
  uint8_t strictXhtml;
  uint8_t htmlMode;
  CUtilsCharsetDecoder decoder;  // in force, or null (each byte one unit)
  char* textNodeName;       // the tree's "t_inline"
};

// Filled by the parser (or the WBXML decoder); zero-filled by the caller
// before the first call.
struct XMLParseResult {
  XMLNode* root;           // first node in document order
  char* charset;           // the document's character set as found, null when none
  uint8_t wellFormed;      // 1 until the first well-formedness fault
  uint8_t nestedTable;     // a "table" start tag met while another table was open
  uint8_t rightToLeft;     // decoded text held right-to-left characters (stays set)
  XMLDocKind kind;
  float dtdVersion;        // from the DOCTYPE's public identifier, 0 when none
  char* dtdWord;           // word after the version, null when none
  char* dtdSystemId;       // quoted system identifier, null when none
  int32_t errorOffset;     // byte offset of the first fault, -1 when none (not kept for UTF-16)
  XMLTreePools* tree;      // owner of the tree
  XMLParseDetail* detail;  // made on the first fill, refreshed on later ones
};

// Frees a result of the markup parser or the WBXML decoder: the tree's pools
// and arena, the tree record, the detail record, the charset name and the
// DTD strings; clears root, tree and right-to-left flag. Always 0.
int32_t zdi_XMLFreeResult(MemContext* mem, XMLParseResult* result);

// 1 when the candidate is on the node's parent chain (the node itself does
// not count), else 0; 0 for a null candidate.
int32_t zdi_XMLIsAncestor(const XMLNode* node, const XMLNode* candidate);

// Makes a copy of the value in the tree's arena the attribute's value (the
// old value stays in the arena). kCUtilsOutOfMemory when the copy fails.
int32_t zdi_XMLSetAttrValue(XMLParseResult* result, XMLAttr* attr, const char16_t* value);

// Makes an empty tree: both pools and the arena (first capacity `arenaSize`,
// at most the arena's chunk limit). Shared by the parser and the WBXML decoder.
int32_t zdi_XMLNewTreePools(MemContext* mem, uint32_t arenaSize, XMLTreePools** out);
// Destroys a tree made by zdi_XMLNewTreePools (null is allowed).
void zdi_XMLFreeTreePools(MemContext* mem, XMLTreePools* tree);
