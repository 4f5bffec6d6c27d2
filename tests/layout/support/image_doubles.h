// The image handler's stand-in (image_doubles.cpp): the elements it was
// handed, in order.
#pragma once

#include <string>
#include <vector>

namespace imagedouble {
std::vector<std::string>& Calls();
}  // namespace imagedouble
