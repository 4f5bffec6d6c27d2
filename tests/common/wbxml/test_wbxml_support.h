// Helpers of the WBXML decoder's tests, fuzz target and benchmark: decoding
// a document, reading fixtures, and a tree written out as nested terms with
// the differences that encoders are free to make smoothed away, so that a
// decoded tree compares with the markup parser's tree of its source.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "../support/xml_dump.h"
#include "wbxml_decoder.h"
#include "xml_parser.h"

namespace wbxmltest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) {
  return readFile(std::string(KIVO_FIXTURES) + "/wbxml/" + name);
}

struct Decoded {
  int32_t status = 0;
  XMLParseResult result{};
  ~Decoded() { zdi_XMLFreeResult(nullptr, &result); }
};

// Decodes in one call; after kWbxmlNeedMoreData the second call ends the decode.
inline void decode(std::string_view doc, Decoded* out, uint8_t more = 0, uint32_t budget = 0,
                   int32_t* firstStatus = nullptr) {
  WBXMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  in.more = more;
  in.budget = budget;
  WBXMLDecoder* decoder = nullptr;
  out->status = zdi_WBXMLDecode(&in, &decoder, &out->result);
  if (firstStatus) *firstStatus = out->status;
  if (out->status == kWbxmlNeedMoreData) out->status = zdi_WBXMLDecode(&in, &decoder, &out->result);
}

// Text as UTF-8 with white space runs collapsed to one blank and trimmed.
inline std::string collapsed(const std::u16string& text) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u == ' ' || u == '\t' || u == '\n' || u == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      xmltest::appendUtf8(out, u);
    }
  }
  return out;
}

// Nested terms: name[attr=value ...](children), texts in quotes. Adjacent
// texts are joined, white space collapsed, texts of white space alone
// dropped, and namespace declarations left out (WBXML carries none: code
// pages stand for them). Opaque nodes show their bytes in hexadecimal.
inline void termsOf(const XMLNode*& n, std::string& out) {
  const XMLNode* self = n;
  if (n->kind == kXmlNodeOpaque) {
    out += "#opaque(";
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n->opaque->length; ++i) {
      out += kHex[n->opaque->bytes[i] >> 4];
      out += kHex[n->opaque->bytes[i] & 15];
    }
    out += ") ";
    n = n->next;
    return;
  }
  if (n->kind == kXmlNodeText) {
    std::u16string text;
    while (n && n->kind == kXmlNodeText && n->parent == self->parent) {
      text += n->text;
      n = n->next;
    }
    std::string t = collapsed(text);
    if (!t.empty()) out += "\"" + t + "\" ";
    return;
  }
  out += n->name;
  std::string attrs;
  for (const XMLAttr* a = n->attributes; a; a = a->next) {
    if (std::string_view(a->name).substr(0, 5) == "xmlns") continue;
    attrs += std::string(attrs.empty() ? "" : " ") + a->name + "=" + xmltest::utf8(a->value);
  }
  if (!attrs.empty()) out += "[" + attrs + "]";
  n = n->next;
  if (n && zdi_XMLIsAncestor(n, self)) {
    out += "( ";
    while (n && zdi_XMLIsAncestor(n, self)) termsOf(n, out);
    out += ")";
  }
  out += " ";
}

inline std::string terms(const XMLNode* root) {
  std::string out;
  for (const XMLNode* n = root; n;) termsOf(n, out);
  return out;
}

// The markup parser's tree of a textual source, as terms.
inline std::string sourceTerms(const std::string& source) {
  XMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(source.data());
  in.length = static_cast<uint32_t>(source.size());
  XMLParseResult r{};
  int32_t st = zdi_XMLParse(&in, nullptr, &r);
  std::string out = st == 0 ? terms(r.root) : "status " + std::to_string(st);
  zdi_XMLFreeResult(nullptr, &r);
  return out;
}

}  // namespace wbxmltest
