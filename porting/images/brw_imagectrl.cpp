// Image controls (still images drawn from the decoded-image cache, animated GIFs in a window of
// their own), bitmap controls (pictograms, list-marker shapes) and image placeholders.
//
// Ownership of decoded images: the decoded-image cache hands out one record per equal buffer
// source, so two controls may show the same record. A control releases its image only when no
// other control of the list still shows it, and a control that is replaced by a new one at
// another size hands its image over (the old control no longer holds it), so a record is freed
// exactly once.
#include <cstdlib>
#include <cstring>

#include "app_services.h"
#include "brw_imaginginterface.h"
#include "plat/resource.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_gif.h"
#include "zdd_log.h"
#include "zdd_mmirecords.h"
#include "zdd_pictogram.h"

using namespace plat;

namespace {

constexpr char kSource[] = "Brw_ImageCtrl";

int32_t W(const zdd_MMIBox& r) { return r.right - r.left; }
int32_t H(const zdd_MMIBox& r) { return r.bottom - r.top; }

bool SharedElsewhere(const zdd_ImageControl* self) {
  zdd_PtrArray* list = zdd_MMIImageControlList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    auto* r = static_cast<zdd_ImageControl*>(zdd_PtrArrayGetAt(list, i));
    if (r != self && r->type == ZDD_MMI_IMAGE && r->image == self->image) return true;
  }
  return false;
}

void DrawBitmapNow(zdd_ImageControl* r) {
  HDC bb = zdd_BackBufferGetDC();
  if (!bb || !r->bitmapDC) return;
  RECT d = zdd_MMIToBackBuffer(r->rect);
  BitBlt(bb, d.left, d.top, d.right - d.left, d.bottom - d.top, r->bitmapDC, 0, 0, SRCCOPY);
}

// A bitmap record of the type for the rectangle, in the list; the bitmap is the record's.
zdd_ImageControl* MakeBitmapRecord(int32_t type, HBITMAP bmp, const zdd_MMIBox& rect) {
  if (!bmp) return nullptr;
  auto* r = static_cast<zdd_ImageControl*>(std::calloc(1, sizeof(zdd_ImageControl)));
  HWND main = App_GetMainWindow();
  HDC screen = main ? GetDC(main) : nullptr;
  HDC dc = r ? CreateCompatibleDC(screen) : nullptr;
  if (screen) ReleaseDC(main, screen);
  if (!r || !dc) {
    if (dc) DeleteDC(dc);
    std::free(r);
    DeleteObject(bmp);
    return nullptr;
  }
  r->type = type;
  r->bitmapDC = dc;
  r->savedBitmap = SelectObject(dc, bmp);
  r->rect = rect;
  r->owner = main;
  if (!zdd_PtrArrayAdd(zdd_MMIImageControlList(), r)) {
    SelectObject(dc, r->savedBitmap);
    DeleteObject(bmp);
    DeleteDC(dc);
    std::free(r);
    return nullptr;
  }
  return r;
}

void FreeBitmapRecord(zdd_ImageControl* r) {
  if (!r) return;
  zdd_PtrArrayRemove(zdd_MMIImageControlList(), r);
  zdd_MMIDeleteMemoryContext(r->bitmapDC, r->savedBitmap);
  std::free(r);
}

zdd_MMIBox Box(const zdd_MMIRect* r) { return {r->x, r->y, r->x + r->width, r->y + r->height}; }

}  // namespace

HBITMAP zdd_MMILoadResourceBitmap(int id) {
  AppModule module = App_GetResourceModule();
  return module ? LoadBitmap(module, id) : nullptr;
}

