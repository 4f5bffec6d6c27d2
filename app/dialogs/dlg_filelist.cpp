// The file list control ("explorelist") and its selection as a device path.
//
// The worker only reads the file system and posts: every list change happens on the UI thread.
// The run flag is read and written under the load's mutex, and the worker posts while it holds
// the mutex after seeing the flag set, so once a stop has cleared the flag no entry of that load
// can be posted any more; entries it posted before and that are still queued carry its
// generation and are dropped on arrival.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "plat/controls.h"
#include "plat/file.h"
#include "plat/fileinfo.h"
#include "plat/gdi.h"
#include "plat/font.h"
#include "plat/listview.h"
#include "plat/sync.h"
#include "plat/thread.h"

using namespace plat;

std::int32_t FileList_GetSelectedPath(HWND control, char16_t* out, std::int32_t size, std::uintptr_t* data) {
  // Word 0 of the control points at its record; the current folder starts at its fourth byte.
  auto* record = reinterpret_cast<const std::uint8_t*>(GetWindowLongPtr(control, 0));
  HWND list = GetDlgItem(control, kFileListViewId);
  if (!record || !list) return 0;
  const auto* folder = reinterpret_cast<const char16_t*>(record + 4);
  const std::int32_t index = std::int32_t(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  if (index < 0) return 0;
  char16_t text[kFileListMaxText + 1] = {};
  LVITEM item;
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = index;
  item.pszText = text;
  item.cchTextMax = kFileListMaxText + 1;
  SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
  std::u16string path;
  const std::u16string name = text, current = folder;
  if (name == u"..") {
    std::size_t cut = current.rfind(u'\\');
    path = cut == std::u16string::npos ? std::u16string() : current.substr(0, cut);
    if (path.empty()) path = u"\\";
  } else {
    path = current == u"\\" ? u"\\" + name : current + u"\\" + name;
  }
  if (out && size > 0) {
    // A path that does not fit is cut, never written past the buffer.
    std::size_t n = std::min(path.size(), std::size_t(size - 1));
    std::copy_n(path.data(), n, out);
    out[n] = 0;
  }
  if (data) *data = item.lParam;
  return 1;
}

// One load, shared by the window and its worker; freed by whichever lets go last.
struct ExpListLoader {
  HTHREAD thread = nullptr;
  std::int32_t run = 0;  // under the mutex
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  char16_t folder[kExpListFolderUnits] = {};
  std::int32_t generation = 0;
  std::u16string filter;
  std::atomic<std::int32_t> holders{0};
};

namespace {

constexpr std::int32_t kRowUnits = 20;
constexpr std::int32_t kStopRounds = 10;
constexpr std::uint32_t kStopWaitMs = 50;
constexpr std::uint32_t kPostPauseMs = 10;
constexpr std::uint32_t kListStyle = 0x50014405;  // child, visible, tab stop, no header, owner-drawn, single, report
constexpr COLORREF kWindowColour = RGB(255, 255, 255);
constexpr COLORREF kWindowText = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(0, 0, 128);  // the platform's selection colours
constexpr COLORREF kHighlightText = RGB(255, 255, 255);

std::atomic<std::int32_t> gRunningWorkers{0};
WNDPROC gListProc = nullptr;

ExpListWindow* Record(HWND window) { return reinterpret_cast<ExpListWindow*>(GetWindowLongPtr(window, 0)); }
HWND ListOf(HWND window) { return GetDlgItem(window, kFileListViewId); }

std::size_t Units(const char16_t* s) {
  std::size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

void CopyFolder(char16_t* to, const char16_t* from) {
  const std::size_t n = std::min<std::size_t>(Units(from), kExpListFolderUnits - 1);
  std::copy_n(from, n, to);
  to[n] = 0;
}

void LetGo(ExpListLoader* loader) {
  if (loader->holders.fetch_sub(1) != 1) return;
  CloseHandle(loader->mutex);
  delete loader;
}

bool Running(ExpListLoader* loader) {
  WaitForSingleObject(loader->mutex, INFINITE);
  const bool run = loader->run != 0;
  ReleaseMutex(loader->mutex);
  return run;
}

// Posts one found entry while the load may go on; false once it was stopped. A post that fails
// (the window went) frees the copy here.
bool PostEntry(ExpListLoader* loader, const FindData& found) {
  WaitForSingleObject(loader->mutex, INFINITE);
  bool posted = false;
  if (loader->run) {
    auto* copy = new (std::nothrow) FindData(found);
    if (copy && PostMessage(loader->window, kExpListMsgEntry, WPARAM(loader->generation), reinterpret_cast<LPARAM>(copy)))
      posted = true;
    else
      delete copy;
    if (!posted) loader->run = 0;  // the window is gone or its queue is full: nothing more goes
  }
  ReleaseMutex(loader->mutex);
  if (posted) Sleep(kPostPauseMs);
  return posted;
}

// The filter's extensions: each pattern's text from its "." to the next ";", blanks cut.
std::vector<std::u16string> Extensions(const std::u16string& filter) {
  std::vector<std::u16string> out;
  out.reserve(32);
  std::size_t at = 0;
  while (at <= filter.size()) {
    std::size_t end = filter.find(u';', at);
    if (end == std::u16string::npos) end = filter.size();
    const std::size_t dot = filter.find(u'.', at);
    if (dot != std::u16string::npos && dot < end) {
      std::u16string ext = filter.substr(dot, end - dot);
      while (!ext.empty() && (ext.back() == u' ' || ext.back() == u'\t')) ext.pop_back();
      // An extension with a wildcard or separator of its own would widen the search: skipped.
      if (ext.size() > 1 && ext.find_first_of(u"*?\\/") == std::u16string::npos) {
        if (out.size() == out.capacity()) out.reserve(out.size() + 32);
        out.push_back(ext);
      }
    }
    at = end + 1;
  }
  return out;
}

void ListFolders(ExpListLoader* loader, const std::u16string& pattern, bool directories) {
  FindData found;
  HFIND find = FindFirstFile(pattern.c_str(), &found);
  if (!find) return;
  bool more = true;
  while (more && Running(loader)) {
    const bool isDirectory = (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDirectory == directories && !PostEntry(loader, found)) break;
    more = FindNextFile(find, &found);
  }
  FindClose(find);
}

// Stops the window's worker (clearing its run flag, then up to ten rounds of 50 ms for it to
// end) and lets go of its record; a worker still running after that ends by itself.
void StopWorker(ExpListWindow* record) {
  ExpListLoader* loader = record->loader;
  if (!loader) return;
  record->loader = nullptr;
  if (loader->thread) {
    for (std::int32_t round = 0; round < kStopRounds; ++round) {
      if (WaitForSingleObject(loader->mutex, kStopWaitMs) == WAIT_OBJECT_0) {
        loader->run = 0;
        ReleaseMutex(loader->mutex);
      }
      std::uint32_t code = STILL_ACTIVE;
      if (!GetExitCodeThread(loader->thread, &code) || code != STILL_ACTIVE) break;
      WaitForThread(loader->thread, kStopWaitMs);
    }
    CloseThread(loader->thread);
    loader->thread = nullptr;
  } else {
    WaitForSingleObject(loader->mutex, INFINITE);
    loader->run = 0;
    ReleaseMutex(loader->mutex);
  }
  LetGo(loader);
}

void NextGeneration(ExpListWindow* record) {
  record->generation = record->generation >= kExpListMaxGeneration ? 1 : record->generation + 1;
}

void FitColumn(HWND list) {
  Rect rc;
  GetClientRect(list, &rc);
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, rc.right - rc.left);
}

std::int32_t ItemCount(HWND list) { return std::int32_t(SendMessage(list, LVM_GETITEMCOUNT, 0, 0)); }

struct Entry {
  std::u16string name;
  std::uint32_t attributes = 0;
};

bool ReadItem(HWND list, std::int32_t index, Entry* out) {
  char16_t text[kFileListMaxText + 1] = {};
  LVITEM item;
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = index;
  item.pszText = text;
  item.cchTextMax = kFileListMaxText + 1;
  if (!SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item))) return false;
  out->name = text;
  out->attributes = std::uint32_t(item.lParam);
  return true;
}

