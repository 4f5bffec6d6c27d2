// Content data: every body the display engine receives, for the page and for
// each inline object, kept in a content node (DeDataNode) until the pages
// that use it go away. Network bodies live in files of their own under the
// instance's temporary folder; bodies made inside the engine stay in memory.
#pragma once
#include <cstdint>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"

// Flags of a content node.
inline constexpr uint8_t kDeDataInFile = 0x01;       // body is the UTF-16 file name
inline constexpr uint8_t kDeDataNotOwned = 0x02;     // body neither freed nor deleted
inline constexpr uint8_t kDeDataPlaceholder = 0x04;  // records a redirection
inline constexpr uint8_t kDeDataMoreData = 0x08;     // further pieces expected
inline constexpr uint8_t kDeDataFromCache = 0x10;    // the response's first byte flag
inline constexpr uint8_t kDeDataDrm = 0x20;          // DRM content

// Buckets of the URI hash.
inline constexpr uint32_t kDeUriHashBuckets = 997;

// The HTTP status of a usable body.
inline constexpr uint32_t kDeHttpOk = 200;

struct DeDataNode {
  uint32_t requestId;  // 0 for bodies made inside the engine
  char16_t* uri;       // full URL with its fragment, owned
  uint32_t uriHash;
  void* body;             // bytes, or the UTF-16 file name with kDeDataInFile
  uint32_t length;        // bytes received so far
  uint32_t size;          // bytes allocated
  char* contentType;      // own copy
  char16_t* redirectUri;  // placeholder: the resolved Location, owned
  CUtilsNVList* headers;  // given back with application event 33
  uint32_t httpStatus;
  int32_t errorCode;  // 0 good body
  int32_t result[2];  // decoded size, or a sheet's parse count in [0]
  uint32_t refCount;  // pages that reference the node
  uint8_t flags;      // kDeData...
  DeDataNode* drmLink;
  DeDataNode* previous;
  DeDataNode* next;
};

// Name of a body file when nothing better can be derived.
inline constexpr const char* kDeDefaultContentName = "default";

// fragmentSplit: the response's URL had its fragment split off before the
// request went out (the "#" replaced by a zero, the fragment still behind it
// in the same block); the node's URI gets the "#" back.
int32_t deFillContentToData(uint8_t fragmentSplit, DeContext* context, DeResponse* response,
                            DeDataNode** outNode);
int32_t deCopyContent(DeResponse* response, DeContext* context);
int32_t deAddDataToList(uint8_t fragmentSplit, DeResponse* response, DeContext* context,
                        DeDataNode** outNode);
// The placeholder takes over the response's URL and the redirect URI; when a
// node for the URL exists already, nothing is made and both stay the caller's.
int32_t deAddRedirectURIToDataList(uint8_t fragmentSplit, char16_t* redirectUri,
                                   DeResponse* response, DeContext* context, DeDataNode** outNode);
int32_t deAddMoreContentToData(DeContext* context, const DeContentMore* piece, DeDataNode* node);
int32_t deAddMoreDataToList(const DeContentMore* piece, DeContext* context, DeDataNode** outNode);
DeDataNode* deFindDataById(DeContext* context, uint32_t requestId);
DeDataNode* deFindDataByURI(DeContext* context, DeDataNode* start, const char16_t* uri);
DeDataNode* deResolveDataNode(DeContext* context, const char16_t* uri);
int32_t deGetInlineDataNode(const char16_t* uri, DeContext* context, DeDataNode** outNode,
                            uint8_t* outNewReference);
int32_t deAddPageReference(DeDataNode* node, DeContext* context, DePageContext* page);
void deReleaseDataNode(DeContext* context, DeDataNode* node);
int32_t deRemovePageReference(DeDataNode* node, DeContext* context, DePageContext* page);
void deFreePageReferences(uint32_t mode, DeContext* context, DePageContext* page);
void deFreeDataNode(DeContext* context, DeDataNode* node);
// Lets the node's body go (its file deleted); the node stays.
void deDropDataBody(DeContext* context, DeDataNode* node);
void deFreePageData(DeContext* context);
void deFreeDataList(DeContext* context);
void deCommitPageData(DeContext* context);
int32_t deReadFileToBuffer(MemContext* memory, const char16_t* fileName, uint32_t length,
                           uint8_t** outBuffer);
int32_t deWriteBufferToFile(const char16_t* fileName, const uint8_t* data, uint32_t length);
int32_t deAppendBufferToFile(const char16_t* fileName, const uint8_t* data, uint32_t length);
int32_t deDeleteContentFile(const char16_t* fileName);
int32_t deLoadFileBody(MemContext* memory, uint32_t length, uint8_t* flags, void** body);
int32_t deGetContentFileName(DeContext* context, DeDataNode* node, char16_t** outFileName);
const char* deGetHeaderValue(const CUtilsNVList* headers, const char* name);
int32_t deGetHeaderWideValue(MemContext* memory, const CUtilsNVList* headers, const char* name,
                             char16_t** outValue);
int32_t deSendContentDone(uint32_t requestId, CUtilsNVList* headers, DeContext* context);
