// Content processing control: a successful page body from its first piece to
// the start of display, and every later piece routed by page type.
//
// A markup body is parsed as it arrives: the first piece with data makes the
// tree and the parser context (the parser's need-more code keeps both), later
// pieces extend the tree in place and the display goes on with the new nodes,
// and the last piece finishes it. WBXML, image, WMLScript and multipart
// bodies are processed once complete; the WBXML decoder therefore never sees
// a cut document, and any code of its own is an error. Plain text is laid out
// piece by piece. A multipart body is split into its parts: the first is the
// root document (unwrapped while it is itself multipart), the others become
// inline bodies reachable by their Content-Location.
#include <cstring>

#include "cutils_str.h"
#include "cutils_url.h"
#include "de_datautils.h"
#include "de_drm.h"
#include "de_display.h"
#include "de_request.h"
#include "de_status.h"
#include "de_utils.h"
#include "mime_wsp.h"
#include "wbxml_decoder.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_process_control";

// The negation is done in 64 bits, because the lowest 32-bit value has no positive counterpart in
// 32 bits. The log shows the size of a negative code in hex: -26 becomes 26 and prints as 1a with
// %x.
unsigned mag(int32_t code) { return static_cast<unsigned>(-static_cast<int64_t>(code)); }

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGE(...) zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

// A prefix match lets a content type keep its parameters: "text/plain; charset=utf-8" still
// matches "text/plain". The comparison is case sensitive, and a null text matches nothing.
bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Picks the end code of a body that is complete but empty. With one of these statuses
// deProcessPageData reports kDeEmptyContent, with any other, such as 404, it reports kDeHttpError.
bool isStatusOkWithoutBody(uint32_t s) { return s == 200 || s == 201 || s == 202 || s == 205 || s == 206; }

// Gives the main document's node, whose flags and HTTP status stand for the whole page. Before
// commitPage has set pageContentNode, or after it was cleared, the first node of the data list
// stands in. The result can be null, so callers test it.
DeDataNode* headNode(DeContext* context) {
  return context->pageContentNode != nullptr ? context->pageContentNode : context->firstData;
}

// True while the node's flag says that more pieces are to come. A null node expects nothing, which
// lets callers pass the result of headNode directly.
bool expectsData(const DeDataNode* node) {
  return node != nullptr && (node->flags & kDeDataMoreData) != 0;
}

bool isFileUrl(const char16_t* url) {
  return url != nullptr && zdi_CUtilsWStrStartsWithStr(url, "file") != 0;
}

// Ends the page with the code and the status: application event 25.
int32_t endPage(DeContext* context, int32_t code, uint32_t status) {
  // The state goes back to idle before the event is sent. deHandleSetContent takes idle as the
  // sign that the next response is a new page and not inline content of this one.
  context->displayState = kDeDisplayIdle;
  int32_t end = deSendEndOfPage(code, status, context);
  return end == code ? code : end;
}

// Drops the multipart record whose root document has not become the page on screen. The pointer is
// cleared so that a later failure path or deDestroyDisplayState cannot free the record again. With
// no record the call does nothing, so paths shared with ordinary pages can call it too.
void freeProcessingMultipart(DeContext* context) {
  DeContentState* cs = deContentState(context);
  if (cs == nullptr) return;
  deFreeMultipartRecord(context, cs->processing);
  cs->processing = nullptr;
}

// The page data node becomes the head of the content data list and the
// current page's content; the multipart record of its body becomes the
// record of the page on screen.
void commitPage(DeContext* context) {
  // The node is taken before deCommitPageData runs, since the later code reads a null pageDataNode
  // as the sign that the page is already on screen.
  DeDataNode* node = context->pageDataNode;
  deCommitPageData(context);
  context->pageContentNode = node;
  if (context->currentPage != nullptr) context->currentPage->contentNode = node;
  DeContentState* cs = deContentState(context);
  if (cs != nullptr && cs->processing != nullptr) {
    // The slot holds one record, so the old one is freed before the new one moves in. Clearing
    // processing afterwards hands over ownership: a later freeProcessingMultipart must not destroy
    // the record whose parts the shown page uses.
    deFreeMultipartRecord(context, cs->shown);
    cs->shown = cs->processing;
    cs->processing = nullptr;
  }
}

// The body of a node: its bytes, or its file read into a buffer the caller
// frees (*outTemporary).
int32_t nodeBody(DeContext* context, DeDataNode* node, const uint8_t** outData, uint32_t* outLength,
                 uint8_t** outTemporary) {
  *outData = nullptr;
  *outLength = 0;
  *outTemporary = nullptr;
  // An absent or empty body is a success with a null pointer and length 0. It is left to the
  // caller to decide whether that is an error.
  if (node == nullptr || node->body == nullptr || node->length == 0) return 0;
  // A body in memory is lent and not copied, so *outTemporary stays null. It must not be used
  // after the node is freed.
  if ((node->flags & kDeDataInFile) == 0) {
    *outData = static_cast<const uint8_t*>(node->body);
    *outLength = node->length;
    return 0;
  }
  // For a body kept in a file, node->body is the file's name in UTF-16 and length is the size of
  // the content. The buffer is returned both as the data and as the temporary, so the caller must
  // finish reading before it frees the temporary.
  int32_t status = deReadFileToBuffer(context->memory, static_cast<const char16_t*>(node->body),
                                      node->length, outTemporary);
  if (status != 0) return status;
  *outData = *outTemporary;
  *outLength = node->length;
  return 0;
}

// zdi_XMLFreeResult releases what the result holds but not the result itself, which the parse
// functions here allocate on the heap. Hence the second free.
void freeResult(DeContext* context, XMLParseResult* result) {
  if (result == nullptr) return;
  zdi_XMLFreeResult(context->memory, result);
  zdi_CUtilsMemFree(context->memory, result);
}

// Application event 17 for a complete WMLScript body.
int32_t runScriptPage(DeContext* context) {
  // The notice borrows the current address and the node's URI, so the page data node must outlive
  // the event.
  DeScriptNotice notice{deCurrentAddress(context),
                        context->pageDataNode != nullptr ? context->pageDataNode->uri : nullptr};
  int32_t answer = deRaise(context, kDeAppEventScript, &notice);
  // The application will answer later. The page data node stays in place with the script body,
  // scriptPending records the open question, and 0 tells the caller that nothing failed.
  if (answer == kDeAnswerLater) {
    deContentState(context)->scriptPending = 1;
    return 0;
  }
  // Any other non-zero answer ends the page. The HTTP status is read first because it lives in the
  // node that is freed next. Running out of memory is passed on as the end code, while every other
  // answer ends the page with code 0.
  if (answer != 0) {
    uint32_t status = context->pageDataNode != nullptr ? context->pageDataNode->httpStatus : 0;
    deFreePageData(context);
    return endPage(context, answer == kDeOutOfMemory ? kDeOutOfMemory : 0, status);
  }
  // With scripts pending, the body belongs to a request that a script made, so it goes back to
  // that request. Otherwise the body is a script page of its own.
  return context->pendingScripts != nullptr ? deProcessWMLSCRequest(context) : deProcessWMLSC(context);
}

