// The grid: rows and columns counted with the spans still running from rows
// above, the table data with its padding, spacing and border, span marks, and
// the order in which rows are laid out (head rows, body rows, foot rows).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutils_mem.h"
#include "de_table.h"
#include "de_utils.h"

namespace {

bool Is(const XMLNode* n, const char* name) { return deTableIsElement(n, name); }
bool IsCell(const XMLNode* n) { return Is(n, "td") || Is(n, "th"); }

// Whether node lies inside the subtree that ends before after.
bool Inside(const XMLNode* node, const XMLNode* element, const XMLNode* after) {
  return node && node->sequence > element->sequence && (!after || node->sequence < after->sequence);
}

struct RunningSpan {
  int64_t rowsLeft;
  int32_t colspan;
};

int32_t Scale(const DeContext* ctx, int64_t v) {
  if (v <= 0) return 0;
  v = std::min<int64_t>(v, 2048);
  const int32_t zoom = ctx->zoomPercent;
  if (zoom == 0) return int32_t(v);
  return deSat(int64_t(std::ceil(double(v) * zoom * 0.01)));
}

}  // namespace

void deTableSkipsBuild(DeContext* ctx, XMLNode* table, DeTableSkips* out) {
  *out = DeTableSkips{};
  const XMLNode* end = deGetNodeAfterSubtree(table);
  if (!end || end->sequence <= table->sequence) return;
  const uint32_t count = end->sequence - table->sequence;
  if (count < kDeTableSkipsMinNodes) return;
  auto* after = static_cast<XMLNode**>(zdi_CUtilsMemAlloc(ctx->memory, count, sizeof(XMLNode*)));
  if (!after) return;  // measured by walking, as without
  // The nodes open around the one reached: each ends at the first later
  // node whose parent comes before it.
  std::vector<XMLNode*> open;
  XMLNode* n = table;
  for (uint32_t i = 0; i < count; ++i, n = n->next) {
    if (!n || n->sequence != table->sequence + i) {
      zdi_CUtilsMemFree(ctx->memory, after);
      return;
    }
    if (i > 0) {
      // The table stays at the bottom: every node before end has its parent inside.
      const XMLNode* parent = n->parent;
      if (!parent || parent->sequence < table->sequence) {
        zdi_CUtilsMemFree(ctx->memory, after);
        return;
      }
      while (open.back()->sequence > parent->sequence) {
        after[open.back()->sequence - table->sequence] = n;
        open.pop_back();
      }
    }
    open.push_back(n);
  }
  for (XMLNode* o : open) after[o->sequence - table->sequence] = const_cast<XMLNode*>(end);
  *out = DeTableSkips{table->sequence, count, after};
}

void deTableSkipsFree(DeContext* ctx, DeTableSkips* skips) {
  if (!skips) return;
  zdi_CUtilsMemFree(ctx->memory, skips->after);
  *skips = DeTableSkips{};
}

int64_t deTableAttrNumber(const XMLNode* element, const char* name) {
  const char16_t* v = deGetAttributeValue(element, name);
  if (!v) return -1;
  while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r') ++v;
  if (*v == '+') ++v;
  if (*v < '0' || *v > '9') return -1;
  int64_t n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) n = std::min<int64_t>(n * 10 + (*v - '0'), INT32_MAX);
  return n;
}

int32_t deTableCellSpans(XMLNode* cell, int32_t* rowspan, int32_t* colspan) {
  const int64_t r = deTableAttrNumber(cell, "rowspan"), c = deTableAttrNumber(cell, "colspan");
  *rowspan = r > 0 ? int32_t(std::min<int64_t>(r, kDeTableMaxRowspan)) : 0;
  *colspan = c > 0 ? int32_t(std::min<int64_t>(c, kDeTableMaxColspan)) : 0;
  return 0;
}

