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

// One row as the list stores it. image is an index into the small-image list, negative for no
// picture; state holds LVIS_* bits, which Select and LVM_SETITEMSTATE change.
struct Row {
  std::u16string text;
  std::uintptr_t param = 0;
  std::int32_t image = 0;
  std::uint32_t state = 0;
};

// All that one list window remembers. mark, top, lastReturn and editRow are row indexes, and
// inserting or deleting a row shifts mark and editRow so that they stay with their rows. editProc
// is kept after an edit closes, because the edit still gets messages while it is being destroyed.
struct ListViewState {
  std::vector<Row> rows;
  std::int32_t mark = -1;
  std::int32_t columnWidth = 0;
  std::int32_t top = 0;
  std::int32_t lastReturn = -1;
  HFONT font = nullptr;
  std::uint32_t exStyle = 0;
  HIMAGELIST images[2] = {nullptr, nullptr};  // LVSIL_NORMAL, LVSIL_SMALL
  HWND edit = nullptr;                         // the label edit while one is open
  std::int32_t editRow = -1;
  WNDPROC editProc = nullptr;                  // the edit's own procedure
  std::int32_t measured = -1;                  // an owner-drawn list's row height (-1: not asked)
};

// The small-image size, or 0 x 0 without a list.
void ImageSize(const ListViewState* s, int* cx, int* cy) {
  *cx = *cy = 0;
  if (s->images[LVSIL_SMALL]) ImageList_GetIconSize(s->images[LVSIL_SMALL], cx, cy);
}

