// The bookmark store: the user's bookmarks in a tree of named categories
// with one list of uncategorised bookmarks, kept in a text file (bm_file.h).
//
// The store is opened by whoever needs it (the bookmark dialogs, the import,
// the form-keeping offer), worked on and closed; closing saves it when it
// changed. The uncategorised list is a category record without a name, made
// on the first uncategorised add, kept last in the top-level list, never
// counted as a category and dropped when its last bookmark goes.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cutils_arena.h"
#include "cutils_date.h"
#include "cutils_mem.h"
#include "zdd_file.h"

// Result codes of the store (family 0x208).
inline constexpr int32_t kBmReadOnly = -0x20801;          // -133121 the category is read-only
inline constexpr int32_t kBmTooManyCategories = -0x20803; // -133123
inline constexpr int32_t kBmTooManyBookmarks = -0x20804;  // -133124 in all or in the target list
inline constexpr int32_t kBmCategoryExists = -0x20805;    // -133125
inline constexpr int32_t kBmDuplicate = -0x20806;         // -133126 duplicates one in the target chain
// Borrowed codes.
inline constexpr int32_t kBmNotFound = -0xA0C06;          // not in the store, or a bad argument
inline constexpr int32_t kBmOutOfMemory = -0xA0C08;       // also bookmark data without URL
inline constexpr int32_t kBmOpenFailed = -0xA0507;        // the file cannot be opened for writing
inline constexpr int32_t kBmWriteFailed = -0xA0505;       // a write of the file came up short
inline constexpr int32_t kBmReadFailed = -0xA050C;        // a read of the file failed

// The arguments every caller opens the store with.
inline constexpr uint32_t kBmStandardMaxCategories = 32;
inline constexpr uint32_t kBmStandardMaxPerCategory = 100;
inline constexpr const char16_t* kBmStandardFileName = u"\\Application Data\\Kivo\\Bookmark.dat";

// The record callers fill for bmAddBookmark has the same layout as a stored one.
struct Bookmark {
    char16_t* url;            // required
    char16_t* title;          // or null
    char* text;               // 8-bit, kept with the bookmark but not in the file
    uint8_t* userData;        // userDataLength bytes, or null
    char* iconType;           // 8-bit, or null
    uint8_t* iconContent;     // iconLength bytes, or null
    uint32_t xPos;
    uint32_t yPos;
    uint32_t iconLength;
    uint32_t httpStatus;      // 0: none
    uint32_t element;
    uint32_t userDataLength;
    uint8_t readOnly;
    CUtilsDate lastVisited;   // year 0: not set
    CUtilsDate created;       // year 0: the add takes the current time
    Bookmark* next;
};

struct BookmarkCategory {
    Bookmark* firstBookmark;  // in insertion order
    char16_t* name;           // null: the uncategorised list
    uint8_t readOnly;         // cannot be renamed
    uint32_t id;              // from 1; 0 for the uncategorised list
    uint32_t parentId;        // 0 at the top level
    BookmarkCategory* firstChild;
    BookmarkCategory* parent;
    BookmarkCategory* next;
};

struct BookmarkStore {
    CMemPool* categoryPool;
    CMemPool* bookmarkPool;
    BookmarkCategory* firstCategory;
    CUtilsArena* recordArena;  // where the writer builds each record
    char16_t* fileName;        // null: a store without file
    zdd_FileSystem fileSystem;
    uint32_t maxCategories;
    uint32_t maxPerCategory;
    uint32_t maxBookmarks;     // (maxCategories + 1) x maxPerCategory
    uint32_t categoryCount;    // named categories only
    uint32_t bookmarkCount;
    uint32_t nextCategoryId;
    uint8_t changed;
    uint8_t duplicatesAllowed;
};

// The four counts of bmGetCounts.
struct BookmarkCounts {
    uint32_t subCategories;  // direct children (top-level categories for none)
    uint32_t bookmarks;      // directly in the category (all for none)
    uint32_t allCategories;
    uint32_t allBookmarks;
};

int32_t bmOpenStore(const char16_t* fileName, uint32_t maxCategories, uint32_t maxPerCategory,
                    uint8_t duplicatesAllowed, BookmarkStore** outStore);
int32_t bmAddCategory(BookmarkStore* store, BookmarkCategory* parent, const char16_t* name,
                      uint8_t readOnly);
int32_t bmAddBookmark(BookmarkStore* store, const Bookmark* data, BookmarkCategory* category);
int32_t bmRenameCategory(BookmarkStore* store, BookmarkCategory* category, const char16_t* name);
int32_t bmDeleteBookmark(BookmarkStore* store, Bookmark* bookmark, BookmarkCategory* category);
int32_t bmRemoveCategory(BookmarkStore* store, BookmarkCategory* category);
int32_t bmFindCategory(BookmarkStore* store, BookmarkCategory* category,
                       BookmarkCategory** outCategory);
int32_t bmGetCounts(BookmarkStore* store, BookmarkCategory* category, BookmarkCounts* outCounts);
int32_t bmFindBookmark(BookmarkStore* store, const char16_t* url, BookmarkCategory** outCategory,
                       Bookmark** outBookmark);
int32_t bmSaveStore(BookmarkStore* store);
// Saves when changed and frees the store whatever the save gave; returns
// the save's result.
int32_t bmCloseStore(BookmarkStore* store);
