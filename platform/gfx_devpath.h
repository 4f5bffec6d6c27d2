// Device paths of the drawing services (image files, resource libraries) mapped to host paths
// below the device root. Not for use outside platform/.
#pragma once

#include <string>

namespace plat::gfx {

// "\Windows\KIVORes.dll" or "Temp/a.png" -> KIVO_DEVICE/<components>, each component matched
// without regard to ASCII case against what exists. Components "." and ".." and empty paths
// are refused (false), so the result never leaves the root. Units above U+00FF become "_".
bool DeviceHostPath(const char16_t* devicePath, std::string* hostPath);
std::string DeviceRoot();

}  // namespace plat::gfx
