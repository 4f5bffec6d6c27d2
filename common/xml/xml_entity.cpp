// Character references and the entity table.
//
// A reference is read in one pass: the byte after "&" picks the form (hex,
// decimal or name), the following bytes are collected into a small buffer up
// to a terminator, and the collected text is converted. Anything that does
// not come out as a reference yields the "&" alone, consuming one byte, so
// the text after it is read as ordinary text.
#include "xml_entity.h"

#include <cstring>


namespace {

// A reference name or number is collected into this many bytes; one that
// fills it without reaching a terminator is no reference. Real entity names
// are at most 8 characters, numbers at most 7 digits.
constexpr uint32_t kRefBufferSize = 32;

// Emitted where a numeric reference names no character one unit can hold
// (0, a surrogate, or a code point above the basic plane): a 0 unit would
// end the decoded string early, and a half surrogate pair is no character.
constexpr char16_t kReplacementUnit = 0xFFFD;

bool isRefTerminator(uint8_t c) {
  return c == 0 || c == '\n' || c == '\r' || c == ' ' || c == '&' || c == ';' || c == '<';
}

struct QuickEntity {
  const char* name;
  uint32_t length;  // with the terminator
  char16_t unit;
};

constexpr QuickEntity kQuick[] = {
    {"nbsp", 5, 160}, {"quot", 5, 34}, {"reg", 4, 174}, {"trade", 6, 8482}, {"lt", 3, 60},
    {"amp", 4, 38},   {"apos", 5, 39}, {"copy", 5, 169}, {"deg", 4, 176},   {"gt", 3, 62},
};

}  // namespace

