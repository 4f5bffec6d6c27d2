// Freeing and reset: everything a page builds is released here, in a fixed
// order, when a page is replaced, when the display is reset for a re-layout,
// when a frame page goes and when the instance goes away.
//
// Ownership: a layout box owns its native control, its layout style, its
// value (by the ownership bits of its flags), its own record and its
// children; a page record owns its rendering state, parse result and parser,
// addresses, fragment and title; the instance owns the content data list,
// the request list, the box tree, the pools and the multipart record of the
// page on screen. Timers are stopped before anything they could touch is
// freed: a layout timer that fired into a freed page would resume a layout
// that is gone.
#include <cstdlib>
#include <cstring>

#include "de_datautils.h"
#include "de_drm.h"
#include "de_display.h"
#include "de_inline.h"
#include "de_draw.h"
#include "de_focus.h"
#include "de_keynav.h"
#include "de_le.h"
#include "de_navlist.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_status.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_free_data";

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

}  // namespace

void deFreePageRendering(DeContext* context, DePageContext* page) {
  if (page == nullptr || page->renderingInfo == nullptr) return;
  // The boxes are the instance's box tree, freed by deFreeBoxes: the
  // rendering state lets go of them before it goes.
  DeLayoutInfo* li = deLayoutInfo(page->renderingInfo);
  li->firstItem = nullptr;
  deFreeRenderingInfo(context, page);
}

// ---- Pages

void deClearFocus(DeContext* context) {
  context->scroll = DePoint{};
  context->focusedBox = nullptr;
  context->focusedBoxCount = 0;
  deUpdateScrollRatios(context);
}

void deFreePageLayout(uint32_t mode, DeContext* context, DePageContext* page) {
  if (page == nullptr) return;
  zdi_CUtilsMemFree(context->memory, page->title);
  page->title = nullptr;
  deStopCardTimer(context, page);
  if (mode == 1 && page->frameBox != nullptr && page->frameBox->firstChild != nullptr) {
    deFreeBoxTree(1, context, page->frameBox->firstChild);
    page->frameBox->firstChild = nullptr;
    page->frameBox->lastChild = nullptr;
  }
  deFreePageRendering(context, page);
  deFreeRadioGroups(context, page);
  deFreeLayoutPageRecords(context, page);
  page->layoutState = kDePageLayoutStart;
}

void deFreePageRecord(uint32_t mode, DeContext* context, DePageContext* page) {
  if (page == nullptr) return;
  if (context->focusedBox != nullptr && context->focusedBox->page == page) {
    context->focusedBox = nullptr;
    context->focusedBoxCount = 0;
  }
  // A pending scroll target names an element of the page's document.
  if (context->targetPage == page || context->targetPage == nullptr) {
    context->targetElement = nullptr;
    context->targetPage = nullptr;
  }
  deFreePageLayout(0, context, page);
  if (page->document != nullptr) {
    // A parse still running is ended before its tree goes.
    if (page->parser != nullptr) zdi_XMLParseEnd(page->parser, page->document);
    page->parser = nullptr;
    zdi_XMLFreeResult(context->memory, page->document);
    zdi_CUtilsMemFree(context->memory, page->document);
    page->document = nullptr;
  }
  deFreeStyleSheetEntries(context, page);
  // The page's common sheet (linked sheets and unscoped style elements) goes
  // with the page: left behind, every styled page leaked its rules.
  if (page->commonSheet != nullptr) {
    zdi_CSSFreeStyleSheet(&page->commonSheet->sheet);
    zdi_CUtilsMemFree(context->memory, page->commonSheet);
    page->commonSheet = nullptr;
  }
  zdi_CUtilsMemFree(context->memory, page->styleText);
  page->styleText = nullptr;
  zdi_CUtilsMemFree(context->memory, page->baseUrl);
  page->baseUrl = nullptr;
  zdi_CUtilsMemFree(context->memory, page->baseTarget);
  page->baseTarget = nullptr;
  zdi_CUtilsMemFree(context->memory, page->pageUrl);
  page->pageUrl = nullptr;
  zdi_CUtilsMemFree(context->memory, page->jumpFragment);
  page->jumpFragment = nullptr;
  // A frame page's name is its own copy of its frame element's "name".
  zdi_CUtilsMemFree(context->memory, page->frameName);
  page->frameName = nullptr;
  if (mode == 1) deDropPageRequests(context, page);
  deFreePageReferences(mode, context, page);
  page->contentNode = nullptr;
  // What the layout driver kept of the tree that went.
  page->firstContentNode = nullptr;
  page->htmlElement = nullptr;
  page->headResume = nullptr;
  page->headElement = nullptr;
  page->actionElement = nullptr;
  page->frameItemGrowth = 0;
  page->strict = 0;
  page->pageType = 0;
  page->compareUrl = nullptr;
  page->created = 0;
}

