// Writing and reading the bookmark file.
//
// The writer builds each record in the store's arena and writes it in one
// piece. Texts go out as UTF-8 with any CR or LF turned into a space, and
// byte blocks (user data, icon) in Base64 on one line, so no value can end
// its line early or carry an "END:ENV" of its own.
//
// The reader takes the file in blocks. A block is cut after its last
// "END:ENV" line and the next block starts right after it; a block holding
// no "END:ENV" grows by one step and is read on. Only the bytes beyond what
// is already held are read and only they are searched again, so a long
// record costs time in proportion to its length. The rest of the file, once
// it fits in a block, is parsed whole.
//
// Parsing is character by character through one cursor over the block:
// white space is skipped; a key is known by its capital first letter (B, E,
// T, U, V, X, with a capital B or C after "X-") and then compared without
// regard to case, its colon and space included. A key line gives its value
// (leading spaces skipped, up to the line's CR or LF) and is consumed whole;
// any other character is passed over by itself. "END:ENV" closes a record:
// a category record is added under the category this file gave the parent
// id to, a bookmark record goes into the category added last. The record
// state lives across blocks, so a record cut by a block edge goes on in the
// next block. The first add that fails ends the read with its code.
#include "bm_file.h"

#include <cstring>
#include <iterator>

#include "cutils_base64.h"
#include "cutils_charset.h"
#include "cutils_str.h"

namespace {

// ---------------------------------------------------------------- writing

// Room the record builder first asks of the arena; it doubles when a
// record needs more.
constexpr uint32_t kRecordStartBytes = 512;
// The longest decimal a u32 takes, and a date "YYYYY-MM-DDTHH:MM:SSZ".
constexpr uint32_t kNumberBytes = 16;
constexpr uint32_t kDateBytes = 32;

struct RecordBuilder {
    CUtilsArena* arena;
    char* data;
    uint32_t used;
    uint32_t capacity;
    int32_t status;
};

bool reserve(RecordBuilder* r, uint32_t more) {
    if (r->status != 0) return false;
    if (uint64_t{r->used} + more <= r->capacity) return true;
    uint64_t want = uint64_t{r->capacity} * 2;
    if (want < uint64_t{r->used} + more) want = uint64_t{r->used} + more;
    if (want > UINT32_MAX) {
        r->status = kBmOutOfMemory;
        return false;
    }
    auto* grown = static_cast<char*>(
        zdi_CUtilsArenaGrow(r->arena, r->used, static_cast<uint32_t>(want) - r->used, 1));
    if (grown == nullptr) {
        r->status = kBmOutOfMemory;
        return false;
    }
    r->data = grown;
    r->capacity = static_cast<uint32_t>(want);
    return true;
}

void append(RecordBuilder* r, const char* bytes, uint32_t length) {
    if (!reserve(r, length)) return;
    std::memcpy(r->data + r->used, bytes, length);
    r->used += length;
}

void appendText(RecordBuilder* r, const char* text) {
    append(r, text, static_cast<uint32_t>(std::strlen(text)));
}

// A value written on its own line: a CR or LF becomes a space.
void appendLineSafe(RecordBuilder* r, const char* bytes, uint32_t length) {
    uint32_t from = r->used;
    append(r, bytes, length);
    if (r->status != 0) return;
    for (uint32_t i = from; i < r->used; ++i) {
        if (r->data[i] == '\r' || r->data[i] == '\n') r->data[i] = ' ';
    }
}

void appendNumber(RecordBuilder* r, uint32_t value) {
    char digits[kNumberBytes];
    int n = std::snprintf(digits, sizeof digits, "%u", value);
    append(r, digits, static_cast<uint32_t>(n));
}

void appendDate(RecordBuilder* r, const CUtilsDate& d) {
    char text[kDateBytes];
    int n = std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{d.year},
                          unsigned{d.month}, unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute},
                          unsigned{d.second});
    append(r, text, static_cast<uint32_t>(n));
}

