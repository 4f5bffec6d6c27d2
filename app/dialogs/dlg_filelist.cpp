// The file list control's selection as a device path.
#include <algorithm>
#include <cstdio>

#include "app_dialogs.h"
#include "plat/listview.h"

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