int32_t deTableCountGrid(DeContext* ctx, XMLNode* table, int32_t* rows, int32_t* columns, uint8_t* fallback,
                         const DeTableSkips* skips) {
  *rows = *columns = 0;
  *fallback = 0;
  int64_t fixed = 0;
  const int32_t kind = deDocKind(ctx->currentPage);
  if (kind == kXmlKindWml1 || kind == kXmlKindWml2) {
    fixed = deTableAttrNumber(table, "wml:columns");
    if (fixed <= 0) fixed = deTableAttrNumber(table, "columns");
    if (fixed > kDeTableMaxColumns) {
      *fallback = 1;
      return 0;
    }
  }
  int64_t cols = std::max<int64_t>(fixed, 0), nrows = 0;
  std::vector<RunningSpan> spans;
  int64_t spanSum = 0;
  for (XMLNode* n = table->next; deSkipsWithin(skips, n, table);) {
    if (Is(n, "table")) {
      n = deSkipsAfter(skips, n);
      continue;
    }
    if (!Is(n, "tr")) {
      n = n->next;
      continue;
    }
    ++nrows;
    XMLNode* rowAfter = deSkipsAfter(skips, n);
    if (fixed <= 0) {
      int64_t count = spanSum;
      for (XMLNode* c = n->next; Inside(c, n, rowAfter);) {
        if (Is(c, "table")) {
          c = deSkipsAfter(skips, c);
          continue;
        }
        if (!IsCell(c)) {
          c = c->next;
          continue;
        }
        int32_t rs = 0, cs = 0;
        deTableCellSpans(c, &rs, &cs);
        const int32_t width = std::max(cs, 1);
        count += width;
        if (rs > 1) {
          spans.push_back({rs, width});
          spanSum += width;
        }
        if (count > kDeTableMaxColumns) break;
        c = deSkipsAfter(skips, c);
      }
      cols = std::max(cols, count);
      // Spans still running age by one row; those that end give their columns back.
      size_t keep = 0;
      for (RunningSpan& s : spans) {
        if (--s.rowsLeft > 0)
          spans[keep++] = s;
        else
          spanSum -= s.colspan;
      }
      spans.resize(keep);
    }
    if (cols > kDeTableMaxColumns || nrows * std::max<int64_t>(cols, 1) > kDeTableMaxCells) {
      *fallback = 1;
      return 0;
    }
    n = rowAfter;
  }
  *rows = int32_t(nrows);
  *columns = int32_t(cols);
  if (nrows == 0 || cols == 0) *fallback = 1;
  return 0;
}

int32_t deTableCreate(int32_t rows, int32_t columns, XMLNode* table, DeStyle* style, DeContext* ctx, DeTable** out) {
  *out = nullptr;
  MemContext* mem = ctx->memory;
  auto* t = static_cast<DeTable*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(DeTable)));
  if (!t) return kDeOutOfMemory;
  *t = DeTable{};
  t->rows = rows;
  t->columns = columns;
  t->element = table;
  const int64_t pad = deTableAttrNumber(table, "cellpadding");
  t->padding = !deGetAttributeValue(table, "cellpadding") ? kDeTableDefaultPadding : Scale(ctx, pad);
  const DeStyleTable* record = style ? style->tableRecord : nullptr;
  if (!record || !record->collapse) {
    const int64_t sp = deTableAttrNumber(table, "cellspacing");
    t->spacing = !deGetAttributeValue(table, "cellspacing") ? kDeTableDefaultSpacing : Scale(ctx, sp);
    t->rowSpacing = t->spacing;
    // The built-in sheet gives every table a border-spacing: the page's own
    // cellspacing attribute, where it has one, is what the page asked for.
    if (!deGetAttributeValue(table, "cellspacing")) {
      if (record && record->hSpacing >= 0) t->spacing = std::min(record->hSpacing, 2048);
      if (record && record->vSpacing >= 0) t->rowSpacing = std::min(record->vSpacing, 2048);
    }
  }
  const char16_t* border = deGetAttributeValue(table, "border");
  if (border) {
    const bool on = deTableAttrNumber(table, "border") >= 1 ||
                    (border[0] == 't' && border[1] == 'r' && border[2] == 'u' && border[3] == 'e' && !border[4]);
    if (on) {
      const int32_t zoom = ctx->zoomPercent;
      t->border = zoom ? std::max(1, int32_t(std::ceil(zoom * 0.01))) : 1;
    }
  }
  if (style && deHasBorder(style->border)) {
    const auto side = [](const DeStyleBorderSide& b) { return b.style ? std::max<int64_t>(0, b.width) : 0; };
    t->borders = deSat(side(style->border->left) + side(style->border->right));
  } else {
    t->borders = 2 * t->border;
  }
  t->emptyCellsShow = record ? (record->collapse || !record->emptyCellsHide) : 1;
  t->extras = t->spacing;
  // The cells, row records and columns in one zero-filled block, freed with the cells.
  const uint64_t cellBytes = uint64_t(std::max(rows, 0)) * uint64_t(std::max(columns, 0)) * sizeof(DeTableCell);
  const uint64_t rowBytes = uint64_t(std::max(rows, 0)) * sizeof(DeTableRow);
  const uint64_t bytes = cellBytes + rowBytes + uint64_t(std::max(columns, 0)) * sizeof(DeTableColumn);
  auto* block = bytes <= UINT32_MAX
                    ? static_cast<unsigned char*>(zdi_CUtilsMemAlloc(mem, uint32_t(std::max<uint64_t>(bytes, 1)), 1))
                    : nullptr;
  if (!block) {
    deFreeTable(ctx, t);
    return kDeOutOfMemory;
  }
  t->cells = reinterpret_cast<DeTableCell*>(block);
  t->rowRecords = reinterpret_cast<DeTableRow*>(block + cellBytes);
  t->cols = reinterpret_cast<DeTableColumn*>(block + cellBytes + rowBytes);
  *out = t;
  return 0;
}

