// What each response means. zdi_DESetContent takes the first piece with its
// status and headers; zdi_DESetContentMore each later piece. A response is
// the page's while nothing is in work (display state 0), else an inline
// request's. Redirections and authorization requests of the page keep the
// body as the page data node until the last piece, whose arrival alone
// decides; the pieces before it are dropped. Redirects go only to "http://"
// and "https://"; 301-303 re-send as GET, 307 keeps its method and body.
#include <cstring>
#include <string>

#include "cutils_str.h"
#include "cutils_url.h"
#include "de_datautils.h"
#include "de_process.h"
#include "de_request.h"
#include "de_script.h"
#include "de_status.h"
#include "de_utils.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "zdi_de";

// These codes are named because they pick a path by themselves; the other codes are tested as
// ranges in the helpers below.
constexpr uint32_t kStatusUnauthorized = 401;
constexpr uint32_t kStatusProxyAuth = 407;
constexpr uint32_t kStatusTemporaryRedirect = 307;
// Inline objects follow one redirection fewer than pages: eight.
constexpr uint32_t kInlineRedirectMaximum = 8;

// 300, 304 and 305 are left out, so zdi_DESetContent treats them as error statuses and reads no
// location from them.
bool isRedirect(uint32_t s) { return (s >= 301 && s <= 303) || s == kStatusTemporaryRedirect; }
bool isAuth(uint32_t s) { return s == kStatusUnauthorized || s == kStatusProxyAuth; }
// 204 is left out: it goes to the error branch of zdi_DESetContent, and without a body it ends in
// deSetErrorContent.
bool isSuccess(uint32_t s) { return (s >= 200 && s <= 203) || s == 205 || s == 206; }

uint32_t pageRedirectMaximum() { return static_cast<uint32_t>(zdd_CfgGetMaxInterPageLoads()); }

bool schemeIsHttp(const char16_t* uri) {
  // Without regard to case, "http://" or "https://": the engine fetches
  // nothing else, so "http:x" is no place to go.
  char head[9] = {};
  for (int i = 0; i < 8 && uri[i] != 0; ++i) {
    char16_t c = uri[i];
    // A character past ASCII becomes '?' instead of being cut to its low byte: U+0168 cut to 0x68
    // would read as 'h' and could complete a prefix that is not there.
    head[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : (c < 0x80 ? c : '?'));
  }
  return std::strncmp(head, "http://", 7) == 0 || std::strncmp(head, "https://", 8) == 0;
}

// The answer depends on when it is asked: once displayState has left idle, the same response
// counts as an inline one. A caller that changes the state must have decided before.
bool isPageResponse(const DeContext* context) { return context->displayState == kDeDisplayIdle; }

// The node of the page itself: pageContentNode when set, else the first of the data list. It is
// null when neither exists, so callers test it.
const DeDataNode* headNode(const DeContext* context) {
  return context->pageContentNode != nullptr ? context->pageContentNode : context->firstData;
}

bool headExpectsData(const DeContext* context) {
  const DeDataNode* head = headNode(context);
  return head != nullptr && (head->flags & kDeDataMoreData) != 0;
}

// The page ends once nothing is outstanding.
int32_t endPageWhenIdle(DeContext* context, int32_t code, uint32_t status) {
  // The page stays open while a request is outstanding or the head node still waits for pieces.
  // Returning 0 leaves the end to a later response, which calls here again.
  if (deRequestsOutstanding(context) != 0 || headExpectsData(context)) return 0;
  // The state goes back to idle before the end is sent, so a response arriving after this is taken
  // as a page's.
  context->displayState = kDeDisplayIdle;
  int32_t end = deSendEndOfPage(code, status, context);
  // deSendEndOfPage handing back the very code it was given counts as done and gives 0. A
  // different value is a result of the ending itself and is passed on.
  return end == code ? 0 : end;
}

// A content node holds this very URL block: a second response for one
// request adds no second node over it.
const DeDataNode* dataHolding(const DeContext* context, const char16_t* url) {
  // Without this test a null address would match a node whose own address has been taken away.
  if (url == nullptr) return nullptr;
  for (const DeDataNode* d = context->firstData; d != nullptr; d = d->next) {
    // The pointers are compared, not the text: two blocks with the same address are different
    // requests here, and what matters is who holds this block.
    if (d->uri == url) return d;
  }
  // The page data node is tested apart from the list walked above.
  if (context->pageDataNode != nullptr && context->pageDataNode->uri == url) return context->pageDataNode;
  return nullptr;
}

bool urlHeld(const DeContext* context, const char16_t* url) { return dataHolding(context, url) != nullptr; }

// For paths where the response still owns its address. The pointer is cleared so that a later step
// cannot free the block again; where a node took the address, the caller clears the pointer
// instead.
void freeResponseUrl(DeResponse* response, DeContext* context) {
  zdi_CUtilsMemFree(context->memory, response->url);
  response->url = nullptr;
}

}  // namespace

// Names the header that must be present before an authorization request is raised. A status other
// than 407 gets the 401 name, so callers test the status first.
const char* deChallengeHeader(uint32_t httpStatus) {
  return httpStatus == kStatusProxyAuth ? "proxy-authenticate" : "www-authenticate";
}