int32_t decodeMultipart(CMemPool* pool, const char* type, const uint8_t* body, uint32_t length,
                        MimePart** outParts, uint32_t* outKind) {
  *outParts = nullptr;
  // The first letter alone chooses the decoder: "application/vnd.wap.multipart.related" goes to
  // the WSP decoder, "multipart/mixed" to the HTTP one. The kind is set before decoding, and
  // callers must store it with the list, as freeParts needs it.
  if (type != nullptr && type[0] == 'a') {
    LOGT("deHandleMultipartContent: WSP Multipart Decoder");
    *outKind = kDeMultipartWsp;
    return zdi_MimeDecodeWspMultipart(pool, body, length, outParts);
  }
  LOGT("deHandleMultipartContent: HTTP Multipart Decoder");
  *outKind = kDeMultipartHttp;
  if (type != nullptr && std::strstr(type, "x-multipart/related") != nullptr) {
    return mimeParseMultipartMessage(pool, reinterpret_cast<const char*>(body), length, outParts);
  }
  // Here the content type is passed along, because for MIME multipart bodies the boundary between
  // parts is a parameter of that type. The x-multipart/related case above is parsed as a message,
  // without the type.
  return mimeParseMultipartBody(pool, reinterpret_cast<const char*>(body), length, type, outParts);
}

// Each decoder has its own function for freeing its list, so kind must be the value that
// decodeMultipart gave for this very list.
void freeParts(CMemPool* pool, MimePart* parts, uint32_t kind) {
  if (parts == nullptr) return;
  if (kind == kDeMultipartWsp) {
    mimeFreeWspPartList(pool, parts);
  } else {
    mimeFreePartList(pool, parts);
  }
}

}  // namespace

DeContentState* deContentState(DeContext* context) {
  return context != nullptr ? context->contentState : nullptr;
}

DeTimerState* deTimerState(DeContext* context) { return context != nullptr ? context->timers : nullptr; }

// May be called again: a state that exists is kept and the missing one is made. If one allocation
// fails, the other stays in the context for deDestroyDisplayState. No member is set here, and
// later code tests pointers such as processing for null, so it counts on zeroed memory from the
// allocator.
int32_t deCreateDisplayState(DeContext* context) {
  if (context->timers == nullptr) {
    context->timers =
        static_cast<DeTimerState*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeTimerState)));
  }
  if (context->contentState == nullptr) {
    context->contentState =
        static_cast<DeContentState*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeContentState)));
  }
  return context->timers != nullptr && context->contentState != nullptr ? 0 : kDeOutOfMemory;
}

void deDestroyDisplayState(DeContext* context) {
  // The records go first, while the context still has its content state, because freeing a record
  // can raise an event to the application. The context itself is not freed.
  if (DeContentState* cs = context->contentState) {
    deFreeMultipartRecord(context, cs->processing);
    deFreeMultipartRecord(context, cs->shown);
    zdi_CUtilsMemFree(context->memory, cs->forcedCharset);
    zdi_CUtilsMemFree(context->memory, cs);
  }
  context->contentState = nullptr;
  zdi_CUtilsMemFree(context->memory, context->timers);
  context->timers = nullptr;
}

// Also frees a record that is only partly filled, as the failure paths of deHandleMultipartContent
// need: a null record, a count of 0 and missing headers are all accepted.
void deFreeMultipartRecord(DeContext* context, DeMultipartRecord* record) {
  if (record == nullptr) return;
  if (record->headers != nullptr) {
    // The application frees the headers of the multipart body.
    DeContentDone done{record->requestId, record->headers};
    // The headers have exactly one party to free them: the application when a callback is set,
    // this function when there is none. Doing both would free the list twice.
    if (context->appCallback != nullptr) {
      deRaise(context, kDeAppEventContentDone, &done);
    } else {
      zdi_CUtilsNVListFree(context->memory, record->headers);
    }
  }
  // The part lists go before the body, because the header blocks of the parts point into it. Entry
  // 0 is the outer list and each later entry the one nested inside it, each freed by the kind
  // stored beside it.
  for (uint32_t i = 0; i < record->count; ++i) freeParts(context->memory, record->lists[i], record->kinds[i]);
  zdi_CUtilsMemFree(context->memory, record->body);
  zdi_CUtilsMemFree(context->memory, record->url);
  zdi_CUtilsMemFree(context->memory, record);
}

// ---- The first piece

