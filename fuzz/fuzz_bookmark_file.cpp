// Bookmark file reader on arbitrary bytes, at several block sizes: no crash,
// no hang, every list and count within the store's limits, the same tree
// at every block size, and what the writer makes of the tree reads back as
// the same tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bm_file.h"
#include "bm_store.h"

namespace {

// Larger inputs only repeat what smaller ones reach.
constexpr size_t kMaxInput = 64 * 1024;
constexpr uint32_t kBlocks[] = {kBmReadBlockBytes, 1, 13, 200};

void check(bool ok) {
    if (!ok) std::abort();
}

// The tree without ids (the writer renumbers them), checking limits on the way.
std::string walk(const BookmarkStore* store, const BookmarkCategory* c, uint32_t* categories,
                 uint32_t* bookmarks) {
    std::string out;
    for (; c != nullptr; c = c->next) {
        check(c->name != nullptr || (c->next == nullptr && c->parent == nullptr && c->firstChild == nullptr));
        if (c->name != nullptr) ++*categories;
        out += "[";
        for (const char16_t* n = c->name; n != nullptr && *n != 0; ++n) out += std::to_string(*n) + ",";
        out += c->readOnly ? "ro" : "";
        uint32_t inList = 0;
        for (const Bookmark* b = c->firstBookmark; b != nullptr; b = b->next) {
            check(b->url != nullptr && b->url[0] != 0);
            ++inList;
            out += "(";
            for (const char16_t* u = b->url; *u != 0; ++u) out += std::to_string(*u) + ",";
            out += "|";
            for (const char16_t* t = b->title; t != nullptr && *t != 0; ++t) out += std::to_string(*t) + ",";
            out += std::to_string(b->userDataLength) + "," + std::to_string(b->httpStatus) + "," +
                   std::to_string(b->created.year) + "," + std::to_string(b->readOnly) + ")";
        }
        check(inList <= store->maxPerCategory);
        *bookmarks += inList;
        out += walk(store, c->firstChild, categories, bookmarks) + "]";
    }
    return out;
}

std::string checkedTree(const BookmarkStore* store) {
    uint32_t categories = 0;
    uint32_t bookmarks = 0;
    std::string tree = walk(store, store->firstCategory, &categories, &bookmarks);
    check(categories == store->categoryCount && categories <= store->maxCategories);
    check(bookmarks == store->bookmarkCount && bookmarks <= store->maxBookmarks);
    return tree;
}

// 0 and the tree of the bytes read at the block size, or the read's code.
int32_t read(const char* bytes, size_t size, uint32_t block, BookmarkStore** out) {
    check(bmOpenStore(nullptr, 32, 100, 0, out) == 0);
    std::FILE* f = fmemopen(const_cast<char*>(bytes), size, "rb");
    check(f != nullptr);
    int32_t status = bmReadFileBlocks(f, *out, block);
    std::fclose(f);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    int32_t firstStatus = 0;
    std::string firstTree;
    for (uint32_t block : kBlocks) {
        BookmarkStore* store = nullptr;
        int32_t status = read(input.data(), input.size(), block, &store);
        std::string tree = checkedTree(store);
        if (block == kBlocks[0]) {
            firstStatus = status;
            firstTree = tree;
        }
        // Where a record "END:ENV" is searched for without case, the parser
        // wants a capital E, so a block edge can fall inside a record; the
        // record state lives on across it, and the outcome does not change.
        check(status == firstStatus && tree == firstTree);
        if (status == 0 && block == kBlocks[0]) {
            char* written = nullptr;
            size_t writtenSize = 0;
            std::FILE* w = open_memstream(&written, &writtenSize);
            check(w != nullptr);
            int32_t wrote = store->firstCategory ? bmWriteFile(w, store->recordArena, store->firstCategory) : 0;
            std::fclose(w);
            check(wrote == 0);
            BookmarkStore* again = nullptr;
            if (writtenSize > 0) {
                check(read(written, writtenSize, kBmReadBlockBytes, &again) == 0);
            } else {
                check(bmOpenStore(nullptr, 32, 100, 0, &again) == 0);
            }
            check(checkedTree(again) == tree);
            bmCloseStore(again);
            std::free(written);
        }
        bmCloseStore(store);
    }
    return 0;
}
