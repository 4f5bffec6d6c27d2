// The push listener's markup parser (XML mode, whole document at once).
//
// It works in three passes over its own copy of the document. First the
// input: a UTF-16 document (by its byte-order mark) is converted to UTF-8, a
// UTF-8 mark is skipped, and without a mark the XML declaration names the
// character set; zero bytes become spaces. Then one normalisation pass, in
// place (it only ever shrinks the text): whitespace runs become one space
// (kept, less carriage returns, inside "pre" and CDATA), comments,
// declarations and processing instructions are removed (the DOCTYPE's public
// identifier tells the document kind on the way), and inside tags the spaces
// around '=' and before '>' go. Last the tokenizer walks the normalised text
// from '<' to '<': each tag becomes a node appended to one flat list, with
// its parent taken from a stack of open elements; each text becomes a
// "t_inline" node, decoded to UTF-16 by the character set. Nothing recurses,
// so nesting depth costs only stack entries from blocks of 50. Any failure
// frees everything, the tree included.
#include <cstdlib>
#include <cstring>

#include "push_text.h"
#include "push_xml.h"

namespace {

// Document kinds told by the DOCTYPE; only XHTML changes what the parser does.
constexpr int32_t kKindOther = 0;
constexpr int32_t kKindXhtml = 1;
constexpr int32_t kKindCompactHtml = 2;
constexpr int32_t kKindWml = 3;

// One open element. The same next field links the open-element stack and, once the entry is
// popped, the list of spare entries, so an entry is on just one of them at a time.
struct StackEntry {
  const char* name;
  PushXMLNode* node;
  StackEntry* next;
};

// Blocks are chained newest first and never move, so pointers to their entries stay valid until
// the parser is destroyed.
struct StackBlock {
  StackBlock* next;
  StackEntry items[kPushPoolBlockItems];
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsAt(const char* t, size_t n, size_t at, const char* what) {
  size_t k = std::strlen(what);
  // Testing at <= n first keeps the unsigned n - at from wrapping round to a huge length.
  return at <= n && n - at >= k && std::memcmp(t + at, what, k) == 0;
}

bool startsAtNoCase(const char* t, size_t n, size_t at, const char* what) {
  size_t k = std::strlen(what);
  if (at > n || n - at < k) return false;
  for (size_t i = 0; i < k; ++i)
    if (lowerAscii(t[at + i]) != lowerAscii(what[i])) return false;
  return true;
}

// Index of what at or after from, or n.
size_t findFrom(const char* t, size_t n, size_t from, const char* what) {
  size_t k = std::strlen(what);
  // A match starts below n because every string searched for is non-empty, so callers can read a
  // result of n as "not found".
  for (size_t i = from; i + k <= n; ++i)
    if (std::memcmp(t + i, what, k) == 0) return i;
  return n;
}

bool equalsSpan(const char* a, const char* t, size_t length) {
  return std::strlen(a) == length && std::memcmp(a, t, length) == 0;
}

// The names of one element's attributes seen so far, in an open-addressed
// table with room for twice the bound, so a repeat is found in one probe
// run whatever the number of attributes.
struct AttributeNames {
  // At most half the slots are ever filled, so a probe run is sure to reach a free slot and the
  // loop in add() ends.
  static constexpr size_t kSlots = 2 * kPushXMLMaxAttributes;
  struct Slot {
    const char* name;
    size_t length;
  };
  // The names point into the parser's text and are not copied. This holds while attributes() runs,
  // because it rewrites only the bytes between a value's quotes.
  Slot slots[kSlots];  // read only where used marks them
  unsigned char used[kSlots / 8] = {};
  size_t count = 0;