int32_t deHandleSetContent(DeResponse* response, DeContext* context) {
  // The display state decides what a response is. In the idle state it starts a new page, in any
  // other state it is inline content of the page on screen. Whoever keeps the response takes over
  // its url and headers, and the fields are then set to null so that the caller does not free them
  // as well.
  if (context == nullptr || response == nullptr) return kDeBadArgument;
  if (response->contentType == nullptr) return kDeBadArgument;
  uint32_t contentClass = kDeClassNone;
  int32_t classified =
      deGetContentClass(context, response->contentType, response->totalLength, 0, &contentClass);
  // A local image file is shown as a page even without the direct-image
  // switch, as the page processing below allows it.
  if (classified == kDeTypeNotShown && context->displayState == kDeDisplayIdle &&
      deIsImageType(response->contentType) == 0 && isFileUrl(response->url)) {
    classified = 0;
    contentClass = kDeClassImage;
  }
  if (context->displayState != kDeDisplayIdle) {
    // Inline content of the page on screen.
    char16_t* probe = response->url != nullptr ? zdi_CUtilsWStrDup(context->memory, response->url) : nullptr;
    if (response->url != nullptr && probe == nullptr) return kDeOutOfMemory;
    char16_t* fragment = nullptr;
    // The fragment is split off a copy, because the lookup needs the URL without it while
    // response->url must stay whole for the node made later.
    zdi_DESplitUrlFragment(context, probe, &fragment);
    DeRequestNode* node = probe != nullptr ? deFindRequestNode(context, probe, nullptr) : nullptr;
    zdi_CUtilsMemFree(context->memory, probe);
    // No request is waiting for this URL, so nothing is stored and the classification is the
    // answer, which is 0 for an accepted type.
    if (node == nullptr) return classified;
    // The page has already failed. The content is handed to the error routine so that the request
    // is still accounted for, but it is not displayed.
    if (context->resultCode != 0) {
      LOGE("deHandleSetContent: Inline content on Error");
      return deContentOnError(node, response, context);
    }
    if (classified != 0) {
      LOGE("deHandleSetContent: Unknown Inline Content Type/Size Exceeds");
      response->code = classified;
      return deSetInlineErrorContent(node, response, context);
    }
    int32_t status;
    // DRM content is kept as a data node first. Its url and headers belong to that node once the
    // add succeeds, and they stay with the response if it fails. Unwrapping starts when no more
    // pieces are expected, so a first piece with more to come returns 0 here.
    if (contentClass == kDeClassDrm) {
      LOGT("deHandleSetContent: DRM content");
      DeDataNode* data = nullptr;
      status = deAddDataToList(node->fragmentSplit, response, context, &data);
      if (status != 0) return status;
      response->url = nullptr;
      response->headers = nullptr;
      data->flags |= kDeDataDrm;
      if (response->moreData != 0) return 0;
      status = deDRMStartContent(data, context);
    } else {
      LOGT("deHandleSetContent: Inline content");
      status = deProcessInlineContent(contentClass, response, context);
    }
    // Running out of memory is the one inline failure that is recorded for the whole page. Any
    // other is returned to the caller and leaves resultCode as it was, so one broken image does
    // not end the page.
    if (status == kDeOutOfMemory) context->resultCode = kDeOutOfMemory;
    return status;
  }

  // From here on the response is a new page. The result is remembered because deProcessPageData
  // looks at it for each later piece and stops storing data when it is not 0.
  context->resultCode = classified;
  if (classified == kDeTypeNotShown) {
    LOGE("deHandleSetContent: Unknown Page Content Type");
    const DePostData* post = response->postData;
    int32_t code = classified;
    // A page that cannot be shown still gets a history entry, with its posted data if there is
    // any. This has to come before the URL is freed below. If adding the entry fails, that error
    // replaces the type error as the end code.
    int32_t added = deAddHistoryNotice(context, response->url, response->httpStatus,
                                       post != nullptr ? static_cast<const uint8_t*>(post->data) : nullptr,
                                       post != nullptr ? post->length : 0);
    if (added != 0) {
      LOGE("deHandleSetContent: Error adding History - %x", mag(added));
      code = added;
    }
    zdi_CUtilsMemFree(context->memory, response->url);
    response->url = nullptr;
    return endPage(context, code, response->httpStatus);
  }
  if (classified != 0) {
    LOGE("deHandleSetContent: Page Size Exceeds");
    response->code = classified;
    return deSetErrorContent(nullptr, response, context);
  }
  // The body is only stored for now, since it is split when complete. Setting pageType makes
  // deProcessContentMore route the later pieces here, and a body that came in one piece is split
  // at once.
  if (deIsMultipartType(response->contentType) != 0) {
    LOGT("deHandleSetContent: Multipart Page Content");
    int32_t status = deCopyContent(response, context);
    if (status != 0) {
      LOGE("deHandleSetContent: Error copying the multipart content - %x", mag(status));
      zdi_CUtilsMemFree(context->memory, response->url);
      response->url = nullptr;
      return endPage(context, kDeCopyFailed, response->httpStatus);
    }
    response->url = nullptr;
    response->headers = nullptr;
    context->pageType = kDePageMultipart;
    if (response->moreData == 0) return deHandleMultipartContent(context);
    return 0;
  }
  return deProcessSetContent(response, context);
}

int32_t deProcessSetContent(DeResponse* response, DeContext* context) {
  if (context == nullptr || response == nullptr) return kDeBadArgument;
  // While scripts are pending, the response is what a script asked for, whatever its content type.
  // It is stored and handed over when complete, without passing the type tests of
  // deProcessContent.
  if (context->pendingScripts != nullptr) {
    LOGT("deProcessSetContent: WMLSC Request Content");
    int32_t status = deCopyContent(response, context);
    if (status != 0) {
      LOGE("deProcessSetContent: Error copying the WMLSC Request content - %x", mag(status));
      zdi_CUtilsMemFree(context->memory, response->url);
      response->url = nullptr;
      return endPage(context, kDeCopyFailed, response->httpStatus);
    }
    response->url = nullptr;
    response->headers = nullptr;
    context->pageType = kDePageScript;
    return response->moreData == 0 ? deProcessWMLSCRequest(context) : 0;
  }
  // Applies to a response that is complete and empty. An empty first piece with more to come is
  // accepted and waits for data.
  if (response->moreData == 0 && (response->data == nullptr || response->length == 0)) {
    LOGE("deProcessSetContent: Empty Page");
    zdi_CUtilsMemFree(context->memory, response->url);
    response->url = nullptr;
    endPage(context, kDeEmptyContent, response->httpStatus);
    return kDeEmptyContent;
  }
  context->resultCode = 0;
  int32_t status = deProcessContent(response, context);
  // kDeWait and kDeSliceUsed say that the work goes on later and are not failures. Stored in
  // resultCode, they would make deProcessPageData drop the pieces that follow.
  if (status != 0 && status != kDeWait && status != kDeSliceUsed) context->resultCode = status;
  return status;
}

namespace {

// Keeps the body as the page data node; failure ends the page.
int32_t keepBody(DeResponse* response, DeContext* context, const char* failureLog) {
  // On success the node owns the url and headers, and the response fields are cleared. On failure
  // the page is ended and the return value is kDeCopyFailed, whatever the copy or the end event
  // returned, so callers just pass it on. failureLog must be a format with one %x.
  int32_t status = deCopyContent(response, context);
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, failureLog, mag(status));
    zdi_CUtilsMemFree(context->memory, response->url);
    response->url = nullptr;
    // The body may be the root part of a multipart body, whose record is then still waiting in
    // processing and has to go with the page.
    freeProcessingMultipart(context);
    endPage(context, kDeCopyFailed, response->httpStatus);
    return kDeCopyFailed;
  }
  response->url = nullptr;
  response->headers = nullptr;
  return 0;
}

bool hasData(const DeResponse* response) { return response->data != nullptr && response->length > 0; }

}  // namespace

