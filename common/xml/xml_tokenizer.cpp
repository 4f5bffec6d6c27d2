// The markup tokenizer and tree builder.
//
// zdi_XMLTokenize scans the parser's buffer from the cursor, one construct at
// a time: text up to the next "<", then the markup there (tag, comment,
// CDATA section, declaration, processing instruction), or the content of a
// raw-text element ("script", "style", "textarea", "title", "plaintext") up
// to its end tag. Each finished construct becomes nodes in document order
// and moves the cursor past it; parent links come from a stack of open
// elements, which the HTML repair rules (implied rows and tables, closed
// paragraphs and options, empty elements) adjust before an element is opened.
//
// It is resumable at any byte: when the buffer ends inside a construct and
// more data may follow, it stops with the cursor still at the construct's
// start and the resume state (start, content or raw text) in the parser; the
// next call carries on from there with more bytes. So that a long construct
// cut many times is not scanned again from its start each time, the parser
// also keeps how far the scan of the pending construct got (and the little
// state that scan had: quote inside a tag, nesting inside a DOCTYPE, an open
// CDATA section inside a script); what a rescan would overwrite in place
// (white space inside tags turned into blanks) is the same either way, so a
// document gives the same tree however it is cut into chunks.
//
// It never fails on bad markup: what cannot be read is repaired, dropped or
// taken as text, and noted in the well-formed flag and the offset of the
// first fault. Only running out of memory ends a parse early.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "xml_parser_internal.h"

namespace {

// A construct reader's answers besides 0 (done) and errors.
constexpr int32_t kIncomplete = kXmlNoDocument;  // cut by the end of the buffer
constexpr int32_t kEndOfBytes = 1;               // a tag ran to the end: handled as trailing text

// Attribute names of one tag are compared pairwise up to this many; beyond
// it a hash set keeps the duplicate test linear for hostile tags.
constexpr uint32_t kLinearAttrCheck = 16;

// How far down the open-element stack an end tag or a repair rule looks for
// the element it acts on. Pages nest a few dozen levels; without a bound, a
// document of many thousand open elements followed by as many stray end tags
// would cost time quadratic in its length.
constexpr uint32_t kMaxStackSearch = 1024;

bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool eqNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (xmlLower(*a) != xmlLower(*b)) return false;
  return *a == *b;
}

// 1 when the bytes at s start with pat, 0 when they do not, -1 when the
// available bytes are a proper prefix of pat (undecided until more arrive).
int matchAt(const uint8_t* s, uint32_t avail, const char* pat, bool noCase) {
  for (uint32_t i = 0; pat[i]; ++i) {
    if (i >= avail) return -1;
    char c = static_cast<char>(s[i]);
    if (noCase ? xmlLower(c) != xmlLower(pat[i]) : c != pat[i]) return 0;
  }
  return 1;
}