void OnEntry(HWND window, ExpListWindow* record, WPARAM generation, FindData* found) {
  HWND list = ListOf(window);
  const std::u16string name = found->fileName;
  const std::uint32_t a = found->attributes;
  const bool drop = std::int32_t(generation) != record->generation || !list || name == u"." ||
                    (name == u".." && record->parentEntry) ||
                    ((a & FILE_ATTRIBUTE_HIDDEN) && !(record->flags & kExpListShowHidden)) ||
                    ((a & FILE_ATTRIBUTE_SYSTEM) && !(record->flags & kExpListShowSystem));
  if (!drop) {
    Rect before;
    GetClientRect(list, &before);
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.pszText = found->fileName;
    item.lParam = a;
    const bool directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.iItem = directory ? record->folderInsert : ItemCount(list);
    if (SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)) >= 0 && directory) ++record->folderInsert;
    Rect after;
    GetClientRect(list, &after);
    if (after.right != before.right) FitColumn(list);  // the scroll bar came (or went)
    if (!IsWindowVisible(list)) {
      Rect wr;
      GetWindowRect(list, &wr);
      if (std::int64_t(ItemCount(list) + 1) * Ui_ScaleY(kRowUnits) > wr.bottom - wr.top) ShowWindow(list, SW_SHOW);
    }
  }
  delete found;
}

