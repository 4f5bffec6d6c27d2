// The bookmark store: limits, duplicates and the category tree.
//
// Records come from two fixed pools (categories, bookmarks) that fall back to
// the heap when full; texts and byte blocks live on the heap. The tree is
// small (at most a few dozen categories), so membership is checked by
// walking it: a pointer that is not in the tree is refused, never followed.
#include "bm_store.h"

#include <cstring>

#include "bm_file.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "zdd_timerapi.h"

namespace {

// The temporary file a save writes before it replaces the file.
constexpr char16_t kTempSuffix[] = u".tmp";
// The writer's arena; a longer record takes a chunk of its own.
constexpr uint32_t kRecordArenaBytes = 1024;

// Counts UTF-16 code units before the terminator, so a character stored as a surrogate pair counts
// as two; tempName sizes its buffer with this.
uint32_t wideLength(const char16_t* s) {
    uint32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// The loop stops at the first difference or at the end of a. The last test then settles prefixes:
// for "ab" and "abc" it compares 0 with 'c' and answers false.
bool wideEqual(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Titles compare without regard to ASCII case, as the phone's wide-string
// comparison did; other scripts compare exactly.
bool wideEqualNoCase(const char16_t* a, const char16_t* b) {
    while (*a != 0 && foldAscii(*a) == foldAscii(*b)) ++a, ++b;
    return foldAscii(*a) == foldAscii(*b);
}

char16_t* copyWide(const char16_t* s) { return zdi_CUtilsWStrDup(nullptr, s); }

// Addresses, titles and folder names are kept as a read of the file gives
// them back: every CR or LF a space (the writer's form) and no leading
// spaces (the reader skips them). So the duplicate and name tests here see
// what a later read sees, and a file the store wrote always opens again.
bool isLineSpace(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; }

// Null, empty, or nothing a read would keep.
bool blankLine(const char16_t* s) {
    if (s == nullptr) return true;
    while (isLineSpace(*s)) ++s;
    return *s == 0;
}

// Leading spaces and line ends are dropped, and later line ends turn into spaces in the copy, so
// "\r\n A\nB" is kept as "A B". Trailing spaces stay. The caller must pass a non-null text and
// owns the result, which is null when the copy could not be made.
char16_t* copyLine(const char16_t* s) {
    while (isLineSpace(*s)) ++s;
    char16_t* copy = copyWide(s);
    for (char16_t* p = copy; p != nullptr && *p != 0; ++p) {
        if (*p == u'\r' || *p == u'\n') *p = u' ';
    }
    return copy;
}

// The one byte beyond length belongs to the allocation only; the stored length stays the caller's.
uint8_t* copyBytes(const uint8_t* bytes, uint32_t length) {
    auto* out = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(nullptr, length + 1, 1));
    if (out != nullptr) std::memcpy(out, bytes, length);
    return out;
}

// Frees the record but does not unlink it or touch bookmarkCount; both are the caller's work. It
// also takes a record that copyBookmarkData left half filled, which relies on the pool handing out
// zeroed records, so that parts not reached are null.
void freeBookmark(BookmarkStore* store, Bookmark* b) {
    zdi_CUtilsMemFree(nullptr, b->url);
    zdi_CUtilsMemFree(nullptr, b->title);
    zdi_CUtilsMemFree(nullptr, b->text);
    zdi_CUtilsMemFree(nullptr, b->userData);
    zdi_CUtilsMemFree(nullptr, b->iconType);
    zdi_CUtilsMemFree(nullptr, b->iconContent);
    // The record goes back to its pool last, since the lines above still read its pointers. The
    // parts come from the heap and are freed with a null pool.
    zdi_CUtilsMemFree(store->bookmarkPool, b);
}

// Frees the category, its bookmarks and its sub-categories; adds what went
// to the two counters.
void freeCategoryTree(BookmarkStore* store, BookmarkCategory* c, uint32_t* categories,
                      uint32_t* bookmarks) {
    // The next pointer is read before the free, because it lives in the record being freed.
    for (Bookmark* b = c->firstBookmark; b != nullptr;) {
        Bookmark* next = b->next;
        freeBookmark(store, b);
        ++*bookmarks;
        b = next;
    }
    // The recursion goes down through the children, but the siblings of c itself are left alone,
    // so a caller can free one category out of a list.
    for (BookmarkCategory* child = c->firstChild; child != nullptr;) {
        BookmarkCategory* next = child->next;
        freeCategoryTree(store, child, categories, bookmarks);
        child = next;
    }
    // The nameless uncategorised record is not part of categoryCount, so it must not be reported
    // as a category that went.
    if (c->name != nullptr) ++*categories;
    zdi_CUtilsMemFree(nullptr, c->name);
    zdi_CUtilsMemFree(store->categoryPool, c);
}

// Depth-first walk in tree order; stops when visit answers true.
template <typename Visit>
BookmarkCategory* walk(BookmarkCategory* c, Visit& visit) {
    // A category is visited before its children, and its children before its next sibling. The
    // recursion is as deep as the nesting of the categories.
    for (; c != nullptr; c = c->next) {
        if (visit(c)) return c;
        if (BookmarkCategory* found = walk(c->firstChild, visit)) return found;
    }
    return nullptr;
}

// Compares addresses and does not read through target, so a pointer to a category already freed
// can be tested here. Null is answered with false.
bool inTree(BookmarkStore* store, const BookmarkCategory* target) {
    auto same = [target](BookmarkCategory* c) { return c == target; };
    return target != nullptr && walk(store->firstCategory, same) != nullptr;
}

// Names are unique across the whole tree, not just among siblings, and compare exactly: "News" and
// "news" can both exist. The name passed in must already have been through copyLine, or it would
// be compared in a form the tree does not hold.
bool nameExists(BookmarkStore* store, const char16_t* name) {
    auto named = [name](BookmarkCategory* c) { return c->name != nullptr && wideEqual(c->name, name); };
    return walk(store->firstCategory, named) != nullptr;
}

// Looks at the last top-level record and no other, so it depends on the nameless record staying
// last. Null means that no bookmark is uncategorised at the moment.
BookmarkCategory* uncategorised(BookmarkStore* store) {
    BookmarkCategory* last = store->firstCategory;
    while (last != nullptr && last->next != nullptr) last = last->next;
    return (last != nullptr && last->name == nullptr) ? last : nullptr;
}

// No count is kept per category, so each call walks the list.
uint32_t listLength(const Bookmark* b) {
    uint32_t n = 0;
    for (; b != nullptr; b = b->next) ++n;
    return n;
}

// Either a matching address or a matching title is enough: two different addresses titled "Home"
// and "HOME" count as duplicates. A bookmark without a title can match by address alone.
bool isDuplicate(const Bookmark* existing, const Bookmark* data) {
    for (const Bookmark* b = existing; b != nullptr; b = b->next) {
        if (zdi_CUtilsUrlIsSame(b->url, data->url) == 1) return true;
        if (b->title != nullptr && data->title != nullptr && wideEqualNoCase(b->title, data->title)) {
            return true;
        }
    }
    return false;
}

// The target list, then its first sub-category, that one's first
// sub-category and so on down.
bool duplicateInChain(const BookmarkCategory* target, const Bookmark* data) {
    for (const BookmarkCategory* c = target; c != nullptr; c = c->firstChild) {
        if (isDuplicate(c->firstBookmark, data)) return true;
    }
    return false;
}

// Link points at the pointer to be changed, so an empty list needs no case of its own. This is
// used for the nameless record alone; putting it at the very end is what lets uncategorised find
// it.
void appendTopLevel(BookmarkStore* store, BookmarkCategory* c) {
    BookmarkCategory** link = &store->firstCategory;
    while (*link != nullptr) link = &(*link)->next;
    *link = c;
}

// Copies every owned part of data into b; false (with the copies freed by
// the caller through freeBookmark) when memory runs out.
bool copyBookmarkData(Bookmark* b, const Bookmark* data) {
    // The address must not be null here, as copyLine reads it at once; bmAddBookmark has tested it
    // with blankLine before calling.
    b->url = copyLine(data->url);
    if (b->url == nullptr) return false;
    if (data->title != nullptr && (b->title = copyLine(data->title)) == nullptr) return false;
    if (data->text != nullptr && (b->text = zdi_CUtilsStrDup(nullptr, data->text)) == nullptr) {
        return false;
    }
    if (data->iconType != nullptr &&
        (b->iconType = zdi_CUtilsStrDup(nullptr, data->iconType)) == nullptr) {
        return false;
    }
    // The length is set only once the bytes are copied, so a record does not claim bytes it lacks.
    // The user data below follows the same rule.
    if (data->iconContent != nullptr && data->iconLength > 0) {
        if ((b->iconContent = copyBytes(data->iconContent, data->iconLength)) == nullptr) return false;
        b->iconLength = data->iconLength;
    }
    if (data->userData != nullptr && data->userDataLength > 0) {
        if ((b->userData = copyBytes(data->userData, data->userDataLength)) == nullptr) return false;
        b->userDataLength = data->userDataLength;
    }
    b->xPos = data->xPos;
    b->yPos = data->yPos;
    b->httpStatus = data->httpStatus;
    b->element = data->element;
    b->readOnly = data->readOnly;
    b->lastVisited = data->lastVisited;
    // Year 0 stands for a date that is not set, which is also what parseDate gives for a malformed
    // value. Such a bookmark gets the current time, so one read from the file without a usable
    // date is stamped with the time of the read.
    if (data->created.year > 0) {
        b->created = data->created;
    } else {
        zdi_CUtilsDateFromSeconds(zdd_GetTimeSeconds(), &b->created);
    }
    return true;
}

// The caller frees the result. For a name of 4 units the buffer holds 4 + 5 = 9: the name, the
// four units of ".tmp" and the terminator.
char16_t* tempName(const char16_t* fileName) {
    uint32_t n = wideLength(fileName);
    uint32_t suffix = sizeof kTempSuffix / sizeof kTempSuffix[0];  // terminator included
    auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, n + suffix, sizeof(char16_t)));
    if (out == nullptr) return nullptr;
    std::memcpy(out, fileName, n * sizeof(char16_t));
    std::memcpy(out + n, kTempSuffix, sizeof kTempSuffix);
    return out;
}