int32_t deProcessContent(DeResponse* response, DeContext* context) {
  const char* type = response->contentType != nullptr ? response->contentType : "";
  int32_t status;
  // Mind the sense of the tests: deIsMarkupType and deIsImageType answer 0 for a match, while
  // deIsMultipartType answers non-zero. Each branch sets pageType before the body is stored, since
  // that value routes all later pieces.
  if (deIsMarkupType(type) == 0) {
    LOGT("deProcessContent: XML Content");
    context->pageType = kDePageMarkup;
    if ((status = keepBody(response, context, "deProcessContent: Error Copying XML Content - %x")) != 0) {
      return status;
    }
    // The parser reads the bytes straight from the response and not from the stored copy. If the
    // first piece is empty, the page waits and deProcessContentMore starts the parse when data
    // comes.
    return hasData(response) ? deProcessXMLPageData(response, context) : 0;
  }
  if (startsWith(type, "application/vnd.wap.wmlc")) {
    LOGT("deProcessContent: WBXML Content");
    context->pageType = kDePageWbxml;
    if ((status = keepBody(response, context, "deProcessContent: Error Copying WBXML Content - %x")) != 0) {
      return status;
    }
    return response->moreData == 0 ? deProcessWBXMLPageData(response, context) : 0;
  }
  if (startsWith(type, "text/plain")) {
    LOGT("deProcessContent: Plain text content");
    context->pageType = kDePagePlainText;
    if ((status = keepBody(response, context, "deProcessContent: Error Copying Plaintext Content - %x")) != 0) {
      return status;
    }
    if (!hasData(response)) return 0;
    context->displayState = kDeDisplayShown;
    return deDisplayPlainText(response, context);
  }
  uint32_t httpStatus = response->httpStatus;
  if (deIsImageType(type) == 0) {
    LOGT("deProcessContent: Image Content");
    // An image as a page of its own needs the direct-image switch or a file URL. Otherwise the
    // page ends with kDeTypeNotShown, and the multipart record, if the image was a root part, goes
    // with it.
    if (context->option0.directImage != 0 || isFileUrl(response->url)) {
      context->pageType = kDePageImage;
      if ((status = keepBody(response, context, "deProcessContent: Error Copying Image Content - %x")) != 0) {
        return status;
      }
      if (response->moreData != 0) return 0;
      context->displayState = kDeDisplayShown;
      return deDisplayImage(context);
    }
    zdi_CUtilsMemFree(context->memory, response->url);
    response->url = nullptr;
    freeProcessingMultipart(context);
    return endPage(context, kDeTypeNotShown, httpStatus);
  }
  if (startsWith(type, "application/vnd.wap.wmlscriptc")) {
    LOGT("deProcessContent: WMLScript Content");
    context->pageType = kDePageScript;
    if ((status = keepBody(response, context, "deProcessContent: Error Copying WMLScript Content - %x")) != 0) {
      return status;
    }
    return response->moreData == 0 ? runScriptPage(context) : 0;
  }
  LOGE("deProcessContent: Unknown Content Type");
  DeContentState* cs = deContentState(context);
  // For the root part of a multipart body the history gets the URL of the whole body, which can be
  // requested again, and not that of the part. The pointer is borrowed from the record or the
  // response, so both are freed after the history call.
  const char16_t* url = cs != nullptr && cs->processing != nullptr ? cs->processing->url : response->url;
  const DePostData* post = response->postData;
  int32_t code = kDeTypeNotShown;
  int32_t added = deAddHistoryNotice(context, url, httpStatus,
                                     post != nullptr ? static_cast<const uint8_t*>(post->data) : nullptr,
                                     post != nullptr ? post->length : 0);
  if (added != 0) {
    LOGE("deProcessContent: Error Adding to History - %x", mag(added));
    code = kDeCopyFailed;
  }
  zdi_CUtilsMemFree(context->memory, response->url);
  response->url = nullptr;
  freeProcessingMultipart(context);
  return endPage(context, code, httpStatus);
}

// ---- Multipart bodies

int32_t deGetContentLocation(MemContext* memory, const CUtilsNVList* headers, const char16_t* baseUrl,
                             char16_t** outUrl) {
  if (outUrl == nullptr) return kDeBadArgument;
  *outUrl = nullptr;
  const char* value = deGetHeaderValue(headers, "content-location");
  // A missing or empty header is a success with *outUrl left null. Callers must test the pointer
  // as well as the status.
  if (value == nullptr || value[0] == 0) return 0;
  char16_t* wide = nullptr;
  if (zdi_CUtilsStrToWStrAlloc(memory, value, &wide) != 0 || wide == nullptr) return kDeOutOfMemory;
  int32_t status = baseUrl != nullptr ? zdi_CUtilsUrlResolve(baseUrl, wide, memory, outUrl) : 0;
  // Without a base the converted header value is itself the result, so ownership passes to the
  // caller and it must not be freed here. With a base it was just input to the resolver and is
  // freed below.
  if (baseUrl == nullptr) {
    *outUrl = wide;
    return 0;
  }
  zdi_CUtilsMemFree(memory, wide);
  if (status != 0) {
    *outUrl = nullptr;
    return status == kCUtilsOutOfMemory ? kDeOutOfMemory : status;
  }
  return 0;
}

