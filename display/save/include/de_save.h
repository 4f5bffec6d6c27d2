// Save page: the page on screen written into files as the display engine
// received it: one multipart/related file (kind 0), the markup with its
// frames and resources as separate files and every reference to them
// rewritten (kind 1), or the raw body (kind 2). Nothing is fetched for saving.
#pragma once
#include <cstdint>
#include <cstdio>

#include "cutils_mem.h"
#include "de_context.h"
#include "zdd_file.h"

struct DeDataNode;

inline constexpr uint32_t kDeSaveMultipart = 0;
inline constexpr uint32_t kDeSaveWithFiles = 1;
inline constexpr uint32_t kDeSaveRaw = 2;

inline constexpr uint32_t kDeSaveStart = 0;
inline constexpr uint32_t kDeSaveResume = 1;
inline constexpr uint32_t kDeSaveCancel = 2;

// Result codes of save page.
inline constexpr int32_t kDeSaveUncacheable = -0x20216;  // -131606
inline constexpr int32_t kDeSaveNothing = -0x2021A;      // -131610
inline constexpr int32_t kDeSaveNotFinished = -0x202FF;  // -131839

inline constexpr const char* kDeSaveBoundary = "----=_NextSavePagePart.Browser";
// Bytes gather up to this many before they are written (the product's block size).
inline constexpr uint32_t kDeSaveBlockSize = 2048;
// A server-chosen name is cut to this many characters (its extension kept),
// so a huge URL tail cannot make a path the file system refuses.
inline constexpr uint32_t kDeSaveMaxNameUnits = 64;
// Frame documents nest at most this deep in one save, as frame pages do.
inline constexpr uint32_t kDeSaveMaxFrameDepth = 8;
// Style sheets saved through "@import" nest at most this deep.
inline constexpr uint32_t kDeSaveMaxSheetDepth = 8;
// The page's own file is written under "<name>.part" (or "<name>.part-N"
// when that is taken, N up to this) and takes the chosen name only once it
// is whole.
inline constexpr uint32_t kDeSaveMaxTemporaryNames = 99;

struct DeSaveRequest {
  uint32_t kind;
  uint32_t resume;
  const char16_t* outputPath;
  uint8_t folders;  // 1: resources and frames in folders beside the output file
};

// One markup document whose saving is under way (kind 1).
struct DeSaveFrame {
  uint32_t framesSeen;
  uint32_t resumeOffset;
  uint8_t* bytes;
  uint32_t length;  // of bytes
  char16_t* outputName;
  DeDataNode* node;
  DePageContext* page;
  std::FILE* stream;
  uint8_t bytesOwned;
  DeSaveFrame* parent;
};

// The local file under which a content node was saved in this save.
struct DeSavedName {
  DeDataNode* node;
  char16_t* path;  // the file's full path
  DeSavedName* next;
};

struct DeSavePageState {
  uint32_t budgetMs;  // 0: no budget
  zdd_FileSystem fileSystem;
  std::FILE* output;
  MemContext* memory;
  DeSaveFrame* frames;
  DeDataNode* nextNode;  // kind 0, for resuming
  uint8_t multipartHeader;
  // Kept for the work itself: the kind under way, the kind-0 output's path
  // (deleted on a failure), the folders flag, the names saved so far, the
  // call's start tick and the instance.
  uint32_t kind;
  char16_t* outputPath;
  uint8_t folders;
  DeSavedName* savedNames;
  uint32_t callStart;
  DeContext* context;
  // Where the page's own file (kinds 0 and 1) is written until it is whole;
  // null while none is.
  char16_t* temporaryPath;
};
using DeSaveState = DeSavePageState;

int32_t deSavePageInit(DeContext* context, DeSavePageState** outState);
void deSavePageFree(DeSavePageState* state);
// The page's content goes: an unfinished save is abandoned.
void deSavePageGone(DeSavePageState* state);
int32_t deSavePage(DeContext* context, DeSavePageState* state, const DeSaveRequest* request);

// Kind 1's steps, reachable for tests and the fuzz target.
int32_t deSaveDocument(DeSavePageState* state);
// Resolves a reference of a document to an available content node (status
// 200, no error, complete, not protected), or null.
DeDataNode* deSaveFindResource(DeSavePageState* state, const DeSaveFrame* document,
                               const uint8_t* value, uint32_t length);
