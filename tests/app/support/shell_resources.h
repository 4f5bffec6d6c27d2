// The shell tests' start: the real resource libraries, built into the device's Windows
// folder and loaded.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/device.h"
#include "plat/message.h"
#include "plat/resource.h"

namespace apptest {

// Drops the quit message an earlier test's main window posted as it went, builds the
// libraries and loads the shell's one; null when that failed (`error` says why when the
// build did).
inline plat::HMODULE LoadShellResources(std::string* error) {
  plat::Msg m;
  plat::PeekMessage(&m, nullptr, plat::WM_QUIT, plat::WM_QUIT, plat::PM_REMOVE);
  const std::filesystem::path dir = std::filesystem::path(plat::DeviceRoot()) / "Windows";
  std::filesystem::create_directories(dir);
  if (plat::ResBuildLibraries(KIVO_SOURCE_DIR "/resources", dir.string(), error) != 0) return nullptr;
  return plat::LoadLibrary(u"KIVORes.dll");
}

}  // namespace apptest