const uint8_t* findSeq(const uint8_t* from, const uint8_t* end, const char* pat) {
  size_t n = std::strlen(pat);
  if (from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  return static_cast<const uint8_t*>(memmem(from, static_cast<size_t>(end - from), pat, n));
}

bool isName(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

constexpr const char* kEmptyElements[] = {"area", "base", "basefont", "br", "col", "embed", "frame",
                                          "hr", "img", "input", "isindex", "link", "meta", "param"};
constexpr const char* kRawTextElements[] = {"script", "style", "textarea", "title", "plaintext"};

class Builder {
 public:
  explicit Builder(XMLParser* p) : p_(p) {}

  bool collapseHere() const { return p_->collapse && p_->noCollapseDepth == 0 && !p_->preserve; }
  XMLNode* top() const { return p_->top ? p_->top->node : nullptr; }
  bool topIs(std::initializer_list<const char*> names) const { return p_->top && isName(p_->top->node->name, names); }

  // The tree's one copy of a name (lower-cased when asked), or null when
  // memory runs out. A page repeats a few dozen element and attribute names
  // thousands of times; every node and attribute of a name points to one copy.
  char* intern(const char* text, uint32_t length, bool lower) {
    const uint32_t h = nameHash(text, length, lower);
    // The table holds the arena copies this made, which the tree may point to as its own.
    if (XMLOpenName* e = findName(text, length, lower, h)) return const_cast<char*>(e->name);
    char* copy = xmlArenaString(p_, text, length, lower);
    XMLOpenName* e = copy ? addName(h) : nullptr;
    if (!e) return nullptr;
    e->name = copy;
    return copy;
  }

  // The open count of the name; with `make`, a name never opened gets one
  // (null only when memory runs out), else such a name gives null.
  uint32_t* openCountOf(const char* name, bool make) {
    const auto length = static_cast<uint32_t>(std::strlen(name));
    const uint32_t h = nameHash(name, length, false);
    XMLOpenName* e = findName(name, length, false, h);
    if (!e) {
      if (!make || !(e = addName(h))) return nullptr;
      e->name = name;
    }
    if (!e->count && make) e->count = static_cast<uint32_t*>(xmlArenaAlloc(p_, 1, sizeof(uint32_t), alignof(uint32_t)));
    return e->count;
  }

  bool anyOpen(std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (const uint32_t* c = openCountOf(n, false); c && *c) return true;
    return false;
  }

  XMLOpenLink* findOpen(std::initializer_list<const char*> names) {
    if (!anyOpen(names)) return nullptr;
    uint32_t looked = 0;
    for (XMLOpenLink* l = p_->top; l && looked < kMaxStackSearch; l = l->below, ++looked)
      if (isName(l->node->name, names)) return l;
    return nullptr;
  }

  // Pops the link and everything above it.
  void close(XMLOpenLink* link) { popUntil(link->below); }
  // Pops everything above the link and leaves it open.
  void closeDownTo(XMLOpenLink* link) {
    if (p_->top != link) popUntil(link);
  }

  int32_t push(XMLNode* node, bool preserve) {
    XMLOpenLink* link = p_->freeLinks;
    if (link) p_->freeLinks = link->below;
    else link = static_cast<XMLOpenLink*>(xmlArenaAlloc(p_, 1, sizeof(XMLOpenLink), alignof(XMLOpenLink)));
    if (!link) return kCUtilsOutOfMemory;
    link->openCount = openCountOf(node->name, true);
    if (!link->openCount) return kCUtilsOutOfMemory;
    ++*link->openCount;
    link->node = node;
    link->below = p_->top;
    p_->top = link;
    if (preserve && !p_->preserve) p_->preserve = link;
    return 0;
  }

  void append(XMLNode* node) {
    node->sequence = p_->last ? p_->last->sequence + 1 : 0;
    node->previous = p_->last;
    if (p_->last) p_->last->next = node;
    else p_->first = node;
    p_->last = node;
  }

  XMLNode* newNode(int32_t kind) {
    auto* n = static_cast<XMLNode*>(xmlArenaAlloc(p_, 1, sizeof(XMLNode), alignof(XMLNode)));
    if (n) n->kind = kind;
    return n;
  }

  // An implied element: child of the current top, placed in document order
  // just before `before` (which takes the next number), and opened.
  int32_t insertImplied(const char* name, XMLNode* before) {
    XMLNode* n = newNode(kXmlNodeElement);
    if (!n) return kCUtilsOutOfMemory;
    n->name = intern(name, static_cast<uint32_t>(std::strlen(name)), false);
    if (!n->name) return kCUtilsOutOfMemory;
    n->parent = top();
    n->previous = before->previous;
    n->next = before;
    if (before->previous) before->previous->next = n;
    else p_->first = n;
    before->previous = n;
    n->sequence = before->sequence;
    before->sequence += 1;
    changed_ = true;
    return push(n, false);
  }

  // The parser's reused buffer of at least `need` bytes (its content is
  // not kept), or null when memory runs out.
  char* scratch(uint32_t need) {
    if (need > p_->scratchCapacity) {
      uint32_t cap = need > p_->scratchCapacity * 2 ? need : p_->scratchCapacity * 2;
      auto* s = static_cast<char*>(zdi_CUtilsMemAlloc(p_->mem, cap, 1));
      if (!s) return nullptr;
      zdi_CUtilsMemFree(p_->mem, p_->scratch);
      p_->scratch = s;
      p_->scratchCapacity = cap;
    }
    return p_->scratch;
  }

  // Text bytes become a text node: copied (collapsed when the position asks
  // for it), decoded, and appended under the top element.
  int32_t addText(const uint8_t* bytes, uint32_t count, int32_t mode) {
    if (count == 0) return 0;
    char* s = scratch(count + 1 + kXmlDecodePadding);
    if (!s) return kCUtilsOutOfMemory;
    uint32_t n = 0;
    if (mode == kXmlModeText && collapseHere()) {
      bool blank = true;  // drops leading white space
      for (uint32_t i = 0; i < count; ++i) {
        if (xmlIsWs(bytes[i])) {
          if (!blank) s[n++] = ' ';
          blank = true;
        } else {
          s[n++] = static_cast<char>(bytes[i]);
          blank = false;
        }
      }
    } else {
      std::memcpy(s, bytes, count);
      n = count;
    }
    if (n == 0) return 0;
    std::memset(s + n, 0, 1 + kXmlDecodePadding);
    XMLNode* node = newNode(kXmlNodeText);
    if (!node) return kCUtilsOutOfMemory;
    int32_t r = xmlDecodeText(p_, mode, s, n + 1, &node->text, true);
    if (r != 0) return r;
    node->name = p_->textNodeName;
    node->parent = top();
    if (!node->parent) xmlNoteError(p_);
    append(node);
    if (node->parent && std::strcmp(node->parent->name, "title") == 0) {
      p_->titleBytes = static_cast<char*>(xmlArenaAlloc(p_, n + 1 + kXmlDecodePadding, 1));
      if (p_->titleBytes) std::memcpy(p_->titleBytes, s, n);
      if (!p_->titleBytes) return kCUtilsOutOfMemory;
      p_->titleLength = n + 1;
      p_->titleNode = node;
      p_->titleDecoder = p_->decoder;
      p_->titleCurrent = mode == kXmlModeText;
    }
    return 0;
  }

  // Attributes of a tag (the text after its name, white space already
  // blanks). Sets *preserve when xml:space="preserve" is among them.
  int32_t parseAttributes(XMLNode* node, const char* rest, uint32_t length, bool* preserve) {
    uint32_t i = 0;
    while (i < length && rest[i] == ' ') ++i;
    if (i == length) return 0;
    // Names and values are cut out of a copy of the tag's text; the tree
    // keeps only the names' shared copies and the decoded values.
    uint32_t n = length - i;
    char* s = scratch(n + 1);
    if (!s) return kCUtilsOutOfMemory;
    std::memcpy(s, rest + i, n);
    s[n] = 0;
    i = 0;
    XMLAttr* lastAttr = nullptr;
    uint32_t count = 0;
    std::unordered_set<std::string_view> seen;
    while (i < n) {
      while (i < n && s[i] == ' ') ++i;
      if (i >= n) break;
      uint32_t nameStart = i;
      while (i < n && s[i] != ' ' && s[i] != '=') ++i;
      uint32_t nameEnd = i;
      while (i < n && s[i] == ' ') ++i;
      char* value = nullptr;
      uint32_t valueLength = 0;
      if (i < n && s[i] == '=') {
        ++i;
        while (i < n && s[i] == ' ') ++i;
        uint32_t vs, ve;
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
          char q = s[i++];
          while (i < n && s[i] == ' ') ++i;
          vs = i;
          while (i < n && s[i] != q) ++i;
          ve = i;
          if (i >= n) xmlNoteError(p_);
          else ++i;
        } else {
          vs = i;
          while (i < n && s[i] != ' ') ++i;
          ve = i;
          xmlNoteError(p_);
        }
        // Runs of blanks become one blank; a blank at the end goes.
        uint32_t w = vs;
        for (uint32_t k = vs; k < ve; ++k) {
          if (s[k] == ' ' && w > vs && s[w - 1] == ' ') continue;
          s[w++] = s[k];
        }
        if (w > vs && s[w - 1] == ' ') --w;
        s[w] = 0;
        value = s + vs;
        valueLength = w - vs;
      }
      s[nameEnd] = 0;
      char* name = s + nameStart;
      if (p_->htmlMode)
        for (char* c = name; *c; ++c) *c = xmlLower(*c);
      // zdi_XMLCheckAttr: a bad name, or one read already, drops the attribute.
      std::string_view nv(name, nameEnd - nameStart);
      bool bad = nv.empty() || nv[0] == '<' || nv.find('"') != nv.npos || nv.find('\'') != nv.npos;
      bool dup = false;
      if (!bad) {
        if (count < kLinearAttrCheck) {
          for (XMLAttr* a = node->attributes; a && !dup; a = a->next) dup = std::strcmp(a->name, name) == 0;
        } else {
          try {
            if (seen.empty())
              for (XMLAttr* a = node->attributes; a; a = a->next) seen.insert(a->name);
          } catch (...) {
            return kCUtilsOutOfMemory;  // no exception leaves the parser
          }
          dup = seen.count(nv) != 0;
        }
      }
      if (bad || dup) {
        xmlNoteError(p_);
        continue;
      }
      auto* attr = static_cast<XMLAttr*>(xmlArenaAlloc(p_, 1, sizeof(XMLAttr), alignof(XMLAttr)));
      if (!attr) return kCUtilsOutOfMemory;
      attr->name = intern(name, static_cast<uint32_t>(std::strlen(name)), false);
      if (!attr->name) return kCUtilsOutOfMemory;
      if (value) {
        int32_t r = xmlDecodeText(p_, kXmlModeText, value, valueLength + 1, &attr->value);
        if (r != 0) return r;
      } else {
        attr->value = static_cast<char16_t*>(xmlArenaAlloc(p_, 5, 2));
        if (!attr->value) return kCUtilsOutOfMemory;
        std::memcpy(attr->value, u"true", 5 * sizeof(char16_t));
      }
      if (lastAttr) lastAttr->next = attr;
      else node->attributes = attr;
      lastAttr = attr;
      if (++count > kLinearAttrCheck && !seen.empty()) {
        try {
          seen.insert(nv);
        } catch (...) {
          return kCUtilsOutOfMemory;
        }
      }
      if (preserve && std::strcmp(name, "xml:space") == 0 && value && value[0] == 'p' &&
          eqNoCase(value + 1, "reserve"))
        *preserve = true;
    }
    return 0;
  }

  // Makes the element node of a start tag's text (name, attributes) and
  // appends it. *node stays null when the name is bad (the tag is dropped).
  int32_t newElement(char* text, uint32_t length, bool* preserve, XMLNode** out) {
    *out = nullptr;
    uint32_t nameEnd = 0;
    while (nameEnd < length && text[nameEnd] != ' ') ++nameEnd;
    for (uint32_t i = 0; i < nameEnd; ++i) {
      uint8_t c = static_cast<uint8_t>(text[i]);
      // Beside the letters, digits, "_", ":" and "-" of HTML names, the "."
      // and the non-ASCII (UTF-8) name characters of XML are names too:
      // dropping them would lose elements of well-formed documents.
      if (!(isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.' || c >= 0x80)) {
        xmlNoteError(p_);  // zdi_XMLCheckName: the tag goes without a node
        return 0;
      }
    }
    XMLNode* node = newNode(kXmlNodeElement);
    if (!node) return kCUtilsOutOfMemory;
    node->name = intern(text, nameEnd, p_->htmlMode);
    if (!node->name) return kCUtilsOutOfMemory;
    int32_t r = parseAttributes(node, text + nameEnd, length - nameEnd, preserve);
    if (r != 0) return r;
    append(node);
    *out = node;
    return 0;
  }

  // The HTML repair rules, run before `node` is opened.
  int32_t repair(XMLNode* node) {
    const char* name = node->name;
    int32_t r = 0;
    if (isName(name, {"p"})) {
      if (topIs({"p"})) close(p_->top);
    } else if (isName(name, {"select"})) {
      if (topIs({"option", "optgroup"})) {
        if (XMLOpenLink* s = findOpen({"select"})) close(s);
      } else if (topIs({"select"})) {
        close(p_->top);
      }
    } else if (isName(name, {"table"})) {
      uint32_t looked = 0;
      // The walk acts only on these; with none of them open it would pass over everything.
      XMLOpenLink* from = anyOpen({"a", "p", "td", "th", "table"}) ? p_->top : nullptr;
      for (XMLOpenLink* l = from; l && looked < kMaxStackSearch; ++looked) {
        if (p_->kind == kXmlKindWml1 && isName(l->node->name, {"p"})) {
          break;  // WML 1.x allows a table only inside "p": it stays there, with the paragraph's alignment
        } else if (isName(l->node->name, {"a", "p"})) {
          XMLOpenLink* below = l->below;
          close(l);
          l = below;
        } else if (isName(l->node->name, {"td", "th"})) {
          break;
        } else if (isName(l->node->name, {"table"})) {
          close(l);
          break;
        } else {
          l = l->below;
        }
      }
    } else if (isName(name, {"td", "th"})) {
      if (topIs({"td", "th"})) close(p_->top);
      XMLOpenLink* row = nullptr;
      uint32_t looked = 0;
      XMLOpenLink* from = anyOpen({"tr"}) ? p_->top : nullptr;
      for (XMLOpenLink* l = from; l && !row && looked < kMaxStackSearch; l = l->below, ++looked) {
        if (isName(l->node->name, {"tr"})) row = l;
        else if (isName(l->node->name, {"table"})) break;
      }
      if (row) {
        closeDownTo(row);
      } else if (std::strcmp(name, "th") == 0) {
        r = insertImplied("tr", node);
      } else if (XMLOpenLink* t = findOpen({"table", "tbody", "thead", "tfoot"})) {
        closeDownTo(t);
        r = insertImplied("tr", node);
      } else {
        r = insertImplied("table", node);
        if (r == 0) r = insertImplied("tr", node);
      }
    } else if (isName(name, {"tr"})) {
      if (topIs({"tr", "colgroup", "caption"})) {
        close(p_->top);
      } else if (topIs({"td", "th"})) {
        close(p_->top);
        if (topIs({"tr"})) close(p_->top);
      }
      if (XMLOpenLink* t = findOpen({"table", "tbody", "thead", "tfoot"})) closeDownTo(t);
      else r = insertImplied("table", node);
    } else if (isName(name, {"tbody", "thead", "tfoot"})) {
      if (topIs({"td", "th"})) close(p_->top);
      if (topIs({"tr"})) close(p_->top);
      if (topIs({"tbody", "thead", "tfoot", "colgroup", "caption"})) close(p_->top);
    } else if (isName(name, {"option", "optgroup"})) {
      if (XMLOpenLink* g = findOpen({"optgroup", "select"})) closeDownTo(g);
      else r = insertImplied("select", node);
    } else if (isName(name, {"a"})) {
      if (XMLOpenLink* a = findOpen({"a"})) close(a);
    } else if (isName(name, {"colgroup"})) {
      if (topIs({"colgroup"})) close(p_->top);
    } else if (isName(name, {"dd", "dt"})) {
      if (topIs({"dd", "dt"})) close(p_->top);
    } else if (isName(name, {"div"})) {
      if (topIs({"p"}) || (p_->kind == kXmlKindXhtml && topIs({"a"}))) close(p_->top);
    } else if (isName(name, {"li"})) {
      if (topIs({"p"})) close(p_->top);
      if (topIs({"li"})) close(p_->top);
    } else if (isName(name, {"h1", "h2", "h3", "h4", "h5", "h6"})) {
      // A heading never holds another: an unclosed one ends where the next begins, or the rest
      // of the page would be set at its size.
      const bool html = p_->kind == kXmlKindHtml || p_->kind == kXmlKindCompactHtml;
      if (html && topIs({"h1", "h2", "h3", "h4", "h5", "h6"})) close(p_->top);
    }
    return r;
  }

  // The start-element rules for the node just appended. Sets *raw to the
  // raw-text element's static name when its content is to be read next.
  int32_t startElement(XMLNode* node, bool selfClosed, bool preserve, const char** raw) {
    *raw = nullptr;
    const bool html = p_->kind != kXmlKindOtherXml;
    const char* name = node->name;
    bool empty = false;
    if (html)
      for (const char* e : kEmptyElements) empty = empty || std::strcmp(name, e) == 0;
    bool open = !empty && !selfClosed;
    if (html && selfClosed && (p_->kind == kXmlKindXhtml || p_->kind == kXmlKindHtml) &&
        isName(name, {"a", "p", "select", "td", "th", "tr"}))
      open = true;
    if (empty && !selfClosed) xmlNoteError(p_);
    if (open && html && p_->top) {
      changed_ = false;
      int32_t r = repair(node);
      if (r != 0) return r;
      if (changed_ && p_->kind != kXmlKindCompactHtml && p_->kind != kXmlKindHtml) xmlNoteError(p_);
    }
    node->parent = top();
    if (open) {
      int32_t r = push(node, preserve);
      if (r != 0) return r;
      if (html) {
        if (std::strcmp(name, "pre") == 0) ++p_->noCollapseDepth;
        if (std::strcmp(name, "table") == 0 && !p_->nestedTable) {
          if (p_->tableCount > 0) p_->nestedTable = 1;
          else ++p_->tableCount;
        }
        for (const char* e : kRawTextElements)
          if (std::strcmp(name, e) == 0) *raw = e;
      } else if (eqNoCase(name, "data")) {
        ++p_->noCollapseDepth;
      }
      return 0;
    }
    if (std::strcmp(name, "meta") == 0 &&
        (p_->charsetSource == kXmlCharsetDefault || p_->kind == kXmlKindCompactHtml ||
         p_->kind == kXmlKindHtml || p_->kind == kXmlKindOtherXml))
      return xmlHandleMeta(p_, node);
    return 0;
  }

  void endElement(const char* name) {
    if (p_->kind != kXmlKindOtherXml) {
      if (std::strcmp(name, "table") == 0 && !p_->nestedTable && p_->tableCount > 0) --p_->tableCount;
      if (std::strcmp(name, "pre") == 0 && p_->noCollapseDepth > 0) --p_->noCollapseDepth;
    } else if (eqNoCase(name, "data") && p_->noCollapseDepth > 0) {
      --p_->noCollapseDepth;
    }
    if (!p_->top) {
      xmlNoteError(p_);
      return;
    }
    if (std::strcmp(p_->top->node->name, name) == 0) {
      close(p_->top);
      return;
    }
    xmlNoteError(p_);
    if (p_->kind == kXmlKindOtherXml) return;
    if (!anyOpen({name})) return;  // the walk could close nothing
    const bool row = std::strcmp(name, "tr") == 0;
    const bool cell = std::strcmp(name, "td") == 0 || std::strcmp(name, "th") == 0;
    uint32_t looked = 0;
    for (XMLOpenLink* l = p_->top; l && looked < kMaxStackSearch; l = l->below, ++looked) {
      const char* n = l->node->name;
      if (std::strcmp(n, name) == 0) {
        close(l);
        return;
      }
      if (row && std::strcmp(n, "table") == 0) return;
      if (cell && (std::strcmp(n, "tr") == 0 || std::strcmp(n, "table") == 0)) return;
    }
  }

 private:
  // Popped links wait in the parser's free list for the next push: a page
  // opens and closes thousands of elements but nests a few dozen deep.
  void popUntil(XMLOpenLink* keep) {
    while (p_->top != keep) {
      XMLOpenLink* popped = p_->top;
      if (popped == p_->preserve) p_->preserve = nullptr;
      --*popped->openCount;
      p_->top = popped->below;
      popped->below = p_->freeLinks;
      p_->freeLinks = popped;
    }
    changed_ = true;
  }

  static uint32_t nameHash(const char* text, uint32_t length, bool lower) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(lower ? xmlLower(text[i]) : text[i])) * 16777619u;
    return h ? h : 1;  // 0 marks an empty slot
  }

  static bool sameName(const char* name, const char* text, uint32_t length, bool lower) {
    for (uint32_t i = 0; i < length; ++i)
      if (name[i] != (lower ? xmlLower(text[i]) : text[i])) return false;
    return name[length] == 0;
  }

  XMLOpenName* findName(const char* text, uint32_t length, bool lower, uint32_t h) {
    if (!p_->openNamesCapacity) return nullptr;
    const uint32_t mask = p_->openNamesCapacity - 1;
    for (uint32_t j = h & mask;; j = (j + 1) & mask) {
      XMLOpenName& e = p_->openNames[j];
      if (!e.hash) return nullptr;
      if (e.hash == h && sameName(e.name, text, length, lower)) return &e;
    }
  }

  // A new entry of hash h, its name still to be set; null when memory runs out.
  XMLOpenName* addName(uint32_t h) {
    if ((p_->openNamesUsed + 1) * 2 > p_->openNamesCapacity) {
      const uint32_t capacity = p_->openNamesCapacity ? p_->openNamesCapacity * 2 : 32;
      if (capacity < p_->openNamesCapacity) return nullptr;
      auto* slots = static_cast<XMLOpenName*>(zdi_CUtilsMemAlloc(p_->mem, capacity, sizeof(XMLOpenName)));
      if (!slots) return nullptr;
      for (uint32_t i = 0; i < p_->openNamesCapacity; ++i) {
        const XMLOpenName& e = p_->openNames[i];
        if (!e.hash) continue;
        uint32_t j = e.hash & (capacity - 1);
        while (slots[j].hash) j = (j + 1) & (capacity - 1);
        slots[j] = e;
      }
      zdi_CUtilsMemFree(p_->mem, p_->openNames);
      p_->openNames = slots;
      p_->openNamesCapacity = capacity;
    }
    const uint32_t mask = p_->openNamesCapacity - 1;
    uint32_t j = h & mask;
    while (p_->openNames[j].hash) j = (j + 1) & mask;
    ++p_->openNamesUsed;
    p_->openNames[j] = XMLOpenName{nullptr, h, nullptr};
    return &p_->openNames[j];
  }

  XMLParser* p_;
  bool changed_ = false;
};

