// The shell's file information and its small icons (see plat/fileinfo.h).
#include <mutex>
#include <string>
#include <vector>

#include "plat/file.h"
#include "plat/fileinfo.h"
#include "plat/resource.h"

namespace plat {

namespace {

// Answers file-information queries with a file's attributes, its display name and the index of its
// small icon. The path and attributes are first sorted into an icon kind, and that kind selects a
// pair of images in one shared list, plain at the even index and selected at the odd one. The list
// is built under gListMutex when an icon index is first asked for, then kept and handed out again.
constexpr int kIconEdge = 16;
constexpr int kIconKinds = 5;
constexpr COLORREF kTransparent = RGB(255, 255, 255);
constexpr COLORREF kSelectionColour = RGB(0, 0, 128);

std::mutex gListMutex;
HIMAGELIST gList = nullptr;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Adds a picture and its selected variant; false when the picture is missing.
bool AddPair(HIMAGELIST list, HMODULE module, int id) {
    HBITMAP picture = LoadBitmap(module, id);
    if (!picture) return false;
    PixelView view;
    bool ok = GetBitmapPixels(picture, &view) && view.width == kIconEdge && view.height == kIconEdge;
    std::vector<std::uint32_t> selected;
    if (ok) {
        for (int y = 0; y < kIconEdge; ++y)
            for (int x = 0; x < kIconEdge; ++x) {
                const COLORREF c = PixelViewGet(view, x, y);
                // White pixels stay white so the mask drops them from the selected picture too;
                // blended they would become (127, 127, 191) and show as a solid square.
                if (c == kTransparent) {
                    selected.push_back(c);
                    continue;
                }
                selected.push_back(RGB(std::uint8_t((GetRValue(c) + GetRValue(kSelectionColour)) / 2),
                                       std::uint8_t((GetGValue(c) + GetGValue(kSelectionColour)) / 2),
                                       std::uint8_t((GetBValue(c) + GetBValue(kSelectionColour)) / 2)));
            }
    }
    HBITMAP blended = ok ? CreateBitmap32(kIconEdge, kIconEdge, selected.data()) : nullptr;
    // The plain picture must go in before the blended one, because SHGetFileInfo adds 1 to reach
    // the selected image.
    ok = blended && ImageList_AddMasked(list, picture, kTransparent) >= 0 &&
         ImageList_AddMasked(list, blended, kTransparent) >= 0;
    DeleteObject(picture);
    if (blended) DeleteObject(blended);
    return ok;
}

// The shell's image list, made on first use; null while the pictures cannot be loaded.
HIMAGELIST ShellImageList() {
    std::lock_guard<std::mutex> lock(gListMutex);
    if (gList) return gList;
    HMODULE module = LoadLibrary(u"ShellIcons.dll");
    if (!module) return nullptr;
    HIMAGELIST list = ImageList_Create(kIconEdge, kIconEdge, ILC_MASK | ILC_COLOR32, 2 * kIconKinds, 0);
    bool ok = list != nullptr;
    // Resource ids run from 1 while kinds run from 0, so the picture with id 3 fills images 4 and
    // 5.
    for (int kind = 0; ok && kind < kIconKinds; ++kind) ok = AddPair(list, module, kind + 1);
    FreeLibrary(module);
    if (!ok) {
        // A partly filled list would shift later indexes, so it is dropped whole; gList stays null
        // and the next call tries again.
        if (list) ImageList_Destroy(list);
        return nullptr;
    }
    gList = list;
    return gList;
}

}  // namespace

ShellIconKind ShellIconKindOf(const char16_t* path, std::uint32_t attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ShellIconKind::Folder;
    const std::u16string p = path ? path : u"";
    const std::size_t cut = p.find_last_of(u"\\/");
    const std::size_t dot = p.rfind(u'.');
    // A dot before the last separator belongs to a folder: in "\My.Docs\readme" the dot is at 3
    // and the cut at 8, so there is no extension.
    if (dot == std::u16string::npos || (cut != std::u16string::npos && dot < cut)) return ShellIconKind::File;
    std::u16string ext;
    for (std::size_t i = dot; i < p.size(); ++i) ext += Lower(p[i]);
    for (const char16_t* e : {u".jpg", u".jpeg", u".gif", u".bmp", u".png", u".wbmp"})
        if (ext == e) return ShellIconKind::Picture;
    for (const char16_t* e : {u".htm", u".html", u".xhtml", u".wml", u".wmlc", u".mrt"})
        if (ext == e) return ShellIconKind::Page;
    if (ext == u".txt") return ShellIconKind::Text;
    return ShellIconKind::File;
}

std::uintptr_t SHGetFileInfo(const char16_t* path, std::uint32_t attributes, SHFILEINFO* info,
                             std::uint32_t infoSize, std::uint32_t flags) {
    if (!path || !info || infoSize != sizeof(SHFILEINFO)) return 0;
    if (!(flags & SHGFI_USEFILEATTRIBUTES)) {
        // Without SHGFI_USEFILEATTRIBUTES the caller's attributes are replaced by the stored ones,
        // so the path must exist.
        attributes = GetFileAttributes(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    }
    info->dwAttributes = attributes;
    if (flags & SHGFI_DISPLAYNAME) {
        const std::u16string p = path;
        const std::size_t cut = p.find_last_of(u"\\/");
        std::u16string name = cut == std::u16string::npos ? p : p.substr(cut + 1);
        // At most 259 units are kept, so the terminator lands at index 259 or below.
        if (name.size() > 259) name.resize(259);
        name.copy(info->szDisplayName, name.size());
        info->szDisplayName[name.size()] = 0;
    }
    if (!(flags & SHGFI_SYSICONINDEX)) return 1;
    HIMAGELIST list = ShellImageList();
    if (!list) return 0;
    // Kind value 3 gives image 6, or 7 when selected.
    info->iIcon = 2 * static_cast<std::int32_t>(ShellIconKindOf(path, attributes)) + ((flags & SHGFI_SELECTED) ? 1 : 0);
    return reinterpret_cast<std::uintptr_t>(list);
}

}  // namespace plat