namespace {

// The transport fetched the page without its fragment, cut off in the request's own address
// block, which comes back as the response's address: the fragment goes back in place, so the
// page opens at it and a script unit finds the function it was asked to call.
void rejoinPendingFragment(DeResponse* response, DeContext* context) {
  char16_t* url = response->url;
  const char16_t* fragment = context->pendingFragment;
  // A fragment at or before the start of the address cannot be its tail, so the address stays as
  // it came.
  if (url == nullptr || fragment == nullptr || fragment <= url) return;
  const size_t length = std::char_traits<char16_t>::length(url);
  if (fragment != url + length + 1) return;
  // Writing '#' over the terminator joins the two halves in place, without a new block.
  url[length] = u'#';
  // Cleared once used, so the same fragment is not joined to a later response.
  context->pendingFragment = nullptr;
}

}  // namespace

// Takes over the response's address and headers: a path that stores them in a node clears the
// pointers, and one that ends the response frees the address and passes the headers to
// deSendContentDone. The order of the tests matters: dropped script fetches first, then the
// transport's code, then the HTTP status.
int32_t zdi_DESetContent(DeContext* context, DeResponse* response) {
  if (context == nullptr || response == nullptr) return kDeBadArgument;
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DESetContent: URL - ",
              response->url);
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "zdi_DESetContent: Request ID - %d, ContentType - %s, Status - %d, rCode - %x, More Data - %d",
          static_cast<int>(response->requestId),
          response->contentType != nullptr ? response->contentType : "",
          static_cast<int>(response->httpStatus), static_cast<unsigned>(-response->code),
          static_cast<int>(response->moreData));
  // This comes before the progress and display state are touched, so a dropped answer leaves the
  // present page as it was.
  if (deTakeStaleScriptFetch(context, response->url)) {
    // The answer of a fetch whose script was dropped (the user went to
    // another page meanwhile): it is no page, and nobody waits for it.
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DESetContent: Answer of a dropped script");
    freeResponseUrl(response, context);
    deSendContentDone(response->requestId, response->headers, context);
    response->headers = nullptr;
    return 0;
  }
  // The information goes out with the last piece: here for a response in one piece, in
  // zdi_DESetContentMore for a longer one.
  if (response->moreData == 0) deSendResponseInfo(context, response, nullptr);
  // An idle display means this response starts a page, so the count starts from zero. An inline
  // response adds to the count of its page.
  if (context->displayState == kDeDisplayIdle) context->progress = DeProgress{};
  context->progress.bytesReceived += response->length;
  deRaise(context, kDeAppEventProgress, &context->progress);
  // The spool file has served its purpose once an answer comes, whatever the status. Clearing
  // postData keeps the history notice and a 307 further down from using a body that is gone.
  if (response->postData != nullptr && response->postData->kind == kDePostDataFile) {
    deDeleteContentFile(static_cast<const char16_t*>(response->postData->data));
    response->postData = nullptr;
  }
  int32_t status;
  uint32_t http = response->httpStatus;
  // The transport's code outweighs the status: a response with status 200 and a code other than 0
  // is an error.
  if (response->code != 0) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "zdi_DESetContent: Error Code for URL - ", response->url);
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "zdi_DESetContent: Error Code - %x",
            static_cast<unsigned>(-response->code));
    // A response that is no redirection ends the chain. The count lives in the context because
    // each hop arrives as a response of its own.
    context->redirectCount = 0;
    status = deSetErrorContent(nullptr, response, context);
  } else if (isSuccess(http)) {
    context->redirectCount = 0;
    // The fragment goes back before the content is handled, since that step takes over the
    // address.
    rejoinPendingFragment(response, context);
    status = deHandleSetContent(response, context);
  } else if (isRedirect(http)) {
    // redirectCount is left standing here; resetting it would let a loop of redirections run on
    // without reaching the maximum.
    status = deHandleURIRedirection(response, context);
  } else if (isAuth(http)) {
    if (isPageResponse(context)) {
      context->redirectCount = 0;
      // With more pieces to come, the page data node keeps status and headers. The last piece then
      // brings zdi_DESetContentMore to deHandleAuthorization.
      if (response->moreData != 0) {
        status = deCopyContent(response, context);
        if (status != 0) {
          zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                  "zdi_DESetContent: Error copying content - %x", static_cast<unsigned>(-status));
          // After a failed copy the response still holds its address and headers, so the error
          // path can go on using them.
          response->code = kDeCopyFailed;
          status = deSetErrorContent(nullptr, response, context);
        } else {
          response->url = nullptr;
          response->headers = nullptr;
        }
      } else if (deGetHeaderValue(response->headers, deChallengeHeader(http)) != nullptr) {
        status = deHandleAuthorization(response, context, http);
      } else {
        status = deHandleSetContent(response, context);
      }
    } else {
      // An inline object raises no authorization request. The null node makes the error path look
      // the request up by its address.
      status = deSetInlineErrorContent(nullptr, response, context);
    }
  } else {
    context->redirectCount = 0;
    // The server's own error page may be shown if there is a body. A first piece with no bytes
    // still counts when more is announced; an inline response goes to the error path either way.
    if (isPageResponse(context) &&
        (response->moreData != 0 || (response->data != nullptr && response->length > 0))) {
      status = deHandleErrorHttpStatus(response, context);
    } else {
      status = deSetErrorContent(nullptr, response, context);
    }
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DESetContent: Returns - %x",
          static_cast<unsigned>(-status));
  return status;
}