// HTML 4.01's Latin-1, symbol and Greek, and special entities in the
// standard's order; "Upsi", "epsi" and "upsi" stand where the standard has
// its capital upsilon, epsilon and upsilon, and thetasym, rsaquo and euro
// are not held (references to them stay text).
const XMLEntity kXmlEntityTable[] = {
    {"nbsp", 160}, {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165},
    {"brvbar", 166}, {"sect", 167}, {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171},
    {"not", 172}, {"shy", 173}, {"reg", 174}, {"macr", 175}, {"deg", 176}, {"plusmn", 177},
    {"sup2", 178}, {"sup3", 179}, {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183},
    {"cedil", 184}, {"sup1", 185}, {"ordm", 186}, {"raquo", 187}, {"frac14", 188}, {"frac12", 189},
    {"frac34", 190}, {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
    {"Atilde", 195}, {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199},
    {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203}, {"Igrave", 204},
    {"Iacute", 205}, {"Icirc", 206}, {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209}, {"Ograve", 210},
    {"Oacute", 211}, {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214}, {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219}, {"Uuml", 220},
    {"Yacute", 221}, {"THORN", 222}, {"szlig", 223}, {"agrave", 224}, {"aacute", 225},
    {"acirc", 226}, {"atilde", 227}, {"auml", 228}, {"aring", 229}, {"aelig", 230}, {"ccedil", 231},
    {"egrave", 232}, {"eacute", 233}, {"ecirc", 234}, {"euml", 235}, {"igrave", 236},
    {"iacute", 237}, {"icirc", 238}, {"iuml", 239}, {"eth", 240}, {"ntilde", 241}, {"ograve", 242},
    {"oacute", 243}, {"ocirc", 244}, {"otilde", 245}, {"ouml", 246}, {"divide", 247},
    {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251}, {"uuml", 252},
    {"yacute", 253}, {"thorn", 254}, {"yuml", 255}, {"fnof", 402}, {"Alpha", 913}, {"Beta", 914},
    {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917}, {"Zeta", 918}, {"Eta", 919}, {"Theta", 920},
    {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924}, {"Nu", 925}, {"Xi", 926},
    {"Omicron", 927}, {"Pi", 928}, {"Rho", 929}, {"Sigma", 931}, {"Tau", 932}, {"Upsi", 933},
    {"Phi", 934}, {"Chi", 935}, {"Psi", 936}, {"Omega", 937}, {"alpha", 945}, {"beta", 946},
    {"gamma", 947}, {"delta", 948}, {"epsi", 949}, {"zeta", 950}, {"eta", 951}, {"theta", 952},
    {"iota", 953}, {"kappa", 954}, {"lambda", 955}, {"mu", 956}, {"nu", 957}, {"xi", 958},
    {"omicron", 959}, {"pi", 960}, {"rho", 961}, {"sigmaf", 962}, {"sigma", 963}, {"tau", 964},
    {"upsi", 965}, {"phi", 966}, {"chi", 967}, {"psi", 968}, {"omega", 969}, {"upsih", 978},
    {"piv", 982}, {"bull", 8226}, {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243},
    {"oline", 8254}, {"frasl", 8260}, {"weierp", 8472}, {"image", 8465}, {"real", 8476},
    {"trade", 8482}, {"alefsym", 8501}, {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594},
    {"darr", 8595}, {"harr", 8596}, {"crarr", 8629}, {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658},
    {"dArr", 8659}, {"hArr", 8660}, {"forall", 8704}, {"part", 8706}, {"exist", 8707},
    {"empty", 8709}, {"nabla", 8711}, {"isin", 8712}, {"notin", 8713}, {"ni", 8715}, {"prod", 8719},
    {"sum", 8721}, {"minus", 8722}, {"lowast", 8727}, {"radic", 8730}, {"prop", 8733},
    {"infin", 8734}, {"ang", 8736}, {"and", 8743}, {"or", 8744}, {"cap", 8745}, {"cup", 8746},
    {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773}, {"asymp", 8776}, {"ne", 8800},
    {"equiv", 8801}, {"le", 8804}, {"ge", 8805}, {"sub", 8834}, {"sup", 8835}, {"nsub", 8836},
    {"sube", 8838}, {"supe", 8839}, {"oplus", 8853}, {"otimes", 8855}, {"perp", 8869},
    {"sdot", 8901}, {"lceil", 8968}, {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971},
    {"lang", 9001}, {"rang", 9002}, {"loz", 9674}, {"spades", 9824}, {"clubs", 9827},
    {"hearts", 9829}, {"diams", 9830}, {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62},
    {"OElig", 338}, {"oelig", 339}, {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376}, {"circ", 710},
    {"tilde", 732}, {"ensp", 8194}, {"emsp", 8195}, {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205},
    {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211}, {"mdash", 8212}, {"lsquo", 8216},
    {"rsquo", 8217}, {"sbquo", 8218}, {"ldquo", 8220}, {"rdquo", 8221}, {"bdquo", 8222},
    {"dagger", 8224}, {"Dagger", 8225}, {"permil", 8240}, {"lsaquo", 8249},
    {nullptr, 0},
};

int32_t zdi_XMLLookupEntity(const char* name, char16_t* unit) {
  for (const XMLEntity* e = kXmlEntityTable; e->name; ++e) {
    if (std::strcmp(e->name, name) == 0) {
      *unit = static_cast<char16_t>(e->codePoint);
      return 0;
    }
  }
  return kCUtilsBadArgument;
}

int32_t zdi_XMLLookupQuickEntity(const char* name, uint32_t lengthWithTerminator, char16_t* unit) {
  for (const QuickEntity& q : kQuick) {
    if (q.length == lengthWithTerminator && std::memcmp(q.name, name, q.length) == 0) {
      *unit = q.unit;
      return 0;
    }
  }
  return zdi_XMLLookupEntity(name, unit);
}

int32_t zdi_XMLDecodeCharRef(const char* source, char16_t* unit, int32_t* length) {
  if (!source || !unit || !length || source[0] != '&') return kCUtilsBadArgument;
  const auto* text = reinterpret_cast<const uint8_t*>(source);
  *unit = '&';
  *length = 1;
  enum { kName, kDecimal, kHex } form = kName;
  uint32_t start = 1;  // first collected byte
  const uint8_t first = text[1];
  if (first == ' ' || first == '\n' || first == '\r' || first == 0 || first == '&' ||
      first == ';' || first == '<')
    return 0;
  if (first == '#') {
    if (text[2] == 'x' || text[2] == 'X') {
      form = kHex;
      start = 3;
    } else {
      form = kDecimal;
      start = 2;
    }
  }
  char buf[kRefBufferSize + 1];
  uint32_t n = 0;
  // A full buffer is no reference, even when the terminator comes next.
  while (!isRefTerminator(text[start + n])) {
    buf[n] = static_cast<char>(text[start + n]);
    if (++n == kRefBufferSize) return 0;
  }
  buf[n] = 0;
  uint32_t value = 0;
  if (form == kDecimal) {
    // Leading digits only, as the C library reads them; the buffer bounds
    // the digit count, so the value is kept from overflowing by saturating.
    for (uint32_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
      value = value > 0x10FFFF ? value : value * 10 + static_cast<uint32_t>(buf[i] - '0');
  } else if (form == kHex) {
    for (uint32_t i = 0; i < n; ++i) {
      char c = buf[i];
      uint32_t d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 0xFF;
      if (d == 0xFF) return 0;
      // Saturates: a value past the last code point names no character.
      value = value > 0x10FFFF ? value : (value << 4) | d;
    }
  } else {
    char16_t u = 0;
    if (zdi_XMLLookupQuickEntity(buf, n + 1, &u) != 0) return 0;
    value = u;
  }
  if (form != kName && (value == 0 || value > 0xFFFF || (value >= 0xD800 && value <= 0xDFFF)))
    *unit = kReplacementUnit;
  else
    *unit = static_cast<char16_t>(value);
  *length = static_cast<int32_t>(start + n + (text[start + n] == ';' ? 1 : 0));
  return 0;
}