void appendWide(RecordBuilder* r, const char16_t* text) {
    if (r->status != 0) return;
    CUtilsCharsetEncoder encoder = nullptr;
    int32_t status = zdi_CUtilsCharsetGetEncoder("utf-8", &encoder);
    if (status != 0) {
        r->status = status;
        return;
    }
    int32_t needed = 0;
    encoder(text, nullptr, &needed, nullptr);  // asks for the size, terminator included
    if (needed <= 1) return;
    if (!reserve(r, static_cast<uint32_t>(needed))) return;
    int32_t room = needed;
    status = encoder(text, nullptr, &room, r->data + r->used);
    if (status != 0) {
        r->status = status;
        return;
    }
    uint32_t from = r->used;
    r->used += static_cast<uint32_t>(needed - 1);
    for (uint32_t i = from; i < r->used; ++i) {
        if (r->data[i] == '\r' || r->data[i] == '\n') r->data[i] = ' ';
    }
}

void appendBase64(RecordBuilder* r, const uint8_t* bytes, uint32_t length) {
    if (r->status != 0) return;
    char* text = nullptr;
    uint32_t textLength = 0;
    if (zdi_CUtilsBase64Encode(nullptr, bytes, length, &text, &textLength) != 0) {
        r->status = kBmOutOfMemory;
        return;
    }
    append(r, text, textLength - 1);
    zdi_CUtilsMemFree(nullptr, text);
}

void line(RecordBuilder* r, const char* key) { appendText(r, key); }
void endLine(RecordBuilder* r) { append(r, "\r\n", 2); }

void buildBookmark(RecordBuilder* r, const Bookmark* b) {
    line(r, "BEGIN:ENV\r\n");
    line(r, "VERSION: 1.0\r\n");
    line(r, "URL: ");
    appendWide(r, b->url);
    endLine(r);
    if (b->title != nullptr) {
        line(r, "TITLE: ");
        appendWide(r, b->title);
        endLine(r);
    }
    line(r, b->readOnly ? "X-BM-READ-ONLY: 1\r\n" : "X-BM-READ-ONLY: 0\r\n");
    line(r, "X-BM-CREATED_TIME: ");
    appendDate(r, b->created);
    endLine(r);
    if (b->lastVisited.year != 0) {
        line(r, "X-BM-LAST-VISITED-TIME: ");
        appendDate(r, b->lastVisited);
        endLine(r);
    }
    if (b->iconType != nullptr && b->iconContent != nullptr && b->iconLength > 0) {
        line(r, "X-BM-ICON-TYPE: ");
        appendLineSafe(r, b->iconType, static_cast<uint32_t>(std::strlen(b->iconType)));
        endLine(r);
        line(r, "X-BM-ICON-CONTENT: ");
        appendBase64(r, b->iconContent, b->iconLength);
        endLine(r);
    }
    if (b->httpStatus != 0) {
        line(r, "X-BM-HTTP-STATUS: ");
        appendNumber(r, b->httpStatus);
        endLine(r);
    }
    if (b->userData != nullptr && b->userDataLength > 0) {
        line(r, "X-BM-USERDATA-LENGTH: ");
        appendNumber(r, b->userDataLength);
        endLine(r);
        line(r, "X-BM-USERDATA: ");
        appendBase64(r, b->userData, b->userDataLength);
        endLine(r);
    }
    if (b->xPos != 0 || b->yPos != 0 || b->element != 0) {
        line(r, "X-BM-X-POS: ");
        appendNumber(r, b->xPos);
        endLine(r);
        line(r, "X-BM-Y-POS: ");
        appendNumber(r, b->yPos);
        endLine(r);
        line(r, "X-BM-ELEMENT: ");
        appendNumber(r, b->element);
        endLine(r);
    }
    line(r, "END:ENV\r\n\r\n");
}

void buildCategory(RecordBuilder* r, const BookmarkCategory* c) {
    line(r, "BEGIN:ENV\r\n");
    line(r, "X-CAT-NAME: ");
    appendWide(r, c->name);
    endLine(r);
    line(r, "X-CAT-ID: ");
    appendNumber(r, c->id);
    endLine(r);
    if (c->readOnly) line(r, "X-CAT-READ-ONLY: 1\r\n");
    if (c->parentId != 0) {
        line(r, "X-CAT-PARENT-ID: ");
        appendNumber(r, c->parentId);
        endLine(r);
    }
    line(r, "END:ENV\r\n\r\n");
}

