// Helpers of the style-sheet tests: parse a text into a sheet and show its
// rules, chains and declarations as short strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "css_sheet.h"

namespace csstest {

// A sheet freed at the end of the scope.
struct Sheet {
  CSSStyleSheet s{};
  Sheet() = default;
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;
  ~Sheet() { zdi_CSSFreeStyleSheet(&s); }
  CSSStyleSheet* operator->() { return &s; }
};

struct Options {
  uint32_t weight = 0;
  CSSMediaCallback media = nullptr;
  CSSUrlCallback url = nullptr;
  void* context = nullptr;
  const char16_t* base = nullptr;
};

// Parses a copy of text (the parser never sees the caller's buffer).
inline int32_t Parse(CSSStyleSheet* sheet, const std::string& text, const Options& o = {}) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  CSSParseInput input{};
  input.text = buffer.data();
  input.length = static_cast<uint32_t>(text.size());
  input.weight = o.weight;
  input.textKept = 0;
  input.baseUrl = o.base;
  input.urlCallback = o.url;
  input.mediaCallback = o.media;
  input.context = o.context;
  return zdi_CSSParse(&input, nullptr, sheet);
}

// "div/10 note/14": every part's text and type.
inline std::string Chain(const CSSSelector* s) {
  std::string out;
  for (; s; s = s->next) {
    if (!out.empty()) out += ' ';
    out += s->text;
    out += '/';
    out += std::to_string(s->type);
  }
  return out;
}

// "color:red! margin:0": important declarations end in "!", other weights
// (when not 0) are shown as "~weight".
inline std::string Decls(const CSSDeclaration* d) {
  std::string out;
  for (; d; d = d->next) {
    if (!out.empty()) out += ' ';
    out += d->name;
    out += ':';
    out += d->value;
    if (d->weight == kCssImportantWeight) {
      out += '!';
    } else if (d->weight) {
      out += '~' + std::to_string(d->weight);
    }
  }
  return out;
}

// One line per rule of the sheet's list: "specificity chain {declarations}".
inline std::vector<std::string> Rules(const CSSStyleSheet& sheet) {
  std::vector<std::string> out;
  for (const CSSRule* r = sheet.rules; r; r = r->next) {
    out.push_back(std::to_string(r->specificity) + " " + Chain(r->selectors) + " {" +
                  Decls(r->declarations) + "}");
  }
  return out;
}

// The declarations of the sheet's only rule; "" when the text makes no
// rule, "<several rules>" when it makes more than one.
inline std::string SoleRuleDeclarations(const std::string& text) {
  Sheet sheet;
  if (Parse(&sheet.s, text) != 0) return "<failed>";
  if (!sheet->rules) return "";
  if (sheet->rules->next) return "<several rules>";
  return Decls(sheet->rules->declarations);
}

inline std::string Narrow(const char16_t* w) {
  std::string out;
  for (; w && *w; ++w) out += static_cast<char>(*w);
  return out;
}

}  // namespace csstest
