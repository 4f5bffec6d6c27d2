// The image header probe on arbitrary bytes. A size it gives lies within the edges the decoders
// allow; when it gives none it leaves the caller's record alone; and the same bytes read from a
// file give the same answer as from memory (the two readers share the probe's walk).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "brw_imaginginterface.h"
#include "plat/device.h"
#include "plat/imaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string host = [] {
    std::string path;
    return plat::MapDevicePath("\\probe.img", &path) ? path : std::string();
  }();
  constexpr int32_t kUntouched = -7777777;
  plat::SIZE s{kUntouched, kUntouched};
  const int32_t found = ImgProbe_GetSize(nullptr, data, uint32_t(size), &s);
  if (!found && (s.cx != kUntouched || s.cy != kUntouched)) std::abort();
  if (found && (s.cx > plat::kMaxImageEdge || s.cx < -plat::kMaxImageEdge || s.cy > plat::kMaxImageEdge ||
                s.cy < -plat::kMaxImageEdge))
    std::abort();
  if (host.empty() || size == 0) return 0;
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) return 0;
  }
  plat::SIZE f{kUntouched, kUntouched};
  const int32_t fromFile = ImgProbe_GetSize(u"\\probe.img", nullptr, 0, &f);
  if (fromFile != found || (found && (f.cx != s.cx || f.cy != s.cy))) std::abort();
  return 0;
}