// Builds one record with build(builder), writes it and empties the arena.
template <typename Build>
int32_t writeRecord(std::FILE* file, CUtilsArena* arena, Build build) {
    RecordBuilder r{arena, nullptr, 0, kRecordStartBytes, 0};
    r.data = static_cast<char*>(zdi_CUtilsArenaOpen(arena, kRecordStartBytes, 1));
    if (r.data == nullptr) return kBmOutOfMemory;
    build(&r);
    int32_t status = r.status;
    if (status == 0 && zdd_FileWrite(r.data, 1, r.used, file) != static_cast<int32_t>(r.used)) {
        status = kBmWriteFailed;
    }
    zdi_CUtilsArenaReset(arena);
    return status;
}

int32_t writeBookmarks(std::FILE* file, CUtilsArena* arena, const BookmarkCategory* c) {
    for (const Bookmark* b = c->firstBookmark; b != nullptr; b = b->next) {
        int32_t status = writeRecord(file, arena, [b](RecordBuilder* r) { buildBookmark(r, b); });
        if (status != 0) return status;
    }
    return 0;
}

// ---------------------------------------------------------------- reading

// First-occurrence marks of one record.
enum SeenBit : uint32_t {
    kSeenReadOnly = 1u << 0,  // shared by the bookmark and the category key
    kSeenCreated = 1u << 1,
    kSeenLastVisited = 1u << 2,
    kSeenHttpStatus = 1u << 3,
    kSeenUserDataLength = 1u << 4,
    kSeenXPos = 1u << 5,
    kSeenYPos = 1u << 6,
    kSeenElement = 1u << 7,
    kSeenUserData = 1u << 8,
    kSeenCatName = 1u << 9,
    kSeenCatId = 1u << 10,
    kSeenCatParent = 1u << 11,
};

enum class Field {
    kReadOnly, kCreated, kLastVisited, kHttpStatus, kUserDataLength, kXPos, kYPos, kElement,
    kUserData, kCatName, kCatId, kCatReadOnly, kCatParent,
};

struct KeyRow {
    const char* key;  // with its colon and space
    Field field;
    uint32_t seen;
};

// Icon lines and other X-BM keys are passed over.
constexpr KeyRow kBookmarkKeys[] = {
    {"X-BM-READ-ONLY: ", Field::kReadOnly, kSeenReadOnly},
    {"X-BM-CREATED_TIME: ", Field::kCreated, kSeenCreated},
    {"X-BM-LAST-VISITED-TIME: ", Field::kLastVisited, kSeenLastVisited},
    {"X-BM-HTTP-STATUS: ", Field::kHttpStatus, kSeenHttpStatus},
    {"X-BM-USERDATA-LENGTH: ", Field::kUserDataLength, kSeenUserDataLength},
    {"X-BM-USERDATA: ", Field::kUserData, kSeenUserData},
    {"X-BM-X-POS: ", Field::kXPos, kSeenXPos},
    {"X-BM-Y-POS: ", Field::kYPos, kSeenYPos},
    {"X-BM-ELEMENT: ", Field::kElement, kSeenElement},
};

constexpr KeyRow kCategoryKeys[] = {
    {"X-CAT-NAME: ", Field::kCatName, kSeenCatName},
    {"X-CAT-ID: ", Field::kCatId, kSeenCatId},
    {"X-CAT-READ-ONLY: ", Field::kCatReadOnly, kSeenReadOnly},
    {"X-CAT-PARENT-ID: ", Field::kCatParent, kSeenCatParent},
};

// The bookmark or category one record describes, owned until the add copies it.
struct ParsedRecord {
    Bookmark bookmark;
    uint32_t statedUserDataLength;
    char16_t* categoryName;
    uint32_t categoryId;
    uint32_t parentId;
    uint8_t categoryReadOnly;
    uint8_t isBookmark;
    uint8_t isCategory;
    uint32_t seen;
};

// A category of this file and the id the file gave it.
struct FileCategory {
    uint32_t fileId;
    BookmarkCategory* category;
};

