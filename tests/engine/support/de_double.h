// A stand-in for the display engine's interface: every zdi_DE call is
// recorded with what it was given, and each call answers from a table
// (a queue of results per call name, else the call's default).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "be_de_interface.h"

namespace dedouble {

struct Call {
  std::string fn;
  DeContext* context = nullptr;
  int32_t event = -1;  // zdi_DESetEvent, zdi_DESetOption, zdi_DEHandleNavigation, stop code
  uint32_t requestId = 0;
  int32_t code = 0;
  std::string data;
  uint8_t more = 0;
  uint32_t httpStatus = 0;
  uint8_t fromCache = 0;
  uint32_t totalLength = 0;
  std::string contentType;
  std::u16string url;
  bool hasHeaders = false;
  std::string headerNames;  // lower case, each followed by ";"
  bool hasPost = false;
  void* timer = nullptr;  // zdi_DESetEvent 24
};

struct State {
  std::vector<Call> calls;
  std::map<std::string, std::deque<int32_t>> answers;
  // zdi_DECheckContentType answers -0x20204 for these types.
  std::vector<std::string> notShown;
  int live = 0;  // contexts made and not freed
  // Runs inside every call after it was recorded (a display engine that
  // calls its application back before it returns).
  std::function<void(const Call&)> during;
};

State& Get();
// Forgets every call and answer.
void Reset();
// The next call of fn returns result (calls after it return their default).
void Answer(const std::string& fn, int32_t result);
std::vector<Call> Of(const std::string& fn);
// Body bytes given to the display engine for a request, pieces in order.
std::string Body(uint32_t requestId);
std::vector<uint32_t> Pieces(uint32_t requestId);

}  // namespace dedouble