zdd_MMIControl* BrwImageCtrl_Create(HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* d,
                                    const zdd_MMIRect* rect) {
  const zdd_MMIImageSource& src = d->words.image.source;
  if (src.reserved != 0) return nullptr;
  bool file = (src.fromFile & 0xFF) != 0;
  const char16_t* name = file ? static_cast<const char16_t*>(src.source) : nullptr;
  const auto* buffer = file ? nullptr : static_cast<const uint8_t*>(src.source);
  uint32_t length = file ? 0 : src.length;
  zdd_MMILogImageSource(kSource, __LINE__, file ? (name ? name : u"") : nullptr, "BrwImageCtrl_Create : FILENAME[%s]",
                        "BrwImageCtrl_Create: Image was read from buffer");
  if (!file && !buffer) return nullptr;
  const zdd_MMIBox box = Box(rect);
  if (IsAnimatedGIF(buffer, length, name)) {
    zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, kSource, __LINE__, "BrwImageCtrl_Create IsAnimatedGIF ");
    auto* r = static_cast<zdd_ImageControl*>(std::calloc(1, sizeof(zdd_ImageControl)));
    if (!r) return nullptr;
    r->type = ZDD_MMI_IMAGE;
    r->rect = box;
    r->owner = owner;
    r->animatedWindow = GifCtrl_CreateWindow(mainWindow, box.left, box.top, box.right, box.bottom, App_GetInstance());
    if (!r->animatedWindow) {
      std::free(r);
      return nullptr;
    }
    if (file)
      GifCtrl_LoadFile(r->animatedWindow, name, W(box), H(box));
    else
      GifCtrl_LoadBuffer(r->animatedWindow, buffer, length, W(box), H(box));
    ShowWindow(r->animatedWindow, SW_SHOW);
    return reinterpret_cast<zdd_MMIControl*>(r);
  }
  zdd_PtrArray* list = zdd_MMIImageControlList();
  zdd_ImageControl* found = nullptr;
  // The cache holds one record per source, so a control shows this source when it shows that
  // record: the source is looked up (and digested) once, not once per control.
  if (const ImgRecord* same = Img_FindImage(name, buffer, length, src.mimeType)) {
    for (int32_t i = 0; i < zdd_PtrArrayGetCount(list) && !found; ++i) {
      auto* r = static_cast<zdd_ImageControl*>(zdd_PtrArrayGetAt(list, i));
      if (r->type == ZDD_MMI_IMAGE && r->still && r->image == same) found = r;
    }
  }
  zdd_ImageControl* control = nullptr;
  ImgRecord* handed = nullptr;
  if (found && W(found->rect) == W(box) && H(found->rect) == H(box)) {
    if (found->rect.left != box.left || found->rect.top != box.top) control = found;  // the layout moved it
  } else if (found) {
    // Another size: the old control goes, its decoded image passes to the new one.
    handed = found->image;
    found->image = nullptr;
    BrwImageCtrl_Destroy(owner, reinterpret_cast<zdd_MMIControl*>(found));
  }
  if (!control) {
    ImgRecord* image = handed ? handed : Img_CreateImage(name, buffer, length, src.mimeType);
    if (!image) return nullptr;
    control = static_cast<zdd_ImageControl*>(std::calloc(1, sizeof(zdd_ImageControl)));
    if (!control || !zdd_PtrArrayAdd(list, control)) {
      std::free(control);
      zdd_ImageControl probe{};
      probe.image = image;
      if (!SharedElsewhere(&probe)) Img_FreeImage(image);
      return nullptr;
    }
    control->type = ZDD_MMI_IMAGE;
    control->image = image;
    control->owner = mainWindow;
  }
  control->rect = box;
  control->still = 1;
  control->reserved = 0;
  return reinterpret_cast<zdd_MMIControl*>(control);
}

zdd_MMIControl* zdd_MMICreatePictogram(HWND, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* rect) {
  HBITMAP bmp = d->words.pictogram.address ? zdd_PictLoadBitmap(d->words.pictogram.address) : nullptr;
  if (!bmp) bmp = zdd_MMILoadResourceBitmap(kZddResPlaceholder);
  zdd_ImageControl* r = MakeBitmapRecord(ZDD_MMI_PICTOGRAM, bmp, Box(rect));
  if (r) DrawBitmapNow(r);
  return reinterpret_cast<zdd_MMIControl*>(r);
}

zdd_MMIControl* zdd_MMICreateSystemIcon(HWND, zdd_MMIHandle, const zdd_MMIControlDesc* d, const zdd_MMIRect* rect) {
  int32_t kind = d->words.shape.kind;
  int id = kind == 1 ? kZddResShape1 : kind == 2 ? kZddResShape2 : kind == 3 ? kZddResShape3 : 0;
  zdd_ImageControl* r = id ? MakeBitmapRecord(ZDD_MMI_SYSTEMICON, zdd_MMILoadResourceBitmap(id), Box(rect)) : nullptr;
  if (r) DrawBitmapNow(r);
  return reinterpret_cast<zdd_MMIControl*>(r);
}

zdd_MMIControl* zdd_MMICreateBitmapText(HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* d,
                                        const zdd_MMIRect* rect) {
  auto* p = static_cast<zdd_Placeholder*>(std::calloc(1, sizeof(zdd_Placeholder)));
  if (!p) return nullptr;
  p->type = ZDD_MMI_BITMAPTEXT;
  HBITMAP bmp = zdd_MMILoadResourceBitmap(kZddResPlaceholder);
  BITMAP info{};
  if (bmp && GetBitmapInfo(bmp, &info)) p->iconWidth = info.bmWidth;
  // Without the resource library the placeholder is its text alone.
  if (bmp) {
    p->icon = MakeBitmapRecord(ZDD_MMI_BITMAPTEXT, bmp, {rect->x + 2, rect->y + 2, rect->x + rect->width,
                                                          rect->y + rect->height});
    if (!p->icon) {
      std::free(p);
      return nullptr;
    }
    p->icon->focusOrFrame = d->text && *d->text ? 1 : 0;
  }
  zdd_MMIRect narrowed{rect->x + p->iconWidth + 4, rect->y, rect->width - p->iconWidth, rect->height};
  if (narrowed.width >= 0 && d->text)
    p->textItem = reinterpret_cast<zdd_TextItem*>(zdd_MMICreateText(mainWindow, owner, d, &narrowed));
  return reinterpret_cast<zdd_MMIControl*>(p);
}

void BrwImageCtrl_SetFocus(zdd_MMIHandle, zdd_MMIControl* c, bool focus) {
  reinterpret_cast<zdd_ImageControl*>(c)->focusOrFrame = focus ? 1 : 0;
  if (HWND main = App_GetMainWindow()) SetFocus(main);
}