// A later piece carries no address or status, so it finds its response by request ID. The page
// data node is asked first, then an error already standing in the context, then the data list.
int32_t zdi_DESetContentMore(DeContext* context, DeContentMore* piece) {
  if (context == nullptr || piece == nullptr) return kDeBadArgument;
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "zdi_DESetContentMore: Request ID - %d, rCode - %x, More Data - %d",
          static_cast<int>(piece->requestId), static_cast<unsigned>(-piece->code),
          static_cast<int>(piece->moreData));
  if (piece->moreData == 0) deSendResponseInfo(context, nullptr, piece);
  context->progress.bytesReceived += piece->length;
  deRaise(context, kDeAppEventProgress, &context->progress);
  if (piece->code != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "zdi_DESetContentMore: Error Code in Content More - %x, Request ID - %d",
            static_cast<unsigned>(-piece->code), static_cast<int>(piece->requestId));
  }
  if (piece->code == kDeContentTooLarge) {
    // What came of a body past the ceiling is not kept, on the device or off.
    deDropDataBody(context, deFindDataById(context, piece->requestId));
  }
  int32_t status = 0;
  DeDataNode* pageData = context->pageDataNode;
  // The flag is tested too, so a piece that arrives after the kept body is complete does not start
  // the redirection or the authorization a second time.
  if (pageData != nullptr && pageData->requestId == piece->requestId &&
      (pageData->flags & kDeDataMoreData) != 0) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DESetContentMore: Page Data");
    uint32_t http = pageData->httpStatus;
    if (isRedirect(http)) {
      if (piece->moreData == 0) {
        // The redirect is followed from the kept node once its body is over.
        DeResponse rebuilt{};
        rebuilt.requestId = pageData->requestId;
        rebuilt.url = pageData->uri;
        rebuilt.headers = pageData->headers;
        rebuilt.httpStatus = http;
        rebuilt.code = piece->code;
        // This borrows the context's copy of the body. It lives on the stack and is good for the
        // call below, not beyond it.
        DePostData post{context->pagePostDataLength, 0, context->pagePostData};
        if (context->pagePostData != nullptr) rebuilt.postData = &post;
        // The address and headers now belong to the rebuilt response, which the handler disposes
        // of. Left in the node as well, the same blocks would have two owners when the node is
        // freed.
        pageData->uri = nullptr;
        pageData->headers = nullptr;
        pageData->requestId = 0;
        status = deHandlePageURIRedirection(&rebuilt, context);
        deFreePageData(context);
      }
    } else if (isAuth(http) &&
               deGetHeaderValue(pageData->headers, deChallengeHeader(http)) != nullptr) {
      if (piece->moreData == 0) {
        // The body is over, so the mark goes before the handler runs. The null response tells the
        // handler to read from the page data node.
        pageData->flags = static_cast<uint8_t>(pageData->flags & ~kDeDataMoreData);
        status = deHandleAuthorization(nullptr, context, http);
      }
    } else {
      // A kept response with another status, or a 401 or 407 without its challenge header, has its
      // body processed as content, matching the choice made for a response in one piece.
      status = deProcessPageData(piece, context);
    }
  } else if (context->resultCode != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "zdi_DESetContentMore: Error code in context - %x",
            static_cast<unsigned>(-context->resultCode));
    status = deContentMoreOnError(piece, context);
  } else {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "zdi_DESetContentMore: Add More Data to List");
    DeDataNode* node = nullptr;
    status = deAddMoreDataToList(piece, context, &node);
    bool isHead = node != nullptr && node == headNode(context);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "zdi_DESetContent: Error adding more content to list");
      // Setting resultCode sends the pieces that follow to deContentMoreOnError instead of trying
      // to store them again.
      context->resultCode = status;
      // When the last piece is the one that failed, no further piece will come to clear the marks,
      // so it is done here. Otherwise endPageWhenIdle would go on waiting for the head node.
      if (piece->moreData == 0 && node != nullptr) {
        if (isHead) {
          node->flags = static_cast<uint8_t>(node->flags & ~kDeDataMoreData);
        } else {
          node->flags = static_cast<uint8_t>(node->flags & ~kDeDataPlaceholder);
          deDeleteFromRequestList(0, node->uri, context);
        }
      }
      deStopAllRequest(context);
      if (context->displayNesting != 0) {
        deSetEndDisplay(status, context);
      } else {
        endPageWhenIdle(context, status, 0);
      }
    } else if (node == nullptr) {
      // A piece of a response nobody waits for is dropped.
    } else if (isHead) {
      zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "zdi_DESetContentMore: Page Content More");
      // deHandleErrorContentMore takes no code and reads resultCode, so the code must be in the
      // context before that call. For lack of memory the request list is dealt with first, as the
      // handler asks what is still outstanding.
      if (piece->code == kDeOutOfMemory) {
        deDeleteRequestList(0, context);
        context->resultCode = kDeOutOfMemory;
      } else if (piece->code != 0) {
        context->resultCode = piece->code;
      }
      status = piece->code != 0 ? deHandleErrorContentMore(context)
                                : deProcessContentMore(piece, context);
    } else {
      zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "zdi_DESetContentMore: Inline Content More");
      if (piece->code == 0) {
        status = deHandleOtherContentMore(piece, node, context);
      } else if (piece->moreData == 0) {
        node->flags = static_cast<uint8_t>(node->flags & ~kDeDataPlaceholder);
        DeRequestNode* request = nullptr;
        DeRequestNode* found = deFindRequestNode(context, node->uri, nullptr);
        // A second page context means the page has frames, and the display of the frame waiting
        // for this data has to be ended as well.
        if (context->topPage != nullptr && context->topPage->next != nullptr) {
          status = deFindFrameRequest(node, context, &request);
        } else if (found != nullptr) {
          status = deProcessDeleteRequest(piece->code, 0, found, context);
        }
      }
    }
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DESetContentMore: Returns - %x",
          static_cast<unsigned>(-status));
  return status;
}