// Nothing is saved here; unsaved changes are gone afterwards. bmOpenStore also calls this for a
// store it could not finish, so any of the pools, the arena and the file name may not have been
// made.
void freeStore(BookmarkStore* store) {
    uint32_t categories = 0;
    uint32_t bookmarks = 0;
    // The records must go before the pools are destroyed, because each one is handed back to its
    // pool. The two counters are needed by freeCategoryTree and then dropped.
    for (BookmarkCategory* c = store->firstCategory; c != nullptr;) {
        BookmarkCategory* next = c->next;
        freeCategoryTree(store, c, &categories, &bookmarks);
        c = next;
    }
    zdi_CUtilsMemDestroy(store->categoryPool);
    zdi_CUtilsMemDestroy(store->bookmarkPool);
    zdi_CUtilsArenaDestroy(store->recordArena);
    zdi_CUtilsMemFree(nullptr, store->fileName);
    zdd_FileSystemRelease(store->fileSystem);
    zdi_CUtilsMemFree(nullptr, store);
}

}  // namespace

// On success the caller owns the store and ends it with bmCloseStore; on failure *outStore is
// null. With a null fileName the store lives in memory and bmSaveStore has nothing to write.
int32_t bmOpenStore(const char16_t* fileName, uint32_t maxCategories, uint32_t maxPerCategory,
                    uint8_t duplicatesAllowed, BookmarkStore** outStore) {
    if (outStore == nullptr) return kBmNotFound;
    *outStore = nullptr;
    // The one extra list is the uncategorised one: 20 categories of 50 bookmarks allow 21 * 50 =
    // 1050. The product is taken in 64 bits so that the test below sees an overflow instead of a
    // wrapped value.
    uint64_t maxBookmarks = (uint64_t{maxCategories} + 1) * maxPerCategory;
    if (maxCategories == 0 || maxPerCategory == 0 || maxBookmarks > UINT32_MAX) return kBmNotFound;
    // The tree, the counts and the handles are not set below, so they must come zeroed from the
    // allocator; freeStore walks firstCategory even when the open fails early.
    auto* store = static_cast<BookmarkStore*>(zdi_CUtilsMemAlloc(nullptr, 1, sizeof(BookmarkStore)));
    if (store == nullptr) return kBmOutOfMemory;
    store->maxCategories = maxCategories;
    store->maxPerCategory = maxPerCategory;
    store->maxBookmarks = static_cast<uint32_t>(maxBookmarks);
    // Ids start at 1 because a parentId of 0 means no parent, both in the tree and in the file.
    store->nextCategoryId = 1;
    store->duplicatesAllowed = duplicatesAllowed;
    zdd_FileSystemInit(&store->fileSystem);
    int32_t status = 0;
    // The chain stops at the first failure. The bookmark pool's 32-bit product cannot overflow,
    // being smaller than maxBookmarks, which was checked above. Bookmarks beyond the pool, such as
    // the last 50 of the 1050, come from the heap.
    if (zdi_CUtilsMemCreate(maxCategories, sizeof(BookmarkCategory), &store->categoryPool) != 0 ||
        zdi_CUtilsMemCreate(maxCategories * maxPerCategory, sizeof(Bookmark), &store->bookmarkPool) != 0 ||
        zdi_CUtilsArenaCreate(kRecordArenaBytes, &store->recordArena) != 0 ||
        (fileName != nullptr && (store->fileName = copyWide(fileName)) == nullptr)) {
        status = kBmOutOfMemory;
    }
    if (status == 0 && store->fileName != nullptr) {
        // A save that died before its replace leaves its temporary behind.
        char16_t* temp = tempName(store->fileName);
        if (temp == nullptr) {
            status = kBmOutOfMemory;
        } else {
            // Only the temporary goes. The file under the real name was not replaced, so it still
            // holds the last completed save and is read next.
            if (zdd_FileExists(store->fileSystem, temp) == 1) zdd_FileDelete(store->fileSystem, temp);
            zdi_CUtilsMemFree(nullptr, temp);
        }
    }
    if (status == 0 && store->fileName != nullptr) {
        // A file that cannot be opened is taken as no file yet: the store starts empty and the
        // call succeeds.
        std::FILE* file = zdd_FileOpen(store->fileSystem, store->fileName, ZDD_FILE_READ);
        if (file != nullptr) {
            // The reader adds through bmAddCategory and bmAddBookmark, so the limits and
            // duplicatesAllowed must be set by now. They hold for the file too: a file with more
            // categories than maxCategories fails the open with kBmTooManyCategories.
            status = bmReadFile(file, store);
            zdd_FileClose(file);
        }
    }
    if (status != 0) {
        freeStore(store);
        return status;
    }
    // The adds made while reading have set the mark. Clearing it keeps a store that was only
    // opened and closed from being written again.
    store->changed = 0;
    *outStore = store;
    return 0;
}