void BrwImageCtrl_Show(zdd_MMIHandle, zdd_MMIControl* c, bool show) {
  auto* r = reinterpret_cast<zdd_ImageControl*>(c);
  if (show && r->animatedWindow) ShowWindow(r->animatedWindow, SW_SHOW);
}

void BrwImageCtrl_Move(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* rect) {
  auto* r = reinterpret_cast<zdd_ImageControl*>(c);
  r->rect = Box(rect);
  if (r->animatedWindow) MoveWindow(r->animatedWindow, rect->x, rect->y, rect->width, rect->height, false);
}

void BrwImageCtrl_Destroy(zdd_MMIHandle, zdd_MMIControl* c) {
  auto* r = reinterpret_cast<zdd_ImageControl*>(c);
  if (r->still) {
    zdd_PtrArrayRemove(zdd_MMIImageControlList(), r);
    if (r->image && !SharedElsewhere(r)) Img_FreeImage(r->image);
  } else if (r->animatedWindow) {
    DestroyWindow(r->animatedWindow);
  }
  std::free(r);
}

void zdd_BitmapMove(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* rect) {
  auto* r = reinterpret_cast<zdd_ImageControl*>(c);
  r->rect = Box(rect);
  DrawBitmapNow(r);
}

void zdd_BitmapDestroy(zdd_MMIHandle, zdd_MMIControl* c) { FreeBitmapRecord(reinterpret_cast<zdd_ImageControl*>(c)); }

void zdd_BitmapTextMove(zdd_MMIHandle owner, zdd_MMIControl* c, const zdd_MMIRect* rect) {
  auto* p = reinterpret_cast<zdd_Placeholder*>(c);
  if (p->icon) {
    p->icon->rect = {rect->x + 2, rect->y + 2, rect->x + rect->width, rect->y + rect->height};
    DrawBitmapNow(p->icon);
  }
  if (p->textItem) {
    zdd_MMIRect text{rect->x + p->iconWidth + 4, rect->y, rect->width - p->iconWidth, rect->height};
    zdd_TextItemMove(owner, reinterpret_cast<zdd_MMIControl*>(p->textItem), &text);
  }
}

void zdd_BitmapTextDestroy(zdd_MMIHandle owner, zdd_MMIControl* c) {
  auto* p = reinterpret_cast<zdd_Placeholder*>(c);
  if (p->textItem) zdd_TextItemDestroy(owner, reinterpret_cast<zdd_MMIControl*>(p->textItem));
  FreeBitmapRecord(p->icon);
  std::free(p);
}

void BrwImageCtrl_PaintOwner(zdd_MMIHandle owner, HDC bb, const RECT* area) {
  if (!bb) return;
  // Only what falls in the back buffer is drawn: on a long page most images lie above or
  // below it, and drawing each of them for every image that arrives made a page of many
  // images cost the square of their number. In a cycle that repaints one area, only what
  // reaches into that area is drawn. (Frames reach two pixels out.)
  const zdd_BackBuffer* buffer = zdd_BackBufferGet();
  const POINT o = zdd_MMIBackBufferOrigin();
  auto misses = [](const RECT& d, const RECT& a) {
    return d.right + 2 < a.left || d.left - 2 > a.right || d.bottom + 2 < a.top || d.top - 2 > a.bottom;
  };
  zdd_PtrArray* list = zdd_MMIImageControlList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    auto* r = static_cast<zdd_ImageControl*>(zdd_PtrArrayGetAt(list, i));
    if (r->owner != owner || r->reserved != 0) continue;
    RECT d{r->rect.left + o.x, r->rect.top + o.y, r->rect.right + o.x, r->rect.bottom + o.y};
    if (buffer && (d.right + 2 <= buffer->rect.left || d.left - 2 >= buffer->rect.right ||
                   d.bottom + 2 <= buffer->rect.top || d.top - 2 >= buffer->rect.bottom))
      continue;
    if (area && misses(d, *area)) continue;
    if (r->bitmapDC)
      BitBlt(bb, d.left, d.top, d.right - d.left, d.bottom - d.top, r->bitmapDC, 0, 0, SRCCOPY);
    else if (r->image)
      Img_Draw(r->image, bb, &d);
    if (!r->focusOrFrame) continue;
    if (r->type == ZDD_MMI_BITMAPTEXT) {
      zdd_MMIFrame(bb, d.left - 2, d.top - 2, d.right, d.bottom);
    } else {
      RECT f{d.left - 1, d.top - 1, d.right + 1, d.bottom + 1};
      DrawFocusRect(bb, &f);
    }
  }
}

void BrwImageCtrl_DestroyAll() {
  zdd_PtrArray* list = zdd_MMIImageControlList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    auto* r = static_cast<zdd_ImageControl*>(zdd_PtrArrayGetAt(list, i));
    zdd_MMIDeleteMemoryContext(r->bitmapDC, r->savedBitmap);
    std::free(r);  // decoded images go with Img_FreeAll
  }
  zdd_PtrArrayClear(list);
}