// ---- Redirections

int32_t deHandleURIRedirection(DeResponse* response, DeContext* context) {
  if (!isPageResponse(context)) return deHandleInlineURIRedirection(response, context);
  if (response->moreData != 0) {
    int32_t status = deCopyContent(response, context);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deHandleURIRedirection: Error copying content - %x", static_cast<unsigned>(-status));
      return kDeCopyFailed;
    }
    // The page data node took the URL and the headers. A body spooled to a
    // file is gone after its first piece: that request goes as GET.
    response->url = nullptr;
    response->headers = nullptr;
    return 0;
  }
  return deHandlePageURIRedirection(response, context);
}

// On success the caller owns the address in outUri. A missing or empty location gives
// kDeBadArgument; a failure to convert or resolve it gives kDeOutOfMemory.
int32_t deGetLocationURI(const DeResponse* response, DeContext* context, char16_t** outUri) {
  *outUri = nullptr;
  for (const CUtilsNVList* h = response->headers; h != nullptr; h = h->next) {
    // The prefix test ignores case and the length test makes it exact: "LOCATION" passes, while
    // "Location-Info" has the prefix but 13 characters.
    if (h->name == nullptr || h->type != kNVTypeStr || h->value.str == nullptr ||
        zdi_CUtilsStrStartsWithNoCase(h->name, "location") == 0 || std::strlen(h->name) != 8) {
      continue;
    }
    if (h->value.str[0] == 0) return kDeBadArgument;
    char16_t* wide = nullptr;
    int32_t status = zdi_CUtilsStrToWStrAlloc(context->memory, h->value.str, &wide);
    if (status != 0 || wide == nullptr) return kDeOutOfMemory;
    // A relative location is resolved against the address that was answered, so the response must
    // still hold its URL here.
    status = zdi_CUtilsUrlResolve(response->url, wide, context->memory, outUri);
    zdi_CUtilsMemFree(context->memory, wide);
    if (status != 0) {
      *outUri = nullptr;
      return kDeOutOfMemory;
    }
    return 0;
  }
  return kDeBadArgument;
}

int32_t deHandlePageURIRedirection(DeResponse* response, DeContext* context) {
  // The count is tested before it is raised: with a maximum of 10, the counts 0 to 10 pass, eleven
  // redirections are followed and the twelfth is refused.
  if (context->redirectCount > pageRedirectMaximum()) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deHandlePageURIRedirection: Max Redirection reached");
    context->redirectCount = 0;
    response->code = kDeTooManyRedirects;
    int32_t status = deSetErrorContent(nullptr, response, context);
    // The caller must see a failure even when the error content was set without one.
    return status == 0 ? kDeTooManyRedirects : status;
  }
  ++context->redirectCount;
  char16_t* uri = nullptr;
  int32_t status = deGetLocationURI(response, context, &uri);
  bool sent = false;
  if (status == 0 && !schemeIsHttp(uri)) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deHandlePageURIRedirection: Redirect refused - ", uri);
    zdi_CUtilsMemFree(context->memory, uri);
    uri = nullptr;
    status = kDeAccessDenied;
  }
  if (status == 0) {
    zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
                "deHandlePageURIRedirection: Redirected URI - ", uri);
    const DePostData* post = response->postData;
    // The address being left goes into the history before the new request is sent. If that fails,
    // the redirection is not followed.
    status = deAddHistoryNotice(context, response->url, response->httpStatus,
                                post != nullptr ? static_cast<const uint8_t*>(post->data) : nullptr,
                                post != nullptr ? post->length : 0);
    if (status == 0) {
      context->fragmentSplit = 0;
      DeFetchRequest request{};
      request.uri = uri;
      // Only 307 keeps the method and its body.
      if (response->httpStatus == kStatusTemporaryRedirect && post != nullptr &&
          post->data != nullptr && post->length > 0) {
        request.postData = const_cast<DePostData*>(post);
      }
      status = deSendPageRequest(0, nullptr, nullptr, &request, nullptr, context,
                                 context->currentPage);
      sent = status == 0;
    } else {
      // The new address passes on through the request, but here the request was not made, so it is
      // still this method's to free.
      zdi_CUtilsMemFree(context->memory, uri);
    }
  } else {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deHandlePageURIRedirection: Error - %x", static_cast<unsigned>(-status));
  }
  uint32_t http = response->httpStatus;
  // The old address can go now: the location has been resolved against it and the history notice
  // has been given it.
  freeResponseUrl(response, context);
  deSendContentDone(response->requestId, response->headers, context);
  response->headers = nullptr;
  // A request on its way keeps the page going. In the other cases no answer will come, so the page
  // is ended with the reason.
  if (sent) return 0;
  int32_t end = deSendEndOfPage(status, http, context);
  return end;
}

