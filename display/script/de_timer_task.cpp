// What a page's own timer does when it expires: a WML card timer runs the
// card's ontimer task (or its timer onevent, or the deck template's), a
// meta refresh or an HTTP "refresh" header fetches the address its content
// names, or the page again.
//
// Refresh content is outside input ("5; url='next.wml'"): it is read with
// bounds from its own text and never makes a request for a local file on
// behalf of a page that is not itself local.
#include <cstring>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "de_display.h"
#include "de_process.h"
#include "de_script.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "de_timer_task";

// Request kinds of a page task: a task or link, a refresh.
constexpr uint32_t kTaskKindTask = 0;
constexpr uint32_t kTaskKindRefresh = 2;

bool named(const XMLNode* node, const char* a, const char* b) {
  return node != nullptr && node->kind == kXmlNodeElement && node->name != nullptr &&
         (std::strcmp(node->name, a) == 0 || (b != nullptr && std::strcmp(node->name, b) == 0));
}

bool isWml(const DePageContext* page) {
  return page->document != nullptr && (page->document->kind == kXmlKindWml1 || page->document->kind == kXmlKindWml2);
}

bool isTimerEvent(const XMLNode* node) {
  if (!named(node, "onevent", "wml:onevent")) return false;
  const char16_t* type = deGetAttributeValue(node, "type");
  return type != nullptr && (zdi_CUtilsWStrCmpStr(type, "ontimer") == 0 || zdi_CUtilsWStrCmpStr(type, "timer") == 0);
}

// The first node after the subtree of element (none at the document's end).
const XMLNode* afterSubtree(const XMLNode* element) {
  const XMLNode* n = element->next;
  while (n != nullptr) {
    const XMLNode* p = n->parent;
    while (p != nullptr && p != element) p = p->parent;
    if (p == nullptr) return n;
    n = n->next;
  }
  return nullptr;
}

// Resolves a task's address and sends it as a task of the page.
int32_t sendResolved(DeContext* context, const char16_t* href, XMLNode* element) {
  char16_t* url = nullptr;
  int32_t status = deResolveURL(context, href, &url);
  if (status != 0) return status;
  if (deIsLocalFileAllowed(context, url) == 0) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deHandleWmlTimer: Local file refused - ", url);
    zdi_CUtilsMemFree(context->memory, url);
    return kDeAccessDenied;
  }
  return deSendTaskRequest(kTaskKindTask, url, element, context);
}

// The deck's own timer task: the first template with "ontimer", else the
// timer onevent of a template.
int32_t deckTimerTask(DeContext* context, XMLNode* root) {
  for (XMLNode* n = root; n != nullptr; n = n->next) {
    if (!named(n, "template", "wml:template")) continue;
    if (const char16_t* href = deGetAttributeValue(n, "ontimer")) return sendResolved(context, href, n);
  }
  for (XMLNode* n = root; n != nullptr; n = n->next) {
    if (isTimerEvent(n) && named(n->parent, "template", "wml:template")) return deRunElementTask(context, n);
  }
  return 0;
}

int32_t cardTimerTask(DeContext* context, XMLNode* timer) {
  DeWmlVarStore* vars = context->wmlVars;
  if (const char16_t* name = deGetAttributeValue(timer, "name")) {
    char16_t* substituted = nullptr;
    int32_t status = zdi_WMLVarSubstitute(vars, name, kDeWmlConvNone, &substituted);
    if (status != 0) return status;
    // An expired timer reads as 0 until the card starts it again.
    if (substituted != nullptr && substituted[0] != 0) status = zdi_WMLVarSet(vars, substituted, u"0", kDeWmlVarReplace);
    zdi_CUtilsMemFree(vars->memory, substituted);
    if (status != 0) return status;
  }
  XMLNode* card = timer->parent;
  while (card != nullptr && !named(card, "card", "wml:card")) card = card->parent;
  if (card != nullptr) {
    if (const char16_t* href = deGetAttributeValue(card, "ontimer")) return sendResolved(context, href, timer);
    // Only the card's own timer event: another card's belongs to that card.
    const XMLNode* end = afterSubtree(card);
    for (XMLNode* n = card; n != nullptr && n != end; n = n->next) {
      if (isTimerEvent(n) && (named(n->parent, "card", "wml:card") || named(n->parent, "body", nullptr))) {
        return deRunElementTask(context, n);
      }
    }
  }
  return deckTimerTask(context, context->currentPage->document->root);
}

}  // namespace

