// Image lists: each picture kept as its own pixels, scaled in once.
#include "plat/imagelist.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace plat {

// Keeps a registry of live picture lists and draws their pictures onto device contexts. Adding and
// replacing both go through Put, which scales the bitmap, works out the transparent pixels and
// stores the result; ImageList_Draw later reads only that stored copy. The exported functions take
// one mutex, directly or through Put, and check the handle against the registry before touching
// the record, so a destroyed or null handle is refused rather than dereferenced.
struct ImageListRecord {
  int cx = 0, cy = 0;
  std::uint32_t flags = 0;
  struct Picture {
    std::vector<COLORREF> pixels;  // cx * cy, rows top down
    // Same length and order as pixels even when nothing is masked, so drawing can index both
    // alike.
    std::vector<bool> clear;       // masked pixels
  };
  std::vector<Picture> pictures;
};

namespace {

// Guards the registry and the contents of the records. It is not recursive, so code holding it
// must not call an exported function of this file.
std::mutex gMutex;
std::set<ImageListRecord*>& Live() {
  static std::set<ImageListRecord*> live;
  return live;
}

// Compares the pointer without following it; call with gMutex held.
bool IsLive(HIMAGELIST list) { return list && Live().count(list) != 0; }

// The bitmap scaled to the list's size, read pixel by pixel at the source's nearest centre.
bool Scale(const ImageListRecord& l, HBITMAP bmp, std::vector<COLORREF>* out) {
  PixelView v;
  if (!bmp || !GetBitmapPixels(bmp, &v) || v.width <= 0 || v.height <= 0) return false;
  out->resize(std::size_t(l.cx) * std::size_t(l.cy));
  for (int y = 0; y < l.cy; ++y)
    for (int x = 0; x < l.cx; ++x) {
      // Takes the source pixel under the target pixel's centre, (x + 0.5) * width / cx, in whole
      // numbers. Shrinking 8 pixels to 4 reads columns 1, 3, 5 and 7; the result stays below
      // width, so no clamp is needed.
      const int sx = int((std::int64_t(x) * 2 + 1) * v.width / (std::int64_t(l.cx) * 2));
      const int sy = int((std::int64_t(y) * 2 + 1) * v.height / (std::int64_t(l.cy) * 2));
      (*out)[std::size_t(y) * std::size_t(l.cx) + std::size_t(x)] = PixelViewGet(v, sx, sy) & 0xFFFFFF;
    }
  return true;
}

int Put(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask, bool keyed, COLORREF key) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!IsLive(list)) return -1;
  const int count = int(list->pictures.size());
  // Index -1 appends and needs room; replacing leaves the count alone, so it still works on a full
  // list.
  if (index < -1 || index >= count || (index == -1 && count >= kImageListMaxImages)) return -1;
  // Built aside and moved in at the end, so a bitmap that cannot be read leaves the list
  // unchanged.
  ImageListRecord::Picture p;
  if (!Scale(*list, image, &p.pixels)) return -1;
  p.clear.assign(p.pixels.size(), false);
  if (list->flags & ILC_MASK) {
    std::vector<COLORREF> m;
    if (keyed) {
      // Compared after scaling, with the top byte dropped on both sides.
      for (std::size_t i = 0; i < p.pixels.size(); ++i) p.clear[i] = p.pixels[i] == (key & 0xFFFFFF);
    } else if (mask && Scale(*list, mask, &m)) {
      for (std::size_t i = 0; i < m.size(); ++i) p.clear[i] = m[i] != 0;
    }
  }
  if (index == -1) {
    list->pictures.push_back(std::move(p));
    return count;
  }
  list->pictures[std::size_t(index)] = std::move(p);
  return index;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, std::uint32_t flags, int initial, int grow) {
  if (cx < 1 || cy < 1 || cx > kImageListMaxEdge || cy > kImageListMaxEdge || initial < 0 || grow < 0) return nullptr;
  auto* l = new ImageListRecord;
  l->cx = cx;
  l->cy = cy;
  l->flags = flags;
  // Only reserves capacity, so the list starts with no pictures.
  l->pictures.reserve(std::size_t(std::min(initial, kImageListMaxImages)));
  std::lock_guard<std::mutex> g(gMutex);
  Live().insert(l);
  return l;
}

bool ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!IsLive(list)) return false;
  Live().erase(list);
  delete list;
  return true;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) { return Put(list, -1, image, mask, false, 0); }
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key) { return Put(list, -1, image, nullptr, true, key); }
int ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
  return Put(list, index, image, mask, false, 0);
}

bool ImageList_Remove(HIMAGELIST list, int index) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!IsLive(list)) return false;
  if (index == -1) {
    list->pictures.clear();
    return true;
  }
  if (index < 0 || index >= int(list->pictures.size())) return false;
  // Later pictures move down by one, so indexes callers hold beyond this one change.
  list->pictures.erase(list->pictures.begin() + index);
  return true;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  std::lock_guard<std::mutex> g(gMutex);
  return IsLive(list) ? int(list->pictures.size()) : 0;
}

bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!IsLive(list)) return false;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return true;
}

bool ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, std::uint32_t style) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!IsLive(list) || !dc || index < 0 || index >= int(list->pictures.size())) return false;
  const ImageListRecord::Picture& p = list->pictures[std::size_t(index)];
  // Without ILC_MASK no pixel is marked clear, so ILD_TRANSPARENT then draws the whole picture.
  const bool masked = (style & ILD_TRANSPARENT) || (list->flags & ILC_MASK);
  for (int row = 0; row < list->cy; ++row)
    for (int col = 0; col < list->cx; ++col) {
      const std::size_t i = std::size_t(row) * std::size_t(list->cx) + std::size_t(col);
      if (masked && p.clear[i]) continue;
      SetPixel(dc, x + col, y + row, p.pixels[i]);
    }
  return true;
}

}  // namespace plat