  // Picks only the slot where probing starts. Whether two names are equal is decided by comparing
  // their bytes, so a collision costs time but no correctness.
  static size_t hash(const char* s, size_t n) {
    size_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
    return h;
  }
  // kPushOk for a new name, or the refusal of a repeat or one too many.
  int32_t add(const char* name, size_t length) {
    size_t at = hash(name, length) % kSlots;
    // One bit per slot: slot 19 is bit 3 of byte 2.
    while (used[at / 8] & (1u << (at % 8))) {
      if (slots[at].length == length && std::memcmp(slots[at].name, name, length) == 0)
        return kPushXMLRepeatedAttribute;
      at = (at + 1) % kSlots;
    }
    // Tested after the probe, so a repeated name is still reported as a repeat when the table has
    // reached its bound.
    if (count == kPushXMLMaxAttributes) return kPushXMLBadAttribute;
    slots[at] = {name, length};
    used[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
    ++count;
    return kPushOk;
  }
};

bool equalsSpanNoCase(const char* t, size_t length, const char* what) {
  return std::strlen(what) == length && startsAtNoCase(t, length, 0, what);
}

char* dupSpan(const char* t, size_t length) {
  char* s = static_cast<char*>(std::malloc(length + 1));
  if (s != nullptr) {
    std::memcpy(s, t, length);
    s[length] = '\0';
  }
  return s;
}

// The word after the first double quote and the space after it, as the
// DOCTYPE's public identifier has it ("-//WAPFORUM//DTD WML 1.1//EN").
int32_t declarationKind(const char* t, size_t from, size_t to, int32_t kind) {
  // For "-//WAPFORUM//DTD WML 1.1//EN" q stops at the opening quote and sp at the space after DTD,
  // so the word compared is WML. A declaration without a quote or a later space leaves the kind as
  // it was.
  size_t q = from;
  while (q < to && t[q] != '"') ++q;
  size_t sp = q;
  while (sp < to && t[sp] != ' ') ++sp;
  if (q >= to || sp >= to) return kind;
  size_t word = sp + 1;
  if (startsAtNoCase(t, to, word, "WML")) return kKindWml;
  if (startsAtNoCase(t, to, word, "XHTML")) return kKindXhtml;
  if (startsAtNoCase(t, to, word, "Compa")) return kKindCompactHtml;
  return kind;
}

// The normalisation pass; returns the new length.
size_t normalise(char* t, size_t n, int32_t* kind) {
  // r reads and w writes in the same buffer. Each character read yields at most one written, so w
  // never passes r and unread text is never overwritten.
  size_t r = 0;
  size_t w = 0;
  bool inTag = false;
  char quote = 0;
  int32_t preDepth = 0;
  // The change to preDepth that the current tag will make. It waits for the closing '>' so that
  // whitespace inside the pre tag itself is still treated as tag whitespace.
  int32_t prePending = 0;
  auto out = [&](char c) { t[w++] = c; };
  while (r < n) {
    char c = t[r];
    if (!inTag) {
      if (c == '<') {
        if (startsAt(t, n, r, "<!--")) {
          // The search starts after the four opening characters, so their dashes can't count as
          // part of the end mark. A comment that never ends removes the rest of the document.
          size_t e = findFrom(t, n, r + 4, "-->");
          r = e >= n ? n : e + 3;
          continue;
        }
        if (startsAt(t, n, r, "<![CDATA[")) {
          size_t e = findFrom(t, n, r + 9, "]]>");
          // The section is copied with its delimiters, because run() has to recognise it again in
          // the normalised text.
          size_t stop = e >= n ? n : e + 3;
          for (; r < stop; ++r)
            if (t[r] != '\r') out(t[r]);
          continue;
        }
        // A "<![" that doesn't open a CDATA section is left in the text as if it were a tag; run()
        // then refuses it for its '!'.
        if (startsAt(t, n, r, "<!") && !startsAt(t, n, r, "<![")) {
          // Counts nested declarations so that an internal subset goes with its DOCTYPE. In
          // "<!DOCTYPE a [<!ELEMENT b (c)>]>" depth goes 1, 2, then 1 at the first '>' and 0 at
          // the last, where the removal stops.
          int32_t depth = 0;
          size_t k = r;
          while (k < n) {
            if (startsAt(t, n, k, "<!")) {
              ++depth;
              k += 2;
            } else if (t[k] == '>') {
              ++k;
              if (--depth == 0) break;
            } else {
              ++k;
            }
          }
          *kind = declarationKind(t, r, k, *kind);
          r = k;
          continue;
        }
        if (startsAt(t, n, r, "<?")) {
          // Only a stylesheet instruction stays, for processingInstruction(); offset 16 is the two
          // characters of "<?" plus the 14 of the name. The XML declaration is removed here too,
          // so its character set must be read before this pass.
          if (!(startsAtNoCase(t, n, r + 2, "xml-stylesheet") && r + 16 < n && isSpace(t[r + 16]))) {
            size_t e = findFrom(t, n, r + 2, "?>");
            r = e >= n ? n : e + 2;
            continue;
          }
        } else if (startsAt(t, n, r, "<pre") && r + 4 < n && (t[r + 4] == '>' || isSpace(t[r + 4]))) {
          // The test of the character after the name keeps longer names such as "prefix" from
          // counting as pre.
          prePending = 1;
        } else if (startsAt(t, n, r, "</pre") && r + 5 < n && (t[r + 5] == '>' || isSpace(t[r + 5]))) {
          prePending = -1;
        }
        inTag = true;
        quote = 0;
        out(c);
        ++r;
        continue;
      }
      if (isSpace(c)) {
        // Outside pre the last character written decides, not the last one read, so a run stays a
        // single space even across a removed comment: "a <!-- x --> b" becomes "a b". Leading
        // whitespace goes because w is still 0.
        if (preDepth > 0) {
          if (c != '\r') out(c);
        } else if (w > 0 && t[w - 1] != ' ') {
          out(' ');
        }
        ++r;
        continue;
      }
      out(c);
      ++r;
      continue;
    }
    // Inside a tag.
    if (quote != 0) {
      if (c == quote) quote = 0;
      if (isSpace(c)) {
        // Reading t[w - 1] is valid anywhere inside a tag, since its '<' has already been written.
        if (t[w - 1] != ' ') out(' ');
      } else {
        out(c);
      }
      ++r;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out(c);
    } else if (isSpace(c)) {
      if (t[w - 1] != ' ' && t[w - 1] != '=') out(' ');
    } else if (c == '>' || c == '=') {
      // Takes back the space written before '=' or '>', so <a href = "x" > becomes <a href="x">. A
      // space that follows '/' stays, and tag() then doesn't see the '/' as the last character of
      // the tag.
      if (t[w - 1] == ' ' && w >= 2 && t[w - 2] != '/') --w;
      out(c);
      if (c == '>') {
        inTag = false;
        preDepth += prePending;
        // A stray end tag must not push the depth below zero, or the next pre element would only
        // bring it back to zero and lose its whitespace.
        if (preDepth < 0) preDepth = 0;
        prePending = 0;
      }
    } else {
      out(c);
    }
    ++r;
  }
  while (w > 0 && t[w - 1] == ' ') --w;
  // When nothing was removed w equals n, so the buffer must have room for n + 1 bytes.
  t[w] = '\0';
  return w;
}

// The working state of one parse. It owns the text buffer and the stack blocks; nodes, attributes
// and their strings belong to the result's pools and outlive it.
struct Parser {
  char* t = nullptr;
  size_t n = 0;
  int32_t kind = kKindOther;
  PushXMLResult* result = nullptr;
  PushXMLPools* pools = nullptr;
  PushXMLNode* first = nullptr;
  PushXMLNode* last = nullptr;
  int32_t nextSequence = 0;
  StackEntry* top = nullptr;
  StackEntry* spare = nullptr;
  StackBlock* stackBlocks = nullptr;
  // Starting at "full" makes the first push() allocate a block, with no separate test for an empty
  // chain.
  uint32_t stackUsed = kPushPoolBlockItems;
  // Stylesheet instructions wait in their own list. If one before the root went through append(),
  // first would be set and tag() would refuse the real root as a second one.
  PushXMLNode* piFirst = nullptr;
  PushXMLNode* piLast = nullptr;
  int32_t openTables = 0;
  // While true, run() makes a node even from text that is all whitespace.
  bool keepWhitespace = false;