void deFreePreviousPage(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  // The layout timer goes first: nothing it could resume may be freed under it.
  deStopTimer(context);
  deStopMarqueeTimer(context);
  deSaveViewState(context);
  dePageOpsPageGone(&context->pageOps, context);
  deFreeBoxes(context);
  // The next page starts at its top; a position it should open at (a reload)
  // is its pending scroll target. Left as it was, a page followed from far
  // down a long one opened just as far down.
  context->scroll = DePoint{};
  // The saved control values point into the page's document.
  deFreeFormValues(context);
  DePageContext* top = context->topPage;
  for (DePageContext* p = top; p != nullptr;) {
    DePageContext* next = p->next;
    deFreePageRecord(0, context, p);
    if (p != top) {
      zdi_CUtilsMemFree(context->memory, p->requestInfo);
      zdi_CUtilsMemFree(context->memory, p->postData);
      zdi_CUtilsMemFree(context->memory, p);
    }
    p = next;
  }
  if (top != nullptr) top->next = nullptr;
  context->currentPage = top;
  context->resumePage = nullptr;
  context->displayNesting = 0;
  context->layoutPassActive = 0;
  deResetPools(context);
  // The do list points into the deck that goes: kept, the next deck would
  // compare its do elements with freed ones and never report that it has none.
  deFreeDoList(context);
  if (ts != nullptr && ts->resetNotified != 0) {
    ts->resetNotified = 0;
    deRaise(context, kDeAppEventReset, nullptr);
  }
  deFreeDataList(context);
  deDRMFreeAll(context);
  context->pageContentNode = nullptr;
  deFreeInlineWork(context);
  deDeleteRequestList(0, context);
  context->requestsAvailable = context->maxRequestsOut;
  if (DeContentState* cs = deContentState(context)) {
    deFreeMultipartRecord(context, cs->shown);
    cs->shown = nullptr;
    cs->textCarryLength = 0;
  }
  if (ts != nullptr) {
    ts->interpageCount = 0;
    ts->parseTicks = 0;
    ts->cssTicks = 0;
    ts->layoutTicks = 0;
    ts->renderTicks = 0;
    ts->fragmentDisplay = 0;
    ts->cardTimerState = 0;
  }
  context->displayComplete = 0;
}

void deResetDisplay(DeContext* context) {
  dePageOpsPageGone(&context->pageOps, context);
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
    deFreePageLayout(0, context, p);
    p->frameBox = nullptr;
  }
  deFreeBoxes(context);
  deResetPools(context);
  context->displayComplete = 0;
  context->currentPage = context->topPage;
}

// ---- Pools

void deResetPools(DeContext* context) {
  // The blocks are freed one by one with their boxes; the pools stay.
}

void deDestroyPools(DeContext* context) { deFreeLayoutInstance(context); }

// ---- Timers

void deStopTimer(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  if (ts == nullptr || ts->layoutRunning == 0) return;
  DeTimerRequest stop = ts->layout;
  stop.stop = 1;
  deRaise(context, kDeAppEventTimer, &stop);
  LOGT("deStopTimer: Timer is Stopped");
  ts->layout.timer = nullptr;
  ts->layoutRunning = 0;
}

void deStopInlContTimer(DeContext* context) {
  DeInlineTimerRecord* record = context->inlineTimer;
  if (record == nullptr || record->running == 0) return;
  DeTimerRequest stop{record->timer, 0, kDeTimerKindInline, 1, context->currentPage};
  deRaise(context, kDeAppEventTimer, &stop);
  LOGT("deStopInlContTimer: Timer is Stopped");
  record->timer = nullptr;
  record->running = 0;
}

void deStopMarqueeTimer(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  if (ts == nullptr) return;
  if (ts->marqueeTimer != nullptr) {
    DeTimerRequest stop{ts->marqueeTimer, 0, kDeTimerKindMarquee, 1, context->currentPage};
    deRaise(context, kDeAppEventTimer, &stop);
    LOGT("deStopMarqueeTimer: Marquee Timer is Stopped");
  }
  ts->marqueeTimer = nullptr;
  ts->marqueeCount = 0;
}

void deStopCardTimer(DeContext* context, DePageContext* page) {
  if (page == nullptr || page->cardTimerRunning == 0) return;
  DeTimerRequest stop{page->cardTimer, 0, kDeTimerKindCard, 1, page};
  deRaise(context, kDeAppEventTimer, &stop);
  page->cardTimer = nullptr;
  page->cardTimerRunning = 0;
}

void deFreeInlineWork(DeContext* context) {
  deFreeInlineContentInfo(context);
  deFreeObjectSizeWaits(context);
}

void deSaveViewState(DeContext* context) {
  DeTimerState* ts = deTimerState(context);
  if (ts == nullptr) return;
  if (context->navList != nullptr && context->navList->current != nullptr) {
    // What the user sees as the page goes: the live view while it is laid out, else what a
    // redraw under way kept of it.
    DeNavViewState view{};
    if (context->laidOutPage != nullptr) {
      DeFocusSnapshot live{};
      deGetFocusSnapshot(context, &live);
      view = {static_cast<uint32_t>(live.scrollX), static_cast<uint32_t>(live.scrollY), live.focused,
              live.focused != nullptr ? deFocusOrdinal(context) : 0};
    } else {
      view = {static_cast<uint32_t>(ts->focus.scrollX), static_cast<uint32_t>(ts->focus.scrollY), ts->focus.focused,
              0};
    }
    deNavListSetViewState(context->navList, &view, kDeNavCurrent);
  }
  ts->focus = DeFocusSnapshot{};
  ts->focusPage = nullptr;
}
