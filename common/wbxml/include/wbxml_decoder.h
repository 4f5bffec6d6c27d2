// The WBXML decoder: turns a binary XML document (WML decks, WTA-WML,
// Service Indication and Loading, cache operation, provisioning, settings,
// SyncML and DevInf) into the same XMLNode tree as the markup parser.
//
// Calling order: zdi_WBXMLDecode with the document and the address of a
// decoder pointer that holds null. It answers 0 with the whole tree in the
// result, kWbxmlNeedMoreData with a partial tree when the data ended inside a
// token while the input said more may follow (or a budget was used up), or an
// error, after which the result holds no tree. After kWbxmlNeedMoreData the
// decoder sits in the slot; a second call with the same slot decodes nothing
// further: it ends the decode where it stopped, frees the decoder (keeping
// the tree) and answers 0. The tree is freed with zdi_XMLFreeResult.
//
// The decoder keeps nothing global. The caller's bytes are only read, within
// their length, during the call.
#pragma once

#include <cstdint>

#include "wbxml_status.h"
#include "wbxml_tables.h"
#include "xml_tree.h"

struct WBXMLParseInput {
  const uint8_t* data;     // the document bytes
  uint32_t length;
  const char* contentType; // not read by the decoder
  uint32_t budget;         // bytes to decode in this call, 0 for all
  uint8_t more;            // 1 when more data may follow
  MemContext* mem;         // pool for the decoder's own memory, or null for the heap
};

struct WBXMLDecoder;

// Decodes the input into the result (zero-filled by the caller; only root,
// tree and right-to-left flag are written). `slot` may be null for a decode
// in one call: a partial tree then stays in the result with kWbxmlNeedMoreData
// and nothing is left to end.
int32_t zdi_WBXMLDecode(const WBXMLParseInput* input, WBXMLDecoder** slot, XMLParseResult* result);

// The tree pools of a decode of `length` document bytes: a string arena of
// three times the larger of the length and 9 bytes, node and attribute pools.
int32_t zdi_WBXMLCreateTreePools(MemContext* mem, uint32_t length, XMLTreePools** out);

// Frees a decoder left in a slot, with its tree when `withTree` is 1 (the
// tree must then not be in a result any more).
void zdi_WBXMLFreeDecoder(WBXMLDecoder* decoder, int32_t withTree);
