// Marquee animation: the children of each marquee box are moved inside the
// box's sub-window, a few pixels per tick of the marquee timer, over every
// marquee of every page. Layout makes the records (one per marquee box,
// DeMarqueeRecord); display control starts the timer when a page with
// marquees is shown; the tick stops it once no marquee is active.
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_driver.h"
#include "de_layout_item.h"
#include "zdd_mmi.h"

// Behaviours, and the directions the content travels.
inline constexpr int32_t kDeMarqueeSlide = 1;
inline constexpr int32_t kDeMarqueeAlternate = 2;
inline constexpr int32_t kDeMarqueeScroll = 3;
inline constexpr int32_t kDeMarqueeLeft = 0;
inline constexpr int32_t kDeMarqueeRight = 1;
inline constexpr int32_t kDeMarqueeDown = 2;
inline constexpr int32_t kDeMarqueeUp = 3;
inline constexpr int32_t kDeMarqueeInfinite = -1;

// One tick over every marquee of every page; the first control error.
int32_t deMarqueeTick(DeContext* context);

// The steps of a tick.
void deMarqueeTravel(DeMarqueeRecord* record);
void deMarqueePlace(DeMarqueeRecord* record);
void deMarqueeRewind(DeMarqueeRecord* record);
int32_t deMarqueeMoveControls(DeContext* context, DeMarqueeRecord* record, DeLayoutItem* first);
void deMarqueeChildRect(DeContext* context, const DeMarqueeRecord* record, const DeLayoutItem* child,
                        zdd_MMIRect* outRect);
void deMarqueeEndPass(DeMarqueeRecord* record);
void deMarqueeStep(DeContext* context, int32_t speedClass, int32_t* outStep);