  ~Parser() {
    std::free(t);
    for (StackBlock* b = stackBlocks; b != nullptr;) {
      StackBlock* next = b->next;
      std::free(b);
      b = next;
    }
  }

  // Takes a popped entry if there is one, else the next of the newest block, so memory follows the
  // deepest nesting and not the number of elements.
  int32_t push(const char* name, PushXMLNode* node) {
    StackEntry* e = spare;
    if (e != nullptr) {
      spare = e->next;
    } else {
      if (stackUsed == kPushPoolBlockItems) {
        auto* b = static_cast<StackBlock*>(std::malloc(sizeof(StackBlock)));
        if (b == nullptr) return kPushOutOfMemory;
        b->next = stackBlocks;
        stackBlocks = b;
        stackUsed = 0;
      }
      e = &stackBlocks->items[stackUsed++];
    }
    *e = StackEntry{name, node, top};
    top = e;
    return kPushOk;
  }

  // Needs an open element; tag() checks top before it calls this.
  void pop() {
    StackEntry* e = top;
    top = e->next;
    e->next = spare;
    spare = e;
  }

  // The list runs in the order of the start tags, so a parent comes before its children and
  // sequence rises along it.
  void append(PushXMLNode* node) {
    node->sequence = nextSequence++;
    if (last != nullptr)
      last->next = node;
    else
      first = node;
    last = node;
  }