// The new category becomes the last child of parent, or the last named one at the top level when
// parent is null. The name is copied, so the caller keeps its own.
int32_t bmAddCategory(BookmarkStore* store, BookmarkCategory* parent, const char16_t* name,
                      uint8_t readOnly) {
    if (store == nullptr || name == nullptr) return kBmNotFound;
    // The uncategorised list holds no sub-categories.
    if (parent != nullptr && (parent->name == nullptr || !inTree(store, parent))) return kBmNotFound;
    if (store->categoryCount >= store->maxCategories) return kBmTooManyCategories;
    // The name is brought into its kept form before the test, so " News" is refused when "News"
    // exists. From here each early return has to free the copy.
    char16_t* kept = copyLine(name);
    if (kept == nullptr) return kBmOutOfMemory;
    if (nameExists(store, kept)) {
        zdi_CUtilsMemFree(nullptr, kept);
        return kBmCategoryExists;
    }
    auto* c = static_cast<BookmarkCategory*>(
        zdi_CUtilsMemAlloc(store->categoryPool, 1, sizeof(BookmarkCategory)));
    if (c == nullptr) {
        zdi_CUtilsMemFree(nullptr, kept);
        return kBmOutOfMemory;
    }
    c->name = kept;
    // The id moves on by exactly one per successful add, and closeRecord depends on it: it finds
    // the category it has just added as nextCategoryId - 1. Removing a category does not give its
    // id back. Ids in the file are not taken over, so a read numbers the categories anew.
    c->id = store->nextCategoryId++;
    c->readOnly = readOnly;
    if (parent != nullptr) {
        c->parentId = parent->id;
        c->parent = parent;
        BookmarkCategory** link = &parent->firstChild;
        while (*link != nullptr) link = &(*link)->next;
        *link = c;
    } else {
        // The search stops at the nameless record or at the end, whichever comes first, and the
        // new category is put in front of that point.
        BookmarkCategory** link = &store->firstCategory;
        while (*link != nullptr && (*link)->name != nullptr) link = &(*link)->next;
        c->next = *link;  // the uncategorised record, when there is one, stays last
        *link = c;
    }
    ++store->categoryCount;
    store->changed = 1;
    return 0;
}

