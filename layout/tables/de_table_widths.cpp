// The column pass: the measured cells become column records, spanning cells
// spread their needs over the columns they cover, and the table's available
// width is shared out: fixed columns to their given widths, columns given a
// width by a spanning cell to that, automatic columns to their widest
// content, each raised in proportion to its deficit when all of them do not
// fit, and what is still left over by width. Proportions are worked out in
// single precision and truncated; pixels lost to truncation go to no column.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "de_table.h"

namespace {

int32_t Sat(int64_t v) { return deSat(v); }
// The figure a column works with is the larger of what its single cells ask for and what spanning
// cells have added, so a spread that writes spanMin, spanMax or spanSpec shows up in the next
// read.
int32_t MinC(const DeTableColumn& c) { return std::max(c.minWidth, c.spanMin); }
int32_t MaxC(const DeTableColumn& c) { return std::max(c.maxWidth, c.spanMax); }
int32_t SpecC(const DeTableColumn& c) { return std::max(0, std::max(c.specWidth, c.spanSpec)); }
int32_t KindValue(const DeTableColumn& c, int32_t kind) {
  switch (kind) {
    case 0: return MinC(c);
    case 1: return MaxC(c);
    default: return std::max(c.specWidth, c.spanSpec);
  }
}
// The kinds are the same here as in KindValue: 0 the minimum, 1 the maximum, 2 the given width.
int32_t CellValue(const DeTableCell& c, int32_t kind) {
  return kind == 0 ? c.minWidth : kind == 1 ? c.maxWidth : c.specWidth;
}
// A grid place covered by a span belongs to a cell that starts elsewhere, so its own measures must
// not be counted.
bool Real(const DeTableCell& c) { return (c.flags & kDeCellCoverMask) == 0; }

}  // namespace

// Trailing columns that a colspan from the left covers in every row hold no cell of their own and
// are dropped from the count. With no rows nothing is dropped.
int32_t deCountGridColumns(const DeTable* t) {
  int32_t n = t->columns;
  while (n > 0) {
    bool all = t->rows > 0;
    for (int32_t r = 0; r < t->rows && all; ++r)
      if (!(deTableCellAt(const_cast<DeTable*>(t), r, n - 1)->flags & kDeCellColCovered)) all = false;
    if (!all) break;
    --n;
  }
  return n;
}

// Spreads V, the need of one spanning cell, over the s columns from start. Mode 0 fills only the
// room between minimum and given width, mode 1 the room between minimum and maximum of columns
// without a given width, and mode 2 has no such limit. False means the room was too small and part
// of a minimum is still to be placed.
bool deSpreadSpanValue(DeTableColumn* cols, int32_t start, int32_t s, int32_t V, int32_t kind, int32_t mode) {
  int64_t sumMin = 0, sumS = 0, sumMinS = 0, sumX = 0, sumMinX = 0;
  for (int32_t j = start; j < start + s; ++j) {
    const DeTableColumn& c = cols[j];
    sumMin += MinC(c);
    sumS += SpecC(c);
    if (SpecC(c) >= 1) sumMinS += MinC(c);
    if (c.specWidth == 0) {
      sumX += MaxC(c);
      sumMinX += MinC(c);
    }
  }
  int64_t D = 0;
  bool absorbed = true;
  if (kind == 0) {
    D = V - sumMin;
    const int64_t roomS = std::min(sumS - sumMinS, D), roomX = std::min(sumX - sumMinX, D);
    if (mode == 0 && roomS < D) {
      D = roomS;
      absorbed = false;
    } else if (mode == 1 && roomX < D) {
      D = roomX;
      absorbed = false;
    }
  } else if (kind == 1) {
    D = V - sumS;
  } else {
    // Columns with a given width keep theirs when there are automatic columns to take the rest of
    // V; otherwise the whole of V is shared out.
    D = sumX > 0 ? V - sumS : V;
  }
  if (D < 1 || s < 1) return absorbed;
  int64_t given = 0;
  for (int32_t j = start; j < start + s && given < D; ++j) {
    DeTableColumn& c = cols[j];
    const int64_t minC = MinC(c), cur = std::max<int64_t>(KindValue(c, kind), minC), S = SpecC(c);
    const int64_t X = c.specWidth == 0 ? MaxC(c) : 0;
    int64_t w = 0, q = 0;
    if (mode == 0) {
      w = std::max<int64_t>(0, S - minC);
      q = sumS - sumMinS;
    } else if (mode == 1) {
      w = std::max<int64_t>(0, X - minC);
      q = sumX - sumMinX;
    } else if (kind == 0 && sumMin == 0) {
      w = 1, q = s;
    } else if (sumX > 0) {
      w = X, q = sumX;
    } else if (sumS > 0) {
      w = S, q = sumS;
    } else {
      w = 1, q = s;
    }
    int64_t share = q > 0 ? w * D / q : D / s;
    // The last column takes whatever is undistributed, so truncated divisions lose nothing of D.
    if (j < start + s - 1)
      share = std::min(share, D - given);
    else
      share = D - given;
    given += share;
    // A minimum's share is added to what the column has. For the other kinds the share is itself
    // the proposed width, and it counts only against the current one.
    int64_t n = kind == 0 ? share + cur : share;
    if (n > cur) {
      if (kind == 2)
        c.spanSpec = c.maxWidth <= n ? Sat(n) : c.maxWidth;
      else if (kind == 0)
        c.spanMin = Sat(n);
      else
        c.spanMax = Sat(n);
    } else if (n >= 1 && kind == 2) {
      // Without a given width of its own, a column's span width is not set below the widest
      // content of its single cells.
      if (c.specWidth < 1) n = std::max<int64_t>(c.maxWidth, n);
      if (c.spanSpec <= n) c.spanSpec = Sat(std::max(cur, n));
    }
  }
  return absorbed;
}

