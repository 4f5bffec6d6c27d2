// The incremental markup parser (HTML, XHTML, WML and other XML).
//
// Calling order for a document that arrives in pieces: zdi_XMLParse with the
// first data and a parser slot; while it answers kXmlNeedMoreData, again with
// the next chunk and the same slot (more = 1 while further chunks may come,
// 0 with the last); when the last chunk is empty, zdi_XMLParseEnd instead.
// The same result record goes with every call: after each kXmlNeedMoreData it
// describes the tree so far, which grows in place on later calls. A budget
// makes a call stop with kXmlBudgetUsed; the next call (which brings no data)
// goes on where it stopped. After 0 the tree is complete and belongs to the
// result; zdi_XMLFreeResult frees it.
//
// The parser keeps nothing global; everything between calls lives in the
// XMLParser the slot holds. The caller's bytes are only read, within their
// length, and never kept.
#pragma once

#include <cstdint>

#include "xml_tree.h"

struct XMLParser;

struct XMLParseInput {
  const uint8_t* data;        // the bytes of this call (not read on a call after kXmlBudgetUsed)
  uint32_t length;
  const char* contentType;    // MIME type with parameters, or null; read on the first call only
  const char* defaultCharset; // used when nothing else names one, or null ("utf-8" then)
  const char* callerCharset;  // imposed by the caller, or null
  uint32_t budget;            // bytes to tokenize in this call, 0 for no limit
  uint8_t more;               // 1 when further chunks may follow
  uint8_t collapse;           // collapse white space in text (first call)
  uint8_t strict;             // strict XHTML: kind 2 stays out of HTML mode (first call)
  MemContext* mem;            // pool for every allocation of this parse, or null for the heap
};

// Parses the input into the result. `slot` is the address of the caller's
// parser pointer (null for a parse in one call). Answers 0 (tree complete),
// kXmlNeedMoreData (partial tree handed out), kXmlBudgetUsed, kXmlNoDocument
// (no node at all) or kCUtilsOutOfMemory / kCUtilsBadArgument.
int32_t zdi_XMLParse(const XMLParseInput* input, XMLParser** slot, XMLParseResult* result);

// Ends an incremental parse when no more data will come: whatever is pending
// is closed, the result filled and the parser freed (the tree stays with the
// result). 0, or kXmlNoDocument when no node was made.
int32_t zdi_XMLParseEnd(XMLParser* parser, XMLParseResult* result);