// Reuses the same request node for the new address, so its handles and its redirection count carry
// over. The placeholder keeps its own copy of the target, hence the duplicate.
int32_t deResendInlineRequest(DeDataNode* redirect, DeRequestNode* node, DeContext* context) {
  char16_t* uri = zdi_CUtilsWStrDup(context->memory, redirect->redirectUri);
  if (uri == nullptr) return deProcessDeleteRequest(kDeOutOfMemory, 1, node, context);
  node->fragmentSplit = 0;
  char16_t* fragment = nullptr;
  zdi_DESplitUrlFragment(context, uri, &fragment);
  node->fragment = fragment;
  node->fragmentSplit = fragment != nullptr ? 1 : 0;
  // The response hands back the request's own URI block, which the
  // placeholder now holds; any other block of the node goes.
  if (node->uri != redirect->uri) zdi_CUtilsMemFree(context->memory, node->uri);
  node->uri = uri;
  // The hash is taken after the split, so it covers the address as the split left it.
  node->hash = zdi_CUtilsWStrHash(uri);
  // While requests are held, the node is marked unsent. nextRequestToSend is set if empty; a
  // request already waiting there keeps its place.
  if (context->requestsHeld != 0) {
    node->sent = 0;
    if (context->nextRequestToSend == nullptr) context->nextRequestToSend = node;
    return 0;
  }
  return deSendRequest(context, node);
}

int32_t deHandleInlineURIRedirection(DeResponse* response, DeContext* context) {
  DeRequestNode* node = deFindRequestNode(context, response->url, nullptr);
  if (node == nullptr) {
    // Nothing asked for this URL: its placeholder would belong to no request.
    response->code = kDeNotFound;
    return deSetInlineErrorContent(nullptr, response, context);
  }
  // The count is raised before the test, unlike for pages: the eighth redirection gives 8 and is
  // followed, the ninth gives 9 and is refused. It belongs to the request, so objects on one page
  // do not use up each other's hops.
  if (++node->redirectCount > kInlineRedirectMaximum) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deHandleInlineURIRedirection: Max Redirection reached");
    node->redirectCount = 0;
    response->code = kDeTooManyRedirects;
    return deSetInlineErrorContent(nullptr, response, context);
  }
  char16_t* uri = nullptr;
  int32_t status = deGetLocationURI(response, context, &uri);
  if (status == 0 && !schemeIsHttp(uri)) {
    zdi_CUtilsMemFree(context->memory, uri);
    uri = nullptr;
    status = kDeAccessDenied;
  }
  DeDataNode* placeholder = nullptr;
  if (status == 0) {
    status = deAddRedirectURIToDataList(node->fragmentSplit, uri, response,
                                        context, &placeholder);
    // The placeholder keeps the target address if one was made; without it nobody else holds the
    // block.
    if (status != 0 || placeholder == nullptr) zdi_CUtilsMemFree(context->memory, uri);
    if (status != 0) {
      response->code = status;
      return deSetInlineErrorContent(node, response, context);
    }
  }
  if (placeholder != nullptr) {
    // The placeholder took the response's URL and headers.
    response->url = nullptr;
    response->headers = nullptr;
    // The pages of a frame request refer to its data node, so they must be tied to the placeholder
    // too.
    if (node->type == kDeReqFrame) deAttachFrameNode(node, placeholder, context);
    // While the body of the redirection is still arriving, nothing is sent again from here.
    if (response->moreData != 0) return 0;
    return deResendInlineRequest(placeholder, node, context);
  }
  // Reached without a placeholder, for instance when the location is missing (kDeBadArgument) or
  // its scheme is refused (kDeAccessDenied).
  response->code = status;
  return deSetInlineErrorContent(node, response, context);
}

// ---- Authorization

