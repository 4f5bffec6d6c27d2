// The bidirectional text processor: embedding levels for one line of UTF-16
// text and the line in visual order, with the maps between logical and
// visual positions when asked for. One BidiContext per display-engine
// instance; its options say the paragraph direction, the number handling,
// an override for the whole line and whether mirrored characters are
// replaced at right-to-left levels.
//
// The class lookup (bidiGetCharClass, bidiIsRtlChar) is a leaf of its own,
// bidi_class.h, since the character-set decoders below layout call it.
#pragma once

#include <cstdint>

#include "bidi_class.h"
#include "cutils_mem.h"

inline constexpr int32_t kBidiOutOfMemory = -0xA0C08;
// An option id outside 0-4 (also a missing context, line or out pointer).
inline constexpr int32_t kBidiBadOption = -0xA0C06;

// Option ids of bidiSetOption and bidiGetOption.
enum BidiOption : int32_t {
    BIDI_OPT_BASE_DIRECTION = 0,  // 32-bit: 1 rtl, 2 ltr, other automatic
    BIDI_OPT_NUMBERS_ARABIC = 1,  // byte: 1 makes every EN an AN
    BIDI_OPT_NUMBERS_EUROPEAN = 2,  // byte: 1 makes every AN an EN (unless option 1)
    BIDI_OPT_OVERRIDE = 3,        // 32-bit: 0 none, 1 as if after RLO, other as if after LRO
    BIDI_OPT_MIRRORING = 4,       // byte: 1 mirrors at odd levels
};

inline constexpr int32_t kBidiBaseRtl = 1;
inline constexpr int32_t kBidiBaseLtr = 2;
// The only mode: full processing with the explicit embedding characters.
inline constexpr int32_t kBidiModeFull = 2;

// Working run types besides the classes of bidi_class.h.
inline constexpr uint8_t kBidiStartOfLine = 23;
inline constexpr uint8_t kBidiEndOfLine = 24;
inline constexpr uint8_t kBidiNeutral = 25;          // not yet resolved
inline constexpr uint8_t kBidiNeutralEmbedding = 26; // takes the embedding direction

// Groups of bidiGetCharDirection.
inline constexpr int32_t kBidiDirNone = 0;
inline constexpr int32_t kBidiDirLtr = 1;
inline constexpr int32_t kBidiDirRtl = 2;
inline constexpr int32_t kBidiDirNumber = 3;

// The left-to-right mark each explicit embedding character is shown as.
inline constexpr char16_t kBidiLeftToRightMark = 0x200E;

struct BidiContext {
    int32_t baseDirection;
    uint8_t numbersAsArabic;
    uint8_t numbersAsEuropean;
    int32_t override;
    uint8_t mirroring;
    CMemPool* memory;
    int32_t mode;
};

struct BidiLine {
    const char16_t* text;  // need not be terminated
    uint32_t length;       // in UTF-16 units
    uint8_t wantLogicalToVisual;
    uint8_t wantVisualToLogical;
};

// The caller owns the three buffers and frees them through the context's
// memory context.
struct BidiResult {
    char16_t* visual;           // length + 1 units, always terminated
    uint32_t count;             // the length on success, 0 when nothing was reordered
    int32_t* logicalToVisual;   // or null
    int32_t* visualToLogical;   // or null
};

// Options as stored in the context; the context keeps the memory context.
int32_t bidiCreate(CMemPool* memory, BidiContext** outContext);
int32_t bidiDestroy(BidiContext* context);
int32_t bidiSetOption(BidiContext* context, int32_t option, const void* value);
int32_t bidiGetOption(const BidiContext* context, int32_t option, void* value);

// Levels, then the visual line. *outRtl is 1 when the paragraph direction
// found is right-to-left. When the levels cannot be had for want of memory
// the answer is 0 with count 0 and the zero-filled buffers: callers take a
// count below the length as "not reordered" and keep the logical text.
int32_t bidiReorderLine(BidiContext* context, const BidiLine* line, uint8_t* outRtl,
                        BidiResult* outResult);
// One level per unit, allocated from the context's memory context.
int32_t bidiGetLevels(BidiContext* context, const BidiLine* line, uint8_t* outRtl, int32_t** outLevels);
// Reorders by levels the caller supplies (one per unit), without classifying.
int32_t bidiReorderWithLevels(BidiContext* context, const BidiLine* line, const int32_t* levels,
                              BidiResult* outResult);
// kBidiDirRtl for R, AL, AN, RLE, RLO; kBidiDirLtr for L, LRE, LRO;
// kBidiDirNumber for EN; kBidiDirNone otherwise.
int32_t bidiGetCharDirection(uint32_t unit);
// The mirror of a unit, or the unit itself.
char16_t bidiGetMirror(char16_t unit);
