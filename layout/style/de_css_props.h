// The property parsers of the property table: each takes the instance, one
// declaration and the style being computed, keeps the declaration mask and
// "inherit" protocol, and returns 0, kDeStyleValueNotHandled or a failure.
#pragma once

#include "de_style.h"

using DeCssParser = int32_t (*)(DeContext* ctx, CSSDeclaration* decl, DeStyle* style);

// Gives a parser the exact type of DeCssParser, so that its address can stand in a table or be
// handed to deCssApplyWord. The macro also fixes the parameter names ctx, decl and style wherever
// it is used. A change of signature must be made in DeCssParser too, or the two stop matching
// where a parser's address is taken.
#define DE_CSS_PARSER(name) int32_t name(DeContext* ctx, CSSDeclaration* decl, DeStyle* style)

// General group.
DE_CSS_PARSER(deCssPropBottom);
DE_CSS_PARSER(deCssPropCaptionSide);
DE_CSS_PARSER(deCssPropClear);
DE_CSS_PARSER(deCssPropClip);
DE_CSS_PARSER(deCssPropColor);
DE_CSS_PARSER(deCssPropContent);
DE_CSS_PARSER(deCssPropHeight);
DE_CSS_PARSER(deCssPropLeft);
DE_CSS_PARSER(deCssPropOverflow);
DE_CSS_PARSER(deCssPropRight);
DE_CSS_PARSER(deCssPropTop);
DE_CSS_PARSER(deCssPropWidth);
DE_CSS_PARSER(deCssPropDirection);
DE_CSS_PARSER(deCssPropDisplay);
DE_CSS_PARSER(deCssPropEmptyCells);
DE_CSS_PARSER(deCssPropFloat);
DE_CSS_PARSER(deCssPropFont);
DE_CSS_PARSER(deCssPropFontFamily);
DE_CSS_PARSER(deCssPropFontSize);
DE_CSS_PARSER(deCssPropFontSizeAdjust);
DE_CSS_PARSER(deCssPropFontStretch);
DE_CSS_PARSER(deCssPropFontStyle);
DE_CSS_PARSER(deCssPropFontVariant);
DE_CSS_PARSER(deCssPropFontWeight);
DE_CSS_PARSER(deCssPropLetterSpacing);
DE_CSS_PARSER(deCssPropLineHeight);
DE_CSS_PARSER(deCssPropMarkerOffset);
DE_CSS_PARSER(deCssPropOrphans);
DE_CSS_PARSER(deCssPropPosition);
DE_CSS_PARSER(deCssPropTableLayout);
DE_CSS_PARSER(deCssPropUnicodeBidi);
DE_CSS_PARSER(deCssPropVerticalAlign);
DE_CSS_PARSER(deCssPropVisibility);
DE_CSS_PARSER(deCssPropWhiteSpace);
DE_CSS_PARSER(deCssPropWordSpacing);
DE_CSS_PARSER(deCssPropMinWidth);
DE_CSS_PARSER(deCssPropMinHeight);
DE_CSS_PARSER(deCssPropListStyleType);
DE_CSS_PARSER(deCssPropKvHalign);
// Background group.
DE_CSS_PARSER(deCssPropBackground);
// The background colour is a field of the style itself, while image and repeat lie in its
// backgroundRecord. deAllocStyleBox installs a fresh record without looking for an earlier one, so
// it is to be called while backgroundRecord is still null, whichever background declaration comes
// first.
DE_CSS_PARSER(deCssPropBackgroundAttachment);
DE_CSS_PARSER(deCssPropBackgroundColor);
DE_CSS_PARSER(deCssPropBackgroundImage);
DE_CSS_PARSER(deCssPropBackgroundPosition);
DE_CSS_PARSER(deCssPropBackgroundRepeat);
// Border group.
DE_CSS_PARSER(deCssPropBorder);
DE_CSS_PARSER(deCssPropBorderBottom);
DE_CSS_PARSER(deCssPropBorderBottomColor);
DE_CSS_PARSER(deCssPropBorderBottomStyle);
DE_CSS_PARSER(deCssPropBorderBottomWidth);
DE_CSS_PARSER(deCssPropBorderCollapse);
DE_CSS_PARSER(deCssPropBorderColor);
DE_CSS_PARSER(deCssPropBorderLeft);
DE_CSS_PARSER(deCssPropBorderLeftColor);
DE_CSS_PARSER(deCssPropBorderLeftStyle);
DE_CSS_PARSER(deCssPropBorderLeftWidth);
DE_CSS_PARSER(deCssPropBorderTopWidth);
DE_CSS_PARSER(deCssPropBorderRight);
DE_CSS_PARSER(deCssPropBorderRightColor);
DE_CSS_PARSER(deCssPropBorderRightStyle);
DE_CSS_PARSER(deCssPropBorderRightWidth);
DE_CSS_PARSER(deCssPropBorderSpacing);
DE_CSS_PARSER(deCssPropBorderStyle);
DE_CSS_PARSER(deCssPropBorderTop);
DE_CSS_PARSER(deCssPropBorderTopColor);
DE_CSS_PARSER(deCssPropBorderTopStyle);
DE_CSS_PARSER(deCssPropBorderWidth);
// List group.
DE_CSS_PARSER(deCssPropListStyle);
// deAllocStyleList starts a new list record with the type and position of the top listStack entry,
// so setting one of them afterwards leaves the other as it is in the enclosing list.
DE_CSS_PARSER(deCssPropListStylePosition);
DE_CSS_PARSER(deCssPropListStyleImage);
// Outline group.
DE_CSS_PARSER(deCssPropOutline);
DE_CSS_PARSER(deCssPropOutlineColor);
DE_CSS_PARSER(deCssPropOutlineStyle);
DE_CSS_PARSER(deCssPropOutlineWidth);
// Text group.
DE_CSS_PARSER(deCssPropTextAlign);
DE_CSS_PARSER(deCssPropTextDecoration);
DE_CSS_PARSER(deCssPropTextIndent);
DE_CSS_PARSER(deCssPropTextTransform);
// -wap- group.
DE_CSS_PARSER(deCssPropWapMarqueeStyle);
DE_CSS_PARSER(deCssPropWapMarqueeLoop);
DE_CSS_PARSER(deCssPropWapMarqueeDir);
DE_CSS_PARSER(deCssPropWapMarqueeSpeed);
DE_CSS_PARSER(deCssPropWapAccesskey);
DE_CSS_PARSER(deCssPropWapInputFormat);
DE_CSS_PARSER(deCssPropWapInputRequired);
// Margin and padding groups.
DE_CSS_PARSER(deCssPropMarginTop);
// deAllocStyleEdges keeps a record that is already there, so the sides of one style can be set by
// declarations in whatever order without losing an earlier side. Margins and paddings have
// separate slots.
DE_CSS_PARSER(deCssPropMarginBottom);
DE_CSS_PARSER(deCssPropMarginLeft);
DE_CSS_PARSER(deCssPropMarginRight);
DE_CSS_PARSER(deCssPropMargin);
DE_CSS_PARSER(deCssPropPadding);
DE_CSS_PARSER(deCssPropPaddingBottom);
DE_CSS_PARSER(deCssPropPaddingLeft);
DE_CSS_PARSER(deCssPropPaddingRight);
DE_CSS_PARSER(deCssPropPaddingTop);