// Rows order by their text with ASCII letters folded, then unit by unit.
int CompareText(const std::u16string& a, const std::u16string& b) {
  // Only A to Z are folded; other letters compare by their unit value, with no regard to language.
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Texts that differ only in case are ordered by their units, so "Apple" comes before "apple",
  // and 0 is left for identical texts.
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::int32_t Count(const ListViewState* s) { return std::int32_t(s->rows.size()); }

// Fills the header and sends it to the parent, answering what the parent answered, or 0 without a
// parent. Callers pass the header at the start of a larger structure, which the parent reaches
// through the same pointer; it lives on the caller's stack, so it is valid only during the call.
LRESULT NotifyParent(HWND hwnd, NMHDR* hdr, std::int32_t code) {
  hdr->hwndFrom = hwnd;
  hdr->idFrom = std::uintptr_t(GetWindowLongPtr(hwnd, GWL_ID));
  hdr->code = code;
  HWND p = GetParent(hwnd);
  return p ? SendMessage(p, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

// The height shared by all rows, always at least 1, so callers can divide by it. An owner-drawn
// list whose parent gave no usable height falls back to the font and picture sizes.
std::int32_t RowHeight(HWND hwnd, ListViewState* s) {
  if (GetWindowLongPtr(hwnd, GWL_STYLE) & LVS_OWNERDRAWFIXED) {
    // The parent gives the height of an owner-drawn list's rows once.
    if (s->measured < 0) {
      // Set before the question is sent, so a height asked for while the parent is answering uses
      // the fallback instead of asking again. It also records that an unusable answer is not to be
      // asked for twice.
      s->measured = 0;
      MeasureItem mi;
      mi.ctlType = ODT_LISTVIEW;
      mi.ctlId = std::uint32_t(GetWindowLongPtr(hwnd, GWL_ID));
      if (HWND p = GetParent(hwnd)) SendMessage(p, WM_MEASUREITEM, mi.ctlId, reinterpret_cast<LPARAM>(&mi));
      if (mi.itemHeight > 0 && mi.itemHeight < 0x10000) s->measured = std::int32_t(mi.itemHeight);
    }
    if (s->measured > 0) return s->measured;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ctl::ControlFont(s->font));
  std::int32_t h = ctl::LineHeight(dc) + dlg::Scale(4);
  SelectObject(dc, old);
  DeleteDC(dc);
  int cx, cy;
  ImageSize(s, &cx, &cy);
  // The tallest need wins: the text line with its padding, or the picture with one pixel above and
  // below it.
  return std::max<std::int32_t>({h, cy + 2, 1});
}

// Where a row's parts lie, in client coordinates.
Rect RowRect(HWND hwnd, ListViewState* s, std::int32_t index, std::int32_t part) {
  Rect rc;
  GetClientRect(hwnd, &rc);
  const std::int32_t h = RowHeight(hwnd, s);
  const std::int32_t width = s->columnWidth > 0 ? std::min(s->columnWidth, rc.right) : rc.right;
  // Rows above the first shown one get a negative position: with top 3 and a height of 20, row 1
  // lies at -40.
  const std::int32_t y = (index - s->top) * h;
  int cx, cy;
  ImageSize(s, &cx, &cy);
  const std::int32_t iconLeft = cx ? dlg::Scale(2) : 0;
  // The text starts after the picture and a gap. With 16-pixel pictures and a scale of 1 the
  // picture starts at 2 and the text at 22; without an image list the text starts at 4. A row
  // whose own image is negative keeps the same text position, so the texts line up.
  const std::int32_t textLeft = cx ? iconLeft + cx + dlg::Scale(4) : dlg::Scale(4);
  if (part == LVIR_ICON) return {iconLeft, y + (h - cy) / 2, iconLeft + cx, y + (h - cy) / 2 + cy};
  // The right edge never falls left of the text's start, so a very narrow column gives an empty
  // rectangle and not an inverted one.
  if (part == LVIR_LABEL) return {textLeft, y, std::max(textLeft, width), y + h};
  return {0, y, width, y + h};
}

// Shows the scroll bar when the rows are taller than the list, and keeps the first shown row
// within reach.
void UpdateBar(HWND hwnd, ListViewState* s) {
  Rect wr;
  GetWindowRect(hwnd, &wr);
  const std::int32_t h = RowHeight(hwnd, s);
  const std::int32_t height = wr.bottom - wr.top;
  // Multiplied in 64 bits so that many tall rows cannot overflow. Eight rows of 20 in a list 100
  // high need 160, so the bar is shown; five rows fit exactly and do not need it.
  const bool need = std::int64_t(Count(s)) * h > height;
  ctl::ScrollBarShow(hwnd, need);
  const std::int32_t visible = std::max<std::int32_t>(1, height / h);
  // Limits top so that the last page stays full: with 8 rows and 5 visible it can be 0 to 3. With
  // fewer rows than fit it becomes 0, so after rows are deleted no blank space is left below the
  // last one.
  s->top = std::clamp(s->top, 0, std::max(0, Count(s) - visible));
}

// Moves the selection and the focus mark to one row, scrolls just far enough to show it and tells
// the parent. An index outside the list, or the row already marked, changes nothing and sends
// nothing, so pressing Down on the last row does not report a change.
void Select(HWND hwnd, ListViewState* s, std::int32_t index) {
  if (index < 0 || index >= Count(s) || index == s->mark) return;
  // Every row is cleared, not just the marked one, because LVM_SETITEMSTATE can set bits on rows
  // without moving the mark.
  for (Row& r : s->rows) r.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
  s->rows[std::size_t(index)].state |= LVIS_SELECTED | LVIS_FOCUSED;
  s->mark = index;
  Rect rc;
  GetClientRect(hwnd, &rc);
  const std::int32_t visible = std::max<std::int32_t>(1, rc.bottom / RowHeight(hwnd, s));
  if (index < s->top) s->top = index;
  // With 5 rows visible from row 0, selecting row 5 makes row 1 the first shown and row 5 the
  // last.
  if (index >= s->top + visible) s->top = index - visible + 1;
  NMHDR hdr;
  // Sent after the states and the scroll position are in place, so a parent that asks for the
  // selection while handling it gets the new row. The message carries only the header, so the
  // parent has to ask.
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
  HIMAGELIST small = s->images[LVSIL_SMALL];
  int cx, cy;
  ImageSize(s, &cx, &cy);
  // The loop starts at the first shown row and also draws a last row that fits only in part.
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
      // The focus state is given only to the selected row, and only while the list itself has the
      // focus; that is why WM_SETFOCUS and WM_KILLFOCUS repaint the list.
      di.itemState = (selected ? ODS_SELECTED : 0) | (GetFocus() == hwnd && selected ? ODS_FOCUS : 0);
      di.hwndItem = hwnd;
      di.hdc = p.dc;
      di.rcItem = row;
      di.itemData = r.param;
      SendMessage(GetParent(hwnd), WM_DRAWITEM, di.ctlId, reinterpret_cast<LPARAM>(&di));
      // The parent draws the whole row, so the selection colour, picture and text below are left
      // out.
      continue;
    }
    if (selected) ctl::Fill(p.dc, row, dlg::kSelectionColour);
    SetTextColor(p.dc, selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    if (small && r.image >= 0) {
      const Rect icon = RowRect(hwnd, s, i, LVIR_ICON);
      ImageList_Draw(small, r.image, p.dc, icon.left, icon.top, ILD_TRANSPARENT);
    }
    Rect tr = RowRect(hwnd, s, i, LVIR_LABEL);
    tr.right -= dlg::Scale(2);
    DrawText(p.dc, r.text.c_str(), int(r.text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_BORDER) ctl::Frame(p.dc, p.rc, RGB(0, 0, 0));
  SelectObject(p.dc, old);
  Rect wr;
  GetWindowRect(hwnd, &wr);
  // The window is wider than its client area only when room is set aside at the right, and the
  // scroll bar is drawn in that strip, outside the area the rows use.
  if (wr.right - wr.left > p.rc.right)
    ctl::ScrollBarDraw(p.dc, {p.rc.right, 0, wr.right - wr.left, wr.bottom - wr.top}, Count(s), s->top,
                       std::max<std::int32_t>(1, p.rc.bottom / h));
}

// Ends label editing: tells the parent (the edited text, or none when cancelled), takes the text
// when the parent agrees, and destroys the edit unless the parent already did.
void EndEdit(HWND hwnd, ListViewState* s, bool commit, bool losingFocus = false) {
  HWND edit = s->edit;
  if (!edit) return;
  // Cleared before anything is sent. Moving the focus or destroying the edit makes it lose the
  // focus, and LabelEditProc would otherwise end the same edit a second time.
  s->edit = nullptr;
  // When the parent has destroyed the edit itself there is no text left to read, so editing ends
  // without a notification.
  if (!IsWindow(edit)) return;
  const std::int32_t row = s->editRow;
  std::u16string text = GetWindowTextString(edit);
  NMLVDISPINFO info;
  info.item.mask = LVIF_TEXT | LVIF_PARAM;
  info.item.iItem = row;
  if (row >= 0 && row < Count(s)) info.item.lParam = s->rows[std::size_t(row)].param;
  info.item.pszText = commit ? text.data() : nullptr;
  info.item.cchTextMax = commit ? std::int32_t(text.size() + 1) : 0;
  const LRESULT take = NotifyParent(hwnd, &info.hdr, LVN_ENDLABELEDIT);
  // The row is checked again because the parent may have deleted rows while answering. A refused
  // or cancelled edit leaves the old text. In a sorted list the row keeps its place even if the
  // new text belongs elsewhere.
  if (commit && take && row >= 0 && row < Count(s)) s->rows[std::size_t(row)].text = text;
  if (IsWindow(edit)) {
    if (!losingFocus && GetFocus() == edit) SetFocus(hwnd);  // else the focus is on its way elsewhere
    DestroyWindow(edit);
  }
  InvalidateRect(hwnd, nullptr, false);
}

// Stands in front of the edit's own procedure while a label is edited. It ends the edit on Enter
// and on loss of focus and passes the rest on.
LRESULT LabelEditProc(HWND edit, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND list = GetParent(edit);
  ListViewState* s = list ? ctl::State<ListViewState>(list) : nullptr;
  WNDPROC own = s && s->editProc ? s->editProc : DefWindowProc;
  // Claims all keys, so that a dialog leaves Enter to the edit and does not use it for its default
  // button.
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
  if (s && s->edit == edit) {
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
      EndEdit(list, s, true);
      return 0;
    }
    if (message == WM_KILLFOCUS) {
      // The edit's own procedure handles the loss of focus first, since EndEdit destroys the
      // window.
      const LRESULT r = CallWindowProc(own, edit, message, wParam, lParam);
      EndEdit(list, s, true, true);
      return r;
    }
  }
  return CallWindowProc(own, edit, message, wParam, lParam);
}

// Opens the label edit on a row and returns it, or null for a missing row, a refusal by the parent
// or a failed creation. An edit still open is ended first and its text offered to the parent, so
// there is one edit at a time.
HWND StartEdit(HWND hwnd, ListViewState* s, std::int32_t row) {
  EndEdit(hwnd, s, true);
  if (row < 0 || row >= Count(s)) return nullptr;
  std::u16string text = s->rows[std::size_t(row)].text;
  NMLVDISPINFO info;
  info.item.mask = LVIF_TEXT | LVIF_PARAM;
  info.item.iItem = row;
  info.item.lParam = s->rows[std::size_t(row)].param;
  info.item.pszText = text.data();
  info.item.cchTextMax = std::int32_t(text.size() + 1);
  // The parent may destroy the list or delete rows while it answers. The window is tested before
  // the rows are counted, so the state is read only while the list still exists.
  if (NotifyParent(hwnd, &info.hdr, LVN_BEGINLABELEDIT) || !IsWindow(hwnd) || row >= Count(s)) return nullptr;
  const Rect label = RowRect(hwnd, s, row, LVIR_LABEL);
  RegisterControlClasses();
  // The text is read from the row again, so a text the parent set on the row during
  // LVN_BEGINLABELEDIT is the one shown for editing.
  HWND edit = CreateWindowEx(0, kEditClass, s->rows[std::size_t(row)].text.c_str(),
                             WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, label.left, label.top,
                             label.right - label.left, label.bottom - label.top, hwnd, 0, nullptr, nullptr);
  if (!edit) return nullptr;
  SendMessage(edit, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), 0);
  s->editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(LabelEditProc)));
  // Set before the focus moves, because LabelEditProc acts on Enter and loss of focus only for the
  // window recorded here.
  s->edit = edit;
  s->editRow = row;
  SendMessage(edit, EM_SETSEL, 0, -1);
  SetFocus(edit);
  return edit;
}