// Works from the last column back to the first, and within a column from narrow spans to wide
// ones, so that a wide span finds the needs of the narrower spans inside it already placed. The
// sort is stable: equal spans keep their row order.
void deSpreadSpanningCells(DeTable* t) {
  const int32_t N = deCountGridColumns(t);
  std::vector<int32_t> spanning;
  for (int32_t c = N - 1; c >= 0; --c) {
    spanning.clear();
    for (int32_t r = 0; r < t->rows; ++r) {
      const DeTableCell& cell = *deTableCellAt(t, r, c);
      if (Real(cell) && cell.colspan > 1) spanning.push_back(r);
    }
    std::stable_sort(spanning.begin(), spanning.end(), [&](int32_t a, int32_t b) {
      return deTableCellAt(t, a, c)->colspan < deTableCellAt(t, b, c)->colspan;
    });
    for (int32_t r : spanning) {
      const DeTableCell& cell = *deTableCellAt(t, r, c);
      // A span reaching past the counted columns is cut to them, which keeps the spread inside the
      // column records.
      const int32_t s = std::min(cell.colspan, N - c);
      for (int32_t kind = 0; kind < 3; ++kind) {
        const int32_t v = CellValue(cell, kind);
        if (v <= 0) continue;
        if (kind == 0) {
          // Each pass runs only if the one before fell short, and sees the minimums it raised.
          // Example: V 100, minimums 20 and 20, the first column given 50, the second automatic
          // with maximum 40. Mode 0 raises the first to 50, mode 1 the second to 40, and mode 2
          // puts the last 10 on the second: 50 and 50.
          if (!deSpreadSpanValue(t->cols, c, s, v, 0, 0) && !deSpreadSpanValue(t->cols, c, s, v, 0, 1))
            deSpreadSpanValue(t->cols, c, s, v, 0, 2);
        } else {
          deSpreadSpanValue(t->cols, c, s, v, kind, 2);
        }
      }
    }
  }
}

int32_t deBuildColumns(DeTable* t) {
  for (int32_t c = 0; c < t->columns; ++c) {
    DeTableColumn& col = t->cols[c];
    // The borders are the one part of the record not derived from cell widths here, so they are
    // carried over the reset.
    const int32_t left = col.leftBorder, right = col.rightBorder;
    col = DeTableColumn{};
    col.leftBorder = left;
    col.rightBorder = right;
    for (int32_t r = 0; r < t->rows; ++r) {
      const DeTableCell& cell = *deTableCellAt(t, r, c);
      if (!Real(cell) || cell.colspan >= 2) continue;
      col.minWidth = std::max(col.minWidth, cell.minWidth);
      col.maxWidth = std::max(col.maxWidth, cell.maxWidth);
      col.specWidth = std::max(col.specWidth, cell.specWidth);
      col.fixedMin = std::max(col.fixedMin, cell.fixedMin);
    }
    col.minWidth = std::max(col.minWidth, col.fixedMin);
  }
  // Must come after all columns are filled from their single cells: the spread weighs columns by
  // those figures.
  deSpreadSpanningCells(t);
  return 0;
}

