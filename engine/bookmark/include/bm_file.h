// The bookmark file: UTF-8 lines ended by CR LF, one "BEGIN:ENV" ...
// "END:ENV" envelope per category or bookmark, records in pre-order (the
// uncategorised bookmarks, then each category followed by its bookmarks and
// its sub-categories). bmWriteFile writes a list of the tree, bmReadFile
// reads a whole file into a store through bmAddCategory and bmAddBookmark.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bm_store.h"
#include "cutils_arena.h"

// The reader's first block; a block without "END:ENV" grows by as much.
inline constexpr uint32_t kBmReadBlockBytes = 1024;

// Writes the categories of a list and their sub-categories (the nameless
// uncategorised record contributes only its bookmarks, and does so first).
// 0, kBmOutOfMemory, kBmWriteFailed or an error of the UTF-8 encoder; the
// writing stops at the first failure.
int32_t bmWriteFile(std::FILE* file, CUtilsArena* arena, BookmarkCategory* first);

// Reads the whole open file into the store. 0, the file layer's size
// error, kBmReadFailed, kBmOutOfMemory or the first error of an add.
int32_t bmReadFile(std::FILE* file, BookmarkStore* store);
// The same with another first block (and growth step); for tests and fuzzing.
int32_t bmReadFileBlocks(std::FILE* file, BookmarkStore* store, uint32_t blockBytes);