struct ReadState {
    BookmarkStore* store;
    ParsedRecord record;
    BookmarkCategory* current;  // where bookmark records go; null: uncategorised
    FileCategory* categories;   // one per category added by this read
    uint32_t categoryCount;
    int32_t status;
};

// One cursor over a block; it never reads at or past end.
struct Cursor {
    const char* p;
    const char* end;
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool startsNoCase(const Cursor& c, const char* word) {
    auto n = static_cast<size_t>(c.end - c.p);
    size_t i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= n || upper(c.p[i]) != upper(word[i])) return false;
    }
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading decimal digits, saturating at the largest u32.
uint32_t parseNumber(const char* p, const char* end) {
    uint64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

// Digits up to the separator sep; false when there are none, the separator
// is missing or the value passes limit.
bool datePart(const char** p, const char* end, char sep, uint32_t limit, uint32_t* out) {
    const char* q = *p;
    uint64_t v = 0;
    while (q < end && *q >= '0' && *q <= '9') {
        v = v * 10 + static_cast<uint64_t>(*q - '0');
        if (v > limit) return false;
        ++q;
    }
    if (q == *p || q >= end || *q != sep) return false;
    *out = static_cast<uint32_t>(v);
    *p = q + 1;
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ"; a value that lacks a separator or holds a part
// too large for its field reads as not set (year 0).
CUtilsDate parseDate(const char* p, const char* end) {
    uint32_t part[6] = {};
    constexpr char kSeparators[6] = {'-', '-', 'T', ':', ':', 'Z'};
    constexpr uint32_t kLimits[6] = {UINT16_MAX, UINT8_MAX, UINT8_MAX, UINT8_MAX, UINT8_MAX, UINT8_MAX};
    for (int i = 0; i < 6; ++i) {
        if (!datePart(&p, end, kSeparators[i], kLimits[i], &part[i])) return CUtilsDate{};
    }
    return CUtilsDate{static_cast<uint16_t>(part[0]), static_cast<uint8_t>(part[1]),
                      static_cast<uint8_t>(part[2]), static_cast<uint8_t>(part[3]),
                      static_cast<uint8_t>(part[4]), static_cast<uint8_t>(part[5])};
}

// The value as UTF-16 (an empty value gives an empty text), or null when
// memory runs out.
char16_t* decodeText(const char* p, const char* end, int32_t* status) {
    auto length = static_cast<uint32_t>(end - p);
    auto* source = static_cast<char*>(zdi_CUtilsMemAlloc(nullptr, length + 1, 1));
    if (source == nullptr) {
        *status = kBmOutOfMemory;
        return nullptr;
    }
    std::memcpy(source, p, length);
    CUtilsCharsetDecoder decoder = nullptr;
    int32_t rc = zdi_CUtilsCharsetGetDecoder("utf-8", &decoder);
    char16_t* out = nullptr;
    if (rc == 0) {
        // One unit per byte always suffices.
        int32_t units = static_cast<int32_t>(length + 1);
        out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, length + 1, sizeof(char16_t)));
        if (out == nullptr) {
            rc = kBmOutOfMemory;
        } else {
            rc = decoder(source, nullptr, &units, out);
            if (rc == kCUtilsCharsetRightToLeft) rc = 0;
            if (rc != 0) {
                zdi_CUtilsMemFree(nullptr, out);
                out = nullptr;
            }
        }
    }
    zdi_CUtilsMemFree(nullptr, source);
    if (rc != 0) *status = rc;
    return out;
}

void replaceText(char16_t** slot, const char* p, const char* end, int32_t* status) {
    char16_t* text = decodeText(p, end, status);
    if (text == nullptr) return;
    zdi_CUtilsMemFree(nullptr, *slot);
    *slot = text;
}