int32_t deHandleMultipartContent(DeContext* context) {
  DeDataNode* node = context->pageDataNode;
  if (node == nullptr) return kDeBadArgument;
  // Read now because the node is freed before most of the endPage calls below.
  uint32_t httpStatus = node->httpStatus;
  // Used while the page data node still exists and the record belongs to this function alone. Once
  // the node is freed and the record is stored in processing, the failure paths clean up by other
  // means, or both would be freed twice.
  auto fail = [&](int32_t code, DeMultipartRecord* record) {
    LOGE("deHandleMultipartContent: Error Handling - %x", mag(code));
    deFreePageData(context);
    deFreeMultipartRecord(context, record);
    return endPage(context, code, httpStatus);
  };
  auto* record =
      static_cast<DeMultipartRecord*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeMultipartRecord)));
  if (record == nullptr) return fail(kDeOutOfMemory, record);
  DeMultipartRecord* holder = record;
  // The parts' header blocks borrow the body: the record keeps it.
  if ((node->flags & kDeDataInFile) != 0) {
    int32_t status = deReadFileToBuffer(context->memory, static_cast<const char16_t*>(node->body),
                                        node->length, &holder->body);
    if (status != 0) {
      LOGE("deHandleMultipartContent: Error getting the buffer from file - %x", mag(status));
      return fail(status, record);
    }
  } else if (node->body != nullptr && (node->flags & kDeDataNotOwned) == 0) {
    // The buffer moves from the node to the record without a copy. The node's pointer is cleared
    // so that deFreePageData does not free bytes the parts still point into.
    holder->body = static_cast<uint8_t*>(node->body);
    node->body = nullptr;
  } else if (node->body != nullptr) {
    // This buffer belongs to someone else, while the record frees its body at the end, so it needs
    // a copy of its own.
    holder->body = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, node->length, 1));
    if (holder->body == nullptr) return fail(kDeOutOfMemory, record);
    std::memcpy(holder->body, node->body, node->length);
  }
  uint32_t length = holder->body != nullptr ? node->length : 0;
  MimePart* parts = nullptr;
  uint32_t kind = 0;
  int32_t status = decodeMultipart(context->memory, node->contentType, holder->body, length, &parts, &kind);
  // The list goes into the record before anything else can fail, so that freeing the record also
  // frees the parts.
  if (status == 0 && parts != nullptr) {
    holder->lists[0] = parts;
    holder->kinds[0] = kind;
    holder->count = 1;
  }
  // Unwraps as long as the first part is itself multipart. An inner body that decodes to no parts
  // ends the loop with parts null, which is reported as empty content below.
  while (status == 0 && parts != nullptr && parts->contentType != nullptr &&
         deIsMultipartType(parts->contentType) != 0) {
    LOGT("deHandleMultipartContent: Multipart inside multipart");
    // The count starts at 1 for the outer list, so the limit applies to the inner ones. With a
    // limit of 3, three inner lists are stored in entries 1 to 3 and count reaches 4; a further
    // level is refused. The lists and kinds arrays must therefore hold one entry more than the
    // limit.
    if (holder->count > kDeMaxMultipartNesting) {
      status = kDeBadArgument;
      break;
    }
    MimePart* inner = nullptr;
    status = decodeMultipart(context->memory, parts->contentType, parts->data, parts->dataLength, &inner, &kind);
    if (status == 0 && inner != nullptr) {
      // The outer list stays with the record: the inner headers may borrow its bytes.
      holder->lists[holder->count] = inner;
      holder->kinds[holder->count] = kind;
      ++holder->count;
    }
    parts = inner;
  }
  if (status != 0) LOGE("deHandleMultipartContent: Error decoding multipart content - %x", mag(status));
  if (status != 0 || parts == nullptr) return fail(status != 0 ? status : kDeEmptyContent, record);
  record->decoderKind = kind;
  // The URL, headers and request id move to the record and are cleared in the node. Without that,
  // deFreePageData would free strings that the record still uses. The node has to go here because
  // storing the root part makes a new page data node.
  record->url = node->uri;
  record->headers = node->headers;
  record->requestId = node->requestId;
  node->uri = nullptr;
  node->headers = nullptr;
  node->requestId = 0;
  deFreePageData(context);
  char16_t* rootUrl = nullptr;
  status = deGetContentLocation(context->memory, parts->headers, record->url, &rootUrl);
  if (status != 0) {
    LOGE("deHandleMultipartContent: Error getting content location - %x", mag(status));
    deFreeMultipartRecord(context, record);
    return endPage(context, status, httpStatus);
  }
  // A root part without a location takes the URL of the multipart body itself.
  if (rootUrl == nullptr) rootUrl = zdi_CUtilsWStrDup(context->memory, record->url);
  CUtilsNVList* headers = nullptr;
  // The headers are copied because the originals belong to the part list, while the page data node
  // frees its own. Both pointers may be null on this failure path.
  if (rootUrl == nullptr || deCopyMimeHeaders(context->memory, parts->headers, &headers) != 0) {
    zdi_CUtilsMemFree(context->memory, rootUrl);
    zdi_CUtilsNVListFree(context->memory, headers);
    deFreeMultipartRecord(context, record);
    return endPage(context, kDeOutOfMemory, httpStatus);
  }
  DeContentState* cs = deContentState(context);
  deFreeMultipartRecord(context, cs->processing);
  // Must be set before deProcessContent runs: showParsedPage looks here to learn that there are
  // further parts to add, and the error paths free the record from here.
  cs->processing = record;
  // moreData stays 0, so the root part is treated as a complete page and displayed within this
  // call, including the types that wait for their last piece.
  DeResponse root{};
  root.url = rootUrl;
  root.httpStatus = kDeHttpOk;
  root.contentType = parts->contentType;
  root.headers = headers;
  root.data = parts->data;
  root.length = parts->dataLength;
  root.totalLength = parts->dataLength;
  root.bufferHandedOver = 1;  // the part keeps its bytes
  status = deProcessContent(&root, context);
  // Frees just what was not taken over. If the body was stored, keepBody has set both fields to
  // null.
  zdi_CUtilsMemFree(context->memory, root.url);
  zdi_CUtilsNVListFree(context->memory, root.headers);
  return status;
}

int32_t deAddMultipartParts(DeContext* context) {
  DeContentState* cs = deContentState(context);
  // A record still being processed is preferred to that of the page on screen. When showParsedPage
  // calls, commitPage has already moved the record, so it is found in shown.
  const DeMultipartRecord* record = cs != nullptr ? (cs->processing != nullptr ? cs->processing : cs->shown)
                                                  : nullptr;
  MimePart* parts = record != nullptr ? deMultipartParts(record) : nullptr;
  if (parts == nullptr) return 0;
  const DePageContext* page = context->currentPage;
  // Relative locations are resolved against the page's base URL if it has one, then the URI of the
  // first data node, then that of the head node. With none of them the header value is used as it
  // stands.
  const char16_t* base = page != nullptr && page->baseUrl != nullptr ? page->baseUrl : nullptr;
  if (base == nullptr && context->firstData != nullptr) base = context->firstData->uri;
  if (base == nullptr && headNode(context) != nullptr) base = headNode(context)->uri;
  // Starts at the second part, because the first is the root document and is already the page.
  for (MimePart* part = parts->next; part != nullptr; part = part->next) {
    char16_t* url = nullptr;
    int32_t status = deGetContentLocation(context->memory, part->headers, base, &url);
    if (status != 0) return status;
    if (url == nullptr) continue;  // a part without a location is not reachable
    CUtilsNVList* headers = nullptr;
    if (deCopyMimeHeaders(context->memory, part->headers, &headers) != 0) {
      zdi_CUtilsMemFree(context->memory, url);
      zdi_CUtilsNVListFree(context->memory, headers);
      return kDeOutOfMemory;
    }
    char16_t* fragment = nullptr;
    zdi_DESplitUrlFragment(context, url, &fragment);
    DeResponse made{};
    made.url = url;
    made.httpStatus = kDeHttpOk;
    made.contentType = part->contentType;
    made.headers = headers;
    made.data = part->data;
    made.length = part->dataLength;
    made.bufferHandedOver = 1;
    DeDataNode* node = nullptr;
    // The node takes over url and headers when this succeeds. On failure they are still owned here
    // and are freed below. Nodes added for earlier parts stay in the list, and the caller clears
    // it.
    status = deAddDataToList(fragment != nullptr ? 1 : 0, &made, context, &node);
    if (status != 0) {
      zdi_CUtilsMemFree(context->memory, url);
      zdi_CUtilsNVListFree(context->memory, headers);
      return status;
    }
    // The size of an image is worked out at once. A failure is stored on the node and the loop
    // goes on, so one bad image does not cost the page its other parts. kDeDecodesLater is no
    // failure.
    if (part->contentType != nullptr && deIsImageType(part->contentType) == 0) {
      int32_t prepared = deGetObjectSize(0, nullptr, node, context);
      if (prepared != 0 && prepared != kDeDecodesLater) node->errorCode = prepared;
    }
  }
  return 0;
}

// ---- Parsing

