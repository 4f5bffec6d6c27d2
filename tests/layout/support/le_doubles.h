// Stand-ins for the steps that items and boxes call in modules still to
// come (floats, list markers, bidi lines, colours, requests, DRM, image
// sizes, freeing). They record what they were asked; a test may set answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ledouble {

struct Record {
  std::vector<std::string> calls;  // "imageRequest:6", "deleteRequest", "marker", "floatFit", ...
  uint32_t textColour = 0x000000, bgColour = 0xFFFFFF;
  int32_t imageRequests = 0;
  int32_t bidiTexts = 0;  // text items registered for reordering
  // Called for each text item registered (a test's clock, say).
  void (*onText)(void*) = nullptr;
  void* onTextData = nullptr;
};

Record& Get();
void Reset();

}  // namespace ledouble
