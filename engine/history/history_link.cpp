// The visited-link test.
//
// The link is resolved against the page's URL component by component
// instead of being built into an absolute URL: both are split into scheme,
// authority, path, query and fragment, and the form of the link (opaque,
// "//", "/", "?", "#", absolute, blank, or a relative path) decides which
// components come from the page and which from the link, and whose host
// chooses the group. Only a relative path makes a new text, the merged path
// with its dot segments removed. Each entry of the group is then split the
// same way and compared component by component; the path comparison lets a
// "\" stand for "/" and a space for "%20".
#include <string>
#include <string_view>

#include "cutils_url.h"
#include "history_internal.h"

namespace {

struct Component {
  std::u16string_view text;
  bool present = false;
};

struct UrlParts {
  Component scheme, authority, host, path, query, fragment;
};

Component Span(const char16_t* url, int32_t start, int32_t end) {
  if (start < 0 || end < start) return {};
  return {std::u16string_view(url + start, static_cast<size_t>(end - start + 1)), true};
}

UrlParts Split(const char16_t* url) {
  CUtilsUrlSpans s{};
  zdi_CUtilsUrlSplit(url, &s);
  UrlParts p;
  p.scheme = Span(url, s.schemeStart, s.schemeEnd);
  p.authority = Span(url, s.authorityStart, s.authorityEnd);
  p.host = Span(url, s.hostStart, s.hostEnd);
  p.path = Span(url, s.pathStart, s.pathEnd);
  p.query = Span(url, s.queryStart, s.queryEnd);
  p.fragment = Span(url, s.fragmentStart, s.fragmentEnd);
  return p;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Drops "." segments, and ".." segments with the segment before them.
std::u16string RemoveDotSegments(std::u16string_view in) {
  std::u16string out;
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    bool segmentStart = i > 0 && IsSeparator(in[i - 1]);
    if (segmentStart && in.substr(i, 2) == u".." && (i + 2 == n || IsSeparator(in[i + 2]))) {
      if (out.size() >= 2) {
        size_t cut = out.find_last_of(u"/\\", out.size() - 2);
        if (cut != std::u16string::npos) out.resize(cut + 1);
      }
      i += i + 2 < n ? 3 : 2;
      continue;
    }
    if (segmentStart && in[i] == u'.' && (i + 1 == n || IsSeparator(in[i + 1]))) {
      i += i + 1 < n ? 2 : 1;
      continue;
    }
    out += in[i++];
  }
  return out;
}

// The path rule: a "\" of the resolved path matches "\" or "/", a space
// matches a space or "%20" (a local file's address keeps its spaces),
// everything else must be equal.
bool PathsMatch(std::u16string_view resolved, std::u16string_view stored) {
  size_t j = 0;
  for (char16_t c : resolved) {
    if (j >= stored.size()) return false;
    if (c == u'\\') {
      if (!IsSeparator(stored[j])) return false;
      ++j;
    } else if (c == u' ') {
      if (stored[j] == u' ') {
        ++j;
      } else {
        if (stored.substr(j, 3) != u"%20") return false;
        j += 3;
      }
    } else {
      if (stored[j] != c) return false;
      ++j;
    }
  }
  return j == stored.size();
}

bool SameShape(const Component& stored, const Component& resolved, bool isPath) {
  if (stored.present != resolved.present) return false;
  return !stored.present || isPath || stored.text.size() == resolved.text.size();
}

bool EntryMatches(const char16_t* url, const UrlParts& r, bool merged) {
  UrlParts e = Split(url);
  if (!SameShape(e.scheme, r.scheme, false) || !SameShape(e.authority, r.authority, false) ||
      !SameShape(e.path, r.path, true) || !SameShape(e.query, r.query, false) ||
      !SameShape(e.fragment, r.fragment, false))
    return false;
  if (!histEqualNoCase(e.scheme.text, r.scheme.text) || !histEqualNoCase(e.authority.text, r.authority.text) ||
      !histEqualNoCase(e.query.text, r.query.text) || !histEqualNoCase(e.fragment.text, r.fragment.text))
    return false;
  if (merged && e.path.text.size() != r.path.text.size()) return false;
  return PathsMatch(r.path.text, e.path.text);
}

}  // namespace

int32_t histIsLinkVisited(const char16_t* pageUrl, const char16_t* link, MemContext* mem,
                          HistoryStore* store) {
  if (!store || !link) return kHistLinkNotVisited;
  if (zdi_CUtilsUrlCheckOpaque(link) == 1) return kHistLinkNotVisited;
  UrlParts page = pageUrl ? Split(pageUrl) : UrlParts{};
  UrlParts l = Split(link);
  UrlParts r;
  std::u16string mergedPath;
  bool merged = false;
  // Whose host names the group: the link's (with the link as the URL) or
  // the page's.
  const char16_t* groupUrl = pageUrl;
  std::u16string_view link16(link);
  if (!pageUrl) {
    r = l;
    groupUrl = link;
  } else if (link16.substr(0, 2) == u"//") {
    r = l;
    r.scheme = page.scheme;
    groupUrl = nullptr;
  } else if (link16.substr(0, 1) == u"/") {
    r = l;
    r.scheme = page.scheme;
    r.authority = page.authority;
  } else if (link16.substr(0, 1) == u"?") {
    r = page;
    r.query = l.query;
    r.fragment = l.fragment;
  } else if (link16.substr(0, 1) == u"#") {
    r = page;
    r.fragment = l.fragment;
  } else if (zdi_CUtilsUrlCheckAbsolute(link) == 1) {
    r = l;
    groupUrl = link;
  } else if (zdi_CUtilsUrlCheckBlank(link) == 1) {
    r = page;
  } else {
    r = l;
    r.scheme = page.scheme;
    r.authority = page.authority;
    std::u16string_view base = page.path.present ? page.path.text : u"/";
    size_t slash = base.rfind(u'/');
    mergedPath.assign(slash == std::u16string_view::npos ? std::u16string_view(u"/") : base.substr(0, slash + 1));
    mergedPath += l.path.text;
    if (mergedPath.find(u'.', 1) != std::u16string::npos) mergedPath = RemoveDotSegments(mergedPath);
    r.path = {mergedPath, true};
    merged = true;
  }

  // The group, by name without regard to case.
  std::u16string_view groupName;
  char16_t* owned = nullptr;
  if (groupUrl) {
    int32_t rc = histGroupName(mem, groupUrl, &owned);
    if (rc != 0) return rc == kCUtilsOutOfMemory ? rc : kHistLinkNotVisited;
    groupName = owned;
  } else {
    groupName = l.host.present ? histHostGroup(l.host.text) : std::u16string_view(kHistOthers);
  }
  const HistoryGroup* group = nullptr;
  for (const HistoryGroup* g = store->firstGroup; g && !group; g = g->next)
    if (histEqualNoCase(groupName, g->name)) group = g;
  if (store->maxGroups == 0) group = store->firstGroup;  // grouping off: every page is there
  zdi_CUtilsMemFree(mem, owned);
  if (!group) return kHistLinkNotVisited;

  for (const HistoryEntry* e = group->firstEntry; e; e = e->next)
    if (EntryMatches(e->url, r, merged)) return 0;
  return kHistLinkNotVisited;
}