// The data is copied and stays the caller's. The checks run in a fixed order: the store's limit,
// the address, memory, duplicates, the list's limit. The tree is changed only after all of them
// have passed.
int32_t bmAddBookmark(BookmarkStore* store, const Bookmark* data, BookmarkCategory* category) {
    if (store == nullptr || data == nullptr) return kBmNotFound;
    // Null and the nameless record both mean the uncategorised list; from here on null stands for
    // both.
    if (category != nullptr && category->name == nullptr) category = nullptr;
    if (category != nullptr && !inTree(store, category)) return kBmNotFound;
    if (store->bookmarkCount >= store->maxBookmarks) return kBmTooManyBookmarks;
    // An empty address is no address: it could not be found or opened.
    bool hasUrl = !blankLine(data->url);
    // The target may still be null, when no bookmark is uncategorised yet. That list is created
    // further down, so a refused bookmark leaves no empty nameless record behind.
    BookmarkCategory* target = category != nullptr ? category : uncategorised(store);
    bool listFull = target != nullptr && listLength(target->firstBookmark) >= store->maxPerCategory;
    // A missing address has no code of its own: the caller gets kBmOutOfMemory, or
    // kBmTooManyBookmarks when the list is full.
    if (!hasUrl) return listFull ? kBmTooManyBookmarks : kBmOutOfMemory;
    // The copy is made first, so the duplicate test compares the texts as
    // they are kept.
    auto* b = static_cast<Bookmark*>(zdi_CUtilsMemAlloc(store->bookmarkPool, 1, sizeof(Bookmark)));
    if (b == nullptr) return kBmOutOfMemory;
    // Whatever was copied before the failure is released together with the record.
    if (!copyBookmarkData(b, data)) {
        freeBookmark(store, b);
        return kBmOutOfMemory;
    }
    int32_t refusal = 0;
    // The duplicate test comes before the full-list test, so a bookmark already present in a full
    // list is reported as a duplicate. A list that does not exist yet has nothing to compare with.
    if (target != nullptr && !store->duplicatesAllowed && duplicateInChain(target, b)) {
        refusal = kBmDuplicate;
    } else if (listFull) {
        refusal = kBmTooManyBookmarks;
    }
    if (refusal != 0) {
        freeBookmark(store, b);
        return refusal;
    }
    if (target == nullptr) {
        target = static_cast<BookmarkCategory*>(
            zdi_CUtilsMemAlloc(store->categoryPool, 1, sizeof(BookmarkCategory)));
        if (target == nullptr) {
            freeBookmark(store, b);
            return kBmOutOfMemory;
        }
        appendTopLevel(store, target);
    }
    // New bookmarks go to the end. The writer follows the same order, so a list keeps its order
    // through a save and a read.
    Bookmark** link = &target->firstBookmark;
    while (*link != nullptr) link = &(*link)->next;
    *link = b;
    ++store->bookmarkCount;
    store->changed = 1;
    return 0;
}