void Activate(HWND window, ExpListWindow* record, std::int32_t index) {
  HWND list = ListOf(window);
  Entry entry;
  if (index < 0 || !ReadItem(list, index, &entry)) return;
  const std::u16string current = record->folder;
  std::u16string target;
  if (entry.name == u".") return;
  if (entry.name == u"..") {
    const std::size_t cut = current.rfind(u'\\');
    if (cut == std::u16string::npos) return;
    target = cut == 0 ? u"\\" : current.substr(0, cut);
  } else {
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && record->message) {
      SendMessage(GetParent(window), record->message, 0, 0);
      return;
    }
    target = current == u"\\" ? u"\\" + entry.name : current + u"\\" + entry.name;
  }
  if (record->message) {
    SendMessage(GetParent(window), record->message, 0, 0);
    return;
  }
  if (target.size() < std::size_t(kExpListFolderUnits)) ExpList_StartLoad(window, target.c_str());
}

void ClearSelection(HWND list) {
  const std::int32_t selected = std::int32_t(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  if (selected < 0) return;
  LVITEM state;
  state.stateMask = LVIS_SELECTED;
  state.state = 0;
  SendMessage(list, LVM_SETITEMSTATE, WPARAM(selected), reinterpret_cast<LPARAM>(&state));
}

void SelectItem(HWND list, std::int32_t index) {
  LVITEM state;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(list, LVM_SETITEMSTATE, WPARAM(index), reinterpret_cast<LPARAM>(&state));
  SendMessage(list, LVM_ENSUREVISIBLE, WPARAM(index), 0);
}

// Up on the first row and Down on the last leave the list for the control before or after it
// in the dialog, without a selection behind; true when the key was taken so.
bool LeaveAtEdge(HWND window, HWND list, WPARAM key) {
  const std::int32_t selected = std::int32_t(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  const bool up = key == VK_UP && selected == 0;
  const bool down = key == VK_DOWN && selected >= 0 && selected == ItemCount(list) - 1;
  if (!up && !down) return false;
  ClearSelection(list);
  HWND dialog = GetParent(window);
  HWND next = dialog ? GetNextDlgTabItem(dialog, window, up) : nullptr;
  if (next && next != window && next != list) SetFocus(next);
  return true;
}

// Before the list view's own procedure: every key is the list's, Enter activates, the edges
// lead out, and the selection goes when the focus leaves.
LRESULT ListKeysProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  HWND window = GetParent(list);
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    if (ExpListWindow* record = Record(window))
      Activate(window, record, std::int32_t(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)));
    return 0;
  }
  if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN) && LeaveAtEdge(window, list, wParam)) return 0;
  if (message == WM_KILLFOCUS) ClearSelection(list);
  return CallWindowProc(gListProc, list, message, wParam, lParam);
}

