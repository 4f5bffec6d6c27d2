// The animated-image decoder on arbitrary bytes: the animation test, the block walk with its
// LZW decompressor, and rendering of every frame.
#include <cstddef>
#include <cstdint>

#include "zdd_gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  IsAnimatedGIF(data, uint32_t(size), nullptr);
  GifImage gif{};
  if (Gif_Parse(&gif, data, uint32_t(size)) > 0) Gif_RenderAllFrames(&gif);
  Gif_Free(&gif);
  return 0;
}