int32_t bmRenameCategory(BookmarkStore* store, BookmarkCategory* category, const char16_t* name) {
    if (store == nullptr || name == nullptr || category == nullptr || category->name == nullptr ||
        !inTree(store, category)) {
        return kBmNotFound;
    }
    if (category->readOnly) return kBmReadOnly;
    char16_t* copy = copyLine(name);
    if (copy == nullptr) return kBmOutOfMemory;
    // The category's own name is part of the search, so renaming "News" to "News" also answers
    // kBmCategoryExists, while "news" is accepted.
    if (nameExists(store, copy)) {
        zdi_CUtilsMemFree(nullptr, copy);
        return kBmCategoryExists;
    }
    // The old name is given up only when nothing can fail any more, so a refused rename leaves the
    // category as it was.
    zdi_CUtilsMemFree(nullptr, category->name);
    category->name = copy;
    store->changed = 1;
    return 0;
}

int32_t bmDeleteBookmark(BookmarkStore* store, Bookmark* bookmark, BookmarkCategory* category) {
    if (store == nullptr || bookmark == nullptr) return kBmNotFound;
    if (category != nullptr && category->name == nullptr) category = nullptr;
    if (category != nullptr && !inTree(store, category)) return kBmNotFound;
    BookmarkCategory* list = category != nullptr ? category : uncategorised(store);
    if (list == nullptr) return kBmNotFound;
    // The search compares addresses, so the bookmark is not read until it is found in this list.
    // One that sits in another category gives kBmNotFound.
    Bookmark** link = &list->firstBookmark;
    while (*link != nullptr && *link != bookmark) link = &(*link)->next;
    if (*link == nullptr) return kBmNotFound;
    *link = bookmark->next;
    freeBookmark(store, bookmark);
    --store->bookmarkCount;
    store->changed = 1;
    // The nameless record exists only while it holds bookmarks. When its last one goes it is
    // unlinked and freed, and a pointer to it that a caller still holds is dead; the next
    // uncategorised bookmark makes a new one.
    if (category == nullptr && list->firstBookmark == nullptr) {
        BookmarkCategory** top = &store->firstCategory;
        while (*top != list) top = &(*top)->next;
        *top = nullptr;  // it was last
        zdi_CUtilsMemFree(store->categoryPool, list);
    }
    return 0;
}