class Tokenizer {
 public:
  Tokenizer(XMLParser* p, uint8_t more) : p_(p), b_(p->buffer), len_(p->bufferLength), more_(more), tree_(p) {}

  int32_t run(uint32_t budget) {
    uint32_t start = p_->cursor;
    uint64_t budgetEnd = budget ? uint64_t{start} + budget : UINT64_MAX;
    while (p_->cursor < len_ && b_[p_->cursor] == 0 && p_->pending.construct == kXmlScanNone) ++p_->cursor;
    int32_t state = p_->resumeState;
    XMLPendingScan& pend = p_->pending;
    for (;;) {
      if (state == kXmlResumeRawText) {
        int32_t r = rawText();
        if (r == kIncomplete) return needMore(state);
        if (r != 0) return r;
        state = kXmlResumeContent;
        continue;
      }
      uint32_t cur = p_->cursor;
      if (cur >= len_) break;
      if (b_[cur] != '<' || pend.construct == kXmlScanText) {
        uint32_t pos = pend.construct == kXmlScanText ? pend.pos : cur;
        if (state == kXmlResumeStart && (pend.construct != kXmlScanText || pend.flag)) {
          while (pos < len_ && xmlIsWs(b_[pos])) ++pos;
          if (pos >= len_) {
            pend = {kXmlScanText, pos, 0, 0, 1};
            break;
          }
          if (b_[pos] == '<') {
            pend = {};
            p_->cursor = pos;  // white space before markup is dropped
            continue;
          }
          state = kXmlResumeContent;  // the white space is kept in the text
        }
        const void* lt = std::memchr(b_ + pos, '<', len_ - pos);
        if (!lt) {
          pend = {kXmlScanText, len_, 0, 0, 0};
          break;
        }
        uint32_t q = static_cast<uint32_t>(static_cast<const uint8_t*>(lt) - b_);
        pend = {};
        int32_t r = tree_.addText(b_ + cur, q - cur, kXmlModeText);
        if (r != 0) return r;
        p_->cursor = cur = q;
        state = kXmlResumeContent;
      }
      // Markup at the cursor.
      if (budget && cur >= budgetEnd) {
        p_->resumeState = state;
        return kXmlBudgetUsed;
      }
      if (cur + 1 >= len_) break;
      uint8_t c = b_[cur + 1];
      int32_t r;
      uint32_t opening;
      if (c == '!') {
        r = declaration(&state, &opening);
      } else if (c == '?') {
        opening = 2;
        r = instruction(&state);
      } else if (isLetter(c) || c == '/' || c == '_') {
        opening = 1;
        r = tag(&state);
        if (r == kEndOfBytes) break;
      } else {
        // Not markup: the "<" starts text.
        pend = {kXmlScanText, cur + 1, 0, 0, 0};
        state = kXmlResumeContent;
        continue;
      }
      if (r == kIncomplete) {
        if (more_) return needMore(state);
        xmlNoteError(p_);
        pend = {};
        p_->cursor = cur + opening;
        // What follows the opening characters is read as content.
        if (p_->cursor < len_ && b_[p_->cursor] != '<') pend = {kXmlScanText, p_->cursor, 0, 0, 0};
        state = kXmlResumeContent;
        continue;
      }
      if (r != 0) return r;
    }
    if (more_) return needMore(state);
    return endOfBytes(state);
  }

