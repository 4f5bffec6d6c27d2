// Selectors: a group split at commas, each selector parsed in one pass into
// a chain of parts, validated and given its specificity.
//
// The pass keeps a write position at or behind the read position in the
// selector's own text: name characters are copied down, every delimiter
// becomes the 0 that ends the part before it, quotes inside brackets vanish
// and a backslash gives way to the character it escapes. A part's type says
// what follows it; a delimiter sets the type of the part before it, white
// space outside brackets makes an element a descendant, and a selector that
// begins with ".", "#", ":" or "[" gets a leading "*" part of that type.
// When a combinator (white space, ">" or "+") is followed by one of those
// delimiters, a "*" part stands for the element the combinator leads to, so
// "div .x" and "ul>.x" keep their combinator.
//
// Specificity is this system's own, not CSS 2.1's: 1000 per "#", 10 per ".",
// "[" or ":", plus an element count taken from the chain's parts up to the
// first attribute selector, less the ids, classes and pseudo-elements.

#include <cstring>

#include "css_internal.h"

namespace {

// The text of the "*" parts the parser adds; never written.
constexpr char kStar[] = "*";

constexpr uint32_t kNoType = 0xFFFFFFFFu;

const char* const kPseudoElements[] = {":before", ":first-letter", ":first-line", ":after"};

// A byte past ASCII belongs to a name character written in UTF-8 (or in the
// sheet's own 8-bit set), which names may hold.
bool IsNameByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsFurtherChar(char c) {
  return CssIsLetter(c) || CssIsDigit(c) || IsNameByte(c) || std::strchr("-_.+>: #*()", c) != nullptr;
}

bool ValidChain(const CSSSelector* chain) {
  for (const CSSSelector* s = chain; s; s = s->next) {
    const char* text = s->text;
    bool classOrId = s->prev && (s->prev->type == kCssSelClass || s->prev->type == kCssSelId);
    if (!classOrId) {
      char c = text[0];
      bool ok = CssIsLetter(c) ||
                (c != 0 && std::strchr("_.#*:", c) != nullptr && !std::strstr(text, "*/"));
      if (!ok) return false;
    }
    for (const char* q = text + (text[0] ? 1 : 0); *q; ++q) {
      if (!IsFurtherChar(*q)) return false;
    }
  }
  return true;
}

struct ChainBuilder {
  CSSParseJob* job;
  CSSSelector* first = nullptr;
  CSSSelector* last = nullptr;
  bool open = false;    // last's text is still being written
  bool closed = false;  // last was ended by a combinator; the next part is a new element

  bool Link(char* text, uint32_t type) {
    CSSSelector* s = CssNewSelector(job);
    if (!s) return false;
    s->text = text;
    s->type = type;
    s->prev = last;
    if (last) {
      last->next = s;
    } else {
      first = s;
    }
    last = s;
    closed = false;
    return true;
  }
};

}  // namespace

