// What the markup parser's input stage (xml_input.cpp) and its tokenizer
// (xml_tokenizer.cpp) share: the parser context and the steps each calls in
// the other.
#pragma once

#include <cstdint>

#include "cutils_charset.h"
#include "xml_parser.h"

// Tokenizer resume states between calls.
inline constexpr int32_t kXmlResumeStart = 0;    // document start, after comments, PIs, declarations
inline constexpr int32_t kXmlResumeContent = 1;  // after tags, text and CDATA
inline constexpr int32_t kXmlResumeRawText = 2;  // inside a raw-text element

// Parser phases.
inline constexpr int32_t kXmlPhaseFresh = 0;
inline constexpr int32_t kXmlPhaseBudget = 1;
inline constexpr int32_t kXmlPhasePartial = 2;

// Decoding modes of a text: 1 resolves character references, 0 keeps "&".
inline constexpr int32_t kXmlModeRaw = 0;
inline constexpr int32_t kXmlModeText = 1;

// The whole of a document's pending bytes is held in one buffer; a document
// (or one construct of it that has not ended yet) larger than this is
// refused as out of memory rather than risking 32-bit size arithmetic.
inline constexpr uint32_t kXmlMaxBuffer = 1u << 30;

// White space of the tokenizer: tab, line feed, carriage return, blank.
inline bool xmlIsWs(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char xmlLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct XMLOpenLink {
  XMLNode* node;
  XMLOpenLink* below;
  uint32_t* openCount;  // the count of open elements of the node's name
};

// A name of the tree, and how many elements of it are open. Every element
// and attribute of one name shares the entry's copy. End tags and repair
// rules search the stack for an element of a name; when none of that name
// is open the search would find nothing, and skipping it keeps a page of
// many open elements and stray end tags from costing a walk per tag.
struct XMLOpenName {
  const char* name;  // the tree's copy (arena)
  uint32_t hash;     // 0: empty slot
  uint32_t* count;   // in the tree's arena, so that links may point to it; null until opened
};

// How far the tokenizer got inside the construct at the cursor, so that a
// construct cut by the end of a chunk is not scanned again from its start
// (which would make a long text or comment arriving in small chunks cost
// quadratic time). Indexes are into the buffer.
struct XMLPendingScan {
  int32_t construct;  // kXmlScan...
  uint32_t pos;       // first byte not yet examined
  uint32_t aux;       // construct-specific: tag sub-state, nesting, CDATA start
  uint32_t aux2;      // construct-specific: quote byte, blank position
  uint8_t flag;       // construct-specific
};
inline constexpr int32_t kXmlScanNone = 0;
inline constexpr int32_t kXmlScanText = 1;
inline constexpr int32_t kXmlScanTag = 2;
inline constexpr int32_t kXmlScanComment = 3;
inline constexpr int32_t kXmlScanCData = 4;
inline constexpr int32_t kXmlScanDecl = 5;
inline constexpr int32_t kXmlScanPI = 6;
inline constexpr int32_t kXmlScanRaw = 7;
inline constexpr int32_t kXmlScanCond = 8;

struct XMLParser {
  char* charset;               // the document's charset name as found, or null
  char* textNodeName;          // "t_inline" in the tree's arena
  uint8_t* buffer;             // held bytes (UTF-8 for UTF-16 documents), 0-terminated
  uint32_t cursor;             // start of the construct or text not finished yet
  char* titleBytes;            // 8-bit text of the latest "title" text node (arena)
  uint32_t titleLength;        // with its terminator
  uint8_t carried[3];          // UTF-16 bytes kept for the next chunk
  uint8_t carriedCount;
  uint32_t bufferLength;
  uint32_t bufferCapacity;
  uint32_t documentOffset;     // document offset of buffer[0]
  int32_t errorOffset;
  uint16_t noCollapseDepth;    // open "pre" (or "data" in kind 5)
  uint16_t tableCount;
  const char* rawName;         // raw-text element being resumed (a static name)
  int32_t phase;
  int32_t resumeState;
  XMLCharsetSource charsetSource;
  int32_t utf16Order;
  XMLDocKind kind;
  float dtdVersion;
  char* dtdWord;
  char* dtdSystemId;
  uint8_t more, collapse, strict, wellFormed, nestedTable, htmlMode;
  MemContext* mem;
  XMLTreePools* tree;
  XMLNode* titleNode;
  XMLNode* first;
  XMLNode* last;
  XMLOpenLink* top;
  XMLOpenLink* preserve;
  XMLOpenLink* freeLinks;      // popped links, reused by the next pushes
  CUtilsCharsetDecoder decoder;
  uint8_t rightToLeft;

  // Beyond the context every parse needs:
  uint8_t decided;             // the first data's charset decision is made
  uint8_t ended;               // a 0 byte ended the document; later bytes are ignored
  uint8_t stash[2];            // first bytes held back while they may start a byte-order mark
  uint8_t stashCount;
  char* firstContentType;      // the first call's content type and default charset,
  char* firstDefaultCharset;   // kept while the decision waits for the mark's end
  XMLPendingScan pending;
  char* scratch;               // reused copy of one text being decoded
  uint32_t scratchCapacity;
  char* padded;                // a value copied with the terminator 16-bit decoders need
  uint32_t paddedCapacity;
  uint8_t* slab;               // the tree arena's block that small strings are cut from
  uint32_t slabLeft;
  uint32_t slabTotal;          // bytes of every block taken so far
  XMLOpenName* openNames;      // open-addressing table, at most half full
  uint32_t openNamesCapacity;  // a power of two, or 0
  uint32_t openNamesUsed;
  // The title's text as a "meta" element would decode it again: with this
  // decoder, as text (entities resolved). A meta that changes neither need
  // not decode it again, which for many metas after a long title would
  // cost their number times its length.
  CUtilsCharsetDecoder titleDecoder;
  uint8_t titleCurrent;
  // Once the last bytes are in (no more may follow), what a search found
  // absent stays absent: the tokenizer only ever blanks or clears bytes.
  // Each holds 1 + the buffer index from which its text does not occur up
  // to the end, 0 while unknown; so that constructs that never close do not
  // each search the rest of the document again.
  uint32_t noCommentEndFrom;   // "-->"
  uint32_t noCDataEndFrom;     // "]]>"
  uint32_t noGreaterFrom;      // ">"
  struct XMLDeclEnds* declEnds;  // made when a declaration first runs to the end of the last bytes
  uint8_t declEndsTried;
};

// Which later declarations close, once one has run to the end of the last
// bytes. A declaration counts "<" and ">" to skip an internal subset and
// ends at the first ">" met at nesting 0; one that never closes is read as
// text after its "<!", and the next "<!" in that text would search the rest
// of the document again. With D the count of "<" less ">" from `from` up to
// a position, a declaration whose nesting starts at position s ends at the
// first ">" j after s with D(j) = D(s), and never closes when every ">"
// after s has D(j) > D(s). The table keeps, from the bytes as they were
// when it was made (later ones are at or past the cursor, which the
// tokenizer has not written yet), D at every "<!" and the least D of the
// ">" at or after each point (the positions where that least value
// changes), both last first; a later declaration then learns in constant
// time whether its search can end.
struct XMLDeclEnds {
  uint32_t from;
  uint32_t bangCount;   // "<!" entries not yet passed (the nearest is the last)
  uint32_t stairCount;  // ">" entries not yet passed
  uint32_t* bangAt;     // position of the "<"
  int32_t* bangDepth;   // D after its "<!" (where a declaration's nesting starts)
  uint32_t* stairAt;
  int32_t* stairDepth;  // D before the ">", the least of every ">" from here on
};

// The tree's strings, nodes and attributes (and the parser's open-element
// links) are cut from blocks of this size taken from the tree's arena: one
// arena call per block instead of one per string or node, which keeps the
// arena's bookkeeping out of the cost of every small record. The tree is
// still freed whole with its arena.
inline constexpr uint32_t kXmlArenaSlab = 32768;
// After the first block (the arena's head chunk), each block is a quarter of
// those taken so far, within these bounds: the unused end of the last block
// stays a small part of a small page's tree.
inline constexpr uint32_t kXmlArenaFirstSlab = 4096;
// Zero bytes after a text handed to a decoder: the 16-bit decoders read the
// text in units and stop at a zero unit, which an odd length puts one byte on.
inline constexpr uint32_t kXmlDecodePadding = 3;

// Input stage.
void xmlRecomputeHtmlMode(XMLParser* p);
void xmlNoteError(XMLParser* p);
// `padded`: the text is followed by kXmlDecodePadding zero bytes already.
int32_t xmlDecodeText(XMLParser* p, int32_t mode, const char* text, uint32_t countWithTerminator,
                      char16_t** out, bool padded = false);
// Zero-filled room in the tree's arena, aligned to `align` (0: 4 bytes for
// even element sizes, as the arena aligns them, else none).
void* xmlArenaAlloc(XMLParser* p, uint32_t count, uint32_t size, uint32_t align = 0);
int32_t xmlHandleXmlDeclEncoding(XMLParser* p, uint32_t valueStart, uint32_t gt);
int32_t xmlHandleMeta(XMLParser* p, XMLNode* meta);
int32_t xmlReadDoctype(XMLParser* p, const char* text, uint32_t length);
// Copies a string into the tree's arena (lower-cased when asked).
char* xmlArenaString(XMLParser* p, const char* text, uint32_t length, bool lower);

// Tokenizer: runs over the buffer from the cursor.
int32_t zdi_XMLTokenize(XMLParser* p, uint32_t budget, uint8_t more);