// Works from the cells and not from the earlier minWidth, so it can be run again with another
// width. Example: columns that may go from 20 to 100 and from 30 to 50, with 100 available, meet
// halfway at 60 and 40. Only minWidth changes; spanMin still counts as a floor in the total.
void deFitWidestWords(DeTable* t, int32_t available) {
  if (t->columns <= 0) return;
  // Per column: the minimum its words may be broken down to, and the one
  // that keeps its widest word whole.
  std::vector<int32_t> base(size_t(t->columns), 0), whole(size_t(t->columns), 0);
  for (int32_t c = 0; c < t->columns; ++c) {
    for (int32_t r = 0; r < t->rows; ++r) {
      const DeTableCell& cell = *deTableCellAt(t, r, c);
      if (!Real(cell) || cell.colspan >= 2) continue;
      base[size_t(c)] = std::max(base[size_t(c)], cell.minWidth);
      whole[size_t(c)] = std::max(whole[size_t(c)], cell.fixedMin);
    }
    whole[size_t(c)] = std::max(whole[size_t(c)], base[size_t(c)]);
  }
  // The same share f (of 1 << 16) of each column's way from the first to the
  // second: the largest that fits, words broken in every column alike.
  auto total = [&](int64_t f) {
    int64_t sum = 0;
    for (int32_t c = 0; c < t->columns; ++c) {
      const int64_t b = base[size_t(c)], w = whole[size_t(c)];
      sum += std::max<int64_t>(b + (w - b) * f / 65536, t->cols[c].spanMin);
    }
    return sum;
  };
  int64_t lo = 0, hi = 65536;
  if (available <= 0 || total(hi) <= available) lo = hi;
  // The total does not fall as f grows, so halving the range finds the largest f that fits. If not
  // even 0 fits, lo stays 0 and the columns end at their broken-word minimums.
  while (lo < hi) {
    // Rounding up keeps mid above lo; rounding down would loop forever once hi is lo + 1.
    const int64_t mid = (lo + hi + 1) / 2;
    if (total(mid) <= available) lo = mid;
    else hi = mid - 1;
  }
  for (int32_t c = 0; c < t->columns; ++c) {
    const int64_t b = base[size_t(c)], w = whole[size_t(c)];
    t->cols[c].minWidth = Sat(b + (w - b) * lo / 65536);
  }
}

namespace {

// T is the sum of all minimums. F, P and U count the columns with a given width, with a larger
// width from a spanning cell, and with neither; a column can be in both F and P.
struct Sums {
  int64_t T = 0;
  int32_t F = 0, U = 0, P = 0;
  int64_t sumF = 0, sumFmin = 0, sumU = 0, sumUmin = 0, sumP = 0, sumPmin = 0;
};

Sums SumColumnKinds(const DeTable* t, int32_t n) {
  Sums s;
  for (int32_t j = 0; j < n; ++j) {
    const DeTableColumn& c = t->cols[j];
    const int32_t minC = MinC(c);
    s.T += minC;
    if (c.specWidth > 0) {
      ++s.F;
      s.sumF += std::max(minC, c.specWidth);
      s.sumFmin += minC;
    }
    if (c.specWidth <= 0 && c.spanSpec < 1) {
      ++s.U;
      s.sumU += std::max(minC, MaxC(c));
      s.sumUmin += minC;
    }
    if (c.spanSpec > c.specWidth) {
      ++s.P;
      s.sumP += std::max(minC, c.spanSpec);
      // The step for given widths runs first, so a column in both groups starts this one from its
      // given width. With minimum 20, given 50 and span width 80, the first step adds 30 and this
      // one another 30.
      s.sumPmin += c.specWidth > 0 ? c.specWidth : minC;
    }
  }
  return s;
}

// A status is the code of the step that last took the column, -1 for none. Span widths may build
// on a column already raised to its given width; the other steps take untouched columns.
bool Allowed(int32_t status, int32_t code) { return code == 5 ? (status == -1 || status == 2) : status == -1; }

int32_t Target(const DeTableColumn& c, int32_t code) {
  return code == 1 ? MaxC(c) : code == 2 ? c.specWidth : c.spanSpec;
}

// Used when the whole step fits: each column goes straight to its target. One that is already wide
// enough keeps its status, and the returned growth covers only real changes.
int64_t RaiseColumns(DeTable* t, int32_t n, std::vector<int32_t>& status, int32_t code) {
  int64_t growth = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!Allowed(status[j], code)) continue;
    DeTableColumn& c = t->cols[j];
    const int32_t target = Target(c, code);
    if (target == 0) continue;
    if (target > c.width) {
      growth += int64_t(target) - c.width;
      c.width = target;
      status[j] = code;
    }
  }
  return growth;
}