void deTableMarkSpans(DeTable* t, int32_t row, int32_t col, int32_t rowspan, int32_t colspan) {
  // Spans are cut to the grid left; a cell already marked keeps its mark.
  const int32_t r = std::min(std::max(rowspan, 1), t->rows - row);
  const int32_t c = std::min(std::max(colspan, 1), t->columns - col);
  for (int32_t k = 1; k < c; ++k) {
    DeTableCell* cell = deTableCellAt(t, row, col + k);
    if (!(cell->flags & kDeCellCoverMask)) cell->flags |= kDeCellColCovered;
  }
  for (int32_t i = 1; i < r; ++i)
    for (int32_t k = 0; k < c; ++k) {
      DeTableCell* cell = deTableCellAt(t, row + i, col + k);
      if (!(cell->flags & kDeCellCoverMask)) cell->flags |= k ? kDeCellCoverMask : kDeCellRowCovered;
    }
}

int32_t deTableOrderRowGroups(DeContext* ctx, XMLNode* table, XMLNode*** outRows, int32_t* count,
                              const DeTableSkips* skips) {
  *outRows = nullptr;
  *count = 0;
  std::vector<XMLNode*> groups[3];
  for (XMLNode* n = table->next; deSkipsWithin(skips, n, table);) {
    if (Is(n, "table") || Is(n, "caption")) {
      n = deSkipsAfter(skips, n);
      continue;
    }
    if (Is(n, "tr")) {
      int32_t g = 1;
      for (XMLNode* p = n->parent; p && p != table; p = p->parent) {
        if (Is(p, "thead")) g = 0;
        else if (Is(p, "tfoot")) g = 2;
        else continue;
        break;
      }
      groups[g].push_back(n);
      n = deSkipsAfter(skips, n);
      continue;
    }
    n = n->next;
  }
  const size_t total = groups[0].size() + groups[1].size() + groups[2].size();
  if (total == 0) return 0;
  auto* rows = static_cast<XMLNode**>(zdi_CUtilsMemAlloc(ctx->memory, total, sizeof(XMLNode*)));
  if (!rows) return kDeOutOfMemory;
  size_t k = 0;
  for (auto& g : groups)
    for (XMLNode* r : g) rows[k++] = r;
  *outRows = rows;
  *count = int32_t(total);
  return 0;
}

XMLNode* deFindTableAncestor(XMLNode* element) {
  for (XMLNode* p = element ? element->parent : nullptr; p; p = p->parent)
    if (Is(p, "table")) return p;
  return nullptr;
}

void deFreeTable(DeContext* ctx, DeTable* t) {
  // The tables nested in it go with it (not the tables beside it in its own
  // cell): each one freed hands its cells' lists on to the tables still to
  // free, so that no depth of nesting deepens the stack.
  DeTable* rest = nullptr;
  while (t) {
    for (int64_t i = 0, n = t->cells ? int64_t(t->rows) * t->columns : 0; i < n; ++i) {
      DeTable* first = t->cells[i].nested;
      if (!first) continue;
      DeTable* last = first;
      while (last->nextNested) last = last->nextNested;
      last->nextNested = rest;
      rest = first;
    }
    zdi_CUtilsMemFree(ctx->memory, t->cells);  // the rows and columns with them
    zdi_CUtilsMemFree(ctx->memory, t);
    t = rest;
    rest = t ? t->nextNested : nullptr;
  }
}
