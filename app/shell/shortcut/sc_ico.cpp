// Icon files (.ico): the first image of the directory as a device-independent section, with its
// 1-bit mask. Every offset, size and count is checked against the file before it is read.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_shortcut.h"
#include "zdd_file.h"

namespace {

// Sizes of the ICO directory header, of one directory entry and of the bitmap header in front of
// an image. With a single entry the image can begin at byte 6 + 16 = 22.
constexpr std::uint32_t kHeaderBytes = 6;
constexpr std::uint32_t kEntryBytes = 16;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// An icon file larger than this is not read.
constexpr std::uint32_t kMaxIcoFile = 1024 * 1024;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before it is shifted, since shifting a top byte of 0x80 or more
// as a signed int would reach the sign bit. Bytes 28 00 00 00 give 40.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Filled by Ico_ReadHeader and read by the two bitmap makers, which do no range checks of their
// own. They may only be called after Ico_ReadHeader has returned true.
struct IcoLayout {
    std::uint32_t imageOffset;
    std::int32_t width, height;  // height of the colour image (half the stored one)
    std::uint16_t bits;
    std::uint32_t paletteEntries;
    std::uint32_t colourRowBytes, maskRowBytes;
    std::uint32_t paletteOffset, colourOffset, maskOffset;
};

bool Ico_ReadFile(const char16_t* path, std::vector<std::uint8_t>* out) {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_READ);
    // The file system handle is needed only for the open, so it is released here on both outcomes.
    zdd_FileSystemRelease(fs);
    if (!f) return false;
    std::uint32_t size = 0;
    bool ok = zdd_FileGetSize(f, &size) == 0 && size > 0 && size <= kMaxIcoFile;
    if (ok) {
        out->resize(size);
        // A short read counts as failure, so a partly filled buffer is never parsed. The size
        // limit also keeps the cast to a signed count from going negative.
        ok = zdd_FileRead(out->data(), 1, size, f) == static_cast<std::int32_t>(size);
    }
    zdd_FileClose(f);
    return ok;
}

// Checks the file step by step and works out where palette, colour rows and mask rows begin. On
// false the layout may be half filled and must not be used.
bool Ico_ReadHeader(const std::uint8_t* data, std::uint32_t length, IcoLayout* l) {
    if (length < kHeaderBytes + kEntryBytes) return false;
    // The reserved word must be 0, the type 1 (icon; cursors carry 2) and the image count at least
    // 1.
    if (Le16(data) != 0 || Le16(data + 2) != 1 || Le16(data + 4) == 0) return false;
    // The offset is the last field of the first entry. The entry's own width, height and size are
    // not consulted; the bitmap header decides.
    l->imageOffset = Le32(data + kHeaderBytes + 12);
    // Comparing by subtraction avoids the wrap that imageOffset + 40 could have near the 32-bit
    // limit.
    if (l->imageOffset > length || length - l->imageOffset < kInfoHeaderBytes) return false;
    const std::uint8_t* h = data + l->imageOffset;
    const std::uint32_t headerSize = Le32(h);
    const std::int32_t width = static_cast<std::int32_t>(Le32(h + 4));
    const std::int32_t stored = static_cast<std::int32_t>(Le32(h + 8));
    l->bits = Le16(h + 14);
    const std::uint32_t compression = Le32(h + 16);
    // This also turns away PNG images: their first bytes 89 50 4E 47 read as a header size of
    // 0x474E5089, far beyond a file of at most 1 MiB.
    if (headerSize < kInfoHeaderBytes || headerSize > length - l->imageOffset) return false;
    // The stored height counts colour and mask rows together, so it must be even: 64 means a
    // 32-row icon. Negative heights, which mark top-down bitmaps, fail the lower bound.
    if (width < 1 || width > kIcoMaxEdge || stored < 2 || stored > 2 * kIcoMaxEdge || stored % 2 != 0) return false;
    if (compression != 0) return false;
    switch (l->bits) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return false;
    }
    l->width = width;
    l->height = stored / 2;
    l->paletteEntries = l->bits <= 8 ? 1u << l->bits : 0;
    // Rows are padded to whole 32-bit words. A width of 17 at 4 bits is 68 bits, so (68 + 31) / 32
    // = 3 words or 12 bytes; its mask row takes 4 bytes.
    l->colourRowBytes = ((static_cast<std::uint32_t>(width) * l->bits + 31) / 32) * 4;
    l->maskRowBytes = ((static_cast<std::uint32_t>(width) + 31) / 32) * 4;
    // The palette follows the 40-byte header the section is made from; a longer header's
    // extra bytes are stepped over.
    const std::uint64_t palette = std::uint64_t(l->imageOffset) + headerSize;
    // The sums are kept in 64 bits so they can't wrap before the check against length. For a 32x32
    // icon at 8 bits with its image at 22: palette at 62, colour at 62 + 1024 = 1086, mask at 1086
    // + 1024 = 2110, end at 2110 + 128 = 2238.
    const std::uint64_t colour = palette + std::uint64_t(l->paletteEntries) * 4;
    const std::uint64_t mask = colour + std::uint64_t(l->colourRowBytes) * l->height;
    const std::uint64_t end = mask + std::uint64_t(l->maskRowBytes) * l->height;
    if (end > length) return false;
    l->paletteOffset = static_cast<std::uint32_t>(palette);
    l->colourOffset = static_cast<std::uint32_t>(colour);
    l->maskOffset = static_cast<std::uint32_t>(mask);
    return true;
}