struct Proportion {
  int32_t column;
  int64_t width, start, target;
  float ratio;
};

// Used when the step's targets do not all fit into extra. Example: extra 40, columns 20 to 80 and
// 30 to 50. The second has the higher ratio, 2.5 against 1.33, and takes 40 * 20 / 80 = 10; the
// first takes the remaining 30. They end at 50 and 40.
int32_t RaiseColumnsInProportion(DeTable* t, int32_t n, std::vector<int32_t>& status, int64_t extra, int32_t code) {
  std::vector<Proportion> recs;
  int64_t need = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!Allowed(status[j], code)) continue;
    DeTableColumn& c = t->cols[j];
    int64_t target = Target(c, code);
    if (target <= 0) continue;
    if (code == 1 && target <= c.spanMin) target = c.spanMin;
    // A target below the present width would give a negative deficit and shrink the column; this
    // makes it a deficit of 0.
    if (target < c.width) target = c.width;
    recs.push_back({j, c.width, c.width, target, 0.0f});
    need += target - c.width;
    status[j] = code;
  }
  for (Proportion& p : recs) {
    const int64_t deficit = p.target - p.width;
    p.ratio = deficit < 1 ? 1000000.0f : float(p.target) / float(deficit);
  }
  std::stable_sort(recs.begin(), recs.end(), [](const Proportion& a, const Proportion& b) { return a.ratio > b.ratio; });
  for (size_t i = 0; i < recs.size() && extra >= 1 && need >= 1; ++i) {
    Proportion& p = recs[i];
    const int64_t deficit = p.target - p.width;
    int64_t share = int64_t(float(extra) * (float(deficit) / float(need)));
    // Both need and extra go down as columns are served, so each share is worked out against what
    // is still open. The share above has to be computed before this line.
    need -= deficit;
    if (i + 1 == recs.size()) share = extra;
    share = std::min(share, extra);
    share = std::min(share, deficit);
    if (share < 0) share = 0;
    p.width += share;
    extra -= share;
  }
  for (const Proportion& p : recs) t->cols[p.column].width = Sat(p.width);
  return 0;
}

// Shares go by present width: extra 101 over widths 30 and 10 gives 75 and 25, and one pixel stays
// unassigned. If leaving out the columns with given or span widths leaves none, all columns take
// part; W is then 0 and the shares are equal.
void SpreadRemainder(DeTable* t, int32_t n, const std::vector<int32_t>& status, int64_t extra, bool exclude) {
  auto included = [&](int32_t j) { return !exclude || (status[j] != 2 && status[j] != 5); };
  int64_t W = 0, K = 0;
  for (int32_t j = 0; j < n; ++j)
    if (included(j)) {
      W += t->cols[j].width;
      ++K;
    }
  const bool all = K == 0;
  if (all) K = n;
  if (K == 0) return;
  int64_t left = extra;
  for (int32_t j = 0; j < n; ++j) {
    if (!all && !included(j)) continue;
    int64_t share = W > 0 ? int64_t(float(extra) * (float(t->cols[j].width) / float(W)))
                          : int64_t(float(extra) * (1.0f / float(K)));
    bool stop = false;
    // Single-precision rounding can make a share larger than what is left; the column then gets
    // the rest and the loop ends.
    if (share > left) {
      share = left;
      stop = true;
    }
    t->cols[j].width = Sat(int64_t(t->cols[j].width) + share);
    left -= share;
    if (stop) break;
  }
}

}  // namespace