void Draw(ExpListWindow* record, const DrawItem* di) {
  HDC dc = di->hdc;
  const bool lit = (di->itemState & ODS_SELECTED) && (di->itemState & ODS_FOCUS);
  HBRUSH fill = CreateSolidBrush(lit ? kHighlight : kWindowColour);
  FillRect(dc, &di->rcItem, fill);
  DeleteObject(fill);
  Entry entry;
  if (!ReadItem(di->hwndItem, std::int32_t(di->itemId), &entry)) return;
  const std::u16string current = record->folder;
  const std::u16string path = current == u"\\" ? u"\\" + entry.name : current + u"\\" + entry.name;
  SHFILEINFO info;
  std::uint32_t flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (lit ? SHGFI_SELECTED : 0);
  if (auto icons = reinterpret_cast<HIMAGELIST>(SHGetFileInfo(path.c_str(), entry.attributes, &info, sizeof info, flags))) {
    // The pictures are 16 pixels; scaled, they stay at their place.
    ImageList_Draw(icons, info.iIcon, dc, di->rcItem.left + Ui_ScaleX(2), di->rcItem.top + Ui_ScaleY(2), ILD_TRANSPARENT);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, lit ? kHighlightText : kWindowText);
  RECT text{di->rcItem.left + Ui_ScaleX(22), di->rcItem.top + Ui_ScaleY(2), di->rcItem.right, di->rcItem.bottom};
  DrawText(dc, entry.name.c_str(), int(entry.name.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Frees the entries still queued for the window (their posts can no longer be taken).
void DropQueued(HWND window) {
  Msg m;
  while (PeekMessage(&m, window, kExpListMsgEntry, kExpListMsgEntry, PM_REMOVE))
    delete reinterpret_cast<FindData*>(m.lParam);
}

bool OnCreate(HWND window) {
  auto* record = new (std::nothrow) ExpListWindow{};
  if (!record) return false;
  SetWindowLongPtr(window, 0, reinterpret_cast<std::intptr_t>(record));
  Rect rc;
  GetClientRect(window, &rc);
  HWND list = CreateWindowEx(0, kListViewClass, u"", kListStyle, 0, 0, rc.right, rc.bottom, window,
                             std::uintptr_t(kFileListViewId), nullptr, nullptr);
  if (!list) return false;
  SendMessage(list, LVM_INSERTCOLUMN, 0, 0);
  FitColumn(list);
  gListProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(list, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&ListKeysProc)));
  return true;
}

void OnDestroy(HWND window) {
  ExpListWindow* record = Record(window);
  if (!record) return;
  StopWorker(record);
  DropQueued(window);
  delete[] record->filter;
  delete record;
  SetWindowLongPtr(window, 0, 0);
}

}  // namespace

ATOM ExpList_RegisterClass(AppModule module) {
  RegisterListViewClasses();
  WindowClass wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.proc = explorelist_WndProc;
  wc.windowExtra = 4 > int(sizeof(void*)) ? 4 : int(sizeof(void*));  // the record's pointer
  wc.instance = module;
  wc.background = COLOR_WINDOW + 1;
  wc.className = kFileListClass;
  const ATOM atom = RegisterClass(wc);
  if (atom) return atom;
  WindowClass existing;
  return GetClassInfo(module, kFileListClass, &existing) ? ATOM(1) : ATOM(0);
}

std::int32_t ExpList_SetFolder(HWND window, const ExpListRequest* request) {
  ExpListWindow* record = Record(window);
  if (!record || !request) return 0;
  const std::uint32_t a = GetFileAttributes(request->folder);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    // A worker of the folder shown before must not go on filling the emptied list.
    StopWorker(record);
    NextGeneration(record);
    SendMessage(ListOf(window), LVM_DELETEALLITEMS, 0, 0);
    return 0;
  }
  record->flags = request->flags;
  record->message = request->message;
  delete[] record->filter;
  record->filter = nullptr;
  if (request->filter) {
    const std::size_t n = Units(request->filter);
    record->filter = new (std::nothrow) char16_t[n + 1];
    if (record->filter) std::copy_n(request->filter, n + 1, record->filter);
  }
  ExpList_StartLoad(window, request->folder);
  return 1;
}

