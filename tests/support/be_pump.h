// The UI thread's message loop for an engine under test: the engine's own events go back to
// it as themselves, transport records as transport events, every other message to its window.
#pragma once

#include <chrono>
#include <functional>

#include "be_instance.h"
#include "plat/message.h"
#include "zdd_queue.h"

namespace bepump {

// Runs the loop until `done` holds (true) or `timeoutMs` passes (false), sleeping `idleMs`
// whenever no message waits.
inline bool pumpEngine(BeInstance* be, const std::function<bool()>& done, int timeoutMs, int idleMs = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    plat::Msg m;
    if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      plat::WaitMessage(idleMs);
      continue;
    }
    if (m.message != zdd_EventMessage) {
      plat::TranslateMessage(&m);
      plat::DispatchMessage(&m);
      continue;
    }
    zdd_Event ev{};
    if (zdd_QueueTakeRecord(m.lParam, &ev) != 0) continue;
    if (ev.eventId >= kBeEventCachedContent && ev.eventId <= kBeEventFilePiece) beHandleEvent(be, ev.eventId, nullptr);
    else beHandleEvent(be, kBeEventTransport, &ev);
  }
  return true;
}

}  // namespace bepump
