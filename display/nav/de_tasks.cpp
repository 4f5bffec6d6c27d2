// Links and WML tasks: following a link element, the go, prev and refresh
// tasks with their setvar and postfield children, card entry events, the
// reload and the go request itself (GET data into the query, option 13's
// notification).
#include <cstring>

#include "cutils_str.h"
#include "cutils_url.h"
#include "de_display.h"
#include "de_forms.h"
#include "de_keynav.h"
#include "de_navlist.h"
#include "de_pagelist.h"
#include "de_process.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"

namespace {

// Turns link elements and WML task elements into navigation requests, and lays the card out again
// for a refresh. Entry points pick a task by element name, copy form controls or setvar values
// into the WML variables, then build the address, headers and body. Variables must be written
// before an address is substituted, because the address may refer to them. The requests end in the
// transport or fetch call, and status 0 also covers having nothing to do. The context carries the
// shared state: variables, current page, running-task flag and scroll target.
constexpr const char* kSource = "de_tasks";

bool is(const XMLNode* n, const char* a) {
  return n != nullptr && n->kind == kXmlNodeElement && n->name != nullptr && std::strcmp(n->name, a) == 0;
}
bool is2(const XMLNode* n, const char* a, const char* b) { return is(n, a) || is(n, b); }

bool equalsNoCase(const char16_t* value, const char* word) {
  return value != nullptr && zdi_CUtilsWStrCmpStrNoCase(value, word) == 0;
}

uint32_t wideLength(const char16_t* t) {
  uint32_t n = 0;
  while (t != nullptr && t[n] != 0) ++n;
  return n;
}

// Narrow form of a wide text for a header (units above U+00FF as "_").
char* narrowCopy(DeContext* c, const char16_t* text) {
  uint32_t n = wideLength(text);
  auto* out = static_cast<char*>(zdi_CUtilsMemAlloc(c->memory, n + 1, 1));
  if (out == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) out[i] = text[i] < 0x100 ? static_cast<char>(text[i]) : '_';
  return out;
}

// Direct setvar children of a task.
int32_t setVarChildren(XMLNode* task, DeContext* c) {
  if (deIsWmlPage(c) == 0) return 0;
  for (XMLNode* n = task->next; n != nullptr && zdi_XMLIsAncestor(n, task); n = n->next) {
    if (n->parent != task || !is2(n, "setvar", "wml:setvar")) continue;
    int32_t status = deSetVarFromElement(n, c);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

// Turns the status of deCheckVarName, where 0 means valid, into the 1 or 0 that callers compare
// with.
int32_t deIsValidVarName(const char* name) { return deCheckVarName(name) == 0 ? 1 : 0; }

// Substitutes variables in both the name and the value before storing, so a setvar can build on
// values set earlier. A setvar without a name, or a context without a variable store, is no error
// and returns 0.
int32_t deSetVarFromElement(XMLNode* setvar, DeContext* context) {
  const char16_t* rawName = deGetAttributeValue(setvar, "name");
  if (rawName == nullptr || context->wmlVars == nullptr) return 0;
  const char16_t* rawValue = deGetAttributeValue(setvar, "value");
  // Both start as null because the two frees at the end run on failure paths too, where one or
  // both were not filled.
  char16_t* name = nullptr;
  char16_t* value = nullptr;
  int32_t status = zdi_WMLVarSubstitute(context->wmlVars, rawName, kDeWmlConvNone, &name);
  if (status == 0) status = zdi_WMLVarSubstitute(context->wmlVars, rawValue != nullptr ? rawValue : u"", kDeWmlConvNone, &value);
  if (status == 0) {
    char* narrow = narrowCopy(context, name);
    if (narrow == nullptr) {
      status = kDeOutOfMemory;
    } else {
      // An invalid name is skipped silently.
      if (deIsValidVarName(narrow) == 1) status = zdi_WMLVarSet(context->wmlVars, name, value, kDeWmlVarReplace);
      zdi_CUtilsMemFree(context->memory, narrow);
    }
  }
  zdi_CUtilsMemFree(context->memory, name);
  zdi_CUtilsMemFree(context->memory, value);
  return status;
}

int32_t deProcessSetVars(XMLNode* element, DeContext* context) {
  if (element == nullptr || context == nullptr || deIsWmlPage(context) == 0) return 0;
  for (XMLNode* n = element->next; n != nullptr && zdi_XMLIsAncestor(n, element); n = n->next) {
    if (!is2(n, "setvar", "wml:setvar")) continue;
    int32_t status = deSetVarFromElement(n, context);
    if (status != 0) return status;
  }
  return 0;
}

// Ownership of url passes on to the transport call, so callers must not free it afterwards. A null
// url counts as nothing to do.
int32_t deSendTaskRequest(uint32_t kind, char16_t* url, XMLNode* element, DeContext* context) {
  if (url == nullptr) return 0;
  (void)kind;
  return deSendToTransport(context, kDeTransportNavigate, kDePageHistoryNew, kDeNavNew, url, element, nullptr, nullptr);
}

int32_t deActivateLink(DeContext* context, DeLayoutItem* box) {
  if (context == nullptr || box == nullptr || box->anchor == nullptr) return 0;
  XMLNode* element = box->anchor->element;
  if (element == nullptr) return 0;
  // Timers stop before anything is sent, so a page timer can't start its own navigation while the
  // link is being followed.
  deStopPageTimers(context);
  // In a WML deck the controls are saved first, so that a task started by the link sees what the
  // user has just entered. A failure here means the link is not followed.
  if (deIsWmlPage(context) == 1) {
    int32_t status = deControlsToVariables(context);
    if (status != 0) return status;
  }
  return deFollowLinkElement(element, context);
}

int32_t deFollowLinkElement(XMLNode* element, DeContext* context) {
  if (element == nullptr) return 0;
  if (is(element, "a") || is(element, "link") || is(element, "frame") || is(element, "area") ||
      is(element, "iframe") || is(element, "object")) {
    const char16_t* href = deGetAttributeValue(element, "href");
    // Elements such as frame and iframe name their target in src, so it is the fallback when href
    // is absent. With neither, nothing is sent and the result is 0.
    if (href == nullptr) href = deGetAttributeValue(element, "src");
    if (href == nullptr) return 0;
    char16_t* url = nullptr;
    int32_t status = deResolveURL(context, href, &url);
    if (status != 0) return status;
    return deSendTaskRequest(kDeTaskRequestLink, url, element, context);
  }
  if (is2(element, "anchor", "wml:anchor")) return deRunElementTask(context, element);
  // An input is activated through the box that has the focus, not through the element passed in,
  // so the focus must already be on it.
  if (is(element, "input") && context->focusedBox != nullptr) return deActivateBox(context, context->focusedBox);
  return 0;
}

// Runs the first prev, go or refresh found in document order below the element, at whatever depth,
// and ignores later ones. With none of them inside, it does nothing and returns 0.
int32_t deRunElementTask(DeContext* context, XMLNode* element) {
  if (context == nullptr || element == nullptr) return 0;
  for (XMLNode* n = element->next; n != nullptr && zdi_XMLIsAncestor(n, element); n = n->next) {
    if (n->kind == kXmlNodeText) continue;
    if (is2(n, "prev", "wml:prev")) return deRunPrevTask(n, context);
    if (is2(n, "go", "wml:go")) return deRunGoTask(n, context);
    if (is2(n, "refresh", "wml:refresh")) return deRunRefreshTask(n, context);
  }
  return 0;
}

int32_t deRunRefreshTask(XMLNode* element, DeContext* context) {
  // While this flag is set, deRunEntryTask refuses to start, so laying the card out again can't
  // run its entry task from within the refresh. Failed steps fall through to the line that clears
  // it; an early return would leave entry tasks blocked.
  context->taskRunning = 1;
  // Controls are stored before the setvar elements, so a setvar wins over a control that writes
  // the same variable.
  int32_t status = deControlsToVariables(context);
  if (status == 0) status = deProcessSetVars(element, context);
  if (status == 0) {
    deResetDisplay(context);
    // The card laid out again collects its do elements again.
    deFreeDoList(context);
    context->displayNesting += 1;
    status = deDisplayContent(nullptr, context);
  }
  context->taskRunning = 0;
  return status;
}

// Collects headers, variables and body in turn; each step runs only while status is 0, and control
// always reaches the frees at the end. Without an href nothing is sent, but the setvar children
// have already taken effect.
int32_t deRunGoTask(XMLNode* element, DeContext* context) {
  if (element == nullptr) return 0;
  const char16_t* method = deGetAttributeValue(element, "method");
  // Anything but "post", a missing method included, starts as GET.
  uint8_t get = equalsNoCase(method, "post") ? 0 : 1;
  CUtilsNVList* headers = nullptr;
  char* boundary = nullptr;
  DeFormBody body{};
  char16_t* href = nullptr;
  int32_t status = 0;
  if (const char16_t* cache = deGetAttributeValue(element, "cache-control")) {
    char* value = narrowCopy(context, cache);
    status = value == nullptr ? kDeOutOfMemory : deAddRequestHeader(context, "cache-control", value, 0, &headers);
    zdi_CUtilsMemFree(context->memory, value);
  }
  const char16_t* enctype = deGetAttributeValue(element, "enctype");
  if (status == 0 && enctype != nullptr && zdi_CUtilsWStrCmpStr(enctype, "multipart/form-data") == 0) {
    // Multipart data can't travel in a query, so a missing method is switched to POST here. Still
    // being GET at this point means the method was written out as something other than "post", and
    // that is refused with kDeMultipartGet.
    if (method == nullptr) get = 0;
    if (get) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deRunGoTask: Multipart with method get");
      status = kDeMultipartGet;
    } else {
      boundary = deMakeBoundary(context);
      if (boundary == nullptr) status = kDeOutOfMemory;
    }
  }
  const bool wml = deIsWmlPage(context) == 1;
  // The setvar children run before the postfield body and the href are built, so both can use the
  // new values. Moving this step down would send the old ones.
  if (status == 0) status = setVarChildren(element, context);
  if (status == 0) status = deBuildPostfieldBody(element, boundary, context, &body);
  const char16_t* rawHref = deGetAttributeValue(element, "href");
  if (status == 0 && rawHref != nullptr) {
    if (wml && context->wmlVars != nullptr) {
      status = zdi_WMLVarSubstitute(context->wmlVars, rawHref, kDeWmlConvEscape, &href);
    } else {
      href = zdi_CUtilsWStrDup(context->memory, rawHref);
      if (href == nullptr) status = kDeOutOfMemory;
    }
  }
  if (status == 0 && href != nullptr && equalsNoCase(deGetAttributeValue(element, "sendreferer"), "true")) {
    char* referer = narrowCopy(context, deCurrentAddress(context));
    status = referer == nullptr ? kDeOutOfMemory : deAddRequestHeader(context, "Referer", referer, 0, &headers);
    zdi_CUtilsMemFree(context->memory, referer);
  }
  if (status == 0 && href != nullptr) {
    // An address that starts with "#" goes straight to the transport, without the base address,
    // the collected headers or the postfield data. The url changes hands there, so href is cleared
    // first to keep the free below from releasing it a second time.
    if (href[0] == u'#') {
      char16_t* target = href;
      href = nullptr;
      status = deSendToTransport(context, kDeTransportNavigate, kDePageHistoryNew, kDeNavNew, target, element,
                                 nullptr, nullptr);
    } else {
      if (boundary != nullptr) status = deAddMultipartHeader(context, boundary, &headers);
      if (status == 0) {
        // The post record borrows the bytes of body, which stay owned here and are freed after the
        // send. An empty body is passed as null.
        DePostData post{body.length, 0, body.bytes};
        status = deSendGoRequest(get, href, body.length > 0 ? &post : nullptr, element, headers, context);
      }
    }
  }
  deFreeHeaders(context, headers);
  zdi_CUtilsMemFree(context->memory, boundary);
  zdi_CUtilsMemFree(context->memory, href);
  deFreeFormBody(context, &body);
  return status;
}

int32_t deSendGoRequest(uint8_t get, const char16_t* href, DePostData* post, XMLNode* element,
                        CUtilsNVList* headers, DeContext* context) {
  if (href == nullptr) return 0;
  DePageContext* page = context->currentPage != nullptr ? context->currentPage : context->topPage;
  // The base is the page's own base address if it has one, else the page address, else the current
  // address. With no base at all, the href is used as it stands.
  const char16_t* base = page != nullptr ? (page->baseUrl != nullptr ? page->baseUrl : page->pageUrl) : nullptr;
  if (base == nullptr) base = deCurrentAddress(context);
  char16_t* joined = nullptr;
  const bool query = get && post != nullptr && post->kind != kDePostDataFile && post->length > 0;
  if (query) {
    // GET data goes in front of the fragment, so the server sees it.
    uint32_t n = wideLength(href);
    uint32_t fragment = n;
    for (uint32_t i = 0; i < n; ++i) {
      if (href[i] == u'#') {
        fragment = i;
        break;
      }
    }
    bool hasQuery = false;
    // Only the part before the fragment is searched, so "a#f?g" counts as having no query and its
    // data is added with "?".
    for (uint32_t i = 0; i < fragment; ++i) hasQuery = hasQuery || href[i] == u'?';
    // Room for the href, one separator, the data and the terminator. For "a?x=1#f" with data "y=2"
    // that is 7 + 1 + 3 + 1 = 12 units, which holds "a?x=1&y=2#f" and its zero. The 64-bit sum
    // can't wrap before the limit is checked.
    uint64_t total = uint64_t(n) + 1 + post->length + 1;
    if (total > kDeMaxBodyBytes) return kDeOutOfMemory;
    joined = static_cast<char16_t*>(zdi_CUtilsMemAlloc(context->memory, static_cast<uint32_t>(total), sizeof(char16_t)));
    if (joined == nullptr) return kDeOutOfMemory;
    uint32_t at = 0;
    for (uint32_t i = 0; i < fragment; ++i) joined[at++] = href[i];
    joined[at++] = hasQuery ? u'&' : u'?';
    const auto* bytes = static_cast<const uint8_t*>(post->data);
    for (uint32_t i = 0; i < post->length; ++i) joined[at++] = bytes[i];
    for (uint32_t i = fragment; i < n; ++i) joined[at++] = href[i];
    joined[at] = 0;
  }
  char16_t* target = nullptr;
  int32_t status = base != nullptr ? zdi_CUtilsUrlResolve(base, joined != nullptr ? joined : href, context->memory, &target)
                                   : ((target = zdi_CUtilsWStrDup(context->memory, joined != nullptr ? joined : href)) == nullptr
                                          ? kDeOutOfMemory
                                          : 0);
  zdi_CUtilsMemFree(context->memory, joined);
  if (status != 0) return status;
  // GET data is already part of the address, so no body goes along with it.
  DePostData* sent = get ? nullptr : post;
  if (context->submitNotify != 0) {
    // Cleared before the event is raised, so one request for a notification gives one event, even
    // if the handler leads to another go.
    context->submitNotify = 0;
    DeSubmitNotify note{target, 0, 0, nullptr};
    if (sent != nullptr) {
      note.length = sent->length;
      note.narrow = 1;
      note.body = sent->kind == kDePostDataFile ? nullptr : static_cast<const uint8_t*>(sent->data);
    }
    int32_t answer = deRaise(context, kDeAppEventSubmitNotify, &note);
    // A nonzero answer cancels the request and becomes the result. The target is still owned here
    // at this point, so it must be freed; past this block the transport takes it.
    if (answer != 0) {
      zdi_CUtilsMemFree(context->memory, target);
      return answer;
    }
  }
  return deSendToTransport(context, kDeTransportNavigate, kDePageHistoryNew, kDeNavNew, target, element, sent, headers);
}

int32_t deRunPrevTask(XMLNode* element, DeContext* context) {
  if (element != nullptr) {
    int32_t status = setVarChildren(element, context);
    if (status != 0) return status;
  }
  DeNavRequest previous{};
  void* state = nullptr;
  int32_t status = deNavListGetPrevious(context->navList, &previous, &state);
  // Having no previous entry is not an error: the status, then 0, is returned and nothing is sent.
  // The setvar children have been applied by then.
  if (status != 0 || previous.url == nullptr) return status;
  // The transport takes ownership of the url it is given, so it gets a copy rather than the
  // navigation entry's own string.
  char16_t* url = zdi_CUtilsWStrDup(context->memory, previous.url);
  if (url == nullptr) return kDeOutOfMemory;
  DePostData post{previous.postDataLength, 0, previous.postData};
  return deSendToTransport(context, kDeTransportNavigate, kDePageHistoryNew, kDeNavBack, url, element,
                           previous.postData != nullptr && previous.postDataLength > 0 ? &post : nullptr, nullptr);
}

int32_t deRunCardEntryEvent(XMLNode* card, DeContext* context) {
  static const char* const kBackward[] = {"onenterbackward", "enterbackward", "wml:onenterbackward"};
  static const char* const kForward[] = {"onenterforward", "enterforward", "wml:onenterforward"};
  // Either sign of a backward move selects the backward names. The loop below takes the first
  // spelling the card carries, and a card with none of them has no event to run.
  const char* const* names = context->savedNavDirection == 1 || context->navDirection == kDeNavBack ? kBackward : kForward;
  const char16_t* value = nullptr;
  for (int i = 0; i < 3 && value == nullptr; ++i) value = deGetAttributeValue(card, names[i]);
  if (value == nullptr) return 0;
  char16_t* url = nullptr;
  int32_t status = deResolveURL(context, value, &url);
  if (status != 0) return status;
  return deSendTaskRequest(kDeTaskRequestLink, url, card, context);
}

int32_t deRunEntryTask(DeContext* context) {
  if (context == nullptr || context->currentPage == nullptr) return kDeBadArgument;
  // This refusal comes before actionElement is taken, so the pending entry task is kept. The
  // refusals further down have already used it up.
  if (context->taskRunning != 0) return kDeTaskRefused;
  DePageContext* page = context->currentPage;
  XMLNode* element = page->actionElement;
  // Taken off the page before it runs, so the same entry task can't start twice, even if running
  // it leads back here.
  page->actionElement = nullptr;
  context->currentEntry = element;
  context->entryHandled = 1;
  if (element == nullptr) return kDeTaskRefused;
  if (is2(element, "go", "wml:go")) return deRunGoTask(element, context);
  if (is2(element, "prev", "wml:prev")) return deRunPrevTask(element, context);
  if (is2(element, "card", "wml:card") || is(element, "template")) return deRunCardEntryEvent(element, context);
  return kDeTaskRefused;
}

int32_t deReloadPage(DeContext* context, uint8_t noCache) {
  if (context == nullptr) return kDeBadArgument;
  context->currentPage = context->topPage;
  DePageContext* top = context->topPage;
  const char16_t* address = nullptr;
  // A page still loading is asked for again, else the page shown.
  if (context->loading != 0 && top != nullptr && top->requestInfo != nullptr) address = top->requestInfo->uri;
  if (address == nullptr) address = deCurrentAddress(context);
  if (address == nullptr) return kDeNothingToRedraw;
  CUtilsNVList* headers = nullptr;
  int32_t status = 0;
  if (noCache) {
    status = deAddRequestHeader(context, "cache-control", "no-cache", 1, &headers);
    if (status == 0) status = deAddRequestHeader(context, "pragma", "no-cache", 1, &headers);
  }
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEReloadPage: Reloading Request - ", address);
  // The page comes back where it was left: the view is the pending target
  // of the page that replaces it (the elements of the old document go with
  // it, so only the position is kept). The call comes from the shell, not
  // from an event on the page, so an earlier key press holds nothing back.
  const DePoint kept = context->scroll;
  context->inEvent = 0;
  DeFetchRequest request{};
  // The top page's post data goes with the reload, so a page that came from a POST is asked for
  // with the same body.
  DePostData post{top != nullptr ? top->postDataLength : 0, 0, top != nullptr ? top->postData : nullptr};
  if (status == 0) status = deGetUserFetchRequest(context, address, &post, &request);
  if (status == 0) {
    request.headers = headers;
    request.reload = noCache;
    // Set before the request goes: a page at hand may be laid out before the call returns.
    context->scrollTarget = kept;
    context->targetElement = nullptr;
    context->targetPage = nullptr;
    status = deHandleFetchRequest(context, kDePageHistoryReplace, nullptr, &request, kDeNavNew, nullptr);
    // A failed request brings no new page, so the pending position is dropped; otherwise a later,
    // unrelated page could be scrolled to it.
    if (status != 0) context->scrollTarget = DePoint{};
  }
  deFreeHeaders(context, headers);
  return status;
}