int32_t deParseXMLContent(DeContext* context, DeResponse* response, DeDataNode* node,
                          XMLParseResult** outResult, XMLParser** outParser) {
  *outResult = nullptr;
  *outParser = nullptr;
  auto* result = static_cast<XMLParseResult*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(XMLParseResult)));
  if (result == nullptr) {
    LOGE("deParseXMLContent: Memory Error -> Len - %d, Size - %d", 1, static_cast<int>(sizeof(XMLParseResult)));
    return kDeOutOfMemory;
  }
  const uint8_t* data = response != nullptr ? response->data : nullptr;
  uint32_t length = response != nullptr ? response->length : 0;
  uint8_t* temporary = nullptr;
  // Without a response the whole stored body is parsed, otherwise just the bytes of the response.
  // The content type, the URI and the more-data flag come from the node in both cases.
  if (response == nullptr) {
    int32_t read = nodeBody(context, node, &data, &length, &temporary);
    if (read != 0) {
      LOGE("deParseXMLContent: Error reading buffer from file - %x", mag(read));
      zdi_CUtilsMemFree(context->memory, result);
      return read;
    }
  }
  DeContentState* cs = deContentState(context);
  XMLParseInput input{data, length, node != nullptr ? node->contentType : nullptr, nullptr,
                      cs != nullptr ? cs->forcedCharset : nullptr, 0,
                      static_cast<uint8_t>(expectsData(node) ? 1 : 0), 0, 0, context->memory};
  uint32_t start = zdd_GetTickCount();
  LOGT("deParseXMLContent: Make Tree Start Time - %d (in ticks)", static_cast<int>(start));
  XMLParser* parser = nullptr;
  int32_t status = zdi_XMLParse(&input, &parser, result);
  uint32_t end = zdd_GetTickCount();
  LOGT("deParseXMLContent: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks), Length - %d",
       mag(status), static_cast<int>(end), static_cast<int>(end - start), static_cast<int>(length));
  // The difference is unsigned, so it stays right when the tick counter wraps between the two
  // readings: start 0xFFFFFFF0 and end 0x10 give 0x20.
  if (DeTimerState* ts = deTimerState(context)) ts->parseTicks += end - start;
  zdi_CUtilsMemFree(context->memory, temporary);
  // Needing more data is the normal outcome for a first piece. The tree built so far can be
  // displayed, and the parser goes back to the caller to be fed the later pieces.
  if (status == kXmlNeedMoreData) status = 0;
  if (status != 0) {
    LOGE("deParseXMLContent: Error parsing XML - %x", mag(status));
    freeResult(context, result);
    return status == kCUtilsOutOfMemory ? kDeOutOfMemory : status;
  }
  if (result->root != nullptr && node != nullptr && node->uri != nullptr) {
    // Needs a root element and a URI to judge, so a tree still without a root passes unchecked
    // here. kDeAccessDenied is the one answer that rejects the document.
    int32_t access = deCheckAccess(context->memory, result->root, node->uri);
    if (access == kDeAccessDenied) {
      LOGE("deParseXMLContent: Access Denied - %x", mag(access));
      // The parser is ended before the result is freed, because ending it still works on the
      // result.
      if (parser != nullptr) zdi_XMLParseEnd(parser, result);
      freeResult(context, result);
      return access;
    }
  }
  *outResult = result;
  *outParser = parser;
  return 0;
}

int32_t deParseWBXMLContent(DeContext* context, DeResponse* response, DeDataNode* node,
                            XMLParseResult** outResult, XMLParser** outParser) {
  *outResult = nullptr;
  *outParser = nullptr;
  auto* result = static_cast<XMLParseResult*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(XMLParseResult)));
  if (result == nullptr) {
    LOGE("deParseWBXMLContent: Memory Error -> Len - %d, Size - %d", 1, static_cast<int>(sizeof(XMLParseResult)));
    return kDeOutOfMemory;
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t* temporary = nullptr;
  // The body may have come in pieces: the node holds all of it.
  int32_t read = nodeBody(context, node, &data, &length, &temporary);
  if (read != 0) {
    LOGE("deParseWBXMLContent: Error reading buffer from file - %x", mag(read));
    zdi_CUtilsMemFree(context->memory, result);
    return read;
  }
  (void)response;
  WBXMLParseInput input{data, length, node != nullptr ? node->contentType : nullptr, 0,
                        static_cast<uint8_t>(expectsData(node) ? 1 : 0), context->memory};
  uint32_t start = zdd_GetTickCount();
  LOGT("deParseWBXMLContent: Make Tree Start Time - %d (in ticks)", static_cast<int>(start));
  // Null is passed in place of a parser context, so *outParser stays null and the page made from
  // this tree has no parser to feed.
  int32_t status = zdi_WBXMLDecode(&input, nullptr, result);
  uint32_t end = zdd_GetTickCount();
  LOGT("deParseWBXMLContent: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks), Length - %d",
       mag(status), static_cast<int>(end), static_cast<int>(end - start), static_cast<int>(length));
  if (DeTimerState* ts = deTimerState(context)) ts->parseTicks += end - start;
  zdi_CUtilsMemFree(context->memory, temporary);
  if (status != 0) {
    LOGE("deParseWBXMLContent: Error decoding WBXML - %x", mag(status));
    freeResult(context, result);
    return status == kCUtilsOutOfMemory ? kDeOutOfMemory : status;
  }
  if (result->root != nullptr && node != nullptr && node->uri != nullptr) {
    int32_t access = deCheckAccess(context->memory, result->root, node->uri);
    if (access == kDeAccessDenied) {
      LOGE("deParseWBXMLContent: Access Denied - %x", mag(access));
      freeResult(context, result);
      return access;
    }
  }
  *outResult = result;
  return 0;
}

namespace {

// The parsed page data node becomes the page on screen and its display starts.
int32_t showParsedPage(DeContext* context, uint32_t pageType, XMLParseResult* result, XMLParser* parser) {
  // The old page is released only now that the new one has parsed. A parse failure returns before
  // this point and leaves the previous page's data alone.
  deFreePreviousPage(context);
  // Must be read before commitPage, which moves the record to shown and clears processing. Asked
  // afterwards, the answer would be no for every page and the inline parts would not be added.
  bool multipart = deContentState(context)->processing != nullptr;
  commitPage(context);
  if (multipart) {
    int32_t status = deAddMultipartParts(context);
    if (status != 0) {
      // Undoes the commit. The HTTP status is read first because the head node goes with the data
      // list. The parser ends before its result is freed, the page's content pointers are cleared
      // because their node is gone, and the record goes last.
      uint32_t httpStatus = headNode(context) != nullptr ? headNode(context)->httpStatus : 0;
      if (parser != nullptr) zdi_XMLParseEnd(parser, result);
      freeResult(context, result);
      deFreeDataList(context);
      context->pageContentNode = nullptr;
      context->currentPage->contentNode = nullptr;
      DeContentState* cs = deContentState(context);
      deFreeMultipartRecord(context, cs->shown);
      cs->shown = nullptr;
      return endPage(context, status, httpStatus);
    }
  }
  DePageContext* page = context->currentPage;
  page->pageType = pageType;
  // The page owns the tree and the parser from here on. A non-null parser marks a document that
  // can still grow, which deProcessXMLContentMore relies on.
  page->document = result;
  page->parser = parser;
  context->displayState = kDeDisplayShown;
  return deHandleContent(1, headNode(context), context);
}

int32_t parseFailed(DeContext* context, int32_t status) {
  DeDataNode* node = context->pageDataNode;
  // With more pieces on the way the page does not end yet. The node stays, resultCode holds the
  // error, and deProcessPageData skips the pieces that follow and ends the page with this code on
  // the last one.
  if (expectsData(node)) {
    context->resultCode = status;
    deStopAllRequest(context);
    return status;
  }
  uint32_t httpStatus = node != nullptr ? node->httpStatus : 0;
  deFreePageData(context);
  freeProcessingMultipart(context);
  return endPage(context, status, httpStatus);
}

}  // namespace

