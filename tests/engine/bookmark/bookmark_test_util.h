// Helpers shared by the bookmark tests: bookmark data over test-owned
// strings and a one-line picture of a store's tree.
#pragma once

#include <string>

#include "bm_store.h"

namespace bmtest {

// Bookmark data whose texts point into the strings of this object.
struct Data {
    std::u16string url;
    std::u16string title;
    bool hasTitle = false;
    Bookmark record{};

    explicit Data(std::u16string u) : url(std::move(u)) { sync(); }
    Data(std::u16string u, std::u16string t) : url(std::move(u)), title(std::move(t)), hasTitle(true) {
        sync();
    }
    Data(const Data& other) : url(other.url), title(other.title), hasTitle(other.hasTitle),
                              record(other.record) {
        sync();
    }
    void sync() {
        record.url = url.data();
        record.title = hasTitle ? title.data() : nullptr;
    }
    const Bookmark* get() {
        sync();
        return &record;
    }
};

inline std::string narrow(const char16_t* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

// "Name#id{url|title;...;Child#id{...}}" per category, "*{...}" for the
// uncategorised list; "ro" after a read-only category's id.
inline std::string dumpCategory(const BookmarkCategory* c) {
    std::string out = c->name != nullptr ? narrow(c->name) + "#" + std::to_string(c->id) : "*";
    if (c->readOnly) out += "ro";
    out += "{";
    bool first = true;
    for (const Bookmark* b = c->firstBookmark; b != nullptr; b = b->next) {
        if (!first) out += ";";
        first = false;
        out += narrow(b->url);
        if (b->title != nullptr) out += "|" + narrow(b->title);
    }
    for (const BookmarkCategory* child = c->firstChild; child != nullptr; child = child->next) {
        if (!first) out += ";";
        first = false;
        out += dumpCategory(child);
    }
    return out + "}";
}

inline std::string dump(const BookmarkStore* store) {
    std::string out;
    for (const BookmarkCategory* c = store->firstCategory; c != nullptr; c = c->next) {
        out += dumpCategory(c);
    }
    return out;
}

}  // namespace bmtest