// The user data: decoded into at most the stated length. A stated length
// its line could not carry is refused with the line.
void readUserData(ParsedRecord* r, const char* p, const char* end, int32_t* status) {
    uint32_t stated = r->statedUserDataLength;
    auto textLength = static_cast<uint32_t>(end - p);
    uint64_t capacity = zdi_CUtilsBase64DecodedCapacity(textLength);
    if (stated == 0 || stated >= capacity) return;
    auto* bytes = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(nullptr, static_cast<uint32_t>(capacity), 1));
    if (bytes == nullptr) {
        *status = kBmOutOfMemory;
        return;
    }
    uint32_t decoded = 0;
    // A dangling digit at the end leaves the bytes before it, which we keep.
    zdi_CUtilsBase64DecodeBuf(p, textLength, bytes, static_cast<uint32_t>(capacity), &decoded);
    if (decoded == 0) {
        zdi_CUtilsMemFree(nullptr, bytes);
        return;
    }
    r->bookmark.userData = bytes;
    r->bookmark.userDataLength = decoded < stated ? decoded : stated;
}

void setField(ParsedRecord* r, Field field, const char* p, const char* end, int32_t* status) {
    switch (field) {
        case Field::kReadOnly: r->bookmark.readOnly = (end - p == 1 && *p == '1') ? 1 : 0; break;
        case Field::kCatReadOnly: r->categoryReadOnly = (end - p == 1 && *p == '1') ? 1 : 0; break;
        case Field::kCreated: r->bookmark.created = parseDate(p, end); break;
        case Field::kLastVisited: r->bookmark.lastVisited = parseDate(p, end); break;
        case Field::kHttpStatus: r->bookmark.httpStatus = parseNumber(p, end); break;
        case Field::kUserDataLength: r->statedUserDataLength = parseNumber(p, end); break;
        case Field::kXPos: r->bookmark.xPos = parseNumber(p, end); break;
        case Field::kYPos: r->bookmark.yPos = parseNumber(p, end); break;
        case Field::kElement: r->bookmark.element = parseNumber(p, end); break;
        case Field::kUserData: readUserData(r, p, end, status); break;
        case Field::kCatName: replaceText(&r->categoryName, p, end, status); break;
        case Field::kCatId: r->categoryId = parseNumber(p, end); break;
        case Field::kCatParent: r->parentId = parseNumber(p, end); break;
    }
}

void clearRecord(ParsedRecord* r) {
    zdi_CUtilsMemFree(nullptr, r->bookmark.url);
    zdi_CUtilsMemFree(nullptr, r->bookmark.title);
    zdi_CUtilsMemFree(nullptr, r->bookmark.userData);
    zdi_CUtilsMemFree(nullptr, r->categoryName);
    *r = ParsedRecord{};
}

BookmarkCategory* categoryWithId(BookmarkCategory* c, uint32_t id) {
    for (; c != nullptr; c = c->next) {
        if (c->id == id && c->name != nullptr) return c;
        if (BookmarkCategory* found = categoryWithId(c->firstChild, id)) return found;
    }
    return nullptr;
}

BookmarkCategory* fileParent(const ReadState* s, uint32_t fileId) {
    for (uint32_t i = 0; i < s->categoryCount; ++i) {
        if (s->categories[i].fileId == fileId) return s->categories[i].category;
    }
    return nullptr;
}

// A record is complete: add what it describes.
void closeRecord(ReadState* s) {
    ParsedRecord* r = &s->record;
    if (r->isCategory) {
        if (r->categoryName == nullptr) {
            // A folder without name cannot be made; what follows it, up to
            // the next folder, goes to the uncategorised list.
            s->current = nullptr;
        } else {
            BookmarkCategory* parent =
                (r->seen & kSeenCatParent) && r->parentId != 0 ? fileParent(s, r->parentId) : nullptr;
            s->status = bmAddCategory(s->store, parent, r->categoryName, r->categoryReadOnly);
            if (s->status == 0) {
                s->current = categoryWithId(s->store->firstCategory, s->store->nextCategoryId - 1);
                if (s->categoryCount < s->store->maxCategories) {
                    s->categories[s->categoryCount++] = FileCategory{r->categoryId, s->current};
                }
            }
        }
    } else if (r->isBookmark) {
        s->status = bmAddBookmark(s->store, &r->bookmark, s->current);
    }
    clearRecord(r);
}