DeRefreshTarget deParseRefreshContent(const char16_t* text) {
  DeRefreshTarget target{kDeRefreshSamePage, 0, 0};
  if (text == nullptr) return target;
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (uint32_t i = 0; i + 4 <= length; ++i) {
    if (lower(text[i]) == u'u' && lower(text[i + 1]) == u'r' && lower(text[i + 2]) == u'l' && text[i + 3] == u'=') {
      uint32_t start = i + 4;
      uint32_t end = length;
      if (start < length && text[start] == u'\'') {
        ++start;
        end = start;
        while (end < length && text[end] != u'\'') ++end;
      }
      return {kDeRefreshAddress, start, end - start};
    }
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != u';') continue;
    uint32_t start = i + 1;
    while (start < length && text[start] == u' ') ++start;
    if (start == length) return {kDeRefreshNothing, 0, 0};
    return {kDeRefreshAddress, start, length - start};
  }
  return target;
}

int32_t deRunRefresh(const char16_t* text, XMLNode* element, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DeRefreshTarget target = deParseRefreshContent(text);
  if (target.kind == kDeRefreshNothing) return 0;
  const DePageContext* page = context->currentPage;
  const char16_t* own = deCurrentAddress(context);
  char16_t* url = nullptr;
  if (target.kind == kDeRefreshSamePage) {
    if (own == nullptr) return 0;
    url = zdi_CUtilsWStrDup(context->memory, own);
    if (url == nullptr) return kDeOutOfMemory;
  } else {
    char16_t* address = zdi_CUtilsWStrDupN(context->memory, text, static_cast<int32_t>(target.start),
                                           static_cast<int32_t>(target.length));
    if (address == nullptr) return kDeOutOfMemory;
    const char16_t* base = page != nullptr && page->baseUrl != nullptr ? page->baseUrl : own;
    int32_t status = base != nullptr ? zdi_CUtilsUrlResolve(base, address, context->memory, &url) : 0;
    if (base == nullptr) {
      url = address;
      address = nullptr;
    }
    zdi_CUtilsMemFree(context->memory, address);
    if (status != 0) return status;
    if (url == nullptr) return kDeOutOfMemory;
  }
  // A remote page's refresh never opens a local file.
  if (deIsLocalFileAllowed(context, url) == 0) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deRunRefresh: Local file refused - ", url);
    zdi_CUtilsMemFree(context->memory, url);
    return kDeAccessDenied;
  }
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deRunRefresh: Refreshing to - ", url);
  return deSendTaskRequest(kTaskKindRefresh, url, element, context);
}

int32_t deHandleWmlTimer(XMLNode* element, DeContext* context) {
  if (context == nullptr || context->currentPage == nullptr) return kDeTimerNoDocument;
  DePageContext* page = context->currentPage;
  if (page->document == nullptr) return kDeTimerNoDocument;
  if (page != context->topPage) {
    deStopTimer(context);
    deStopCardTimer(context, page);
  } else {
    deStopPageTimers(context);
  }
  if (element == nullptr) {
    const DeDataNode* node = page->contentNode;
    if (node == nullptr && page == context->topPage) node = context->pageContentNode;
    char16_t* value = nullptr;
    int32_t status = node != nullptr ? deGetHeaderWideValue(context->memory, node->headers, "refresh", &value) : 0;
    if (status != 0 || value == nullptr) return 0;
    status = deRunRefresh(value, nullptr, context);
    zdi_CUtilsMemFree(context->memory, value);
    return status;
  }
  if (named(element, "meta", nullptr)) {
    const char16_t* content = deGetAttributeValue(element, "content");
    return content != nullptr ? deRunRefresh(content, element, context) : 0;
  }
  if (!isWml(page)) return 0;
  if (named(element, "timer", "wml:timer")) return cardTimerTask(context, element);
  return deckTimerTask(context, page->document->root);
}
