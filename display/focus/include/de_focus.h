// The view onto the laid-out page: the scroll position and its limits, the
// native controls moved with it, the scroll-bar and focus reports to the
// application, the focused box with its highlight and the scroll to a
// pending fragment target. The entry points other modules call
// (deMoveDisplayTo, deMoveControls, deSetFocus, deSendScrollInfo,
// deUpdateScrollRatios, deScrollToTarget, deGetFocusedBoxMimeInfo) are
// declared with their callers in de_display.h and de_process.h.
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_layout_item.h"

// Application events raised here.
inline constexpr int32_t kDeAppEventFocus = 1;              // DeFocusReport, or no data
inline constexpr int32_t kDeAppEventVerticalScroll = 11;    // DeScrollInfo
inline constexpr int32_t kDeAppEventHorizontalScroll = 12;  // DeScrollInfo, layout mode 1 only

// The eight-word focus report of the focused box.
struct DeFocusReport {
  uint32_t controlType;
  uint32_t unset;
  uint32_t saveClass;
  void* control;
  const void* rights;
  const char16_t* title;
  const char16_t* resource;
  uint32_t status;
};

// A scroll-bar report.
struct DeScrollInfo {
  uint32_t pageSize;
  uint32_t thumb;
  uint8_t more;      // content beyond the view
  uint8_t scrolled;  // the position is not 0
};

// How far the view reaches into the page's coordinates, across and down.
int32_t deViewExtentX(const DeContext* context);
int32_t deViewExtentY(const DeContext* context);
// Control type code reported for a box kind (0: none).
uint32_t deFocusControlType(int32_t kind);
// Recomputes the first and last visible markers with one more top-level box.
void deUpdateVisibleBoxes(DeLayoutItem* box, DeContext* context);
// Takes the focus from the old box (unfocusOld), focuses box and its link run
// and reports it.
int32_t deFocusBox(DeContext* context, DeLayoutItem* box, uint8_t unfocusOld);
// The focused box's place among the focusable boxes in reading order, from 1; 0 when nothing
// visible has the focus.
uint32_t deFocusOrdinal(const DeContext* context);
// deSetFocus inside a paint bracket.
int32_t deSetFocusPainted(DeLayoutItem* box, DeContext* context);
// Raises event 1 for the box (an empty report when it has no visible control).
int32_t deSendFocusInfo(DeContext* context, DeLayoutItem* box);
