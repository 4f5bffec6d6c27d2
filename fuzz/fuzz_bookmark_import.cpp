// The bookmark import on arbitrary bytes into the store of a temporary device image: no crash,
// no hang, and the store's file opens again afterwards within the store's limits.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_bookmark.h"
#include "bm_store.h"
#include "plat/device.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string Host(const std::string& device) {
    std::string host;
    check(plat::MapDevicePath(device, &host));
    return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    static const bool made = [] {
        std::filesystem::create_directories(Host("\\Application Data\\Kivo"));
        return true;
    }();
    (void)made;
    // Each input starts from the store it left, so the limits are reached over a run.
    std::FILE* f = std::fopen(Host("\\in.bmark").c_str(), "wb");
    check(f != nullptr);
    if (size) check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
    Bookmark_ImportFile(u"\\in.bmark");
    BookmarkStore* store = nullptr;
    check(bmOpenStore(kBmStandardFileName, kBmStandardMaxCategories, kBmStandardMaxPerCategory, 0, &store) == 0);
    check(store->categoryCount <= store->maxCategories && store->bookmarkCount <= store->maxBookmarks);
    bmCloseStore(store);
    return 0;
}
