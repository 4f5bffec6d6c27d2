// Helpers of the markup parser's tests, fuzz target and benchmark: feeding a
// document whole or in pieces, and writing a tree out as text so that two
// trees compare as strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "xml_parser.h"

namespace xmltest {

inline void appendUtf8(std::string& out, char16_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// UTF-16 to UTF-8, with control characters, quotes and backslashes escaped
// so that one node stays on one line.
inline std::string escaped(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) {
    char16_t u = *s;
    if (u == '\n') out += "\\n";
    else if (u == '\r') out += "\\r";
    else if (u == '\t') out += "\\t";
    else if (u == '"') out += "\\\"";
    else if (u == '\\') out += "\\\\";
    else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else appendUtf8(out, u);
  }
  return out;
}

inline std::string utf8(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) appendUtf8(out, *s);
  return out;
}

// Every node on a line of its own: sequence, kind, name, parent's sequence,
// attributes in order, text; then the result's own fields.
inline std::string dumpResult(const XMLParseResult& r) {
  std::string out;
  char buf[160];
  std::snprintf(buf, sizeof buf, "kind=%d wf=%d nested=%d rtl=%d err=%d dtd=%g word=%s sys=%s charset=%s\n",
                r.kind, r.wellFormed, r.nestedTable, r.rightToLeft, r.errorOffset, r.dtdVersion,
                r.dtdWord ? r.dtdWord : "-", r.dtdSystemId ? r.dtdSystemId : "-",
                r.charset ? r.charset : "-");
  out += buf;
  for (const XMLNode* n = r.root; n; n = n->next) {
    std::snprintf(buf, sizeof buf, "%u %d %s ^%d", n->sequence, n->kind, n->name ? n->name : "?",
                  n->parent ? static_cast<int>(n->parent->sequence) : -1);
    out += buf;
    if (n->kind == kXmlNodeText) {
      out += " \"" + escaped(n->text) + "\"";
    } else {
      for (const XMLAttr* a = n->attributes; a; a = a->next) out += std::string(" ") + a->name + "=\"" + escaped(a->value) + "\"";
    }
    out += '\n';
  }
  return out;
}

// The tree as nested terms: element name[attr=value ...](children), text in
// quotes; top-level nodes side by side. Compact enough for table rows.
inline void termOf(const XMLNode* n, const XMLNode* end, std::string& out, const XMLNode** next);

inline std::string treeTerms(const XMLNode* root) {
  std::string out;
  const XMLNode* n = root;
  while (n) {
    if (!out.empty()) out += ' ';
    termOf(n, nullptr, out, &n);
  }
  return out;
}

inline void termOf(const XMLNode* n, const XMLNode*, std::string& out, const XMLNode** next) {
  if (n->kind == kXmlNodeText) {
    out += '"' + escaped(n->text) + '"';
    *next = n->next;
    return;
  }
  out += n->name;
  if (n->attributes) {
    out += '[';
    for (const XMLAttr* a = n->attributes; a; a = a->next) {
      if (a != n->attributes) out += ' ';
      out += std::string(a->name) + "=" + escaped(a->value);
    }
    out += ']';
  }
  const XMLNode* c = n->next;
  if (c && zdi_XMLIsAncestor(c, n)) {
    out += '(';
    bool firstChild = true;
    while (c && zdi_XMLIsAncestor(c, n)) {
      if (!firstChild) out += ' ';
      firstChild = false;
      termOf(c, nullptr, out, &c);
    }
    out += ')';
  }
  *next = c;
}

// The first line where two dumps differ, for failure messages.
inline std::string firstDifference(const std::string& a, const std::string& b) {
  size_t i = 0, line = 1;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') ++line;
    ++i;
  }
  auto lineAt = [&](const std::string& s) {
    size_t from = s.rfind('\n', i ? i - 1 : 0);
    from = (from == std::string::npos || i == 0) ? 0 : from + 1;
    size_t to = s.find('\n', i);
    return s.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  if (a == b) return "(same)";
  return "line " + std::to_string(line) + ":\n  got      " + lineAt(a) + "\n  expected " + lineAt(b);
}

struct Parsed {
  int32_t status = 0;
  XMLParseResult result{};
  std::string dump;
  ~Parsed() { zdi_XMLFreeResult(nullptr, &result); }
};

struct Options {
  const char* contentType = nullptr;
  const char* defaultCharset = nullptr;
  const char* callerCharset = nullptr;
  uint8_t collapse = 0;
  uint8_t strict = 0;
  uint32_t budget = 0;
  bool endWithEmptyCall = false;  // finish with zdi_XMLParseEnd instead of a last chunk
};

// Parses `doc` in pieces of `piece` bytes (0: in one call without a slot).
// `cuts`, when given, lists the offsets at which the document is cut instead.
inline int32_t parsePieces(std::string_view doc, uint32_t piece, const Options& o, XMLParseResult* res,
                           const std::vector<size_t>* cuts = nullptr) {
  XMLParseInput in{};
  in.contentType = o.contentType;
  in.defaultCharset = o.defaultCharset;
  in.callerCharset = o.callerCharset;
  in.collapse = o.collapse;
  in.strict = o.strict;
  in.budget = o.budget;
  if (piece == 0 && !cuts) {
    in.data = reinterpret_cast<const uint8_t*>(doc.data());
    in.length = static_cast<uint32_t>(doc.size());
    return zdi_XMLParse(&in, nullptr, res);
  }
  std::vector<size_t> bounds;
  if (cuts) {
    bounds = *cuts;
  } else {
    for (size_t at = piece; at < doc.size(); at += piece) bounds.push_back(at);
  }
  bounds.push_back(doc.size());
  XMLParser* parser = nullptr;
  size_t from = 0;
  int32_t st = 0;
  for (size_t i = 0; i < bounds.size(); ++i) {
    size_t to = bounds[i];
    bool last = i + 1 == bounds.size();
    in.data = reinterpret_cast<const uint8_t*>(doc.data() + from);
    in.length = static_cast<uint32_t>(to - from);
    in.more = (last && !o.endWithEmptyCall) ? 0 : 1;
    st = zdi_XMLParse(&in, &parser, res);
    while (st == kXmlBudgetUsed) st = zdi_XMLParse(&in, &parser, res);
    from = to;
    if (st != kXmlNeedMoreData) return st;
  }
  return parser ? zdi_XMLParseEnd(parser, res) : st;
}

inline void parse(std::string_view doc, uint32_t piece, const Options& o, Parsed* p,
                  const std::vector<size_t>* cuts = nullptr) {
  p->status = parsePieces(doc, piece, o, &p->result, cuts);
  p->dump = p->status == 0 ? dumpResult(p->result) : "status " + std::to_string(p->status);
}

}  // namespace xmltest
