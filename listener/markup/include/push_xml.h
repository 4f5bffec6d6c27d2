// The push listener's document tree and its markup parser.
//
// Both of the listener's parsers (this markup parser and the WBXML decoder)
// build the same shape: a flat list of nodes in document order, each with its
// parent, sequence number and attributes. Text is a node named "t_inline"
// whose one attribute, of the same name, holds the text. Nodes, attributes and
// strings come from the tree's pools and are freed together by
// zdi_PushXMLFree; nothing in a tree is freed on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "push_status.h"

inline constexpr char kPushTextNodeName[] = "t_inline";
// Attributes one element may carry; an element with more is refused
// (kPushXMLBadAttribute).
inline constexpr uint32_t kPushXMLMaxAttributes = 256;

struct PushXMLAttr {
  char* name;
  char16_t* value;
  PushXMLAttr* next;
};

struct PushXMLNode {
  char* name;
  int32_t sequence;
  PushXMLNode* parent;  // null for the root and for processing instructions
  PushXMLAttr* attributes;
  PushXMLNode* next;  // next node in document order
};

struct PushXMLPools;

struct PushXMLResult {
  PushXMLNode* root;        // the first node of the list
  char* charset;            // heap 8-bit character-set name, or null
  int32_t nestedTable;      // 1 when a "table" element opened inside another
  uint32_t wbxmlVersion;    // header of a WBXML document
  uint32_t wbxmlPublicId;
  uint32_t wbxmlCharset;
  PushXMLPools* pools;
};

// Parses a whole textual document (length bytes) into result, which the
// caller frees with zdi_PushXMLFree after a 0. Every other result has freed
// the tree already. The character set comes from the document: its
// byte-order mark, its XML declaration or a "meta" element.
int32_t zdi_PushXMLParse(const uint8_t* doc, size_t length, PushXMLResult* result);

// Frees the character-set name and every pool of the tree; the result is
// cleared. A cleared or zeroed result is left as it is.
void zdi_PushXMLFree(PushXMLResult* result);

// Tree pools, for the parsers. Blocks of 50 nodes and 50 attributes; strings
// are carved from a chain of blocks whose first one (at least firstBlock
// bytes, and at least 9) starts with the shared name "t_inline".
inline constexpr uint32_t kPushPoolBlockItems = 50;
int32_t zdi_PushTreeCreate(PushXMLResult* result, size_t firstBlock);
int32_t zdi_PushTreeNode(PushXMLPools* pools, PushXMLNode** out);
int32_t zdi_PushTreeAttr(PushXMLPools* pools, PushXMLAttr** out);
// A zero-terminated copy of length bytes.
int32_t zdi_PushTreeString(PushXMLPools* pools, const char* text, size_t length, char** out);
// Room for units UTF-16 units (the caller terminates what it writes).
int32_t zdi_PushTreeWide(PushXMLPools* pools, size_t units, char16_t** out);
// The shared "t_inline" name.
char* zdi_PushTreeTextName(PushXMLPools* pools);
