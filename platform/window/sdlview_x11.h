// The file descriptor of the X connection an SDL window is shown through.
#pragma once

struct SDL_Window;

namespace plat {

// getInfo: SDL's SDL_GetWindowWMInfo as bound from the library. -1 when the window is not
// shown through X (another video driver) or the call fails.
int SdlWindowConnectionFd(SDL_Window* window, void* getInfo);

}  // namespace plat