 private:
  // findSeq over [from, end of buffer), or memchr for a one-byte pattern,
  // that remembers in *absentFrom where the pattern was found absent once
  // the last bytes are in.
  const uint8_t* findToEnd(uint32_t from, const char* pat, uint32_t* absentFrom) {
    if (from >= len_) return nullptr;
    if (!more_ && *absentFrom && from + 1 >= *absentFrom) return nullptr;
    const uint8_t* k = pat[1] ? findSeq(b_ + from, b_ + len_, pat)
                              : static_cast<const uint8_t*>(std::memchr(b_ + from, pat[0], len_ - from));
    if (!k && !more_ && (!*absentFrom || from + 1 < *absentFrom)) *absentFrom = from + 1;
    return k;
  }

  int32_t needMore(int32_t state) {
    p_->resumeState = state;
    return kXmlNeedMoreData;
  }

  int32_t endOfBytes(int32_t state) {
    uint32_t cur = p_->cursor;
    p_->pending = {};
    if (cur < len_) {
      bool nonWs = false;
      for (uint32_t i = cur; i < len_ && !nonWs; ++i) nonWs = !xmlIsWs(b_[i]);
      if (nonWs || (state != kXmlResumeStart && p_->top)) {
        int32_t r = tree_.addText(b_ + cur, len_ - cur, kXmlModeText);
        if (r != 0) return r;
        xmlNoteError(p_);
      }
    }
    if (p_->top) xmlNoteError(p_);
    p_->cursor = len_;
    p_->resumeState = kXmlResumeContent;
    return 0;
  }

