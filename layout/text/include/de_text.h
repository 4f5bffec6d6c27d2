// Text layout: the UTF-16 text of a text node (and the label texts other
// handlers lay out the same way) becomes text items line by line. The text
// is prepared once (white space, tabs, text-transform, small caps, word and
// letter spacing, all done by inserting or replacing characters), then the
// line loop measures what fits through the porting layer, finds the break
// (a space, a soft hyphen shown as "-", a no-break space as the last
// resort), copies each line into the page's layout buffer and places it as
// one or more items. Justification inserts spaces too; text that may not be
// broken becomes a scrolling marquee item where the "Wraptext" setting asks
// for it.
//
// The run lives in the page's DeLayoutInfo (the text run block of de_le.h),
// so a slice that ends in the middle leaves the page in layout state 3 and
// deLayoutTextLines carries on from the cursor.
#pragma once

#include <cstdint>

#include "de_le.h"
#include "zdd_mmi.h"

// ---- Status codes
// A marquee line was made by a step; the line loop goes on (never leaves it).
inline constexpr int32_t kDeMarqueeStepHandled = -0x20249;

// ---- Characters
inline constexpr char16_t kDeSoftHyphen = 0x00AD;
inline constexpr char16_t kDeNoBreakSpace = 0x00A0;

// ---- Settings of this product
// A tab in preformatted text becomes this many spaces (no tab stops).
inline constexpr int32_t kDeTabSpaces = 4;
// Word and letter spacing insert at most this many spaces per gap.
inline constexpr int32_t kDeMaxSpacesPerGap = 64;
// Prepared texts up to this many bytes (terminator included) use the
// instance's scratch buffer.
inline constexpr int32_t kDeScratchTextBytes = 127;
// Font size steps of small caps and of sub- and superscripts.
inline constexpr int32_t kDeSmallCapsStep = 2;
inline constexpr int32_t kDeSubSuperStep = 4;
// The page's layout state while a text node is half laid out.
inline constexpr uint32_t kDeLayoutStateText = 3;
// Layout defaults words of text layout: the half-leading of text items and
// the gap before a link's first item (both zoom-scaled).
inline constexpr int32_t kDeDefTextHalfLeading = 36;
inline constexpr int32_t kDeDefLinkGap = 33;
// Index of the text item in the layout cost table.
inline constexpr int32_t kDeCostIndexText = 0;
// textWork2 when the text is not wrapped.
inline constexpr int32_t kDeTextUnlimited = -1;

// Run kinds (inLink).
inline constexpr int32_t kDeRunPlain = 0;
inline constexpr int32_t kDeRunLink = 1;
inline constexpr int32_t kDeRunLinkObject = 23;
inline bool deIsLinkRun(int32_t kind) { return kind == kDeRunLink || kind == kDeRunLinkObject; }

// ---- Line texts kept once per page
// The text of an earlier line of the page, in its layout buffer, with the `length` units
// of `line` (and a terminator after them); null when none. A line holding a zero unit
// is never kept.
char16_t* deFindLineText(RenderingInfo* ri, const char16_t* line, int32_t length);
// Keeps `line` (in the page's layout buffer, `length` units and a terminator) for the
// lines after it. Out of memory for the index, the line is just not kept.
void deKeepLineText(RenderingInfo* ri, char16_t* line, int32_t length);

// ---- Entries
// Lays out the element's (a text node's) text on the current page: 0, an
// error, or kDeSliceUsed with the run kept for deLayoutTextLines.
int32_t deLayoutText(XMLNode* element, DeContext* ctx);
// Lays out a given text in the style as the current page's run, the way
// deLayoutText does with a node's text (the label texts of other handlers);
// the run kind is inLink's. The text is copied when it is prepared.
int32_t deLayoutTextString(XMLNode* element, const char16_t* text, DeStyle* style, DeContext* ctx);
// The line loop from the run's cursor; also the entry for resuming (state 3).
int32_t deLayoutTextLines(XMLNode* element, DeContext* ctx);
// Frees an owned run text and clears the run fields.
void deFreeTextRun(MemContext* memory, RenderingInfo* run);