int32_t deHandleAuthorization(DeResponse* response, DeContext* context, uint32_t httpStatus) {
  DeAuthChallengeRecord record{};
  DeDataNode* pageData = context->pageDataNode;
  if (response != nullptr) {
    record = {response->url, nullptr, response->postData != nullptr ? response->postData->data : nullptr,
              response->postData != nullptr ? response->postData->length : 0, response->headers, 0};
  } else if (pageData != nullptr) {
    record = {pageData->uri, nullptr, context->pagePostData, context->pagePostDataLength,
              pageData->headers, 0};
    httpStatus = pageData->httpStatus;
  }
  int32_t answer;
  if (httpStatus == kStatusUnauthorized) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "deHandleAuthorization: Authorization Request");
    answer = deRaise(context, 15, &record);
  } else {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "deHandleAuthorization: Proxy Authorization");
    answer = deRaise(context, 16, &record);
  }
  if (answer != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deHandleAuthorization: Error in callback - %x", static_cast<unsigned>(-answer));
  }
  // The address and headers are let go after the callback, because the record pointed at them.
  if (response != nullptr) {
    freeResponseUrl(response, context);
    deSendContentDone(response->requestId, response->headers, context);
    response->headers = nullptr;
  } else {
    deFreePageData(context);
  }
  int32_t end = deSendEndOfPage(kDeHttpError, httpStatus, context);
  // The page ends with kDeHttpError whatever the callback answered. The callback's error is
  // returned if the ending merely echoed that code; another result of the ending comes first.
  return end == kDeHttpError && answer != 0 ? answer : end;
}

// ---- Errors

int32_t deEndResponseWithError(int32_t code, DeResponse* response, DeContext* context) {
  uint32_t http = response->httpStatus;
  freeResponseUrl(response, context);
  deSendContentDone(response->requestId, response->headers, context);
  response->headers = nullptr;
  return deSendEndOfPage(code, http, context);
}

int32_t deSetErrorContent(DeRequestNode* node, DeResponse* response, DeContext* context) {
  if (!isPageResponse(context)) return deSetInlineErrorContent(node, response, context);
  int32_t code = response->code;
  // A waiting script needs the failure as its answer. The response is kept as page data and handed
  // to the script request once complete; until then resultCode is returned as it stands.
  if (context->pendingScripts != nullptr) {
    int32_t status = deCopyContent(response, context);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deSetErrorContent: Error copying WMLSC Request error content - %x",
              static_cast<unsigned>(-status));
      return kDeCopyFailed;
    }
    response->url = nullptr;
    response->headers = nullptr;
    context->pageType = 4;
    if (response->moreData == 0) context->resultCode = deProcessWMLSCRequest(context);
    return context->resultCode;
  }
  // No history entry is tried after a lack of memory, or without an address to enter.
  if (code != kDeOutOfMemory && response->url != nullptr) {
    const DePostData* post = response->postData;
    int32_t status = deAddHistoryNotice(
        context, response->url, response->httpStatus,
        post != nullptr ? static_cast<const uint8_t*>(post->data) : nullptr,
        post != nullptr ? post->length : 0);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deSetErrorContent: Error adding to history - %x", static_cast<unsigned>(-status));
      // A history failure takes the place of the response's own code from here on.
      code = status;
    }
  }
  // A plain HTTP error such as 404 comes with code 0. It needs a code of its own, because
  // resultCode 0 means no error to the rest of the code.
  if (code == 0) code = kDeHttpError;
  if (response->moreData != 0) {
    // More of the body is on its way, so the display is stopped and the application told before
    // the response is kept. The page is not ended yet.
    context->displayState = kDeDisplayStopped;
    deRaise(context, kDeAppEventStopAll, nullptr);
    int32_t status = deCopyContent(response, context);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deSetErrorContent: Error copying error content - %x", static_cast<unsigned>(-status));
      return kDeCopyFailed;
    }
    response->url = nullptr;
    response->headers = nullptr;
    context->resultCode = code;
    return 0;
  }
  context->resultCode = deEndResponseWithError(code, response, context);
  return context->resultCode;
}

// A 404 with a page as its body is shown through deProcessSetContent; a type that cannot be shown
// leads to deSetErrorContent. An image is shown by itself if the option allows it.
int32_t deHandleErrorHttpStatus(DeResponse* response, DeContext* context) {
  uint32_t contentClass = kDeClassNone;
  int32_t status = deGetContentClass(context, response->contentType, response->totalLength, 0,
                                     &contentClass);
  if (status == 0 && (contentClass == kDeClassPage ||
                      (contentClass == kDeClassImage && context->option0.directImage != 0))) {
    // The body is about to be shown as normal content. An old error left here would make
    // zdi_DESetContentMore treat its later pieces as those of a failed page.
    context->resultCode = 0;
    status = deProcessSetContent(response, context);
    if (status == kDeEmptyContent) return kDeHttpError;
    // The class looked fit to show but processing refused the type, so the response still goes the
    // error way.
    if (status == kDeTypeNotShown) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deHandleErrorHttpStatus: Unknown content type");
      return deSetErrorContent(nullptr, response, context);
    }
    return status;
  }
  return deSetErrorContent(nullptr, response, context);
}