int32_t deProcessXMLPageData(DeResponse* response, DeContext* context) {
  XMLParseResult* result = nullptr;
  XMLParser* parser = nullptr;
  int32_t status = deParseXMLContent(context, response, context->pageDataNode, &result, &parser);
  if (status != 0) {
    LOGE("deProcessXMLPageData: Error parsing xml content - %x", mag(status));
    return parseFailed(context, status);
  }
  return showParsedPage(context, kDePageMarkup, result, parser);
}

int32_t deProcessWBXMLPageData(DeResponse* response, DeContext* context) {
  XMLParseResult* result = nullptr;
  XMLParser* parser = nullptr;
  int32_t status = deParseWBXMLContent(context, response, context->pageDataNode, &result, &parser);
  if (status != 0) {
    LOGE("deProcessWBXMLPageData: Error parsing wbxml content - %x", mag(status));
    if (response == nullptr && expectsData(context->pageDataNode)) {
      context->resultCode = status;
      deStopAllRequest(context);
    }
    return parseFailed(context, status);
  }
  return showParsedPage(context, kDePageWbxml, result, parser);
}

int32_t deHandleContent(uint32_t mode, DeDataNode* node, DeContext* context) {
  ++context->displayNesting;
  // Stores the level this pass has just entered, so it must follow the increment.
  context->layoutPassActive = context->displayNesting;
  if (context->displayState == kDeDisplayContinuing) return 0;
  context->displayState = kDeDisplayLaidOut;
  DePageContext* page = context->currentPage;
  if (page != nullptr && page->document != nullptr && page->document->root != nullptr) {
    LOGT("deHandleContent: Display Content");
    return deDisplayContent(nullptr, context);
  }
  // There is no root element yet, but data is still to come. The page stays open, and
  // deHandleContentMore starts the display once a later piece has been parsed.
  if (expectsData(node)) return 0;
  LOGT("deHandleContent: Empty Content");
  // Mode 1 is the page itself, as showParsedPage passes it, and an empty one ends the display. Any
  // other mode finishes a frame's request instead.
  if (mode == 1) return deSetEndDisplay(0, context);
  return deFinishFrameRequest(context);
}

// ---- Later pieces

int32_t deProcessPageData(const DeContentMore* piece, DeContext* context) {
  DeDataNode* node = context->pageDataNode;
  if (node == nullptr) return kDeBadArgument;
  int32_t status = 0;
  // After an error the pieces are no longer stored, just waited for until the last one. Script
  // bodies are the exception and are stored all the same.
  if (context->resultCode == 0 || context->pageType == kDePageScript) {
    status = deAddMoreContentToData(context, piece, node);
    if (status != 0) LOGE("deProcessPageData: Error adding more content - %x", mag(status));
  }
  bool last = piece->moreData == 0;
  if (status == 0 && last) {
    if (node->body == nullptr || node->length == 0) {
      if (isStatusOkWithoutBody(node->httpStatus)) {
        LOGE("deProcessPageData: Empty Page Content");
        status = kDeEmptyContent;
      } else {
        LOGE("deProcessPageData: HTTP Error");
        status = kDeHttpError;
      }
    } else if (context->pendingScripts != nullptr) {
      return deProcessWMLSCRequest(context);
    }
  }
  // The error is kept across pieces. If piece 2 of 4 fails, piece 3 returns 0 without being
  // processed, and piece 4 ends the page with the code from piece 2.
  if (status != 0) context->resultCode = status;
  if (last && context->resultCode != 0) {
    // Code and HTTP status are copied first, since the node is freed before the page ends.
    int32_t code = context->resultCode;
    uint32_t httpStatus = node->httpStatus;
    deFreePageData(context);
    freeProcessingMultipart(context);
    return endPage(context, code, httpStatus);
  }
  if (context->resultCode != 0) return 0;
  return deProcessContentMore(piece, context);
}

int32_t deProcessContentMore(const DeContentMore* piece, DeContext* context) {
  if (context == nullptr || piece == nullptr) return kDeBadArgument;
  // A page data node still in place means that the display has not started. Once commitPage has
  // run there is none, and a piece extends the page on screen instead.
  DeDataNode* pending = context->pageDataNode;
  bool last = piece->moreData == 0;
  bool waiting = false;
  int32_t status = 0;
  switch (context->pageType) {
    case kDePageMarkup:
      LOGT("deProcessContentMore: XML More Content");
      if (pending != nullptr) {
        if (pending->length > 0 && pending->body != nullptr) {
          // Just the bytes are filled in, because the parse takes everything else from the node.
          // Earlier pieces were empty if this point is reached, so these bytes are the start of
          // the document.
          DeResponse fromPiece{};
          fromPiece.data = piece->data;
          fromPiece.length = piece->length;
          if (piece->data == nullptr || piece->length == 0) {
            // Nothing new in this piece, yet the node has data: parse the node.
            status = deProcessXMLPageData(nullptr, context);
          } else {
            status = deProcessXMLPageData(&fromPiece, context);
          }
        } else {
          waiting = true;
        }
      } else {
        status = deProcessXMLContentMore(piece, nullptr, context);
      }
      break;
    case kDePageWbxml:
      LOGT("deProcessContentMore: WBXML More Content");
      if (last) {
        // A null response stands for the complete body stored in the node.
        status = deProcessWBXMLPageData(nullptr, context);
      } else {
        waiting = true;
      }
      break;
    case kDePageImage:
      LOGT("deProcessContentMore: Image More Content");
      if (last) {
        context->displayState = kDeDisplayShown;
        status = deDisplayImage(context);
      } else {
        waiting = true;
      }
      break;
    case kDePagePlainText:
      LOGT("deProcessContentMore: Plaintext More Content");
      if (pending != nullptr) {
        if (pending->length > 0 && pending->body != nullptr) {
          context->displayState = kDeDisplayShown;
          status = deDisplayPlainText(nullptr, context);
        } else if (last) {
          // The last piece came and the node is still empty. deProcessPageData stores what the
          // piece holds: with nothing to store it ends the page, and with data it calls back here
          // and the branch above displays it. The two functions therefore cannot call each other
          // endlessly.
          status = deProcessPageData(piece, context);
        } else {
          waiting = true;
        }
      } else if (context->currentPage != nullptr && context->currentPage->renderingInfo != nullptr) {
        status = deDisplayPlainTextMore(piece, context);
      }
      break;
    case kDePageScript:
      LOGT("deProcessContentMore: WMLScript More Content");
      if (last) {
        status = runScriptPage(context);
      } else {
        waiting = true;
      }
      break;
    case kDePageMultipart:
      LOGT("deProcessContentMore: Multipart More Content");
      if (last) {
        status = deHandleMultipartContent(context);
      } else {
        waiting = true;
      }
      break;
    default:
      LOGE("deProcessContentMore: Invalid Page Type");
      context->resultCode = kDeBadArgument;
      return kDeBadArgument;
  }
  if (waiting) {
    // Waiting for more is no error, so the result is reset and the next piece is stored as usual.
    context->resultCode = 0;
    return 0;
  }
  if (status != 0 && status != kDeWait && status != kDeSliceUsed) context->resultCode = status;
  return status;
}