int32_t zdi_CSSParseSelector(CSSParseJob* job, char* text, char* end, bool hasEscapes,
                             CSSSelector** chain, int32_t* specificity) {
  *chain = nullptr;
  *specificity = 0;
  for (char* q = text; q < end && *q != '.' && *q != '#' && *q != '['; ++q) *q = CssLower(*q);

  int64_t ids = 0;
  int64_t classes = 0;
  int64_t pseudoElements = 0;
  for (char* q = text; q < end; ++q) {
    if (*q == '#') {
      ++ids;
    } else if (*q == '.' || *q == '[') {
      ++classes;
    } else if (*q == ':') {
      ++classes;
      auto rest = static_cast<size_t>(end - q);
      for (const char* pseudo : kPseudoElements) {
        if (std::strlen(pseudo) == rest && std::memcmp(q, pseudo, rest) == 0) ++pseudoElements;
      }
    }
  }

  ChainBuilder b{job};
  uint32_t leading = kNoType;
  bool inBrackets = false;
  char quote = 0;
  char* w = text;
  auto endPart = [&] {
    if (b.open) {
      *w++ = 0;
      b.open = false;
    }
  };
  auto put = [&](char c) {
    if (!b.open) {
      if (!b.Link(w, kCssSelElement)) return false;
      b.open = true;
    }
    *w++ = c;
    return true;
  };
  bool ok = true;
  for (char* r = text; ok && r < end; ++r) {
    char c = *r;
    if (inBrackets) {
      if (quote) {
        if (c == quote) {
          quote = 0;
        } else if (c == '\\' && r + 1 < end) {
          ok = put(*++r);
        } else {
          ok = put(c);
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
        if (!b.open) {
          ok = b.Link(w, kCssSelElement);
          b.open = ok;
        }
      } else if (c == ']') {
        endPart();
        inBrackets = false;
      } else if (c == '=' || (std::strchr("~|^$", c) && r + 1 < end && r[1] == '=')) {
        endPart();
        uint32_t type = c == '=' ? kCssSelAttrEquals
                        : c == '~' ? kCssSelAttrWord
                        : c == '|' ? kCssSelAttrDash
                        : c == '^' ? kCssSelAttrPrefix
                                   : kCssSelAttrSuffix;
        if (b.last) b.last->type = type;
        if (c != '=') ++r;
      } else if (c == '\\' && r + 1 < end) {
        ok = put(*++r);
      } else if (!CssIsSpace(c)) {
        ok = put(c);
      }
      continue;
    }
    if (c == '\\' && r + 1 < end) {
      ok = put(*++r);
    } else if (CssIsSpace(c)) {
      endPart();
      if (b.last) {
        if (b.last->type == kCssSelUniversal || b.last->type == kCssSelElement) {
          b.last->type = kCssSelDescendant;
        }
        b.closed = true;
      }
    } else if (c == '>' || c == '+') {
      endPart();
      if (b.last) {
        b.last->type = c == '>' ? kCssSelChild : kCssSelAdjacent;
        b.closed = true;
      }
    } else if (c == '.' || c == '#' || c == ':' || c == '[') {
      endPart();
      uint32_t type = c == '.' ? kCssSelClass
                      : c == '#' ? kCssSelId
                      : c == ':' ? kCssSelPseudo
                                 : kCssSelAttribute;
      if (!b.last) {
        if (leading == kNoType) leading = type;
      } else if (b.closed) {
        ok = b.Link(const_cast<char*>(kStar), type);
      } else {
        b.last->type = type;
      }
      b.closed = false;
      if (c == '[') inBrackets = true;
    } else {
      ok = put(c);
    }
  }
  endPart();
  if (!ok) {
    CssDropChain(job, b.first);
    return job->status;
  }
  // A chain that ends in a delimiter or a combinator selects nothing.
  if (!b.last || b.last->type != kCssSelElement) {
    CssDropChain(job, b.first);
    return kCssInvalidSelector;
  }
  if (leading != kNoType) {
    CSSSelector* star = CssNewSelector(job);
    if (!star) {
      CssDropChain(job, b.first);
      return job->status;
    }
    star->text = const_cast<char*>(kStar);
    star->type = leading;
    star->next = b.first;
    b.first->prev = star;
    b.first = star;
  }
  if (b.first == b.last) {
    b.last->type = std::strcmp(b.last->text, kStar) == 0 ? kCssSelUniversal : kCssSelElement;
  } else {
    b.last->type = kCssSelLast;
  }
  if (!hasEscapes && !ValidChain(b.first)) {
    CssDropChain(job, b.first);
    return kCssInvalidSelector;
  }

  int64_t elements = 0;
  for (const CSSSelector* s = b.first; s; s = s->next) {
    if (s->type != kCssSelUniversal) ++elements;
    if (s->type == kCssSelId) --elements;
    if (s->type == kCssSelAttribute) break;
  }
  elements -= classes + ids + pseudoElements;
  if (elements < 0) elements = 0;
  int64_t total = 1000 * ids + 10 * classes + elements;
  *specificity = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  *chain = b.first;
  return 0;
}

int32_t zdi_CSSParseSelectors(CSSParseJob* job, char* text, char* end, bool hasEscapes,
                              const CSSDeclaration* declarations, uint32_t declarationCount,
                              uint8_t utf8) {
  uint64_t selectors = 1;
  for (char* q = CssFind(text, end, ','); q; q = CssFind(q + 1, end, ',')) ++selectors;
  if (!CssDeclarationsFit(job, selectors * declarationCount)) return 0;
  for (char* s = text;;) {
    char* comma = CssFind(s, end, ',');
    char* e = comma ? comma : end;
    char* a = s;
    while (a < e && CssIsSpace(*a)) ++a;
    char* z = e;
    while (z > a && CssIsSpace(z[-1])) --z;
    if (a < z) {
      CSSSelector* chain = nullptr;
      int32_t specificity = 0;
      if (zdi_CSSParseSelector(job, a, z, hasEscapes, &chain, &specificity) == 0) {
        CssPrepareRule(job, chain, specificity);
        CSSDeclaration* copy = nullptr;
        int32_t rc = CssCopyDeclarations(job, declarations, &copy);
        if (rc == 0) rc = zdi_CSSAddRule(job, chain, copy, specificity, utf8);
        if (rc != 0) return rc;
      } else if (job->status != 0) {
        return job->status;
      }
    }
    if (!comma) break;
    s = comma + 1;
  }
  return 0;
}