  // A start or end tag; the cursor is at its "<".
  int32_t tag(int32_t* state) {
    XMLPendingScan& pend = p_->pending;
    enum : uint32_t { kInTag = 0, kAfterEquals = 1, kQuoted = 2 };
    uint32_t pos = p_->cursor + 1, sub = kInTag;
    uint8_t quote = 0;
    if (pend.construct == kXmlScanTag) {
      pos = pend.pos;
      sub = pend.aux;
      quote = static_cast<uint8_t>(pend.aux2);
    }
    for (; pos < len_; ++pos) {
      uint8_t c = b_[pos];
      if (xmlIsWs(c)) {
        b_[pos] = ' ';
        continue;
      }
      if (sub == kQuoted) {
        if (c == quote) sub = kInTag;
        continue;
      }
      if (c == '>') break;
      if (sub == kInTag) {
        if (c == '=') sub = kAfterEquals;
      } else if (c == '"' || c == '\'') {
        quote = c;
        sub = kQuoted;
      } else {
        sub = kInTag;
      }
    }
    if (pos >= len_) {
      pend = {kXmlScanTag, pos, sub, quote, 0};
      return more_ ? kIncomplete : kEndOfBytes;
    }
    pend = {};
    b_[pos] = 0;
    uint32_t lt = p_->cursor;
    char* text = reinterpret_cast<char*>(b_ + lt + 1);
    uint32_t n = pos - lt - 1;
    const char* raw = nullptr;
    int32_t r = 0;
    if (text[0] == '/') {
      uint32_t e = 1;
      while (e < n && text[e] != ' ' && text[e] != '/') ++e;
      text[e] = 0;
      if (p_->htmlMode)
        for (uint32_t i = 1; i < e; ++i) text[i] = xmlLower(text[i]);
      tree_.endElement(text + 1);
    } else {
      bool selfClosed = n > 0 && text[n - 1] == '/';
      if (selfClosed) text[--n] = 0;
      bool preserve = false;
      XMLNode* node = nullptr;
      r = tree_.newElement(text, n, &preserve, &node);
      if (r == 0 && node) r = tree_.startElement(node, selfClosed, preserve, &raw);
    }
    if (r != 0) return r;
    p_->cursor = pos + 1;
    if (raw) {
      p_->rawName = raw;
      *state = kXmlResumeRawText;
    } else {
      *state = kXmlResumeContent;
    }
    return 0;
  }