int32_t deCssFontWord(const char* word, DeContext* ctx, DeStyle* style);
int32_t deCssAccessKeyCounter(CSSDeclaration* decl, DeContext* ctx);
int32_t deCssParseBorderWidth(const char* value, DeContext* ctx, DeStyle* style, int32_t* width);
// colourSet is separate from colour because deParseColor also gives kZddColourUnset for
// "transparent": the colour value alone cannot tell a side declared transparent from one with no
// colour.
int32_t deCssParseBorderSide(const char* value, DeContext* ctx, DeStyle* style, int32_t* width,
                             uint32_t* colour, int32_t* code, uint8_t* colourSet);
int32_t deCssBgPositionWord(DeContext* ctx, const char* word, DeStyle* style, int32_t* axis);
// The result is char16_t text, the form of the imageUrl fields. A url stored in one of those must
// come from the context's memory, since deFreeStyle releases it through ctx->memory.
int32_t deCssExtractUrl(MemContext* memory, const char* value, char16_t** url);
// value is not const here, unlike in the neighbouring helpers, so pass a buffer that may be
// written to, such as a private copy of the declaration's text.
int32_t deCssSplitWords(char* value, int32_t most, char** words, int32_t* count);

// Shared helpers of the parsers.
bool deWordIs(const char* value, const char* word);        // equal, case-sensitive
// Folding ASCII letters is enough for CSS keywords, whose case-insensitive matching is defined on
// ASCII.
bool deWordIsNoCase(const char* value, const char* word);  // equal, ASCII case ignored
// Applies one word as an ordinary declaration of the named property.
int32_t deCssApplyWord(DeContext* ctx, DeCssParser parser, const char* name, const char* word,
                       DeStyle* style);
