// The file list control over a folder of the device whose names are arbitrary: the input's first
// byte gives the list's flags and whether a filter follows; then its names, cut at line feeds, up
// to the first zero byte (a name that starts with "/" is made a folder, one with "~" a hidden
// file, "#" a system file), and the rest is the filter. Each name that the device's file layer
// maps to a name in the folder (Latin-1 text) is made there. Once the control's worker has read the folder:
// the list holds ".." first and then only names that are in the folder, each once, hidden and
// system files only when the flags show them; every item selected answers its own path inside
// the folder, and a buffer too small for it holds the path's start, cut and terminated.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/listview.h"
#include "plat/message.h"
#include "plat/window.h"

namespace {

constexpr size_t kMaxNames = 24;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Pump() {
  plat::Msg m;
  while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&m);
}

plat::HWND gHost = nullptr, gControl = nullptr, gList = nullptr;

std::u16string Widen(const std::string& latin1) {
  std::u16string out;
  for (unsigned char c : latin1) out += static_cast<char16_t>(c);
  return out;
}

// A host name as the device shows it: each Latin-1 character is kept as its UTF-8 form.
std::u16string FromHost(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xC0 && i + 1 < utf8.size()) {
      out += static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    if (!ExpList_RegisterClass(nullptr)) return false;
    plat::WindowClass wc;
    wc.proc = plat::DefWindowProc;
    wc.className = u"KivoFuzzFileListHost";
    plat::RegisterClass(wc);
    gHost = plat::CreateWindowEx(0, u"KivoFuzzFileListHost", u"", plat::WS_VISIBLE, 0, 0, 240, 300, nullptr, 0,
                                 nullptr, nullptr);
    gControl = plat::CreateWindowEx(0, kFileListClass, u"", plat::WS_CHILD | plat::WS_VISIBLE, 0, 0, 240, 200, gHost,
                                    102, nullptr, nullptr);
    gList = gControl ? plat::GetDlgItem(gControl, kFileListViewId) : nullptr;
    return gList != nullptr;
  }();
  Check(ready);
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::filesystem::path folder = std::filesystem::path(plat::DeviceRoot()) / "F";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  // The names made, as the list shows them, and which of them it must leave out.
  std::set<std::u16string> made, left;
  size_t at = 1;
  std::string name;
  for (; at <= size && made.size() < kMaxNames; ++at) {
    const char c = at < size ? static_cast<char>(data[at]) : 0;
    if (c != '\n' && c != 0) {
      name += c;
      continue;
    }
    if (!name.empty()) {
      const char kind = name[0];
      const std::string base = (kind == '/' || kind == '~' || kind == '#') ? name.substr(1) : name;
      std::string host;
      if (!base.empty() && plat::MapDevicePath("\\F\\" + base, &host) &&
          host.rfind(folder.string() + "/", 0) == 0 && host.find('/', folder.string().size() + 1) == std::string::npos) {
        std::error_code ec;
        bool ok = false;
        if (kind == '/') {
          ok = std::filesystem::create_directory(host, ec);
        } else if (std::FILE* f = std::fopen(host.c_str(), "wb")) {
          std::fclose(f);
          ok = true;
        }
        if (ok) {
          // The name the device made (its "." components skipped, an existing name's case kept).
          const std::u16string wide = FromHost(host.substr(folder.string().size() + 1));
          const std::u16string device = u"\\F\\" + wide;
          if (kind == '~') plat::SetFileAttributes(device.c_str(), plat::FILE_ATTRIBUTE_HIDDEN);
          if (kind == '#') plat::SetFileAttributes(device.c_str(), plat::FILE_ATTRIBUTE_SYSTEM);
          made.insert(wide);
          if ((kind == '~' && !(options & kExpListShowHidden)) || (kind == '#' && !(options & kExpListShowSystem)))
            left.insert(wide);
        }
      }
    }
    name.clear();
    if (c == 0) {
      ++at;
      break;
    }
  }
  const std::u16string filter = at < size ? Widen(std::string(reinterpret_cast<const char*>(data + at), size - at)) : u"";

  ExpListRequest request{};
  std::u16string(u"\\F").copy(request.folder, kExpListFolderUnits - 1);
  request.flags = options & (kExpListShowHidden | kExpListShowSystem);
  request.filter = (options & 4) ? filter.c_str() : nullptr;
  Check(ExpList_SetFolder(gControl, &request) == 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (ExpList_RunningWorkers() != 0) {
    Check(std::chrono::steady_clock::now() < end);
    Pump();
    plat::WaitMessage(5);
  }
  Pump();

  const auto count = static_cast<int32_t>(plat::SendMessage(gList, plat::LVM_GETITEMCOUNT, 0, 0));
  std::set<std::u16string> seen;
  for (int32_t i = 0; i < count; ++i) {
    char16_t text[kFileListMaxText + 1] = {};
    plat::LVITEM item;
    item.mask = plat::LVIF_TEXT;
    item.iItem = i;
    item.pszText = text;
    item.cchTextMax = kFileListMaxText + 1;
    plat::SendMessage(gList, plat::LVM_GETITEM, 0, reinterpret_cast<plat::LPARAM>(&item));
    const std::u16string shown = text;
    if (i == 0) {
      Check(shown == u"..");
    } else {
      Check(made.count(shown) && !left.count(shown) && seen.insert(shown).second);
    }
    plat::LVITEM state;
    state.stateMask = state.state = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
    plat::SendMessage(gList, plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(&state));
    char16_t path[kExpListFolderUnits + kFileListMaxText + 2] = {};
    const int32_t got = FileList_GetSelectedPath(gControl, path, static_cast<int32_t>(std::size(path)), nullptr);
    const std::u16string want = i == 0 ? u"\\" : u"\\F\\" + shown;
    Check(got && std::u16string(path) == want);
    char16_t small[4];
    std::fill(std::begin(small), std::end(small), u'#');
    Check(FileList_GetSelectedPath(gControl, small, 4, nullptr) == 1);
    Check(std::find(std::begin(small), std::end(small), u'\0') != std::end(small));
    Check(want.rfind(small, 0) == 0);
  }
  return 0;
}