  // Decodes length bytes at s into a new UTF-16 string of the pools.
  int32_t decode(const char* s, size_t length, char16_t** out) {
    int32_t status = zdi_PushTreeWide(pools, length + 1, out);
    if (status != kPushOk) return status;
    // Uses the character set known at this moment, which may still be null. A meta element that
    // names one affects its own later attributes and what follows, not strings already decoded.
    return zdi_PushDecodeText(*out, length + 1, s, length, result->charset, nullptr);
  }

  // Needs an open element, which run() checks first. The node is linked only after every
  // allocation and the decoding succeeded, so a failure leaves no partial node in the list.
  int32_t textNode(const char* s, size_t length) {
    PushXMLNode* node = nullptr;
    PushXMLAttr* attr = nullptr;
    int32_t status = zdi_PushTreeNode(pools, &node);
    if (status == kPushOk) status = zdi_PushTreeAttr(pools, &attr);
    if (status == kPushOk) status = decode(s, length, &attr->value);
    if (status != kPushOk) return status;
    // All text nodes share this one pooled string, so it must not be changed through any of them.
    attr->name = zdi_PushTreeTextName(pools);
    node->name = zdi_PushTreeTextName(pools);
    node->attributes = attr;
    node->parent = top->node;
    append(node);
    return kPushOk;
  }

