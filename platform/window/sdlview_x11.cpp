// The X connection under an SDL window, read apart from the view: the system's window headers
// this needs define names (Window, None, Status) that the rest of the platform uses for its own.
#include <SDL.h>
#include <SDL_syswm.h>

#include "sdlview_x11.h"

namespace plat {

int SdlWindowConnectionFd(SDL_Window* window, void* getInfo) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!window || !getInfo) return -1;
  const auto get = reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(getInfo);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!get(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
  return ConnectionNumber(info.info.x11.display);
#else
  (void)window;
  (void)getInfo;
  return -1;
#endif
}

}  // namespace plat