// A key line at the cursor (its first letter checked by the caller): the
// key is matched against the table, the value handed on, the line consumed.
void keyLine(ReadState* s, Cursor* c, const KeyRow* rows, size_t count, uint8_t* mark) {
    const char* lineEnd = c->p;
    while (lineEnd < c->end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    const char* keyEnd = c->p;
    while (keyEnd < lineEnd && *keyEnd != ':' && *keyEnd != ' ') ++keyEnd;
    const char* value = keyEnd < lineEnd ? keyEnd + 1 : lineEnd;
    while (value < lineEnd && *value == ' ') ++value;
    if (mark != nullptr) *mark = 1;
    Cursor line{c->p, lineEnd};
    for (size_t i = 0; i < count; ++i) {
        if (!startsNoCase(line, rows[i].key)) continue;
        if (!(s->record.seen & rows[i].seen)) {
            s->record.seen |= rows[i].seen;
            setField(&s->record, rows[i].field, value, lineEnd, &s->status);
        }
        break;
    }
    c->p = lineEnd;
}

// T, U and V lines: URL and title replace earlier ones.
void textLine(ReadState* s, Cursor* c) {
    const char* lineEnd = c->p;
    while (lineEnd < c->end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    const char* keyEnd = c->p;
    while (keyEnd < lineEnd && *keyEnd != ':' && *keyEnd != ' ') ++keyEnd;
    const char* value = keyEnd < lineEnd ? keyEnd + 1 : lineEnd;
    while (value < lineEnd && *value == ' ') ++value;
    Cursor line{c->p, lineEnd};
    if (startsNoCase(line, "URL: ")) {
        replaceText(&s->record.bookmark.url, value, lineEnd, &s->status);
        s->record.isBookmark = 1;
    } else if (startsNoCase(line, "TITLE: ")) {
        replaceText(&s->record.bookmark.title, value, lineEnd, &s->status);
        s->record.isBookmark = 1;
    } else if (startsNoCase(line, "VERSION: ")) {
        s->record.isBookmark = 1;
    }
    c->p = lineEnd;
}

void bmParseRecords(ReadState* s, const char* block, uint32_t length) {
    Cursor c{block, block + length};
    while (c.p < c.end && s->status == 0) {
        char ch = *c.p;
        if (isSpace(ch)) {
            ++c.p;
        } else if (ch == 'B' && startsNoCase(c, "BEGIN:ENV")) {
            c.p += 9;
        } else if (ch == 'E' && startsNoCase(c, "END:ENV")) {
            c.p += 7;
            closeRecord(s);
        } else if (ch == 'T' || ch == 'U' || ch == 'V') {
            textLine(s, &c);
        } else if (ch == 'X' && c.end - c.p >= 3 && c.p[1] == '-' && c.p[2] == 'B') {
            keyLine(s, &c, kBookmarkKeys, std::size(kBookmarkKeys), &s->record.isBookmark);
        } else if (ch == 'X' && c.end - c.p >= 3 && c.p[1] == '-' && c.p[2] == 'C') {
            keyLine(s, &c, kCategoryKeys, std::size(kCategoryKeys), &s->record.isCategory);
        } else if (ch == 'X') {
            keyLine(s, &c, nullptr, 0, nullptr);
        } else {
            ++c.p;
        }
    }
}

// Finds where a block may be cut: just past the last "END:ENV" whose line
// has ended inside the block, and the line ends after it (a line still open
// at the block's end would be split in two). It scans forward and keeps its
// place, so bytes added by a grown block are the only ones looked at.
struct CutFinder {
    uint32_t scanned = 0;     // bytes looked at
    int64_t lastMatch = -1;   // start of the last "END:ENV" seen
    int64_t lastClosed = -1;  // the last one whose line has ended

    // 0 when the block may not be cut yet.
    uint32_t find(const char* block, uint32_t length) {
        constexpr uint32_t kWord = 7;  // "END:ENV"
        uint32_t i = scanned;
        while (i < length) {
            if (block[i] == '\r' || block[i] == '\n') {
                lastClosed = lastMatch;
            } else if (length - i < kWord) {
                break;  // too few bytes to tell yet
            } else if (startsNoCase(Cursor{block + i, block + length}, "END:ENV")) {
                lastMatch = i;
            }
            ++i;
        }
        scanned = i;
        if (lastClosed < 0) return 0;
        auto end = static_cast<uint32_t>(lastClosed) + kWord;
        while (block[end] != '\r' && block[end] != '\n') ++end;  // the line has ended
        while (end < length && (block[end] == '\r' || block[end] == '\n')) ++end;
        return end;
    }
};

bool readMore(std::FILE* file, char* into, uint32_t count) {
    return count == 0 || zdd_FileRead(into, 1, count, file) == static_cast<int32_t>(count);
}

}  // namespace

int32_t bmWriteFile(std::FILE* file, CUtilsArena* arena, BookmarkCategory* first) {
    if (file == nullptr || arena == nullptr) return kBmNotFound;
    // The uncategorised bookmarks come first, though their record is last.
    for (const BookmarkCategory* c = first; c != nullptr; c = c->next) {
        if (c->name != nullptr) continue;
        int32_t status = writeBookmarks(file, arena, c);
        if (status != 0) return status;
    }
    for (BookmarkCategory* c = first; c != nullptr; c = c->next) {
        if (c->name == nullptr) continue;
        int32_t status = writeRecord(file, arena, [c](RecordBuilder* r) { buildCategory(r, c); });
        if (status == 0) status = writeBookmarks(file, arena, c);
        if (status == 0 && c->firstChild != nullptr) status = bmWriteFile(file, arena, c->firstChild);
        if (status != 0) return status;
    }
    return 0;
}

int32_t bmReadFile(std::FILE* file, BookmarkStore* store) {
    return bmReadFileBlocks(file, store, kBmReadBlockBytes);
}

int32_t bmReadFileBlocks(std::FILE* file, BookmarkStore* store, uint32_t blockBytes) {
    if (file == nullptr || store == nullptr || blockBytes == 0) return kBmNotFound;
    uint32_t size = 0;
    int32_t status = zdd_FileGetSize(file, &size);
    if (status != 0) return status;
    if (size == 0) return 0;
    ReadState s{};
    s.store = store;
    s.categories = static_cast<FileCategory*>(
        zdi_CUtilsMemAlloc(nullptr, store->maxCategories, sizeof(FileCategory)));
    uint32_t block = blockBytes < size ? blockBytes : size;
    uint32_t capacity = block;
    char* buffer = static_cast<char*>(zdi_CUtilsMemAlloc(nullptr, capacity, 1));
    if (s.categories == nullptr || buffer == nullptr) s.status = kBmOutOfMemory;
    uint32_t held = 0;      // bytes of the current block already in the buffer
    uint32_t position = 0;  // file offset of the buffer's first byte
    CutFinder finder;
    while (s.status == 0 && position < size) {
        uint32_t rest = size - position;
        uint32_t want = rest <= block ? rest : block;
        if (!readMore(file, buffer + held, want - held)) {
            s.status = kBmReadFailed;
            break;
        }
        held = want;
        if (rest <= block) {
            bmParseRecords(&s, buffer, held);
            break;
        }
        uint32_t cut = finder.find(buffer, held);
        if (cut == 0) {
            // A record longer than the block: grow it and read on.
            uint64_t grown = uint64_t{block} + blockBytes;
            block = grown > size ? size : static_cast<uint32_t>(grown);
            if (block <= capacity) continue;
            // The buffer itself grows by doubling, so a record far longer
            // than the step is not copied over and over.
            uint64_t doubled = uint64_t{capacity} * 2;
            capacity = doubled < block ? block : (doubled > size ? size : static_cast<uint32_t>(doubled));
            char* bigger = static_cast<char*>(zdi_CUtilsMemAlloc(nullptr, capacity, 1));
            if (bigger == nullptr) {
                s.status = kBmOutOfMemory;
                break;
            }
            std::memcpy(bigger, buffer, held);
            zdi_CUtilsMemFree(nullptr, buffer);
            buffer = bigger;
            continue;
        }
        bmParseRecords(&s, buffer, cut);
        // The next block starts right after the cut with the bytes already held.
        std::memmove(buffer, buffer + cut, held - cut);
        held -= cut;
        position += cut;
        finder = CutFinder{};
    }
    clearRecord(&s.record);
    zdi_CUtilsMemFree(nullptr, buffer);
    zdi_CUtilsMemFree(nullptr, s.categories);
    return s.status;
}