  int32_t attributes(PushXMLNode* node, size_t s, size_t e, bool isMeta);
  int32_t tag(size_t s, size_t e);
  int32_t processingInstruction(size_t s, size_t e);
  int32_t run();
};

// Reads name="value" pairs from t[s..e), which both callers make sure is not empty. Values are
// compacted inside t, but scanning goes on from the original closing quote, so leftover characters
// are never read again.
int32_t Parser::attributes(PushXMLNode* node, size_t s, size_t e, bool isMeta) {
  if (std::memchr(t + s, '=', e - s) == nullptr) return kPushXMLBadAttribute;
  PushXMLAttr* lastAttr = nullptr;
  AttributeNames names;
  bool httpEquivContentType = false;
  size_t p = s;
  while (p < e) {
    while (p < e && t[p] == ' ') ++p;
    if (p >= e) break;
    size_t eq = p;
    while (eq < e && t[eq] != '=') ++eq;
    if (eq >= e || eq == p || t[p] == '<') return kPushXMLBadAttribute;
    // The name span runs up to '=', so an attribute without a value shows up as a space in the
    // next name: in a b="1" the span is "a b", which is refused.
    for (size_t k = p; k < eq; ++k)
      if (t[k] == '"' || t[k] == '\'' || t[k] == ' ') return kPushXMLBadAttribute;
    size_t nameLength = eq - p;
    if (int32_t seen = names.add(t + p, nameLength); seen != kPushOk) return seen;
    size_t v = eq + 1;
    if (v >= e || (t[v] != '"' && t[v] != '\'')) return kPushXMLBadAttribute;
    char quote = t[v];
    size_t close = v + 1;
    while (close < e && t[close] != quote) ++close;
    if (close >= e) return kPushXMLBadAttribute;

    // The value's whitespace, in place: leading spaces skipped, every
    // whitespace character a space, runs as one, no trailing space.
    size_t w = v + 1;
    for (size_t k = v + 1; k < close; ++k) {
      char c = isSpace(t[k]) ? ' ' : t[k];
      if (c == ' ' && (w == v + 1 || t[w - 1] == ' ')) continue;
      t[w++] = c;
    }
    if (w > v + 1 && t[w - 1] == ' ') --w;
    const char* value = t + v + 1;
    size_t valueLength = w - (v + 1);

    PushXMLAttr* attr = nullptr;
    int32_t status = zdi_PushTreeAttr(pools, &attr);
    // The name is copied because t is freed with the parser while the tree lives on.
    if (status == kPushOk) status = zdi_PushTreeString(pools, t + p, nameLength, &attr->name);
    if (status == kPushOk) status = decode(value, valueLength, &attr->value);
    if (status != kPushOk) return status;
    if (lastAttr != nullptr)
      lastAttr->next = attr;
    else
      node->attributes = attr;
    lastAttr = attr;

    // The first character set found wins: one from a byte-order mark, the XML declaration or an
    // earlier meta is never replaced.
    if (isMeta && result->charset == nullptr) {
      if (httpEquivContentType && equalsSpanNoCase(t + p, nameLength, "content")) {
        for (size_t k = 0; k + 8 <= valueLength; ++k) {
          if (startsAtNoCase(value, valueLength, k, "charset=")) {
            // Takes everything to the end of the value. In "text/html; charset=utf-8" the match is
            // at 11, so the copy starts at 19 and has 24 - 19 = 5 characters, "utf-8".
            result->charset = dupSpan(value + k + 8, valueLength - k - 8);
            if (result->charset == nullptr) return kPushOutOfMemory;
            break;
          }
        }
      }
      // Set anew for each attribute, so content counts only when http-equiv is the attribute
      // directly before it.
      httpEquivContentType = equalsSpanNoCase(t + p, nameLength, "http-equiv") &&
                             equalsSpanNoCase(value, valueLength, "Content-Type");
    }

    p = close + 1;
    if (p < e) {
      // A second quote right after the closing one is refused, whereas a name there simply starts
      // the next attribute, so a="1"b="2" passes.
      if (t[p] == '"' || t[p] == '\'') return kPushXMLMalformed;
      if (t[p] == ' ') {
        ++p;
        if (p < e && t[p] == '=') return kPushXMLMalformed;
      }
    }
  }
  return kPushOk;
}

// Accepts ASCII names only; a dot or any byte above 127 is refused. The refusal of an empty name
// is also what makes "<>" and "</>" malformed.
bool validName(const char* s, size_t length) {
  if (length == 0 || !(isLetter(s[0]) || s[0] == '_')) return false;
  for (size_t k = 1; k < length; ++k)
    if (!(isLetter(s[k]) || isDigit(s[k]) || s[k] == '-' || s[k] == ':' || s[k] == '_')) return false;
  return true;
}

// "<?xml-stylesheet ...?>": a node without a parent, kept aside until the end.
int32_t Parser::processingInstruction(size_t s, size_t e) {
  size_t body = s + 1;  // past '?'
  // Drops the closing '?', which would otherwise be read as part of the attributes.
  size_t end = (e > body && t[e - 1] == '?') ? e - 1 : e;
  size_t nameEnd = body;
  while (nameEnd < end && t[nameEnd] != ' ') ++nameEnd;
  if (!equalsSpanNoCase(t + body, nameEnd - body, "xml-stylesheet")) return kPushOk;
  PushXMLNode* node = nullptr;
  int32_t status = zdi_PushTreeNode(pools, &node);
  if (status == kPushOk) status = zdi_PushTreeString(pools, t + body, nameEnd - body, &node->name);
  if (status != kPushOk) return status;
  size_t a = nameEnd;
  while (a < end && t[a] == ' ') ++a;
  if (a < end) {
    status = attributes(node, a, end, false);
    if (status != kPushOk) return status;
  }
  if (piLast != nullptr)
    piLast->next = node;
  else
    piFirst = node;
  piLast = node;
  return kPushOk;
}

// One tag, t[s..e) between '<' and '>'.
int32_t Parser::tag(size_t s, size_t e) {
  bool isEnd = t[s] == '/';
  bool isEmpty = !isEnd && e > s && t[e - 1] == '/';
  size_t nameStart = isEnd ? s + 1 : s;
  size_t bodyEnd = isEmpty ? e - 1 : e;
  size_t nameEnd = nameStart;
  while (nameEnd < bodyEnd && t[nameEnd] != ' ' && t[nameEnd] != '/') ++nameEnd;
  // An end tag may hold only its name. A space before '>' is already gone after normalise(), so
  // "</p >" passes and "</p x>" doesn't.
  if (isEnd && nameEnd != bodyEnd) return kPushXMLMalformed;
  size_t nameLength = nameEnd - nameStart;
  if (!validName(t + nameStart, nameLength)) return kPushXMLMalformed;
  const char* name = t + nameStart;
  bool isPre = equalsSpan("pre", name, nameLength);

  if (isEnd) {
    if (top == nullptr) return kPushXMLMalformed;
    // Only the innermost open element can be closed, and the comparison is case-sensitive.
    if (equalsSpan(top->name, name, nameLength)) {
      if (equalsSpan("table", name, nameLength)) --openTables;
      if (isPre) keepWhitespace = false;
      pop();
      return kPushOk;
    }
    // br elements are never put on the stack, so their end tag has nothing to close and is
    // ignored.
    if (equalsSpan("br", name, nameLength)) return kPushOk;
    return kPushXMLEndTagMismatch;
  }

  if (equalsSpan("br", name, nameLength)) isEmpty = true;
  // In XHTML an empty element before the root is skipped without a node, so that it doesn't become
  // the root.
  if (isEmpty && first == nullptr && kind == kKindXhtml) return kPushOk;
  // With the stack empty and a node in the list, the root has already been closed.
  if (top == nullptr && first != nullptr) return kPushXMLSecondRoot;

  PushXMLNode* node = nullptr;
  int32_t status = zdi_PushTreeNode(pools, &node);
  if (status == kPushOk) status = zdi_PushTreeString(pools, name, nameLength, &node->name);
  if (status != kPushOk) return status;
  node->parent = top != nullptr ? top->node : nullptr;
  size_t a = nameEnd;
  while (a < bodyEnd && t[a] == ' ') ++a;
  if (a < bodyEnd) {
    // Runs before append(), so a tag with bad attributes never enters the list.
    status = attributes(node, a, bodyEnd, equalsSpan("meta", node->name, nameLength));
    if (status != kPushOk) return status;
  }
  if (isPre) keepWhitespace = true;
  append(node);
  if (!isEmpty) {
    if (equalsSpan("table", node->name, nameLength)) {
      // Only tables still open are counted, so tables side by side don't set the flag, nor does an
      // empty table tag.
      if (openTables > 0) result->nestedTable = 1;
      ++openTables;
    }
    status = push(node->name, node);
    if (status != kPushOk) return status;
  }
  return kPushOk;
}

int32_t Parser::run() {
  size_t pos = 0;
  while (pos < n) {
    if (t[pos] != '<') {
      size_t e = pos;
      bool blank = true;
      while (e < n && t[e] != '<') {
        if (!isSpace(t[e])) blank = false;
        ++e;
      }
      if (!(blank && !keepWhitespace)) {
        // Text before the root starts or after it has ended is refused.
        if (first == nullptr || top == nullptr) return kPushXMLNoDocument;
        int32_t status = textNode(t + pos, e - pos);
        if (status != kPushOk) return status;
      }
      pos = e;
      continue;
    }
    if (startsAt(t, n, pos, "<![CDATA[")) {
      size_t s = pos + 9;
      size_t e = findFrom(t, n, s, "]]>");
      // Leading spaces of the section are skipped, and a section with nothing else makes no node.
      // Otherwise it gets its own text node, even next to other text.
      if (e >= n) return kPushXMLMalformed;
      while (s < e && t[s] == ' ') ++s;
      if (s < e) {
        if (first == nullptr || top == nullptr) return kPushXMLNoDocument;
        int32_t status = textNode(t + s, e - s);
        if (status != kPushOk) return status;
      }
      pos = e + 3;
      continue;
    }
    size_t e = pos + 1;
    // A '>' inside quotes doesn't end the tag. normalise() follows the same quote rule, and the
    // two must agree on where a tag ends.
    char quote = 0;
    for (; e < n; ++e) {
      if (quote != 0) {
        if (t[e] == quote) quote = 0;
      } else if (t[e] == '"' || t[e] == '\'') {
        quote = t[e];
      } else if (t[e] == '>') {
        break;
      }
    }
    if (e >= n) return kPushXMLMalformed;
    char second = t[pos + 1];
    if (second == ' ' || second == '!') return kPushXMLMalformed;
    int32_t status = second == '?' ? processingInstruction(pos + 1, e) : tag(pos + 1, e);
    if (status != kPushOk) return status;
    pos = e + 1;
  }
  // Elements left open at the end of the text are an error.
  if (top != nullptr) return kPushXMLMalformed;
  if (first == nullptr) return kPushXMLNoDocument;
  for (PushXMLNode* pi = piFirst; pi != nullptr;) {
    // The link is saved first because it is cleared before append(), which keeps the end of the
    // final list null. The instructions thus get the highest sequence numbers.
    PushXMLNode* next = pi->next;
    pi->next = nullptr;
    append(pi);
    pi = next;
  }
  // The root is also the head of the flat list, so following next from it reaches every node.
  result->root = first;
  return kPushOk;
}

// The character set named by the XML declaration, or null.
int32_t declaredCharset(const char* t, size_t n, char** out) {
  *out = nullptr;
  // Runs on the text before normalisation, so spaces around the '=' of encoding mean that no
  // character set is found. That is not an error: out stays null and a meta element may still
  // supply one.
  size_t d = findFrom(t, n, 0, "<?xml version");
  if (d >= n) return kPushOk;
  size_t close = d;
  while (close < n && t[close] != '>') ++close;
  size_t enc = findFrom(t, close, d, "encoding=");
  if (enc >= close) return kPushOk;
  // Skips the nine characters of "encoding=" to land on the quote.
  size_t q = enc + 9;
  if (q >= close || (t[q] != '"' && t[q] != '\'')) return kPushOk;
  size_t end = q + 1;
  while (end < close && t[end] != t[q]) ++end;
  if (end >= close || end == q + 1) return kPushOk;
  *out = dupSpan(t + q + 1, end - q - 1);
  return *out == nullptr ? kPushOutOfMemory : kPushOk;
}

int32_t parse(const uint8_t* doc, size_t length, PushXMLResult* result, Parser& p) {
  if (length >= 2 && ((doc[0] == 0xFF && doc[1] == 0xFE) || (doc[0] == 0xFE && doc[1] == 0xFF))) {
    // A two-byte unit takes at most three bytes in UTF-8: 100 input bytes are 50 units, at most
    // 150 bytes, and the capacity is 151 with the terminator.
    size_t capacity = length + length / 2 + 1;
    p.t = static_cast<char*>(std::malloc(capacity));
    if (p.t == nullptr) return kPushOutOfMemory;
    if (zdi_PushUtf16ToUtf8(doc, length, p.t, capacity, &p.n) != kPushOk) return kPushXMLNoDocument;
    // The text is UTF-8 from here on, whatever its declaration says. Setting the character set now
    // keeps the declaration and any meta element from being consulted.
    result->charset = dupSpan("utf-8", 5);
    if (result->charset == nullptr) return kPushOutOfMemory;
  } else {
    size_t skip = 0;
    if (length >= 3 && doc[0] == 0xEF && doc[1] == 0xBB && doc[2] == 0xBF) {
      skip = 3;
      result->charset = dupSpan("utf-8", 5);
      if (result->charset == nullptr) return kPushOutOfMemory;
    }
    p.n = length - skip;
    p.t = static_cast<char*>(std::malloc(p.n + 1));
    if (p.t == nullptr) return kPushOutOfMemory;
    std::memcpy(p.t, doc + skip, p.n);
    p.t[p.n] = '\0';
  }
  for (size_t i = 0; i < p.n; ++i)
    if (p.t[i] == '\0') p.t[i] = ' ';
  if (result->charset == nullptr) {
    // Must come before normalise(), which removes the XML declaration.
    int32_t status = declaredCharset(p.t, p.n, &result->charset);
    if (status != kPushOk) return status;
  }
  p.n = normalise(p.t, p.n, &p.kind);
  // The normalised length sizes the first string block, so this has to follow normalise().
  int32_t status = zdi_PushTreeCreate(result, p.n);
  if (status != kPushOk) return status;
  p.pools = result->pools;
  p.result = result;
  return p.run();
}

}  // namespace

int32_t zdi_PushXMLParse(const uint8_t* doc, size_t length, PushXMLResult* result) {
  if (doc == nullptr || result == nullptr || length < 1) return kPushBadArgument;
  *result = PushXMLResult{};
  int32_t status;
  {
    // The inner scope releases the text and the stack before the result is freed or returned.
    Parser p;
    status = parse(doc, length, result, p);
  }
  if (status != kPushOk) zdi_PushXMLFree(result);
  return status;
}
