// The one-column list view and the progress bar.
#include "plat/listview.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "window/controls_internal.h"
#include "dialog_internal.h"
#include "plat/font.h"

namespace plat {
namespace {

struct Row {
  std::u16string text;
  std::uintptr_t param = 0;
  std::int32_t image = 0;
  std::uint32_t state = 0;
};

struct ListViewState {
  std::vector<Row> rows;
  std::int32_t mark = -1;
  std::int32_t columnWidth = 0;
  std::int32_t top = 0;
  std::int32_t lastReturn = -1;
  HFONT font = nullptr;
};

std::int32_t Count(const ListViewState* s) { return std::int32_t(s->rows.size()); }

void NotifyParent(HWND hwnd, NMHDR* hdr, std::int32_t code) {
  hdr->hwndFrom = hwnd;
  hdr->idFrom = std::uintptr_t(GetWindowLongPtr(hwnd, GWL_ID));
  hdr->code = code;
  if (HWND p = GetParent(hwnd)) SendMessage(p, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

std::int32_t RowHeight(HWND hwnd, ListViewState* s) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ctl::ControlFont(s->font));
  std::int32_t h = ctl::LineHeight(dc) + dlg::Scale(4);
  SelectObject(dc, old);
  DeleteDC(dc);
  return std::max<std::int32_t>(h, 1);
}

void Select(HWND hwnd, ListViewState* s, std::int32_t index) {
  if (index < 0 || index >= Count(s) || index == s->mark) return;
  for (Row& r : s->rows) r.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
  s->rows[std::size_t(index)].state |= LVIS_SELECTED | LVIS_FOCUSED;
  s->mark = index;
  Rect rc;
  GetClientRect(hwnd, &rc);
  const std::int32_t visible = std::max<std::int32_t>(1, rc.bottom / RowHeight(hwnd, s));
  if (index < s->top) s->top = index;
  if (index >= s->top + visible) s->top = index - visible + 1;
  NMHDR hdr;
  NotifyParent(hwnd, &hdr, LVN_ITEMCHANGED);
  InvalidateRect(hwnd, nullptr, false);
}

void Paint(HWND hwnd, ListViewState* s) {
  ctl::ControlPaint p(hwnd);
  if (!p.dc) return;
  ctl::Fill(p.dc, p.rc, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(p.dc, ctl::ControlFont(s->font));
  SetBkMode(p.dc, TRANSPARENT);
  const std::int32_t h = RowHeight(hwnd, s);
  const bool ownerDraw = (GetWindowLongPtr(hwnd, GWL_STYLE) & LVS_OWNERDRAWFIXED) != 0;
  const std::int32_t width = s->columnWidth > 0 ? std::min(s->columnWidth, p.rc.right) : p.rc.right;
  for (std::int32_t i = s->top, y = 0; i < Count(s) && y < p.rc.bottom; ++i, y += h) {
    const Row& r = s->rows[std::size_t(i)];
    Rect row{0, y, width, y + h};
    const bool selected = (r.state & LVIS_SELECTED) != 0;
    if (ownerDraw) {
      DrawItem di;
      di.ctlType = ODT_LISTVIEW;
      di.ctlId = std::uint32_t(GetWindowLongPtr(hwnd, GWL_ID));
      di.itemId = std::uint32_t(i);
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = (selected ? ODS_SELECTED : 0) | (GetFocus() == hwnd && selected ? ODS_FOCUS : 0);
      di.hwndItem = hwnd;
      di.hdc = p.dc;
      di.rcItem = row;
      di.itemData = r.param;
      SendMessage(GetParent(hwnd), WM_DRAWITEM, di.ctlId, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    if (selected) ctl::Fill(p.dc, row, dlg::kSelectionColour);
    SetTextColor(p.dc, selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    Rect tr{row.left + dlg::Scale(4), row.top, row.right - dlg::Scale(2), row.bottom};
    DrawText(p.dc, r.text.c_str(), int(r.text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_BORDER) ctl::Frame(p.dc, p.rc, RGB(0, 0, 0));
  SelectObject(p.dc, old);
}

void CopyOut(const Row& r, LVITEM* it) {
  if ((it->mask & LVIF_TEXT) && it->pszText && it->cchTextMax > 0) {
    std::size_t n = std::min(r.text.size(), std::size_t(it->cchTextMax - 1));
    std::copy_n(r.text.data(), n, it->pszText);
    it->pszText[n] = 0;
  }
  if (it->mask & LVIF_PARAM) it->lParam = r.param;
  if (it->mask & LVIF_IMAGE) it->iImage = r.image;
  if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
}

void CopyIn(Row* r, const LVITEM* it) {
  if (it->mask & LVIF_TEXT) r->text = it->pszText ? it->pszText : u"";
  if (it->mask & LVIF_PARAM) r->param = it->lParam;
  if (it->mask & LVIF_IMAGE) r->image = it->iImage;
}

LRESULT ListViewProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r; ctl::CommonMessage<ListViewState>(hwnd, message, wParam, lParam, &r)) return r;
  ListViewState* s = ctl::State<ListViewState>(hwnd);
  if (!s) return DefWindowProc(hwnd, message, wParam, lParam);
  auto* it = reinterpret_cast<LVITEM*>(lParam);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, s);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    case WM_KEYDOWN: {
      NMLVKEYDOWN kd;
      kd.wVKey = std::uint16_t(wParam);
      NotifyParent(hwnd, &kd.hdr, LVN_KEYDOWN);
      if (wParam == VK_UP) Select(hwnd, s, std::max(0, s->mark - 1));
      if (wParam == VK_DOWN) Select(hwnd, s, s->mark < 0 ? 0 : std::min(Count(s) - 1, s->mark + 1));
      if (wParam == VK_RETURN) {
        // A second press on the row that Enter already took is the double click.
        const bool again = (lParam & 0x40000000) != 0 && s->lastReturn == s->mark;
        NMHDR hdr;
        NotifyParent(hwnd, &hdr, again ? NM_DBLCLK : NM_RETURN);
        s->lastReturn = s->mark;
      }
      return 0;
    }
    case LVM_GETITEMCOUNT:
      return Count(s);
    case LVM_INSERTITEM: {
      if (!it || Count(s) >= kListViewMaxItems) return -1;
      std::int32_t at = std::clamp(it->iItem, 0, Count(s));
      Row r;
      CopyIn(&r, it);
      s->rows.insert(s->rows.begin() + at, r);
      if (s->mark >= at) ++s->mark;
      InvalidateRect(hwnd, nullptr, false);
      return at;
    }
    case LVM_SETITEM:
      if (!it || it->iItem < 0 || it->iItem >= Count(s)) return 0;
      CopyIn(&s->rows[std::size_t(it->iItem)], it);
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    case LVM_GETITEM:
      if (!it || it->iItem < 0 || it->iItem >= Count(s)) return 0;
      CopyOut(s->rows[std::size_t(it->iItem)], it);
      return 1;
    case LVM_DELETEITEM: {
      std::int32_t i = std::int32_t(wParam);
      if (i < 0 || i >= Count(s)) return 0;
      s->rows.erase(s->rows.begin() + i);
      if (s->mark == i) s->mark = -1;
      else if (s->mark > i) --s->mark;
      s->top = std::min(s->top, std::max(0, Count(s) - 1));
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    }
    case LVM_DELETEALLITEMS:
      s->rows.clear();
      s->mark = -1;
      s->top = 0;
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    case LVM_GETNEXTITEM: {
      for (std::int32_t i = std::int32_t(wParam) + 1; i < Count(s); ++i) {
        if (i < 0) continue;
        if (lParam == LVNI_ALL || (s->rows[std::size_t(i)].state & std::uint32_t(lParam))) return i;
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      if (!it) return 0;
      const std::int32_t i = std::int32_t(wParam);
      if (i >= Count(s)) return 0;
      if ((it->stateMask & LVIS_SELECTED) && (it->state & LVIS_SELECTED) && i >= 0) {
        Select(hwnd, s, i);
        return 1;
      }
      for (std::int32_t k = 0; k < Count(s); ++k)
        if (i < 0 || k == i) {
          Row& r = s->rows[std::size_t(k)];
          r.state = (r.state & ~it->stateMask) | (it->state & it->stateMask);
          if (!(r.state & LVIS_SELECTED) && s->mark == k) s->mark = -1;
        }
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    }
    case LVM_GETITEMSTATE: {
      std::int32_t i = std::int32_t(wParam);
      return i >= 0 && i < Count(s) ? LRESULT(s->rows[std::size_t(i)].state & std::uint32_t(lParam)) : 0;
    }
    case LVM_ENSUREVISIBLE:
      return 1;
    case LVM_SETCOLUMNWIDTH:
      s->columnWidth = std::int32_t(lParam);
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    case LVM_GETCOLUMNWIDTH:
      return s->columnWidth;
    case LVM_INSERTCOLUMN:
      return 0;
    case LVM_SETSELECTIONMARK: {
      std::int32_t old = s->mark;
      s->mark = std::int32_t(lParam) < Count(s) ? std::int32_t(lParam) : -1;
      return old;
    }
    case LVM_GETSELECTIONMARK:
      return s->mark;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

struct ProgressState {
  std::int32_t low = 0, high = 100, pos = 0;
  HFONT font = nullptr;
};

LRESULT ProgressProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r; ctl::CommonMessage<ProgressState>(hwnd, message, wParam, lParam, &r)) return r;
  ProgressState* s = ctl::State<ProgressState>(hwnd);
  if (!s) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      ctl::ControlPaint p(hwnd);
      if (!p.dc) return 0;
      ctl::Fill(p.dc, p.rc, RGB(255, 255, 255));
      const std::int64_t span = std::int64_t(s->high) - s->low;
      if (span > 0) {
        Rect bar = p.rc;
        bar.right = std::int32_t(std::int64_t(p.rc.right) * (std::int64_t(s->pos) - s->low) / span);
        ctl::Fill(p.dc, bar, dlg::kSelectionColour);
      }
      ctl::Frame(p.dc, p.rc, RGB(0, 0, 0));
      return 0;
    }
    case PBM_SETRANGE32:
      s->low = std::int32_t(wParam);
      s->high = std::int32_t(lParam);
      s->pos = std::clamp(s->pos, s->low, std::max(s->low, s->high));
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    case PBM_SETPOS: {
      std::int32_t old = s->pos;
      s->pos = std::clamp(std::int32_t(wParam), s->low, std::max(s->low, s->high));
      InvalidateRect(hwnd, nullptr, false);
      return old;
    }
    case PBM_GETPOS:
      return s->pos;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterListViewClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WindowClass wc;
    wc.windowExtra = sizeof(void*);
    wc.proc = ListViewProc;
    wc.className = kListViewClass;
    RegisterClass(wc);
    wc.proc = ProgressProc;
    wc.className = kProgressClass;
    RegisterClass(wc);
  });
}

}  // namespace plat