// Records a failed inline object so that its request can be finished. The node may be null: the
// request is then looked up by address. The data node made here takes the address and headers.
int32_t deSetInlineErrorContent(DeRequestNode* node, DeResponse* response, DeContext* context) {
  int32_t code = response->code;
  if (node != nullptr && node->type == kDeReqFrame && code == kDeTypeNotShown) {
    // If one of the handles already has a frame page marked as a frame, the code is returned at
    // once and the response keeps its address and headers.
    for (DeRequestHandle* h = node->handles; h != nullptr; h = h->next) {
      auto* record = static_cast<DeFrameRecord*>(h->userData);
      if (record != nullptr && record->framePage != nullptr && record->framePage->isFrame != 0) {
        return code;
      }
    }
  }
  DeDataNode* data = nullptr;
  // The address belongs to the node that holds it, so it is not freed here; the headers alone are
  // handed back.
  if (urlHeld(context, response->url)) {
    deSendContentDone(response->requestId, response->headers, context);
    response->headers = nullptr;
    return code;
  }
  if (node != nullptr) {
    // The node gets the ID, the address and the code but not the body, which is of no use for a
    // known failure.
    DeResponse error{};
    error.requestId = response->requestId;
    error.moreData = response->moreData;
    error.url = response->url;
    error.code = code;
    int32_t status = deAddDataToList(node->fragmentSplit, &error, context, &data);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deSetErrorContent: Error adding to data list - %x", static_cast<unsigned>(-status));
      deSendContentDone(response->requestId, response->headers, context);
      response->headers = nullptr;
      return deProcessDeleteRequest(status, 1, node, context);
    }
    response->url = nullptr;
    // The headers move after the node exists. Had the add failed, they would still be in the
    // response for deSendContentDone.
    data->headers = response->headers;
    response->headers = nullptr;
    if (node->type == kDeReqFrame) deAttachFrameNode(node, data, context);
    // The rest of the body is not wanted, so the transport is told to stop. The request is not
    // finished here while pieces are outstanding.
    if (response->moreData != 0) return deSendStopFetch(response->requestId, context);
    return deProcessDeleteRequest(code, 0, node, context);
  }
  // With memory short no node is added; control goes on to hand back the headers and finish the
  // request.
  if (code == kDeOutOfMemory) {
    context->resultCode = kDeOutOfMemory;
  } else {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSetErrorContent: Error Inline content - %x", static_cast<unsigned>(-code));
    DeRequestNode* found = deFindRequestNode(context, response->url, nullptr);
    int32_t status = kDeNotFound;
    if (found != nullptr) {
      // For this code the data node exists already and is looked up; adding another would double
      // it.
      if (code == kDeRedirectPlaceholder) {
        data = deFindDataByURI(context, nullptr, response->url);
        status = data != nullptr ? 0 : kDeNotFound;
      } else {
        status = deAddDataToList(found->fragmentSplit, response, context, &data);
        if (status == 0) {
          response->url = nullptr;
          response->headers = nullptr;
        }
      }
    }
    // Status starts as kDeNotFound and becomes 0 just where a request was found, so found is not
    // null here.
    if (status == 0) {
      if (found->type == kDeReqFrame) deAttachFrameNode(found, data, context);
      if (response->moreData != 0) return 0;
      return deProcessDeleteRequest(code, 0, found, context);
    }
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSetErrorContent: Error adding to data list - %x", static_cast<unsigned>(-status));
  }
  deSendContentDone(response->requestId, response->headers, context);
  response->headers = nullptr;
  DeRequestNode* found = deFindRequestNode(context, response->url, nullptr);
  // No data node took the address on this path, so 1 is passed where the calls after a successful
  // add pass 0.
  if (found != nullptr) return deProcessDeleteRequest(code, 1, found, context);
  return code;
}

// For a response that arrives when the page has already failed: its node carries the error of the
// page, not its own result.
int32_t deContentOnError(DeRequestNode* node, DeResponse* response, DeContext* context) {
  DeResponse error = *response;
  error.code = context->resultCode;
  DeDataNode* data = nullptr;
  // A held address counts as a failure to add, which leaves the block with its holder and passes
  // the headers back.
  int32_t status = urlHeld(context, response->url) ? kDeNotFound : deAddDataToList(node != nullptr ? node->fragmentSplit : 0, &error, context, &data);
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deContentOnError: Error addint to data list - %x", static_cast<unsigned>(-status));
    deSendContentDone(response->requestId, response->headers, context);
    response->headers = nullptr;
  } else {
    response->url = nullptr;
    response->headers = nullptr;
    // Pieces are still to come, so the request stays listed; deContentMoreOnError removes it with
    // the last one.
    if (response->moreData != 0) return 0;
  }
  if (node != nullptr) {
    // A second answer to a request whose first answer is still arriving leaves the
    // request to the first; otherwise the request's URI goes with it unless a data
    // node kept it.
    const DeDataNode* holder = dataHolding(context, node->uri);
    if (holder == nullptr || (holder->flags & kDeDataMoreData) == 0)
      deDeleteReqestFromList(holder != nullptr ? 0 : 1, node, context);
  }
  return endPageWhenIdle(context, context->resultCode, 0);
}