  // "<!": comment, CDATA section, conditional section, or a declaration.
  int32_t declaration(int32_t* state, uint32_t* opening) {
    XMLPendingScan& pend = p_->pending;
    uint32_t cur = p_->cursor;
    const uint8_t* s = b_ + cur + 2;
    uint32_t avail = len_ - cur - 2;
    int32_t kind = pend.construct;
    if (kind == kXmlScanNone) {
      int comment = matchAt(s, avail, "--", false);
      int cdata = matchAt(s, avail, "[CDATA[", false);
      int cond = matchAt(s, avail, "[", false) == 1 ? matchAt(s + 1, avail - 1, "if ", true) : 0;
      int doctype = matchAt(s, avail, "DOCTYPE ", true);
      if (more_ && (comment < 0 || cdata < 0 || cond < 0 || doctype < 0)) {
        *opening = 2;
        return kIncomplete;
      }
      if (comment == 1) kind = kXmlScanComment;
      else if (cdata == 1) kind = kXmlScanCData;
      else if (cond == 1) kind = kXmlScanCond;
      else kind = kXmlScanDecl;
      if (kind == kXmlScanDecl) pend = {kXmlScanDecl, cur + 2 + (doctype == 1 ? 8 : 0), 0, 0, static_cast<uint8_t>(doctype == 1 ? 2 : 0)};
      else pend = {kind, 0, 0, 0, 0};
    }
    switch (kind) {
      case kXmlScanComment: *opening = 4; return comment(state);
      case kXmlScanCData: *opening = 9; return cdataSection(state);
      case kXmlScanCond: *opening = 3; return conditional(state);
      default: *opening = 2; return decl(state);
    }
  }

  int32_t comment(int32_t* state) {
    XMLPendingScan& pend = p_->pending;
    uint32_t body = p_->cursor + 4;
    uint32_t from = pend.pos > body ? pend.pos : body;
    if (const uint8_t* k = findToEnd(from, "-->", &p_->noCommentEndFrom)) {
      pend = {};
      p_->cursor = static_cast<uint32_t>(k - b_) + 3;
      *state = kXmlResumeStart;
      return 0;
    }
    pend.pos = len_ >= body + 2 ? len_ - 2 : body;
    if (more_) return kIncomplete;
    const void* gt = findToEnd(body, ">", &p_->noGreaterFrom);
    if (!gt) return kIncomplete;
    pend = {};
    xmlNoteError(p_);
    p_->cursor = static_cast<uint32_t>(static_cast<const uint8_t*>(gt) - b_) + 1;
    *state = kXmlResumeStart;
    return 0;
  }

  int32_t cdataSection(int32_t* state) {
    XMLPendingScan& pend = p_->pending;
    uint32_t body = p_->cursor + 9;
    if (body >= len_) return kIncomplete;
    uint32_t from = pend.pos > body ? pend.pos : body;
    const int32_t mode = p_->kind == kXmlKindOtherXml ? kXmlModeRaw : kXmlModeText;
    if (const uint8_t* k = findToEnd(from, "]]>", &p_->noCDataEndFrom)) {
      pend = {};
      uint32_t e = static_cast<uint32_t>(k - b_);
      int32_t r = tree_.addText(b_ + body, e - body, mode);
      if (r != 0) return r;
      p_->cursor = e + 3;
      *state = kXmlResumeContent;
      return 0;
    }
    if (!pend.flag) {
      uint32_t gfrom = pend.aux > body ? pend.aux : body;
      if (const void* gt = findToEnd(gfrom, ">", &p_->noGreaterFrom)) {
        pend.flag = 1;
        pend.aux = static_cast<uint32_t>(static_cast<const uint8_t*>(gt) - b_);
      } else {
        pend.aux = len_;
      }
    }
    pend.pos = len_ >= body + 2 ? len_ - 2 : body;
    if (!pend.flag || more_) return kIncomplete;
    uint32_t gt = pend.aux;
    uint32_t e = (gt > body && b_[gt - 1] == ']') ? gt - 1 : gt;
    pend = {};
    int32_t r = tree_.addText(b_ + body, e - body, mode);
    if (r != 0) return r;
    xmlNoteError(p_);
    p_->cursor = gt + 1;
    *state = kXmlResumeContent;
    return 0;
  }

