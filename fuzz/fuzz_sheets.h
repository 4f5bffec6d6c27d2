// The built-in style sheets in the fuzz run's device folder, as on a phone:
// without them no page target runs the list layout or the sheets' rule index.
// Copied once per process from the source tree's resources.
#pragma once

#include <filesystem>
#include <string>

#include "plat/device.h"

namespace fuzzsheets {

inline void Install() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string folder;
  plat::MapDevicePath("\\windows", &folder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const char* name : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) {
    std::filesystem::copy_file(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name,
                               folder + "/" + name, std::filesystem::copy_options::overwrite_existing, error);
  }
}

}  // namespace fuzzsheets