void CopyOut(const Row& r, LVITEM* it) {
  if ((it->mask & LVIF_TEXT) && it->pszText && it->cchTextMax > 0) {
    // cchTextMax counts the terminator: with room for 4 units, "hello" comes back as "hel" and a
    // zero.
    std::size_t n = std::min(r.text.size(), std::size_t(it->cchTextMax - 1));
    std::copy_n(r.text.data(), n, it->pszText);
    it->pszText[n] = 0;
  }
  if (it->mask & LVIF_PARAM) it->lParam = r.param;
  if (it->mask & LVIF_IMAGE) it->iImage = r.image;
  if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
}

// Takes over the fields named in the mask and leaves the others alone; a null text becomes an
// empty one. State is not taken here, so a new row starts unselected.
void CopyIn(Row* r, const LVITEM* it) {
  if (it->mask & LVIF_TEXT) r->text = it->pszText ? it->pszText : u"";
  if (it->mask & LVIF_PARAM) r->param = it->lParam;
  if (it->mask & LVIF_IMAGE) r->image = it->iImage;
}

LRESULT ListViewProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r; ctl::CommonMessage<ListViewState>(hwnd, message, wParam, lParam, &r)) {
    if (message == WM_SETFONT)
      if (ListViewState* st = ctl::State<ListViewState>(hwnd)) UpdateBar(hwnd, st);
    return r;
  }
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
      // The parent hears of every key before the list acts on it. Its answer is not used, so it
      // cannot hold the key back this way.
      NotifyParent(hwnd, &kd.hdr, LVN_KEYDOWN);
      // With no row marked, both Up and Down go to row 0. In an empty list Select refuses the
      // index, so nothing happens.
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
      if (GetWindowLongPtr(hwnd, GWL_STYLE) & LVS_SORTASCENDING)
        at = std::int32_t(std::upper_bound(s->rows.begin(), s->rows.end(), r,
                                           [](const Row& a, const Row& b) { return CompareText(a.text, b.text) < 0; }) -
                          s->rows.begin());
      s->rows.insert(s->rows.begin() + at, r);
      // The mark stays with its row: inserting at 2 moves a mark on 3 to 4, while a mark on 1, or
      // -1 for none, stays as it is. The edited row is shifted by the same rule.
      if (s->mark >= at) ++s->mark;
      if (s->edit && s->editRow >= at) ++s->editRow;
      UpdateBar(hwnd, s);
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
      // The edit is cancelled before the row is erased, so that the parent still gets the row's
      // parameter in LVN_ENDLABELEDIT.
      if (s->edit && s->editRow == i) EndEdit(hwnd, s, false);
      s->rows.erase(s->rows.begin() + i);
      // Deleting the marked row leaves no mark; the selection does not pass to a neighbour and no
      // LVN_ITEMCHANGED is sent.
      if (s->mark == i) s->mark = -1;
      else if (s->mark > i) --s->mark;
      if (s->editRow > i) --s->editRow;
      s->top = std::min(s->top, std::max(0, Count(s) - 1));
      UpdateBar(hwnd, s);
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    }
    case LVM_DELETEALLITEMS:
      EndEdit(hwnd, s, false);
      s->rows.clear();
      s->mark = -1;
      s->top = 0;
      UpdateBar(hwnd, s);
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    case LVM_GETNEXTITEM: {
      // The search starts after the given row, so -1 begins at row 0 and passing back each answer
      // walks through all matches. The LVNI_* values equal the LVIS_* bits, so lParam can be
      // tested against the state directly.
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
      // Selecting a single row goes through Select, which takes the selection off the other rows
      // and notifies the parent. The other changes below are made silently.
      if ((it->stateMask & LVIS_SELECTED) && (it->state & LVIS_SELECTED) && i >= 0) {
        Select(hwnd, s, i);
        return 1;
      }
      for (std::int32_t k = 0; k < Count(s); ++k)
        if (i < 0 || k == i) {
          Row& r = s->rows[std::size_t(k)];
          // Only the bits in stateMask change. With index -1, mask LVIS_SELECTED and state 0,
          // every row loses its selection and the mark becomes -1.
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
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const std::uint32_t before = s->exStyle;
      const std::uint32_t mask = wParam ? std::uint32_t(wParam) : 0xFFFFFFFFu;
      // A mask of 0 replaces the whole style. With 0x10000000 set, mask and value 0x20 add that
      // one bit and give 0x10000020.
      s->exStyle = (before & ~mask) | (std::uint32_t(lParam) & mask);
      InvalidateRect(hwnd, nullptr, false);
      return before;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return s->exStyle;
    case LVM_SETIMAGELIST: {
      // Any other kind would index past the two entries of images.
      if (wParam > LVSIL_SMALL) return 0;
      HIMAGELIST before = s->images[wParam];
      s->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
      // The picture height is part of the row height, so changing the list can change how many
      // rows fit.
      UpdateBar(hwnd, s);
      InvalidateRect(hwnd, nullptr, false);
      return reinterpret_cast<LRESULT>(before);
    }
    case LVM_GETIMAGELIST:
      return wParam <= LVSIL_SMALL ? reinterpret_cast<LRESULT>(s->images[wParam]) : 0;
    case LVM_GETITEMRECT: {
      auto* rc = reinterpret_cast<Rect*>(lParam);
      const std::int32_t i = std::int32_t(wParam);
      if (!rc || i < 0 || i >= Count(s)) return 0;
      // The caller's choice of part arrives in left and must be read before the rectangle is
      // overwritten with the answer.
      const std::int32_t part = rc->left;
      if (part < LVIR_BOUNDS || part > LVIR_SELECTBOUNDS) return 0;
      *rc = RowRect(hwnd, s, i, part == LVIR_SELECTBOUNDS ? LVIR_BOUNDS : part);
      return 1;
    }
    case LVM_EDITLABEL:
      return reinterpret_cast<LRESULT>(StartEdit(hwnd, s, std::int32_t(wParam)));
    case LVM_GETEDITCONTROL:
      // The window is checked because the parent may have destroyed the edit itself, which leaves
      // the old handle in the state.
      return s->edit && IsWindow(s->edit) ? reinterpret_cast<LRESULT>(s->edit) : 0;
    case LVM_CANCELEDITLABEL:
      EndEdit(hwnd, s, false);
      return 1;
    case WM_SIZE:
      UpdateBar(hwnd, s);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// The range and position of one progress bar. Both messages that change them clamp pos, so it
// never lies below low, nor above high when high is at least low.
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
      // Taken in 64 bits, because the distance between two 32-bit ends can exceed 32 bits. An
      // empty or reversed range draws no bar, which also avoids a division by zero.
      const std::int64_t span = std::int64_t(s->high) - s->low;
      if (span > 0) {
        Rect bar = p.rc;
        // The bar takes the share of the width that pos has of the range: 200 pixels, range 0 to
        // 100 and position 25 give 50.
        bar.right = std::int32_t(std::int64_t(p.rc.right) * (std::int64_t(s->pos) - s->low) / span);
        ctl::Fill(p.dc, bar, dlg::kSelectionColour);
      }
      ctl::Frame(p.dc, p.rc, RGB(0, 0, 0));
      return 0;
    }
    case PBM_SETRANGE32:
      s->low = std::int32_t(wParam);
      s->high = std::int32_t(lParam);
      // clamp needs its upper bound to be no less than its lower one, so a reversed range counts
      // as the single value low. A range of 10 to 5 puts the position at 10.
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

// Registers both window classes, once however often and from whichever thread it is called. One
// WindowClass is reused, so the progress bar keeps every setting except its procedure and name.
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
