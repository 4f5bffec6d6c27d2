// Local files: a "file://" request is served from the device's file system
// without the communicator. The file is opened, its type taken from its
// extension, and its bytes handed on one piece per posted continuation
// event 1132, so the message loop turns between pieces and a large file
// never holds the UI thread for long. The next piece is only scheduled once
// the receiver took the previous one.
//
// Only the user's own page requests and the requests of a window whose page
// is itself local may open a file: a remote page can never make the engine
// read the device's files and hand them to its scripts or forms. Paths stay
// inside the device root (the file layer refuses any other).
#include <cstring>

#include "be_internal.h"
#include "zdd_config.h"
#include "zdd_file.h"

namespace {

constexpr uint32_t kStatusOk = 200;
// "file://" before the path.
constexpr uint32_t kFileSchemeLength = 7;

bool IsFileUrl(const char16_t* url) {
  static constexpr char16_t kScheme[] = u"file://";
  for (uint32_t i = 0; i < kFileSchemeLength; ++i) {
    char16_t c = url[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

bool Held(BeInstance* be, const BeRequest* r) {
  for (const BeRequest* q = be->requests; q; q = q->next)
    if (q == r) return true;
  return false;
}

void Discard(BeInstance* be, BeRequest* r) {
  beCloseLocalFile(r);
  beFreeRequest(be, r);
}

int32_t ShellEnd(BeInstance* be, BeRequest* r, int32_t code) {
  BeAppContent end = beAppPart(r->requestId, kBeAppPartEnd, code);
  return beRaise(be, r->ownerWindow, kBeAppContentForShell, &end);
}

}  // namespace

void beCloseLocalFile(BeRequest* r) {
  if (r->file) zdd_FileClose(r->file);
  r->file = nullptr;
}

bool beLocalFileAllowed(BeInstance* be, zdd_MMIHandle ownerWindow, const DeRequestInfo* info) {
  if (info->kind == kDeRequestKindPage) {
    if (be->shellNavigating) return true;
    if (be->shellUrl && SameText(be->shellUrl, info->uri)) {
      zdi_CUtilsMemFree(be->mem, be->shellUrl);
      be->shellUrl = nullptr;
      return true;
    }
  }
  const BeWindowState* w = beWindowState(be, ownerWindow, false);
  return w && w->localPage;
}

void beNoteTopLevelPart(BeInstance* be, const DeResponse* response) {
  if (response->code != kBeOk) return;
  const BeRequest* r = beFindRequest(be, response->requestId);
  if (!r || !r->topLevelPage) return;
  // Without a state the window counts as remote, which is the safe side.
  if (BeWindowState* w = beWindowState(be, r->ownerWindow, true)) w->localPage = r->source == kBeSourceFile && r->url && IsFileUrl(r->url);
}

int32_t beFetchLocalFile(BeInstance* be, DeRequestInfo* info, zdd_MMIHandle ownerWindow) {
  const char16_t* path = info->uri + kFileSchemeLength;
  std::FILE* file = zdd_FileOpen(be->fileSystem, path, ZDD_FILE_READ);
  if (!file) return ZDD_ERR_FILE_OPEN;
  uint32_t size = 0;
  const int32_t sized = zdd_FileGetSize(file, &size);
  if (sized != kBeOk) {
    zdd_FileClose(file);
    return sized;
  }
  BeRequest* r = beNewRequest(be);
  if (!r) {
    zdd_FileClose(file);
    return kBeOutOfMemory;
  }
  r->file = file;
  r->ownerWindow = ownerWindow;
  r->pieceLength = size < be->fileReadPiece ? size : be->fileReadPiece;
  // An empty file still gets a block, so the buffer is never null.
  r->pieceData = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(be->mem, r->pieceLength > 0 ? r->pieceLength : 1, 1));
  if (!r->pieceData) {
    Discard(be, r);
    return kBeOutOfMemory;
  }
  r->source = kBeSourceFile;
  r->httpStatus = kStatusOk;
  r->fileSize = size;
  r->contentLength = size;
  r->kind = info->kind;
  r->topLevelPage = info->kind == kDeRequestKindPage;
  r->requestId = beTakeId(be, &be->nextFileId, kBeFileIdFirst, kBeFileIdLast);
  const char* type = nullptr;  // the table leaves it as it is on no match
  zdd_CfgGetMimeTypeForExtension(path, &type);
  if (type) {
    r->contentType = zdi_CUtilsStrDup(be->mem, type);
    if (!r->contentType) {
      Discard(be, r);
      return kBeOutOfMemory;
    }
  }
  r->url = info->uri;
  DeContext* de = be->currentEngine ? be->currentEngine->context : nullptr;
  uint32_t contentClass = 0;
  int32_t status = de ? zdi_DECheckContentType(de, type ? type : "", r->pieceLength, info->kind, &contentClass)
                      : kBeBadArgument;
  if (status == kDeTypeNotShown) {
    r->forShell = 1;
    beAppendRequest(be, r);
    BeAppContent head = beAppPart(r->requestId, kBeAppPartHeaders, kBeOk);
    head.contentLength = size;
    head.httpStatus = kStatusOk;
    head.contentType = r->contentType;
    head.url = r->url;
    status = beRaise(be, ownerWindow, kBeAppContentForShell, &head);
    if (!Held(be, r)) return status;
    if (status == kBeOk) {
      r->firstPartDelivered = 1;
    } else {
      // A shell that takes the content later or not at all: nothing would
      // ever read the rest, so the file closes now and the load ends.
      beCloseLocalFile(r);
      r->finished = 1;
      beReportAppContent(r->requestId, r, be);
      return status == kBeContinuesLater ? kBeOk : status;
    }
  } else if (status != kBeOk) {
    Discard(be, r);
    return status;
  } else {
    beAppendRequest(be, r);
  }
  bePostEvent(be, kBeEventFilePiece);
  return kBeOk;
}

namespace {

int32_t beReadFilePiece(BeRequest* r, uint32_t* outLength, uint8_t* outMore) {
  const uint32_t remaining = r->fileSize - r->bytesRead;
  const uint32_t length = remaining < r->pieceLength ? remaining : r->pieceLength;
  if (length > 0) {
    const int32_t got = zdd_FileRead(r->pieceData, 1, length, r->file);
    if (got <= 0) return kDeFileReadFailed;
    r->bytesRead += static_cast<uint32_t>(got);
    *outLength = static_cast<uint32_t>(got);
  } else {
    *outLength = 0;
  }
  // A file that shrank while it was read ends where its bytes end.
  if (r->bytesRead >= r->fileSize || static_cast<uint32_t>(*outLength) < length) {
    beCloseLocalFile(r);
    *outMore = 0;
  } else {
    *outMore = 1;
  }
  return kBeOk;
}

}  // namespace

int32_t beSendFilePiece(BeInstance* be) {
  BeRequest* r = be->requests;
  while (r && !(r->source == kBeSourceFile && r->file)) r = r->next;
  if (!r) return kBeOk;
  uint32_t length = 0;
  uint8_t more = 0;
  const int32_t read = beReadFilePiece(r, &length, &more);
  if (read != kBeOk) {
    beCloseLocalFile(r);
    if (r->forShell) {
      r->finished = 1;
      ShellEnd(be, r, read);
      beReportAppContent(r->requestId, r, be);
      return read;
    }
    return beEndRequest(be, r->requestId, read);
  }
  if (!r->forShell && static_cast<uint64_t>(r->size) + length > static_cast<uint64_t>(zdd_CfgGetMaxBodySize())) {
    // A file past the ceiling is read no further.
    beCloseLocalFile(r);
    return beEndRequest(be, r->requestId, kDeContentTooLarge);
  }
  if (!more) r->finished = 1;
  r->size += length;
  int32_t delivered;
  if (r->forShell) {
    BeAppContent piece = beAppPart(r->requestId, kBeAppPartBody, kBeOk);
    piece.dataLength = length;
    piece.moreData = more;
    piece.data = r->pieceData;
    delivered = beRaise(be, r->ownerWindow, kBeAppContentForShell, &piece);
    if (!Held(be, r)) return delivered;
    if (!more || delivered != kBeOk) {
      beCloseLocalFile(r);
      r->finished = 1;
      beReportAppContent(r->requestId, r, be);
      return delivered;
    }
  } else if (!r->firstPartDelivered) {
    DeResponse response{};
    response.requestId = r->requestId;
    response.url = r->url;
    response.contentType = r->contentType;
    response.data = r->pieceData;
    response.length = length;
    response.moreData = more;
    response.httpStatus = kStatusOk;
    r->firstPartDelivered = 1;
    delivered = beSetContent(be, r->ownerWindow, &response);
  } else {
    DeContentMore piece{r->requestId, r->pieceData, length, more, kBeOk};
    delivered = beSetContentMore(be, r->ownerWindow, &piece);
  }
  if (!Held(be, r)) return delivered;
  if (more && delivered == kBeOk && r->file) {
    std::memset(r->pieceData, 0, r->pieceLength);
    bePostEvent(be, kBeEventFilePiece);
  } else if (more) {
    // The receiver refused the content: nothing more is read.
    beCloseLocalFile(r);
    r->finished = 1;
  }
  return delivered;
}