// Takes the sub-categories and all their bookmarks along. The nameless record can be passed too;
// then only bookmarkCount goes down.
int32_t bmRemoveCategory(BookmarkStore* store, BookmarkCategory* category) {
    if (store == nullptr || !inTree(store, category)) return kBmNotFound;
    // The category hangs either in its parent's child list or at the top level. inTree has found
    // it, so the search for its link ends without a null test.
    BookmarkCategory** link = category->parent != nullptr ? &category->parent->firstChild
                                                          : &store->firstCategory;
    while (*link != category) link = &(*link)->next;
    *link = category->next;
    category->next = nullptr;
    uint32_t categories = 0;
    uint32_t bookmarks = 0;
    freeCategoryTree(store, category, &categories, &bookmarks);
    // The counters cover the whole subtree: a category with two direct sub-categories and nothing
    // deeper takes 3 off categoryCount.
    store->categoryCount -= categories;
    store->bookmarkCount -= bookmarks;
    store->changed = 1;
    return 0;
}

// Checks a category pointer the caller holds, or starts a walk when category is null. In that case
// the answer is the first top-level record, which is null for an empty store and the nameless
// record when there are no named categories.
int32_t bmFindCategory(BookmarkStore* store, BookmarkCategory* category,
                       BookmarkCategory** outCategory) {
    if (store == nullptr || outCategory == nullptr) return kBmNotFound;
    *outCategory = nullptr;
    if (category == nullptr) {
        *outCategory = store->firstCategory;
        return 0;
    }
    if (!inTree(store, category)) return kBmNotFound;
    *outCategory = category;
    return 0;
}