// Builds a bitmap header and palette in a zeroed block, lets CreateDIBSection allocate the pixels
// and copies the file's colour rows into them. The caller owns the returned bitmap.
plat::HBITMAP Ico_MakeColourBitmap(const std::uint8_t* data, const IcoLayout& l) {
    std::vector<std::uint8_t> block(sizeof(plat::BITMAPINFO) + std::size_t(l.paletteEntries) * 4, 0);
    auto* info = reinterpret_cast<plat::BITMAPINFO*>(block.data());
    std::memcpy(&info->bmiHeader, data + l.imageOffset, kInfoHeaderBytes);
    // The copied header is adjusted to what is really handed over: 40 bytes even if the file's was
    // longer, the colour rows without the mask's, and 0 colours used, which means the full palette
    // for the bit depth.
    info->bmiHeader.biSize = kInfoHeaderBytes;
    info->bmiHeader.biHeight = l.height;
    info->bmiHeader.biClrUsed = 0;
    if (l.paletteEntries)
        std::memcpy(reinterpret_cast<std::uint8_t*>(info->bmiColors), data + l.paletteOffset, l.paletteEntries * 4);
    void* bits = nullptr;
    plat::HBITMAP bitmap = plat::CreateDIBSection(nullptr, info, plat::DIB_RGB_COLORS, &bits);
    if (!bitmap || !bits) return bitmap;
    const std::size_t bytes = std::size_t(l.colourRowBytes) * l.height;
    auto* out = static_cast<std::uint8_t*>(bits);
    // The file and the section both hold bottom-up rows padded to 4 bytes, so one copy covers the
    // whole image.
    std::memcpy(out, data + l.colourOffset, bytes);
    if (l.bits == 32) {
        // The file's pixels are blue, green, red, alpha; the section keeps red first.
        for (std::size_t i = 0; i + 3 < bytes; i += 4) {
            const std::uint8_t b = out[i];
            out[i] = out[i + 2];
            out[i + 2] = b;
            // Alpha is dropped, so transparency rests on the mask bitmap alone. A pixel 10 20 30
            // FF ends as 30 20 10 00.
            out[i + 3] = 0;
        }
    }
    return bitmap;
}

plat::HBITMAP Ico_MakeMaskBitmap(const std::uint8_t* data, const IcoLayout& l) {
    std::vector<std::uint8_t> block(sizeof(plat::BITMAPINFO) + 8, 0);
    auto* info = reinterpret_cast<plat::BITMAPINFO*>(block.data());
    info->bmiHeader.biSize = kInfoHeaderBytes;
    info->bmiHeader.biWidth = l.width;
    info->bmiHeader.biHeight = l.height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 1;
    info->bmiHeader.biCompression = 0;
    info->bmiHeader.biClrUsed = 2;
    // Two palette entries of four bytes: a 0 bit is black and a 1 bit is white. In an icon's mask
    // the 1 bits are the transparent ones.
    const std::uint8_t palette[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(reinterpret_cast<std::uint8_t*>(info->bmiColors), palette, sizeof palette);
    void* bits = nullptr;
    plat::HBITMAP bitmap = plat::CreateDIBSection(nullptr, info, plat::DIB_RGB_COLORS, &bits);
    if (bitmap && bits) std::memcpy(bits, data + l.maskOffset, std::size_t(l.maskRowBytes) * l.height);
    return bitmap;
}

}  // namespace

// A given buffer wins over the path; without one, length is ignored and the file is read instead.
// Returns null on any failure, otherwise an image that owns both bitmaps and is released with
// Ico_Free.
IcoImage* Ico_Load(const char16_t* path, const std::uint8_t* buffer, std::uint32_t length) {
    // Declared out here because buffer may point into it until both bitmaps have been made.
    std::vector<std::uint8_t> file;
    if (!buffer) {
        if (!path || !Ico_ReadFile(path, &file)) return nullptr;
        buffer = file.data();
        length = static_cast<std::uint32_t>(file.size());
    }
    IcoLayout layout{};
    if (!Ico_ReadHeader(buffer, length, &layout)) return nullptr;
    plat::HBITMAP colour = Ico_MakeColourBitmap(buffer, layout);
    plat::HBITMAP mask = colour ? Ico_MakeMaskBitmap(buffer, layout) : nullptr;
    // An icon needs both bitmaps, so whichever one was made is deleted when the other is lacking.
    if (!colour || !mask) {
        if (colour) plat::DeleteObject(colour);
        if (mask) plat::DeleteObject(mask);
        return nullptr;
    }
    auto* image = static_cast<IcoImage*>(std::malloc(sizeof(IcoImage)));
    if (!image) {
        plat::DeleteObject(colour);
        plat::DeleteObject(mask);
        return nullptr;
    }
    image->colour = colour;
    image->mask = mask;
    return image;
}

// Counterpart of Ico_Load: the bitmaps go first, as their handles are lost with the struct, which
// came from malloc and so goes back through free.
void Ico_Free(IcoImage* image) {
    if (!image) return;
    if (image->colour) plat::DeleteObject(image->colour);
    if (image->mask) plat::DeleteObject(image->mask);
    std::free(image);
}
