// The String library over UTF-8 byte strings: lengths, indexes and
// offsets count bytes.
//
// Element lists are cut by the first byte of a separator: a text with n
// separator bytes holds n + 1 elements, empty ones included. A text
// without a separator is one element, for replaceAt and insertAt too.
//
// format prints one value through the first conversion specifier of its
// format and empty texts through the later ones. Its output has no buffer
// of fixed size; the run's memory bound limits it instead, so a width of
// millions ends the run as memory running out would.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "wmls_lib_push.h"
#include "wmls_stdlib.h"

namespace {

using namespace wmlslib;

bool isWhite(char ch) { return ch == ' ' || ch == '\r' || ch == '\t' || ch == '\n'; }

// A text result built in a std::string cannot report memory running out
// by status; results are bounded by the run's limit first, and whatever is
// still refused ends the run as out of memory.
// A builder may answer no text (std::nullopt): the result is then invalid.
template <typename Build>
int32_t textResult(WmlsContext* c, Build build) {
  try {
    std::optional<std::string> out = build();
    return out.has_value() ? Text(c, out->c_str()) : Invalid(c);
  } catch (const std::bad_alloc&) {
    return kWmlsOutOfMemory;
  } catch (const std::length_error&) {
    return kWmlsOutOfMemory;
  }
}

// The arguments of the element functions.
struct Elements {
  std::string text;
  char separator;
  // Offset of the separator that ends element `index`, or npos when the
  // element is the last one (index at or past the count of separators).
  size_t separatorAfter(int32_t index) const {
    size_t at = std::string::npos;
    size_t from = 0;
    for (int32_t k = 0; k <= index; ++k) {
      at = text.find(separator, from);
      if (at == std::string::npos) return at;
      from = at + 1;
    }
    return at;
  }
  // Offset where element `index` starts (index below the element count).
  size_t start(int32_t index) const { return index == 0 ? 0 : separatorAfter(index - 1) + 1; }
  size_t separators() const {
    size_t n = 0;
    for (char ch : text) n += ch == separator;
    return n;
  }
};

// Reads (text, [element: text,] index: integer, separator: string); false
// when an argument is outside its way.
bool readElements(const WmlsValue* const* args, bool withElement, Elements* e, std::string* element,
                  int32_t* index, int32_t* status) {
  char* text = nullptr;
  *status = wmlsArgText(args[0], &text);
  if (*status != 0) return false;
  e->text = text;
  free(text);
  int next = 1;
  if (withElement) {
    char* el = nullptr;
    *status = wmlsArgText(args[1], &el);
    if (*status != 0) return false;
    *element = el;
    free(el);
    next = 2;
  }
  const char* separator;
  if (wmlsArgInteger(args[next], index) != 0 || wmlsArgString(args[next + 1], &separator) != 0 ||
      separator[0] == 0) {
    *status = kWmlsLibRefused;
    return false;
  }
  e->separator = separator[0];
  if (*index < 0) *index = 0;
  return true;
}

// Writes "%d" of value ending at end (the terminator goes at end[-1]);
// answers where it starts.
inline char* writeDecimal(int32_t value, char* end) {
  char* p = end;
  *--p = '\0';
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Two digits a step.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (magnitude >= 100) {
    const uint32_t pair = (magnitude % 100) * 2;
    magnitude /= 100;
    p -= 2;
    p[0] = kPairs[pair];
    p[1] = kPairs[pair + 1];
  }
  if (magnitude >= 10) {
    p -= 2;
    p[0] = kPairs[magnitude * 2];
    p[1] = kPairs[magnitude * 2 + 1];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--p = '-';
  return p;
}

// The longest "%d" text and its terminator.
constexpr size_t kDecimalBytes = 12;

bool isPlainIntegerFormat(const char* fmt) { return fmt[0] == '%' && fmt[1] == 'd' && fmt[2] == '\0'; }

int32_t refusedOr(WmlsContext* c, int32_t status) {
  return status == kWmlsLibRefused ? Invalid(c) : status;
}

}  // namespace

int32_t wmlsLibStringLength(WmlsContext* c, WmlsValue* const* args) {
  // A string's own text is measured where it is; numbers need theirs made.
  if (args[0]->type == kWmlsTypeString) {
    return Integer(c, static_cast<int32_t>(std::strlen(args[0]->text != nullptr ? args[0]->text : "")));
  }
  char* text = nullptr;
  int32_t status = wmlsArgText(args[0], &text);
  if (status != 0) return refusedOr(c, status);
  size_t n = std::strlen(text);
  free(text);
  return Integer(c, static_cast<int32_t>(n));
}

int32_t wmlsLibStringIsEmpty(WmlsContext* c, WmlsValue* const* args) {
  const WmlsValue* v = args[0];
  if (v->type == kWmlsTypeInvalid) return Invalid(c);
  return Boolean(c, v->type == kWmlsTypeString && (v->text == nullptr || v->text[0] == 0));
}

int32_t wmlsLibStringCharAt(WmlsContext* c, WmlsValue* const* args) {
  char* text = nullptr;
  int32_t index;
  int32_t status = wmlsArgText(args[0], &text);
  if (status != 0) return refusedOr(c, status);
  std::string s = text;
  free(text);
  if (wmlsArgInteger(args[1], &index) != 0 || index < 0) return Invalid(c);
  if (static_cast<size_t>(index) >= s.size()) return Text(c, "");
  const char one[2] = {s[static_cast<size_t>(index)], 0};
  return Text(c, one);
}

int32_t wmlsLibStringSubString(WmlsContext* c, WmlsValue* const* args) {
  const char* text;
  int32_t start, length;
  if (wmlsArgString(args[0], &text) != 0 || wmlsArgInteger(args[1], &start) != 0 ||
      wmlsArgInteger(args[2], &length) != 0) {
    return Invalid(c);
  }
  if (start < 0) start = 0;
  size_t n = std::strlen(text);
  if (length < 1 || n == 0 || static_cast<size_t>(start) >= n) return Text(c, "");
  size_t count = std::min(static_cast<size_t>(length), n - static_cast<size_t>(start));
  // A short piece is cut in place; a long one in a string of its own.
  char piece[64];
  if (count < sizeof piece) {
    std::memcpy(piece, text + start, count);
    piece[count] = '\0';
    return Text(c, piece, count);
  }
  return textResult(c, [&] { return std::string(text + start, count); });
}

int32_t wmlsLibStringFind(WmlsContext* c, WmlsValue* const* args) {
  const char *text, *sub;
  if (wmlsArgString(args[0], &text) != 0 || wmlsArgString(args[1], &sub) != 0 || sub[0] == 0) {
    return Invalid(c);
  }
  const char* at = std::strstr(text, sub);
  wmlsCountText(c, at != nullptr ? static_cast<uint64_t>(at - text) : std::strlen(text));
  return Integer(c, at != nullptr ? static_cast<int32_t>(at - text) : -1);
}

int32_t wmlsLibStringReplace(WmlsContext* c, WmlsValue* const* args) {
  const char *text, *old, *with;
  if (wmlsArgString(args[0], &text) != 0 || wmlsArgString(args[1], &old) != 0 ||
      wmlsArgString(args[2], &with) != 0 || old[0] == 0) {
    return Invalid(c);
  }
  size_t oldLength = std::strlen(old), withLength = std::strlen(with);
  // Count first, so that the result's size is known and bounded.
  uint64_t count = 0;
  for (const char* p = std::strstr(text, old); p != nullptr; p = std::strstr(p + oldLength, old)) ++count;
  uint64_t size = std::strlen(text) + count * withLength - count * oldLength;
  if (size > kWmlsRunMemoryLimit) return kWmlsOutOfMemory;
  return textResult(c, [&] {
    std::string out;
    out.reserve(size);
    const char* from = text;
    for (const char* p = std::strstr(from, old); p != nullptr; p = std::strstr(from, old)) {
      out.append(from, p).append(with, withLength);
      from = p + oldLength;
    }
    return out.append(from);
  });
}

int32_t wmlsLibStringElements(WmlsContext* c, WmlsValue* const* args) {
  char* text = nullptr;
  int32_t status = wmlsArgText(args[0], &text);
  if (status != 0) return refusedOr(c, status);
  const char* separator;
  int32_t count = 1;
  bool ok = wmlsArgString(args[1], &separator) == 0 && separator[0] != 0;
  if (ok) {
    for (const char* p = text; *p != 0; ++p) count += *p == separator[0];
  }
  free(text);
  return ok ? Integer(c, count) : Invalid(c);
}

int32_t wmlsLibStringElementAt(WmlsContext* c, WmlsValue* const* args) {
  Elements e;
  int32_t index, status;
  if (!readElements(args, false, &e, nullptr, &index, &status)) return refusedOr(c, status);
  return textResult(c, [&] {
    size_t after = e.separatorAfter(index);
    if (after == std::string::npos) {
      size_t last = e.text.rfind(e.separator);
      return last == std::string::npos ? e.text : e.text.substr(last + 1);
    }
    size_t from = e.start(index);
    return e.text.substr(from, after - from);
  });
}

int32_t wmlsLibStringRemoveAt(WmlsContext* c, WmlsValue* const* args) {
  Elements e;
  int32_t index, status;
  if (!readElements(args, false, &e, nullptr, &index, &status)) return refusedOr(c, status);
  return textResult(c, [&] {
    size_t after = e.separatorAfter(index);
    if (after != std::string::npos) return e.text.substr(0, e.start(index)) + e.text.substr(after + 1);
    // The last element goes, with the separator in front of it.
    size_t last = e.text.rfind(e.separator);
    return last == std::string::npos ? std::string() : e.text.substr(0, last);
  });
}

int32_t wmlsLibStringReplaceAt(WmlsContext* c, WmlsValue* const* args) {
  Elements e;
  std::string element;
  int32_t index, status;
  if (!readElements(args, true, &e, &element, &index, &status)) return refusedOr(c, status);
  return textResult(c, [&] {
    if (e.text.empty() || e.separators() == 0) return element;
    size_t after = e.separatorAfter(index);
    if (after == std::string::npos) {
      size_t last = e.text.rfind(e.separator);
      return e.text.substr(0, last + 1) + element;
    }
    return e.text.substr(0, e.start(index)) + element + e.text.substr(after);
  });
}

int32_t wmlsLibStringInsertAt(WmlsContext* c, WmlsValue* const* args) {
  Elements e;
  std::string element;
  int32_t index, status;
  if (!readElements(args, true, &e, &element, &index, &status)) return refusedOr(c, status);
  return textResult(c, [&] {
    const std::string separator(1, e.separator);
    if (e.text.empty()) return element;
    if (index == 0) return element + separator + e.text;
    if (static_cast<size_t>(index) > e.separators()) return e.text + separator + element;
    size_t from = e.start(index);
    return e.text.substr(0, from) + element + separator + e.text.substr(from);
  });
}

int32_t wmlsLibStringSqueeze(WmlsContext* c, WmlsValue* const* args) {
  char* text = nullptr;
  int32_t status = wmlsArgText(args[0], &text);
  if (status != 0) return refusedOr(c, status);
  status = textResult(c, [&] {
    std::string out;
    for (const char* p = text; *p != 0; ++p) {
      if (!isWhite(*p)) {
        out.push_back(*p);
        continue;
      }
      out.push_back(' ');
      while (isWhite(p[1])) ++p;
    }
    return out;
  });
  free(text);
  return status;
}

int32_t wmlsLibStringTrim(WmlsContext* c, WmlsValue* const* args) {
  char* text = nullptr;
  int32_t status = wmlsArgText(args[0], &text);
  if (status != 0) return refusedOr(c, status);
  const char* from = text;
  while (isWhite(*from)) ++from;
  const char* to = from + std::strlen(from);
  while (to > from && isWhite(to[-1])) --to;
  status = textResult(c, [&] { return std::string(from, to); });
  free(text);
  return status;
}

int32_t wmlsLibStringCompare(WmlsContext* c, WmlsValue* const* args) {
  const char *a, *b;
  if (wmlsArgString(args[0], &a) != 0 || wmlsArgString(args[1], &b) != 0) return Invalid(c);
  int order = std::strcmp(a, b);  // unsigned bytes, a proper prefix first
  return Integer(c, order < 0 ? -1 : order > 0 ? 1 : 0);
}

int32_t wmlsLibStringToString(WmlsContext* c, WmlsValue* const* args) {
  const WmlsValue* v = args[0];
  if (v->type == kWmlsTypeInvalid) return Invalid(c);
  char* text = wmlsValueText(v);
  if (text == nullptr) return kWmlsOutOfMemory;
  int32_t status = Text(c, text);
  free(text);
  return status;
}

namespace {

// The converted value of format, by the kind its specifier chose.
struct Converted {
  char kind;  // 'd', 'f' or 's'
  int32_t integer = 0;
  double real = 0;
  std::string text;
};

// A specifier body: the bytes between "%" and its letter.
struct Spec {
  std::string body;
  int64_t width = 0;
  int64_t precision = 0;
  bool hasPrecision = false;
};

// Width and precision read as the C library's atoi reads them.
Spec readSpec(const std::string& body) {
  Spec s;
  s.body = body;
  size_t dot = body.find('.');
  s.width = wmlsPlainInteger(body.substr(0, dot).c_str());
  s.hasPrecision = dot != std::string::npos;
  if (s.hasPrecision) s.precision = wmlsPlainInteger(body.substr(dot + 1).c_str());
  return s;
}

// printf into a new string; the format is one well-formed conversion.
template <typename... Args>
std::string printed(const char* spec, Args... args) {
  int n = std::snprintf(nullptr, 0, spec, args...);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec, args...);
  out.pop_back();
  return out;
}

// The value (or, for a later specifier, the empty text) under the printf
// rules of its letter, width and precision.
std::string printSpec(const Converted& v, const Spec& s, bool first) {
  if (!first || v.kind == 's') {
    // Strings: a width above the precision is dropped for the value.
    int width = static_cast<int>(s.width);
    if (first && s.hasPrecision && s.width > s.precision) width = 0;
    const char* text = first ? v.text.c_str() : "";
    return s.hasPrecision ? printed("%*.*s", width, static_cast<int>(s.precision), text) : printed("%*s", width, text);
  }
  // Numbers keep the body as written (a leading 0 pads with zeros) when it
  // is one width and one precision; otherwise the numbers read from it.
  std::string spec;
  if (s.body.find('.') == s.body.rfind('.')) {
    spec = "%" + s.body + v.kind;
  } else {
    spec = "%" + std::to_string(s.width) + "." + std::to_string(s.precision) + v.kind;
  }
  return v.kind == 'd' ? printed(spec.c_str(), v.integer) : printed(spec.c_str(), v.real);
}

bool onlyDigitsAndDots(const std::string& body) {
  return body.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

int32_t wmlsLibStringFormat(WmlsContext* c, WmlsValue* const* args) {
  const char* fmt;
  if (wmlsArgString(args[0], &fmt) != 0) return Invalid(c);
  const WmlsValue* value = args[1];
  // The plain "%d" of an integer, the commonest call, is written directly:
  // it is what the specifier's rules below print for it.
  if (isPlainIntegerFormat(fmt) && value->type == kWmlsTypeInteger) {
    char digits[kDecimalBytes];
    const char* p = writeDecimal(value->integer, digits + sizeof digits);
    return Text(c, p, static_cast<size_t>(digits + sizeof digits - 1 - p));
  }
  const std::string format = fmt;

  // The first specifier: "%%" passed over, up to the first d, f or s.
  // A width or precision that reads negative (a "-" flag) is refused.
  char letter = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = format.find_first_of("dfs", i + 1);
    if (end != std::string::npos) letter = format[end];
    Spec first = readSpec(format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
    if (first.width < 0 || (first.hasPrecision && first.precision < 0)) return Invalid(c);
    break;
  }
  Converted v;
  v.kind = letter != 0 ? letter
           : value->type == kWmlsTypeInteger ? 'd'
           : value->type == kWmlsTypeFloat   ? 'f'
                                             : 's';
  switch (v.kind) {
    case 'd':
      if (value->type == kWmlsTypeInteger) {
        v.integer = value->integer;
      } else if (value->type == kWmlsTypeFloat) {
        if (wmlsFloatToInteger(value->floatValue, &v.integer) != 0) return Invalid(c);
      } else {
        v.integer = wmlsPlainInteger(value->text);
      }
      break;
    case 'f': {
      float f = value->type == kWmlsTypeInteger ? static_cast<float>(value->integer)
                : value->type == kWmlsTypeFloat ? value->floatValue
                                                : wmlsLooseNumber(value->text);
      if (!std::isfinite(f)) return Invalid(c);
      v.real = static_cast<double>(f);
      break;
    }
    default: {
      char* text = wmlsValueText(value);
      if (text == nullptr) return kWmlsOutOfMemory;
      v.text = text;
      free(text);
    }
  }

  return textResult(c, [&]() -> std::optional<std::string> {
    std::string out;
    bool first = true;
    for (size_t k = 0; k < format.size();) {
      if (format[k] != '%') {
        out.push_back(format[k++]);
        continue;
      }
      if (k + 1 < format.size() && format[k + 1] == '%') {
        out.push_back('%');
        k += 2;
        continue;
      }
      size_t end = format.find(v.kind, k + 1);
      std::string body = format.substr(k + 1, end == std::string::npos ? std::string::npos : end - k - 1);
      if (!onlyDigitsAndDots(body)) {
        // Refused: the numbers' result is invalid, a string ends here.
        if (v.kind != 's') return std::nullopt;
        return out + v.text;
      }
      Spec spec = readSpec(body);
      // What one specifier writes is bounded by the run's memory first.
      if (static_cast<uint64_t>(spec.width) > kWmlsRunMemoryLimit ||
          static_cast<uint64_t>(spec.precision) > kWmlsRunMemoryLimit) {
        throw std::bad_alloc();
      }
      out += printSpec(v, spec, first);
      if (out.size() > kWmlsRunMemoryLimit) throw std::bad_alloc();
      first = false;
      k = end == std::string::npos ? format.size() : end + 1;
    }
    return out;
  });
}

// The quick forms. A short string's block takes its result in place: it
// is a block of kShortTextBytes, and the result is no longer.

bool wmlsQuickStringLength(WmlsContext* c) {
  WmlsValue* top = c->stack;
  if (top->type != kWmlsTypeString || top->text == nullptr) return false;
  const size_t length = wmlsStackTextLength(top);
  char* text = top->text;
  WmlsValue* slot = QuickResult(c, 1, sizeof(WmlsValue));
  if (slot == nullptr) return false;
  wmlsCountText(c, length);
  wmlsdetail::freeStackText(text, length);
  slot->type = kWmlsTypeInteger;
  slot->integer = static_cast<int32_t>(length);
  slot->floatValue = 0.0f;
  slot->text = nullptr;
  return true;
}

bool wmlsQuickStringSubString(WmlsContext* c) {
  const WmlsValue* lengthArg = c->stack;
  const WmlsValue* startArg = lengthArg->next;
  const WmlsValue* textArg = startArg->next;
  if (textArg->type != kWmlsTypeString || textArg->text == nullptr || startArg->type != kWmlsTypeInteger ||
      lengthArg->type != kWmlsTypeInteger) {
    return false;
  }
  const size_t n = wmlsStackTextLength(textArg);
  if (n >= wmlsdetail::kShortTextBytes) return false;
  const size_t start = static_cast<size_t>(std::max(startArg->integer, 0));
  const int32_t length = lengthArg->integer;
  const size_t count = length < 1 || start >= n ? 0 : std::min(static_cast<size_t>(length), n - start);
  WmlsValue* slot = QuickResult(c, 3, sizeof(WmlsValue) + count + 1);
  if (slot == nullptr) return false;
  wmlsCountText(c, n + count);
  // The piece moves towards the text's start (a short one: bytewise).
  char* text = slot->text;
  for (size_t k = 0; k < count; ++k) text[k] = text[start + k];
  text[count] = '\0';
  slot->type = wmlsdetail::textType(text);
  return true;
}

bool wmlsQuickStringFormat(WmlsContext* c) {
  const WmlsValue* valueArg = c->stack;
  const WmlsValue* formatArg = valueArg->next;
  if (formatArg->type != kWmlsTypeString || formatArg->text == nullptr || valueArg->type != kWmlsTypeInteger ||
      !isPlainIntegerFormat(formatArg->text)) {
    return false;
  }
  // The digits end kDecimalBytes into a buffer with room after them, so
  // that they move in one piece of kDecimalMove bytes (the format's block
  // is a short text's, longer than that).
  constexpr size_t kDecimalMove = 16;
  static_assert(kDecimalMove >= kDecimalBytes && kDecimalMove <= wmlsdetail::kShortTextBytes);
  char digits[kDecimalBytes + kDecimalMove] = {};
  const char* p = writeDecimal(valueArg->integer, digits + kDecimalBytes);
  const size_t count = static_cast<size_t>(digits + kDecimalBytes - 1 - p);
  WmlsValue* slot = QuickResult(c, 2, sizeof(WmlsValue) + count + 1);
  if (slot == nullptr) return false;
  // The format's two bytes read, the digits written; no digits read as a
  // boolean or invalid, so the result is a string.
  wmlsCountText(c, 2 + count);
  std::memcpy(slot->text, p, kDecimalMove);
  slot->type = kWmlsTypeString;
  return true;
}