int32_t bmGetCounts(BookmarkStore* store, BookmarkCategory* category, BookmarkCounts* outCounts) {
    if (store == nullptr || outCounts == nullptr) return kBmNotFound;
    if (category != nullptr && !inTree(store, category)) return kBmNotFound;
    *outCounts = BookmarkCounts{};
    // For the whole store, bookmarks covers every list at every depth while subCategories covers
    // the top level alone. For a single category both count just what lies directly in it.
    if (category == nullptr) {
        for (BookmarkCategory* c = store->firstCategory; c != nullptr; c = c->next) {
            if (c->name != nullptr) ++outCounts->subCategories;
        }
        outCounts->bookmarks = store->bookmarkCount;
    } else {
        for (BookmarkCategory* c = category->firstChild; c != nullptr; c = c->next) {
            ++outCounts->subCategories;
        }
        outCounts->bookmarks = listLength(category->firstBookmark);
    }
    outCounts->allCategories = store->categoryCount;
    outCounts->allBookmarks = store->bookmarkCount;
    return 0;
}

// The result is 0 whether or not something is found; outBookmark tells, being null without a hit.
// The address must match exactly in its kept form, so one passed with a leading space finds
// nothing, unlike the looser test for duplicates.
int32_t bmFindBookmark(BookmarkStore* store, const char16_t* url, BookmarkCategory** outCategory,
                       Bookmark** outBookmark) {
    if (outCategory != nullptr) *outCategory = nullptr;
    if (outBookmark != nullptr) *outBookmark = nullptr;
    if (store == nullptr || url == nullptr) return 0;
    Bookmark* hit = nullptr;
    // The walk returns only the category, so the bookmark is carried out through hit.
    auto holds = [url, &hit](BookmarkCategory* c) {
        for (Bookmark* b = c->firstBookmark; b != nullptr; b = b->next) {
            if (wideEqual(b->url, url)) {
                hit = b;
                return true;
            }
        }
        return false;
    };
    BookmarkCategory* found = walk(store->firstCategory, holds);
    if (found != nullptr) {
        // For an uncategorised bookmark outCategory stays null, which bmDeleteBookmark accepts as
        // the uncategorised list.
        if (outCategory != nullptr && found->name != nullptr) *outCategory = found;
        if (outBookmark != nullptr) *outBookmark = hit;
    }
    return 0;
}

int32_t bmSaveStore(BookmarkStore* store) {
    if (store == nullptr) return kBmNotFound;
    if (!store->changed || store->fileName == nullptr) return 0;
    // The file is never rewritten in place: a whole new copy is written
    // beside it and renamed over it, so a save cut short leaves the old file.
    char16_t* temp = tempName(store->fileName);
    if (temp == nullptr) return kBmOutOfMemory;
    std::FILE* file = zdd_FileOpen(store->fileSystem, temp, ZDD_FILE_CREATE);
    if (file == nullptr) {
        zdi_CUtilsMemFree(nullptr, temp);
        return kBmOpenFailed;
    }
    int32_t status = 0;
    // An empty store leaves an empty file, which the reader accepts as a store without records.
    if (store->firstCategory != nullptr) status = bmWriteFile(file, store->recordArena, store->firstCategory);
    // The sync has to come before the replace: otherwise a power cut could leave the new name on a
    // file whose contents had not reached the storage.
    if (status == 0) status = zdd_FileSync(file);
    // The file is closed even after a failed write, but the code of the close counts only when
    // nothing failed before it.
    int32_t closed = zdd_FileClose(file);
    if (status == 0) status = closed;
    if (status == 0) status = zdd_FileReplace(store->fileSystem, temp, store->fileName);
    // After a failure the changed mark stays set, so a later save tries again.
    if (status != 0) {
        zdd_FileDelete(store->fileSystem, temp);
    } else {
        store->changed = 0;
    }
    zdi_CUtilsMemFree(nullptr, temp);
    return status;
}

// The store is freed even when the save fails, and the changes are then lost. A caller that wants
// to try again must call bmSaveStore first and close after it succeeds.
int32_t bmCloseStore(BookmarkStore* store) {
    if (store == nullptr) return kBmNotFound;
    int32_t status = bmSaveStore(store);
    freeStore(store);
    return status;
}
