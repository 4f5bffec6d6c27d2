// Per-window state of the engine: whether the window's page is secure and
// whether it came from a local file. A state is made on the window's first
// request that needs one and lives until the window's display engine goes.
#include "be_internal.h"

BeWindowState* beWindowState(BeInstance* be, zdd_MMIHandle ownerWindow, bool make) {
  for (BeWindowState* w = be->windowStates; w; w = w->next)
    if (w->ownerWindow == ownerWindow) return w;
  if (!make) return nullptr;
  auto* w = static_cast<BeWindowState*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeWindowState)));
  if (!w) return nullptr;
  w->ownerWindow = ownerWindow;
  w->next = be->windowStates;
  be->windowStates = w;
  return w;
}