void ExpList_StartLoad(HWND window, const char16_t* folder) {
  ExpListWindow* record = Record(window);
  HWND list = ListOf(window);
  if (!record || !folder || !list) return;
  char16_t target[kExpListFolderUnits];
  CopyFolder(target, folder);  // the folder may be the record's own
  StopWorker(record);
  auto* loader = new (std::nothrow) ExpListLoader;
  HANDLE mutex = loader ? CreateMutex(nullptr, false, nullptr) : nullptr;
  if (!mutex) {
    delete loader;
    return;
  }
  loader->mutex = mutex;
  loader->holders = 1;
  record->loader = loader;
  NextGeneration(record);
  loader->generation = record->generation;
  record->parentEntry = 0;
  record->folderInsert = 0;
  loader->window = window;
  CopyFolder(loader->folder, target);
  if (record->filter) loader->filter = record->filter;
  CopyFolder(record->folder, target);
  loader->run = 1;  // no worker yet: nothing else reads it
  ShowWindow(list, SW_HIDE);
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  FitColumn(list);
  const std::u16string path = target;
  const std::size_t slash = path.find(u'\\');
  if (slash != std::u16string::npos && slash + 1 < path.size()) {  // not the root
    // Sent, not posted: it is in the list before the flag says so, and a second one is dropped.
    if (auto* up = new (std::nothrow) FindData) {
      up->attributes = FILE_ATTRIBUTE_DIRECTORY;
      up->fileName[0] = up->fileName[1] = u'.';
      SendMessage(window, kExpListMsgEntry, WPARAM(record->generation), reinterpret_cast<LPARAM>(up));
      record->parentEntry = 1;
    }
  }
  loader->holders = 2;
  gRunningWorkers.fetch_add(1);
  loader->thread = CreateThread(ExpList_Load, loader, nullptr);
  if (!loader->thread) {
    gRunningWorkers.fetch_sub(1);
    loader->holders = 1;
    PostMessage(window, kExpListMsgDone, WPARAM(record->generation), 0);
  }
}

std::uint32_t ExpList_Load(void* argument) {
  auto* loader = static_cast<ExpListLoader*>(argument);
  std::u16string folder = loader->folder;
  const bool endsInSlash = !folder.empty() && folder.back() == u'\\';
  const std::u16string base = endsInSlash ? folder : folder + u"\\";
  ListFolders(loader, base + u"*", true);
  if (loader->filter.empty()) {
    ListFolders(loader, base + u"*", false);
  } else {
    for (const std::u16string& ext : Extensions(loader->filter)) {
      if (!Running(loader)) break;
      ListFolders(loader, base + u"*" + ext, false);
    }
  }
  WaitForSingleObject(loader->mutex, INFINITE);
  if (loader->run) PostMessage(loader->window, kExpListMsgDone, WPARAM(loader->generation), 0);
  ReleaseMutex(loader->mutex);
  LetGo(loader);
  gRunningWorkers.fetch_sub(1);
  return 0;
}

LRESULT explorelist_WndProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  ExpListWindow* record = Record(window);
  switch (message) {
    case WM_CREATE:
      return OnCreate(window) ? 0 : -1;
    case WM_DRAWITEM:
      if (record && lParam) Draw(record, reinterpret_cast<const DrawItem*>(lParam));
      return 1;
    case WM_MEASUREITEM:
      if (lParam) reinterpret_cast<MeasureItem*>(lParam)->itemHeight = std::uint32_t(Ui_ScaleY(kRowUnits));
      return 1;
    case WM_DESTROY:
      OnDestroy(window);
      break;
    case WM_SIZE:
      if (HWND list = ListOf(window)) {
        Rect rc;
        GetClientRect(window, &rc);
        MoveWindow(list, 0, 0, rc.right, rc.bottom, true);
        FitColumn(list);
      }
      break;
    case WM_SETFOCUS:
      if (HWND list = ListOf(window)) {
        SetFocus(list);
        const std::int32_t mark = std::int32_t(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0));
        if (ItemCount(list) > 0) SelectItem(list, mark > 0 && mark < ItemCount(list) ? mark : 0);
      }
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!record || !hdr || hdr->idFrom != std::uintptr_t(kFileListViewId)) break;
      HWND list = ListOf(window);
      if (hdr->code == NM_RETURN || hdr->code == NM_DBLCLK)
        Activate(window, record, std::int32_t(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0)));
      break;
    }
    case kExpListMsgEntry:
      if (record) OnEntry(window, record, wParam, reinterpret_cast<FindData*>(lParam));
      else delete reinterpret_cast<FindData*>(lParam);
      return 0;
    case kExpListMsgDone:
      if (record && std::int32_t(wParam) == record->generation) {
        if (HWND list = ListOf(window)) ShowWindow(list, SW_SHOW);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

std::int32_t ExpList_RunningWorkers() { return gRunningWorkers.load(); }