// A is the width for the columns alone, without the table's extras. Example: A 200, one column
// with minimum 40 given 100, one automatic from 30 to 60. The total goes from 70 to 130, then 160,
// and the remaining 40 goes to the automatic column: 100 and 100.
int32_t deDistributeTableWidth(DeTable* t, int32_t A) {
  const int32_t n = deCountGridColumns(t);
  int32_t nonEmpty = 0;
  for (int32_t j = 0; j < t->columns; ++j) {
    DeTableColumn& c = t->cols[j];
    // Every column starts at its minimum. If these already reach A, no step runs and the table may
    // end wider than A.
    c.width = MinC(c);
    if (c.minWidth || c.maxWidth || c.specWidth || c.spanMin || c.spanMax || c.spanSpec) ++nonEmpty;
  }
  const Sums s = SumColumnKinds(t, n);
  int64_t T = s.T;
  std::vector<int32_t> status(size_t(std::max(n, 1)), -1);
  bool proportional = false;
  struct Step {
    int32_t count;
    int64_t sum, sumMin;
    int32_t code;
  } steps[] = {{s.F, s.sumF, s.sumFmin, 2}, {s.P, s.sumP, s.sumPmin, 5}, {s.U, s.sumU, s.sumUmin, 1}};
  for (const Step& st : steps) {
    if (!(T < A) || proportional) break;
    if (st.count <= 0) continue;
    // The left side is the total this step would lead to. Past A, the step shares what is left in
    // proportion and uses it up, so no later step may run.
    if (T + st.sum - st.sumMin > A) {
      RaiseColumnsInProportion(t, n, status, int64_t(A) - T, st.code);
      proportional = true;
    } else {
      T += RaiseColumns(t, n, status, st.code);
    }
  }
  // Columns with given or span widths are spared the remainder only while F + P is below the
  // number of columns that hold anything.
  if (T < A && !proportional) SpreadRemainder(t, n, status, int64_t(A) - T, s.F + s.P < nonEmpty);
  return 0;
}

void dePreferredWidths(DeTable* t) {
  for (int32_t j = 0; j < t->columns; ++j) {
    DeTableColumn& c = t->cols[j];
    const int32_t S = SpecC(c);
    c.width = std::max(MinC(c), S > 0 ? S : MaxC(c));
  }
}

// Has to use the same rule as dePreferredWidths, so that the total matches the widths set there;
// it leaves the widths untouched.
int64_t deSumPreferredWidths(const DeTable* t) {
  int64_t sum = 0;
  for (int32_t j = 0; j < t->columns; ++j) {
    const DeTableColumn& c = t->cols[j];
    const int32_t S = SpecC(c);
    sum += std::max(MinC(c), S > 0 ? S : MaxC(c));
  }
  return sum;
}

int64_t deSumMinimumWidths(const DeTable* t) {
  int64_t sum = 0;
  for (int32_t j = 0; j < t->columns; ++j) sum += MinC(t->cols[j]);
  return sum;
}

// Needs final column widths. A cell adds the columns of the column-covered places directly to its
// right, and the table's width is then rebuilt from its extras and columns.
void deAssignCellWidths(DeTable* t) {
  for (int32_t r = 0; r < t->rows; ++r) {
    for (int32_t c = 0; c < t->columns; ++c) {
      DeTableCell& cell = *deTableCellAt(t, r, c);
      if (Real(cell)) {
        int64_t w = t->cols[c].width;
        for (int32_t k = c + 1; k < t->columns && (deTableCellAt(t, r, k)->flags & kDeCellColCovered); ++k)
          w += t->cols[k].width;
        cell.width = Sat(w);
      } else if (cell.flags & kDeCellRowCovered) {
        cell.continued = t->cols[c].width;
      }
    }
  }
  int64_t total = t->extras;
  for (int32_t c = 0; c < t->columns; ++c) total += t->cols[c].width;
  t->width = Sat(total);
}

int64_t deNestedTableExtras(const DeTable* outer, const DeTableCell* cell, const DeTable* nested) {
  return int64_t(outer->extras) + cell->insets + nested->extras + nested->borders;
}

namespace {
// A nested table's widths within A, then those of the tables nested in it.
int32_t NestedTableWidths(DeTable* t, int32_t A) {
  // The columns must have been built by measuring. Cell widths are assigned before going deeper,
  // because the tables inside take their available width from them.
  deFitWidestWords(t, A);
  const int32_t rc = deDistributeTableWidth(t, A);
  if (rc != 0) return rc;
  deAssignCellWidths(t);
  t->available = t->width;
  t->widthsDone = 1;
  return deLayoutNestedTables(t);
}
}  // namespace