  int32_t conditional(int32_t* state) {
    XMLPendingScan& pend = p_->pending;
    uint32_t from = pend.pos > p_->cursor + 3 ? pend.pos : p_->cursor + 3;
    if (const void* gt = std::memchr(b_ + from, '>', len_ - from)) {
      pend = {};
      p_->cursor = static_cast<uint32_t>(static_cast<const uint8_t*>(gt) - b_) + 1;
    } else if (more_) {
      pend.pos = len_;
      return kIncomplete;
    } else {
      pend = {};
      p_->cursor = len_;
    }
    *state = kXmlResumeContent;
    return 0;
  }

  // A DOCTYPE (its public identifier read) or another declaration, skipped
  // with any internal subset. pend.flag: 2 a DOCTYPE, +1 once its quote was
  // seen; aux: nesting; aux2: where the identifier's second word begins.
  // Makes p_->declEnds for the bytes from `from` (where a declaration that
  // ran to the end started at nesting 0); leaves it null when out of memory.
  void makeDeclEnds(uint32_t from) {
    int64_t total = 0;
    uint32_t bangs = 0, stairs = 0;
    for (uint32_t i = from; i < len_; ++i) {
      if (b_[i] == '<') {
        ++total;
        if (i + 1 < len_ && b_[i + 1] == '!') ++bangs;
      } else if (b_[i] == '>') {
        --total;
      }
    }
    auto walkBack = [&](auto&& onStair, auto&& onBang) {
      int64_t d = total;
      int64_t least = INT64_MAX;
      for (uint32_t i = len_; i-- > from;) {
        if (b_[i] == '<') {
          --d;
          if (i + 1 < len_ && b_[i + 1] == '!') onBang(i, d + 1);
        } else if (b_[i] == '>') {
          ++d;
          if (d < least) {
            least = d;
            onStair(i, d);
          }
        }
      }
    };
    walkBack([&](uint32_t, int64_t) { ++stairs; }, [](uint32_t, int64_t) {});
    const uint64_t bytes = sizeof(XMLDeclEnds) + (uint64_t{bangs} + stairs) * 2 * sizeof(uint32_t);
    if (bytes > UINT32_MAX) return;
    auto* t = static_cast<XMLDeclEnds*>(zdi_CUtilsMemAlloc(p_->mem, static_cast<uint32_t>(bytes), 1));
    if (!t) return;
    auto* words = reinterpret_cast<uint32_t*>(t + 1);
    t->from = from;
    t->bangAt = words;
    t->bangDepth = reinterpret_cast<int32_t*>(words + bangs);
    t->stairAt = words + 2 * uint64_t{bangs};
    t->stairDepth = reinterpret_cast<int32_t*>(t->stairAt + stairs);
    walkBack(
        [&](uint32_t at, int64_t d) {
          t->stairAt[t->stairCount] = at;
          t->stairDepth[t->stairCount++] = static_cast<int32_t>(d);
        },
        [&](uint32_t at, int64_t d) {
          t->bangAt[t->bangCount] = at;
          t->bangDepth[t->bangCount++] = static_cast<int32_t>(d);
        });
    p_->declEnds = t;
  }

  // 1 when the declaration whose "<!" is at `lt` never closes, 0 when it
  // does, -1 when the table cannot tell.
  int declNeverCloses(uint32_t lt) {
    XMLDeclEnds* t = p_->declEnds;
    if (!t || lt < t->from) return -1;
    while (t->bangCount && t->bangAt[t->bangCount - 1] < lt) --t->bangCount;
    if (!t->bangCount || t->bangAt[t->bangCount - 1] != lt) return -1;
    const int32_t start = t->bangDepth[t->bangCount - 1];
    while (t->stairCount && t->stairAt[t->stairCount - 1] < lt + 2) --t->stairCount;
    return !t->stairCount || t->stairDepth[t->stairCount - 1] > start ? 1 : 0;
  }

  int32_t decl(int32_t* state) {
    XMLPendingScan& pend = p_->pending;
    const bool doctype = pend.flag & 2;
    const uint32_t lt = p_->cursor;
    const bool fresh = pend.aux == 0 && pend.pos == lt + 2 + (doctype ? 8 : 0);
    if (!more_ && fresh && declNeverCloses(lt) == 1) {
      pend.pos = len_;
      return kIncomplete;
    }
    uint32_t pos = pend.pos;
    for (; pos < len_; ++pos) {
      uint8_t c = b_[pos];
      if (doctype && !(pend.flag & 1) && c == '"') {
        pend.flag |= 1;
      } else if (doctype && (pend.flag & 1) && !pend.aux2 && xmlIsWs(c)) {
        pend.aux2 = pos;
      }
      if (c == '<') {
        ++pend.aux;
      } else if (c == '>') {
        if (pend.aux == 0) break;
        --pend.aux;
      }
    }
    if (pos >= len_) {
      // Without memory for the table later declarations are searched as before.
      if (!more_ && fresh && !p_->declEnds && !p_->declEndsTried) {
        p_->declEndsTried = 1;
        makeDeclEnds(lt + 2);
      }
      pend.pos = pos;
      return kIncomplete;
    }
    uint32_t blank = pend.aux2;
    pend = {};
    if (doctype && blank) {
      int32_t r = xmlReadDoctype(p_, reinterpret_cast<const char*>(b_ + blank), pos - blank);
      if (r != 0) return r;
    }
    p_->cursor = pos + 1;
    *state = kXmlResumeStart;
    return 0;
  }