// Keeps the marks of a data node in step with arriving pieces without storing their bytes, so that
// a failed page can still see when its last response is over.
int32_t deContentMoreOnError(const DeContentMore* piece, DeContext* context) {
  DeDataNode* data = deFindDataById(context, piece->requestId);
  if (data == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deContentMoreOnError: Request Id not in data list - %d",
            static_cast<int>(piece->requestId));
    return 0;
  }
  // A piece for a body already complete is dropped.
  if ((data->flags & kDeDataMoreData) == 0) return 0;
  data->flags = static_cast<uint8_t>(data->flags & ~kDeDataPlaceholder);
  if (piece->moreData != 0) {
    data->flags |= kDeDataMoreData;
  } else {
    data->flags = static_cast<uint8_t>(data->flags & ~kDeDataMoreData);
  }
  // The last piece of an inline object releases its request. The head node is left out, as it is
  // the page's own data.
  if (piece->moreData == 0 && data != headNode(context)) {
    if (context->topPage != nullptr && context->topPage->next != nullptr) {
      DeRequestNode* request = nullptr;
      deFindFrameRequest(data, context, &request);
      // deFindFrameRequest leaves the pointer null when no request matches or the match is not for
      // a frame.
      if (request == nullptr) {
        zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                    "deContentMoreOnError: Request not found in list for ", data->uri);
      } else {
        deDeleteReqestFromList(0, request, context);
      }
    } else if (DeRequestNode* request = deFindRequestNode(context, data->uri, nullptr)) {
      deDeleteReqestFromList(0, request, context);
    }
  }
  const DeDataNode* head = headNode(context);
  // The page ends with the status of its head node, not that of the object whose piece has just
  // come.
  return endPageWhenIdle(context, context->resultCode, head != nullptr ? head->httpStatus : 0);
}

int32_t deHandleErrorContentMore(DeContext* context) {
  // The page kinds and their parse state belong to content processing.
  DeDataNode* head = const_cast<DeDataNode*>(headNode(context));
  uint32_t http = head != nullptr ? head->httpStatus : 0;
  // Requests already sent must be stopped first, and the page is not ended in this call.
  if (deSentRequestsOutstanding(context) != 0) {
    deStopAllRequest(context);
    return 0;
  }
  // The mark has to go before endPageWhenIdle is asked: that method returns 0 while the head node
  // expects data, and the page would stay open.
  if (head != nullptr) head->flags = static_cast<uint8_t>(head->flags & ~kDeDataMoreData);
  if (context->displayNesting != 0) return deSetEndDisplay(context->resultCode, context);
  return endPageWhenIdle(context, context->resultCode, http);
}

// Besides finding the request, this ends the display of the frames that were waiting for the data
// and starts a navigation stored in them. The context must have a top page; both callers check
// that.
int32_t deFindFrameRequest(DeDataNode* data, DeContext* context, DeRequestNode** outNode) {
  *outNode = nullptr;
  DeRequestNode* node = deFindRequestNode(context, data->uri, nullptr);
  if (node == nullptr || node->type != kDeReqFrame) return 0;
  *outNode = node;
  DePageContext* saved = context->currentPage;
  int32_t status = 0;
  for (DePageContext* p = context->topPage->next; p != nullptr; p = p->next) {
    // A frame matches if its first reference is this very data node. The walk goes on after a
    // match, since several frames may show the same data.
    if (p->firstDataRef == nullptr || p->firstDataRef->node != data) continue;
    // deSetEndDisplay is given no page, so currentPage points at the frame for the call and is put
    // back after the loop.
    context->currentPage = p;
    deSetEndDisplay(kDeStoppedFrame, context);
    if (p->requestInfo != nullptr && p->requestInfo->uri != nullptr && context->resultCode == 0) {
      // The stored request is moved to a local copy and its slot emptied, so the frame does not
      // show it as still waiting while it is being sent.
      DeRequestInfo prepared = *p->requestInfo;
      *p->requestInfo = DeRequestInfo{};
      status = deSendEmbedRequest(nullptr, &prepared, nullptr, kDeNavNew, p, context);
      DeRequestInfo* stored = p->requestInfo;
      *stored = prepared;
      // The copy is put back so that deReleaseRequestInfo can clear the rest, with the address
      // taken out because it has been passed on with the request.
      stored->uri = nullptr;
      deReleaseRequestInfo(context, p);
    }
  }
  context->currentPage = saved;
  return status;
}

// Ties a data node to the pages behind each handle of a frame request. The first failure stops the
// walk; references added before it stay.
int32_t deAttachFrameNode(DeRequestNode* node, DeDataNode* data, DeContext* context) {
  for (DeRequestHandle* h = node->handles; h != nullptr; h = h->next) {
    DePageContext* page = h->page;
    // The top page is passed over. A page whose last reference is already this node is skipped
    // too, so two handles in a row from one page add one reference.
    if (page != nullptr && page != context->topPage &&
        (page->lastDataRef == nullptr || page->lastDataRef->node != data)) {
      int32_t status = deAddPageReference(data, context, page);
      if (status != 0) return status;
    }
    auto* record = static_cast<DeFrameRecord*>(h->userData);
    if (record != nullptr && record->framePage != nullptr) {
      // The page shown inside the frame needs its own reference, apart from that of the page the
      // handle belongs to; deFindFrameRequest finds waiting frames through such references.
      int32_t status = deAddPageReference(data, context, record->framePage);
      if (status != 0) return status;
    }
  }
  return 0;
}