int32_t deProcessXMLContentMore(const DeContentMore* piece, DePageContext* framePage, DeContext* context) {
  // A frame passes its own page. Without one the piece belongs to the top page. With no document
  // there is no tree to extend, and the piece is ignored.
  DePageContext* page = framePage != nullptr ? framePage : context->topPage;
  if (page == nullptr || page->document == nullptr) return 0;
  XMLParseResult* result = page->document;
  int32_t status = 0;
  if (piece->data != nullptr && piece->length > 0) {
    // A null parser means the document is finished. A last chunk delivered twice is dropped here
    // and does not reach the tree.
    if (page->parser == nullptr) {
      LOGT("deProcessXMLContentMore: Last chunk received again");
      return 0;
    }
    DeContentState* cs = deContentState(context);
    // The more-data flag comes from the piece, as the first parse took it from the node. The
    // parser's address is passed on so that the parser can update the page's pointer itself.
    XMLParseInput input{piece->data, piece->length, nullptr, nullptr, cs->forcedCharset, 0,
                        piece->moreData, 0, 0, context->memory};
    uint32_t start = zdd_GetTickCount();
    LOGT("deProcessXMLContentMore: Make Tree Start Time - %d (in ticks)", static_cast<int>(start));
    status = zdi_XMLParse(&input, &page->parser, result);
    uint32_t end = zdd_GetTickCount();
    LOGT("deProcessXMLContentMore: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks), Length - %d",
         mag(status), static_cast<int>(end), static_cast<int>(end - start), static_cast<int>(piece->length));
    deTimerState(context)->parseTicks += end - start;
    if (status == kXmlNeedMoreData) status = 0;
    if (status != 0) LOGE("deProcessXMLContentMore: Error parsing xml more content - %x", mag(status));
  } else if (piece->moreData == 0) {
    if (page->parser == nullptr) {
      LOGT("deProcessXMLContentMore: Last chunk received again");
      return 0;
    }
    uint32_t start = zdd_GetTickCount();
    LOGT("deProcessXMLContentMore: Update Tree Start Time - %d (in ticks)", static_cast<int>(start));
    XMLParser* parser = page->parser;
    // Cleared before the call, because zdi_XMLParseEnd finishes the parser whether or not it
    // reports an error. A repeated last chunk then stops at the test above.
    page->parser = nullptr;
    status = zdi_XMLParseEnd(parser, result);
    uint32_t end = zdd_GetTickCount();
    LOGT("deProcessXMLContentMore: Returns - %x, uiEndTime - %d (in ticks), Time Taken - %d (ticks)",
         mag(status), static_cast<int>(end), static_cast<int>(end - start));
    deTimerState(context)->parseTicks += end - start;
    if (status != 0) {
      const DeDataNode* head = headNode(context);
      zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deProcessXMLContentMore: Page URI : ",
                  head != nullptr ? head->uri : nullptr);
      if (framePage != nullptr && framePage->contentNode != nullptr) {
        zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deProcessXMLContentMore: Frame URI : ",
                    framePage->contentNode->uri);
      }
      LOGE("deProcessXMLContentMore: Error updating tree - %x", mag(status));
    }
  } else {
    return 0;
  }
  if (status == kCUtilsOutOfMemory) status = kDeOutOfMemory;
  if (status == 0) {
    // The display is already complete, so the new nodes are not laid out. What is left is to end
    // the page, once the head document expects no more data and no request is open.
    if (context->displayComplete != 0) {
      if (!expectsData(headNode(context)) && deRequestsOutstanding(context) == 0) {
        const DeDataNode* head = headNode(context);
        return endPage(context, 0, head != nullptr ? head->httpStatus : 0);
      }
      return 0;
    }
    // The caller has to display the frame itself. This code tells it that the frame's tree has
    // grown without an error.
    if (framePage != nullptr) return kDeFrameParsed;
    return deHandleContentMore(context);
  }
  // A failed document with no root has nothing to show, so parser and tree are dropped and the
  // page's pointers cleared. If there is a root, the part already parsed stays with the page.
  if (result->root == nullptr) {
    if (page->parser != nullptr) zdi_XMLParseEnd(page->parser, result);
    page->parser = nullptr;
    freeResult(context, result);
    page->document = nullptr;
  }
  // An error in a frame concerns that frame and is returned to its caller. Running out of memory
  // goes on below and stops the whole page.
  if (framePage != nullptr && status != kDeOutOfMemory) return status;
  context->resultCode = status;
  deStopAllRequest(context);
  // If data or requests are still open, the page cannot end yet and the code waits in resultCode.
  // Otherwise it ends here: through deSetEndDisplay when a display pass has been entered, and
  // directly when not.
  if (!expectsData(headNode(context)) && deRequestsOutstanding(context) == 0) {
    const DeDataNode* head = headNode(context);
    if (context->displayNesting != 0) return deSetEndDisplay(status, context);
    return endPage(context, status, head != nullptr ? head->httpStatus : 0);
  }
  return status;
}

int32_t deHandleContentMore(DeContext* context) {
  // Layout has been interrupted and will go on by itself. The new nodes are already in the tree,
  // so starting a second pass here is not needed.
  if (context->displayState == kDeDisplayContinuing) {
    LOGT("deHandleContentMore: Layout Continue State");
    return 0;
  }
  DePageContext* page = context->currentPage;
  // Layout has already got under way, so it goes on with the elements. In a lower state, for
  // example when the earlier pieces gave no root element, the display starts from the beginning
  // below.
  if (page != nullptr && page->layoutState > 1) {
    LOGT("deHandleContentMore: Handle Elements");
    return deHandleElements(nullptr, context);
  }
  LOGT("deHandleContentMore: Display Content");
  return deDisplayContent(nullptr, context);
}
