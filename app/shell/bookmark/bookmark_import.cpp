// The import of a downloaded bookmark file: a multipart message whose parts each carry one
// bookmark ("URL:" and then "TITLE:" lines) and, in the header "x-type-category", the folder it
// goes into. The file is outside input: it is read whole only up to its limit, and nothing in it
// names a path or a format.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "bm_store.h"
#include "bookmark_internal.h"
#include "cutils_str.h"
#include "mime_msg.h"
#include "plat/codepage.h"
#include "zdd_file.h"

namespace {

constexpr char kCategoryHeader[] = "x-type-category";
constexpr char kUrlLabel[] = "URL:";
constexpr char kTitleLabel[] = "TITLE:";

// The file read whole and zero-terminated; empty when it cannot be, or is over the limit.
std::vector<char> ReadFile(const char16_t* path) {
    std::vector<char> out;
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_READ);
    std::uint32_t size = 0;
    const bool sized = f && zdd_FileGetSizeByName(fs, path, &size) == 0 && size > 0 && size <= kBookmarkImportMaxBytes;
    zdd_FileSystemRelease(fs);
    if (sized) {
        out.resize(std::size_t(size) + 1, 0);
        if (zdd_FileRead(out.data(), 1, size, f) != static_cast<std::int32_t>(size)) out.clear();
    }
    if (f) zdd_FileClose(f);
    return out;
}

// Where `label` begins in [from, end), or end.
const char* FindLabel(const char* from, const char* end, const char* label) {
    const std::size_t n = std::strlen(label);
    for (const char* p = from; p + n <= end; ++p)
        if (std::memcmp(p, label, n) == 0) return p;
    return end;
}

// The value behind the label, up to the next line feed or the end of the part, as it stands.
std::u16string ValueAt(const char* label, const char* end, std::size_t labelLength) {
    const char* from = label + labelLength;
    const char* to = static_cast<const char*>(std::memchr(from, '\n', std::size_t(end - from)));
    if (!to) to = end;
    char16_t* wide = nullptr;
    if (zdi_CUtilsStrNToWStrAlloc(nullptr, from, static_cast<std::int32_t>(to - from), &wide) != 0 || !wide) return {};
    std::u16string value = wide;
    zdi_CUtilsMemFree(nullptr, wide);
    return value;
}

// A folder name as the store keeps it (leading blanks and line breaks dropped, line breaks
// made blanks), so it compares as the store compares names.
std::u16string AsStored(const std::u16string& name) {
    std::size_t from = 0;
    while (from < name.size() && (name[from] == u' ' || name[from] == u'\r' || name[from] == u'\n')) ++from;
    std::u16string out = name.substr(from);
    for (char16_t& c : out)
        if (c == u'\r' || c == u'\n') c = u' ';
    return out;
}

std::u16string Widen(const char* text) {
    const std::int32_t n = plat::MultiByteToWideChar(plat::CP_ACP, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::vector<char16_t> out(static_cast<std::size_t>(n), 0);
    if (plat::MultiByteToWideChar(plat::CP_ACP, text, -1, out.data(), n) != n) return {};
    return out.data();
}

BookmarkCategory* TopLevelNamed(BookmarkStore* store, const std::u16string& name) {
    BookmarkCategory* c = nullptr;
    if (bmFindCategory(store, nullptr, &c) != 0) return nullptr;
    for (; c; c = c->next)
        if (c->name && AsStored(name) == c->name) return c;
    return nullptr;
}

// The part's folder: null for none; false when the part adds nothing.
bool FolderOf(BookmarkStore* store, MimePart* part, const std::u16string& special, BookmarkCategory** folder) {
    *folder = nullptr;
    CUtilsNVList* node = nullptr;
    if (!part->headerBlock.http || mimeFindHttpHeader(part->headerBlock.http, kCategoryHeader, &node) != 0 || !node ||
        !node->value.str)
        return true;
    const std::u16string name = Widen(node->value.str);
    // An empty name, or the kept-forms folder's, goes to no folder.
    if (AsStored(name).empty() || AsStored(name) == special) return true;
    const std::int32_t added = bmAddCategory(store, nullptr, name.c_str(), 0);
    if (added != 0 && added != kBmCategoryExists) return false;
    *folder = TopLevelNamed(store, name);
    return *folder != nullptr;
}

void ImportPart(BookmarkStore* store, MimePart* part, const std::u16string& special) {
    BookmarkCategory* folder = nullptr;
    if (!FolderOf(store, part, special, &folder) || !part->data || part->dataLength == 0) return;
    const char* body = reinterpret_cast<const char*>(part->data);
    const char* end = body + part->dataLength;
    const char* url = FindLabel(body, end, kUrlLabel);
    if (url == end) return;
    const char* title = FindLabel(url + std::strlen(kUrlLabel), end, kTitleLabel);
    if (title == end) return;
    const std::u16string u = ValueAt(url, end, std::strlen(kUrlLabel));
    const std::u16string t = ValueAt(title, end, std::strlen(kTitleLabel));
    Bookmark b{};
    b.url = const_cast<char16_t*>(u.c_str());
    b.title = const_cast<char16_t*>(t.c_str());
    // Refusals (a duplicate, a full folder or store) are silent.
    bmAddBookmark(store, &b, folder);
}

}  // namespace

void Bookmark_ImportFile(const char16_t* path) {
    if (!path || !*path) return;
    std::vector<char> text = ReadFile(path);
    if (text.empty()) return;
    MimePart* parts = nullptr;
    const std::uint32_t length = static_cast<std::uint32_t>(text.size() - 1);
    if (mimeParseMultipartMessage(nullptr, text.data(), length, &parts) != 0 || !parts) {
        mimeFreePartList(nullptr, parts);
        return;
    }
    BookmarkStore* store = nullptr;
    if (bmOpenStore(kBmStandardFileName, kBmStandardMaxCategories, kBmStandardMaxPerCategory, 0, &store) == 0 &&
        store) {
        const std::u16string special = AsStored(App_LoadText(IDS_PWIZ_FOLDER).substr(0, kPWizFolderUnits));
        for (MimePart* part = parts; part; part = part->next) ImportPart(store, part, special);
        bmCloseStore(store);
    }
    mimeFreePartList(nullptr, parts);
}
