// The layout steps that style computation calls at element starts and ends:
// line breaks and boxes, floats, bidirectional direction, lists, quotes and
// table measuring. Their owners are the item, float, bidi, list and table
// modules of layout; styling only decides when each one runs.
#pragma once

#include <cstdint>

#include "de_style.h"
#include "xml_tree.h"

// Ends the current line.
int32_t deStyleLineBreak(DeContext* ctx, RenderingInfo* ri);
// Opens the element's box when its style asks for one; *opened gets the box
// (null when none was opened).
int32_t deStyleOpenBox(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t isRoot,
                       void** opened);
// Closes the box the element opened.
int32_t deStyleCloseBox(DeContext* ctx, XMLNode* element, DeStyleStackEntry* entry);
// Floats: registers a floated element, or closes floats for clear.
int32_t deFloatOnStyle(DeContext* ctx, RenderingInfo* ri, XMLNode* element, DeStyle* style);
// 1 when the element needs a bidirectional run of its own; settles an open
// direction from the inherited one.
int32_t deBidiApplyElementDirection(DeContext* ctx, XMLNode* element, uint32_t inherited,
                                    DeStyle* style);
int32_t deBidiStartRun(DeContext* ctx, XMLNode* element, DeStyle* style);
// A block or floated element ends its bidirectional block.
void deBidiEndBlock(DeContext* ctx, XMLNode* element);
// Pops the current list context.
void deStyleListPop(DeContext* ctx, RenderingInfo* ri);
// "q" ends its quotation.
int32_t deHandleQuoteEnd(DeContext* ctx, XMLNode* element);
// Table ends while the table is measured ("td", "th", "tr", "table",
// "caption"), and outside measuring ("table"); 1 when the table code closed
// the element's block itself.
int32_t deStyleTableElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring);
// The cell grid's alignment and vertical-align codes of a cell, and the
// table's cell padding (-1 none), while the table is measured; and the
// style of the row group the table works on.
int32_t deStyleTableCellInfo(DeContext* ctx, XMLNode* cell, uint32_t* align, uint32_t* valign,
                             int32_t* padding);
DeStyle* deStyleRowGroupStyle(DeContext* ctx);
void deStyleSetRowGroupStyle(DeContext* ctx, DeStyle* style);
// Cell padding of the nested-table context the layout is in, -1 when not in one.
int32_t deStyleNestedCellPadding(DeContext* ctx);