  // "<?": a style-sheet instruction becomes an element, an XML declaration
  // may name the encoding, anything else is skipped.
  int32_t instruction(int32_t* state) {
    XMLPendingScan& pend = p_->pending;
    uint32_t cur = p_->cursor;
    uint32_t from = pend.construct == kXmlScanPI ? pend.pos : cur + 2;
    const void* g = findToEnd(from, ">", &p_->noGreaterFrom);
    if (!g) {
      pend = {kXmlScanPI, len_, 0, 0, 0};
      return kIncomplete;
    }
    pend = {};
    uint32_t gt = static_cast<uint32_t>(static_cast<const uint8_t*>(g) - b_);
    uint32_t s = cur + 2;
    const uint8_t* t = b_ + s;
    uint32_t n = gt - s;
    *state = kXmlResumeStart;
    if (matchAt(t, n, "xml-stylesheet", true) == 1) {
      // The element has this name however the instruction was written.
      static constexpr char kStylesheet[] = "xml-stylesheet";
      std::memcpy(b_ + s, kStylesheet, sizeof kStylesheet - 1);
      uint32_t e = (n > 0 && t[n - 1] == '?') ? n - 1 : n;
      for (uint32_t i = 0; i < e; ++i)
        if (xmlIsWs(b_[s + i])) b_[s + i] = ' ';
      b_[s + e] = 0;
      bool preserve = false;
      XMLNode* node = nullptr;
      int32_t r = tree_.newElement(reinterpret_cast<char*>(b_ + s), e, &preserve, &node);
      if (r != 0) return r;
      p_->cursor = gt + 1;
      return 0;
    }
    if (matchAt(t, n, "xml version", true) == 1 &&
        (p_->charsetSource == kXmlCharsetDefault || p_->charsetSource == kXmlCharsetDocument)) {
      uint32_t i = 11;
      while (i < n && !xmlIsWs(t[i])) ++i;
      if (i < n && !p_->first) {
        while (i < n && xmlIsWs(t[i])) ++i;
        if (matchAt(t + i, n - i, "encoding=", true) == 1) {
          int32_t r = xmlHandleXmlDeclEncoding(p_, s + i + 9, gt);
          if (r != 0) return r;
          p_->cursor = gt + 1;
          return 0;
        }
      }
    }
    if (n == 0 || t[n - 1] != '?') xmlNoteError(p_);
    p_->cursor = gt + 1;
    return 0;
  }

  // The content of the raw-text element p_->rawName, from the cursor to its
  // end tag. pend.flag: inside a CDATA section that starts at pend.aux.
  int32_t rawText() {
    XMLPendingScan& pend = p_->pending;
    const char* name = p_->rawName;
    const uint32_t nl = static_cast<uint32_t>(std::strlen(name));
    const uint32_t body = p_->cursor;
    uint32_t pos = body;
    bool inCData = false;
    uint32_t cdataStart = 0;
    if (pend.construct == kXmlScanRaw) {
      pos = pend.pos;
      inCData = pend.flag;
      cdataStart = pend.aux;
    }
    uint32_t endTag = 0;
    bool found = false;
    for (;;) {
      if (inCData) {
        const uint8_t* k = findToEnd(pos, "]]>", &p_->noCDataEndFrom);
        if (!k) {
          if (more_) {
            pos = len_ >= pos + 2 ? len_ - 2 : pos;
            break;
          }
          // Never closed: the marker is no marker, and the search goes on.
          std::memset(b_ + cdataStart, ' ', 9);
          inCData = false;
          pos = cdataStart + 9;
          continue;
        }
        uint32_t ke = static_cast<uint32_t>(k - b_);
        std::memset(b_ + cdataStart, ' ', 9);
        std::memset(b_ + ke, ' ', 3);
        inCData = false;
        pos = ke + 3;
        continue;
      }
      const void* lt = pos < len_ ? std::memchr(b_ + pos, '<', len_ - pos) : nullptr;
      if (!lt) {
        pos = len_;
        break;
      }
      uint32_t q = static_cast<uint32_t>(static_cast<const uint8_t*>(lt) - b_);
      uint32_t avail = len_ - q;
      int isEnd = matchAt(b_ + q, avail, "</", false);
      if (isEnd == 1) isEnd = matchAt(b_ + q + 2, avail - 2, name, true);
      if (isEnd == 1) isEnd = q + 2 + nl < len_ ? ((xmlIsWs(b_[q + 2 + nl]) || b_[q + 2 + nl] == '>') ? 1 : 0) : -1;
      if (isEnd == 1) {
        endTag = q;
        found = true;
        break;
      }
      int isCData = matchAt(b_ + q, avail, "<![CDATA[", false);
      if ((isEnd < 0 || isCData < 0) && more_) {
        pos = q;
        break;
      }
      if (isCData == 1) {
        inCData = true;
        cdataStart = q;
        pos = q + 9;
        continue;
      }
      pos = q + 1;
    }
    uint32_t gt = len_;
    if (found) {
      const void* g = std::memchr(b_ + endTag + 2 + nl, '>', len_ - endTag - 2 - nl);
      if (g) gt = static_cast<uint32_t>(static_cast<const uint8_t*>(g) - b_);
      else if (more_) found = false, pos = endTag;
    }
    if (!found && more_) {
      pend = {kXmlScanRaw, pos, cdataStart, 0, static_cast<uint8_t>(inCData)};
      return kIncomplete;
    }
    pend = {};
    if (!found) endTag = len_;
    const int32_t mode = (std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0) ? kXmlModeRaw : kXmlModeText;
    int32_t r = tree_.addText(b_ + body, endTag - body, mode);
    if (r != 0) return r;
    if (found) {
      p_->cursor = endTag;  // a fault in closing is noted at the end tag
      tree_.endElement(name);
    }
    p_->cursor = gt < len_ ? gt + 1 : len_;
    p_->rawName = nullptr;
    return 0;
  }

  XMLParser* p_;
  uint8_t* b_;
  uint32_t len_;
  uint8_t more_;
  Builder tree_;
};

}  // namespace

int32_t zdi_XMLTokenize(XMLParser* p, uint32_t budget, uint8_t more) {
  Tokenizer t(p, more);
  return t.run(budget);
}