int32_t deLayoutNestedTables(DeTable* t) {
  for (int64_t i = 0, n = int64_t(t->rows) * t->columns; i < n; ++i) {
    const DeTableCell& cell = t->cells[i];
    if (!Real(cell)) continue;
    for (DeTable* nested = cell.nested; nested; nested = nested->nextNested) {
      // Borders and paddings can exceed a narrow cell, hence the floor of 0.
      const int64_t A = std::max<int64_t>(0, int64_t(cell.width) - deNestedTableExtras(t, &cell, nested));
      const int32_t rc = NestedTableWidths(nested, Sat(A));
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// Acts only to narrow a table whose widths are done. Both sides are compared without extras: width
// 300, extras 20 and a new width of 250 compare 280 with 230, so the columns are shared out again
// within 230.
int32_t deNarrowNestedTable(DeTable* t, int32_t width) {
  const int32_t A = std::max(0, deSatSub(width, t->extras));
  if (!t->widthsDone || deSatSub(t->width, t->extras) <= A) return 0;
  return NestedTableWidths(t, A);
}

DeTable* deTakeNestedTable(DeTableLayout* l, XMLNode* element) {
  if (!l || !l->table || !l->cellOpen) return nullptr;
  DeTableCell* cell = deTableCellAt(l->table, l->cellRow, l->cellColumn);
  // Walking the links rather than the tables lets the first and later entries be unhooked the same
  // way.
  for (DeTable** at = &cell->nested; *at; at = &(*at)->nextNested)
    if ((*at)->element == element) {
      DeTable* t = *at;
      *at = t->nextNested;
      // Cut off from the list, so the caller does not reach tables the cell still owns.
      t->nextNested = nullptr;
      return t;
    }
  return nullptr;
}

int32_t deMeasureTableColumns(DeTable* t, int32_t tableSetting, int32_t available, int32_t* minTotal,
                              int32_t* preferredTotal) {
  deBuildColumns(t);
  deFitWidestWords(t, available);
  const int64_t mins = deSumMinimumWidths(t), prefs = deSumPreferredWidths(t);
  *minTotal = Sat(mins);
  *preferredTotal = Sat(prefs);
  // Stored before the check below, so the totals are set even when the table is refused as a grid.
  t->minTotal = *minTotal;
  t->preferredTotal = *preferredTotal;
  if (tableSetting != 0 && available > 0 && mins > available) return kDeTableNotAGrid;
  return 0;
}

// With a setting other than 0 the table is held to its preferred total; with 0 it fills the
// available width. For a preferred total of 300 and A of 500 that gives 300 or 500. An A of 0
// means no limit is known.
int32_t deComputeTableWidths(DeTable* t, int32_t tableSetting) {
  int32_t A = t->available > 0 ? std::max(0, deSatSub(t->available, t->extras)) : 0;
  deFitWidestWords(t, A);
  const int64_t mins = deSumMinimumWidths(t);
  int32_t rc = 0;
  if (tableSetting != 0) {
    if (A > 0 && A > t->preferredTotal) A = t->preferredTotal;
    if (A <= 0) {
      dePreferredWidths(t);
      // Without a limit the minimums keep whole words again, so the sum can exceed the total
      // stored while measuring.
      if (deSumPreferredWidths(t) > t->preferredTotal) rc = deDistributeTableWidth(t, t->preferredTotal);
    } else if (mins > A) {
      // Even with words broken the minimums do not fit: the columns stay at them and the table
      // runs wider than A.
      for (int32_t j = 0; j < t->columns; ++j) t->cols[j].width = MinC(t->cols[j]);
    } else {
      rc = deDistributeTableWidth(t, A);
    }
  } else if (A <= 0) {
    dePreferredWidths(t);
  } else if (mins > A) {
    for (int32_t j = 0; j < t->columns; ++j) t->cols[j].width = MinC(t->cols[j]);
  } else {
    rc = deDistributeTableWidth(t, A);
  }
  if (rc != 0) return rc;
  deAssignCellWidths(t);
  rc = deLayoutNestedTables(t);
  if (rc != 0) return rc;
  // Set last, so a failure above leaves the table marked as still waiting.
  t->widthsDone = 1;
  return 0;
}

int32_t deComputeColumnWidths(DeContext* ctx) {
  // A table's widths are worked out as its measuring ends, those of the
  // tables nested in it with them; a table still waiting gets them here.
  DeTableState* st = deTableState(ctx);
  if (!st) return 0;
  // Without a rendering state the setting counts as 0.
  const int32_t setting = deRendering(ctx) ? deRendering(ctx)->tableMode : 0;
  for (DeTableLayout* l = st->layouts; l; l = l->below)
    if (l->table && !l->table->widthsDone) {
      const int32_t rc = deComputeTableWidths(l->table, setting);
      if (rc != 0) return rc;
      // Reached only for tables given their widths in this call; those already done are passed
      // over.
      deTableWidthsReady(ctx, l);
    }
  return 0;
}
