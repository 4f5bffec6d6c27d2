// The direction of a text control on a right-to-left page. The control's mode
// word and the bidi object trade their settings: the control's direction goes
// into the object and the object's previous direction comes back in the word,
// so the same call made again after the control is created puts the engine's
// direction back and leaves the control's in the word.
#include "de_bidi.h"
#include "de_utils.h"

void deApplyTextDirection(DeContext* context, uint32_t* mode) {
  if (context == nullptr || mode == nullptr || context->bidi == nullptr) return;
  const DePageContext* page = context->currentPage;
  if (page == nullptr || page->document == nullptr || page->document->rightToLeft == 0) return;

  uint32_t previousBase = kDeBidiBaseLtr;
  uint32_t previousOverride = 0;
  if (bidiGetOption(context->bidi, kBidiOptionBaseDirection, &previousBase) != 0 ||
      bidiGetOption(context->bidi, kBidiOptionOverride, &previousOverride) != 0) {
    return;
  }
  uint32_t direction = (*mode & kDeDirField) == kDeDirRtl ? kDeBidiBaseRtl : kDeBidiBaseLtr;
  uint32_t bidi = *mode & kDeBidiField;
  if (bidi == 0 || bidi == kDeBidiEmbed) {
    uint32_t none = 0;
    bidiSetOption(context->bidi, kBidiOptionBaseDirection, &direction);
    bidiSetOption(context->bidi, kBidiOptionOverride, &none);
  } else if (bidi == kDeBidiOverride) {
    uint32_t ltr = kDeBidiBaseLtr;
    bidiSetOption(context->bidi, kBidiOptionOverride, &direction);
    bidiSetOption(context->bidi, kBidiOptionBaseDirection, &ltr);
  }
  uint32_t word = *mode & ~(kDeDirField | kDeBidiField);
  // Under an override the override's own direction is the one in force, so
  // that is the direction the word carries back (a right-to-left override
  // comes back as one).
  uint32_t inForce = previousOverride != 0 ? previousOverride : previousBase;
  if (inForce == kDeBidiBaseRtl) word |= kDeDirRtl;
  word |= previousOverride != 0 ? kDeBidiOverride : kDeBidiEmbed;
  *mode = word;
}