// ---- Steps
int32_t dePrepareRunText(DeContext* ctx, RenderingInfo* run);
// Collapses or expands the run's white space into a new run text.
int32_t deCollapseRunText(DeContext* ctx, RenderingInfo* run);
// TAB, LF, CR become spaces and every run of spaces one space; out has room
// for length units. Returns the new length; *softHyphens is 1 when one occurs.
int32_t deCollapseWhiteSpace(const char16_t* text, int32_t length, char16_t* out, uint8_t* softHyphens);
// Each TAB becomes kDeTabSpaces spaces; out has room for the expanded length
// (length + 3 x tabs). Returns the new length.
int32_t deExpandTabs(const char16_t* text, int32_t length, char16_t* out);
// Upper-cases the first character and every character after a space.
void deCapitalize(char16_t* text, int32_t length);
// The number of space runs (the gaps word spacing widens).
int32_t deCountWords(const char16_t* text, int32_t length);
// Spaces that make up the width in the style's font (nearest, a remainder
// above half a space rounds up), at most kDeMaxSpacesPerGap; 0 when a space
// has no width.
int32_t deSpacesForWidth(DeContext* ctx, const DeLayoutStyle* style, int32_t width, int32_t* spaces);
int32_t deApplyWordSpacing(DeContext* ctx, RenderingInfo* run, int32_t spaces);
int32_t deApplyLetterSpacing(DeContext* ctx, RenderingInfo* run, int32_t spaces);
int32_t deSetTextLineWidth(DeContext* ctx, RenderingInfo* ri);
// Moves the cursor past spaces; 1 when the rest of the run is only spaces.
int32_t deSkipLeadingSpaces(RenderingInfo* run);
int32_t deLayoutTextStep(XMLNode* element, DeContext* ctx);
int32_t deFindLineBreak(XMLNode* element, DeContext* ctx, int32_t* count, int32_t* broken);
// Scans back from the last counted character for the character (or a soft
// hyphen before the last counted one, turned into "-"); *count becomes the
// index of the stop (a soft hyphen counts itself), 0 at the start.
void deFindBreakBackward(char16_t character, char16_t* text, int32_t* count);
// The index of the first occurrence within count, or count.
int32_t deFindChar(char16_t character, const char16_t* text, int32_t count);
int32_t deBreakPreText(XMLNode* element, DeContext* ctx, int32_t* count, int32_t* broken);
int32_t deMakeLineMarquee(XMLNode* element, DeContext* ctx, int32_t count);
int32_t deEmitTextLine(XMLNode* element, DeContext* ctx, int32_t count, int32_t broken,
                       const zdd_MMITextExtent* measured);
// The extra spaces per gap, the gaps that get one more, and the gap count of
// a justified line of count characters from the cursor.
int32_t deComputeJustification(DeContext* ctx, RenderingInfo* run, int32_t count, int32_t* perGap,
                               int32_t* remainder, int32_t* gaps);
int32_t deAddTextItems(XMLNode* element, DeContext* ctx, int32_t count, char16_t* text,
                       const zdd_MMITextExtent* measured);
// A marquee item for the text in the style (a copy the item takes over);
// owned 1 gives the item the text (the DE memory context's).
int32_t deAddMarqueeItem(XMLNode* element, DeContext* ctx, char16_t* text, int32_t length, uint8_t owned,
                         DeLayoutStyle* style);

// Measures length units of text (need not be terminated; the unit after
// them is restored) in the style, limited to maxWidth when it is 1 or more.
int32_t deMeasureText(DeContext* ctx, const DeLayoutStyle* style, char16_t* text, int32_t length,
                      int32_t maxWidth, zdd_MMITextExtent* out);

// ---- Steps of neighbouring modules that text layout calls
// Registers a text item for bidirectional reordering.
int32_t deBidiOnText(DeContext* ctx, DeLayoutItem* item, RenderingInfo* ri);
