// Test helpers of the listener's parser tests: a tree written as one line per
// node, fixtures read whole, UTF-16 written as readable UTF-8.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "push_xml.h"

namespace {

// UTF-16 as UTF-8, with every unit outside printable ASCII written \u{XXXX}
// (so a surrogate pair shows as its two units).
inline std::string pushShow(const char16_t* s) {
  std::string out;
  char buf[16];
  for (; s != nullptr && *s != 0; ++s) {
    if (*s >= 0x20 && *s < 0x7F) {
      out += static_cast<char>(*s);
    } else {
      std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(*s));
      out += buf;
    }
  }
  return out;
}

// One line per node: "seq:name^parent{attr=value,...}", a text node as
// "seq:\"text\"^parent", a node without parent with "^-".
inline std::string pushDump(const PushXMLResult& r) {
  std::ostringstream out;
  for (const PushXMLNode* n = r.root; n != nullptr; n = n->next) {
    out << n->sequence << ':';
    bool text = std::string(n->name) == kPushTextNodeName;
    if (text && n->attributes != nullptr)
      out << '"' << pushShow(n->attributes->value) << '"';
    else
      out << n->name;
    out << '^';
    if (n->parent != nullptr)
      out << n->parent->sequence;
    else
      out << '-';
    if (!text && n->attributes != nullptr) {
      out << '{';
      for (const PushXMLAttr* a = n->attributes; a != nullptr; a = a->next)
        out << a->name << '=' << pushShow(a->value) << (a->next != nullptr ? "," : "");
      out << '}';
    }
    out << '\n';
  }
  return out.str();
}

inline std::vector<uint8_t> pushReadFixture(const std::string& relative) {
  std::ifstream in(std::string(KIVO_FIXTURES) + "/listener/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> pushBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace
