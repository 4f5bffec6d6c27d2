// The registry's text form (see regfile.h).
//
// The reader works line by line with one state word, the key that the last
// section header named. Each value line is split at the first "=" outside
// the quoted name and the right side is read by its prefix (a quote,
// "dword:", "hex:", "hex(N):" or "-"). Every number and byte list is
// checked before anything is written.
#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/device.h"
#include "plat/regfile.h"
#include "plat/registry.h"

namespace plat {

namespace {

// One root the text form accepts, under a long and a short spelling. SplitKey takes either, while
// RegDumpText writes the long one, so "HKLM\A" is dumped as "HKEY_LOCAL_MACHINE\A".
struct RootName {
    const char* name;
    const char* shortName;
    HKEY key;
};

// The loops over this table stop at the null name, so the empty row has to stay last.
const RootName* Roots() {
    static const RootName roots[] = {{"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
                                     {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
                                     {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
                                     {nullptr, nullptr, nullptr}};
    return roots;
}

// Folds ASCII letters only; the bytes of other UTF-8 characters must match exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// Splits "ROOT\rest" into the root key and the rest.
bool SplitKey(std::string_view path, HKEY* root, std::u16string* rest) {
    // Without a backslash, cut is npos and head is the whole path, so "HKCU" alone names the root
    // itself with an empty rest.
    std::size_t cut = path.find('\\');
    std::string_view head = path.substr(0, cut);
    for (const RootName* r = Roots(); r->name; ++r) {
        if (SameNoCase(head, r->name) || SameNoCase(head, r->shortName)) {
            *root = r->key;
            *rest = cut == std::string_view::npos ? u"" : Utf8ToUtf16(path.substr(cut + 1));
            return true;
        }
    }
    return false;
}

// Reads a quoted text at s[*i] (the opening quote), leaving *i past the end.
bool ReadQuoted(std::string_view s, std::size_t* i, std::string* out) {
    if (*i >= s.size() || s[*i] != '"') return false;
    for (std::size_t j = *i + 1; j < s.size(); ++j) {
        // A backslash escapes only another backslash or a quote and otherwise stands for itself,
        // so "C:\temp" and "C:\\temp" both read as C:\temp.
        if (s[j] == '\\' && j + 1 < s.size() && (s[j + 1] == '\\' || s[j + 1] == '"')) {
            *out += s[++j];
        } else if (s[j] == '"') {
            *i = j + 1;
            return true;
        } else {
            *out += s[j];
        }
    }
    // No closing quote was found. *i is unchanged, but *out may already hold part of the text.
    return false;
}

// Reads two-digit bytes parted by commas, with blanks allowed around them: "0a, ff" gives 10 and
// 255. Empty input succeeds with no bytes, which is how a zero-length value is written. A comma
// after the last byte is accepted too.
bool ReadHex(std::string_view s, std::vector<std::uint8_t>* out) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) break;
        if (i + 2 > s.size() || !isxdigit(static_cast<unsigned char>(s[i])) ||
            !isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        out->push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
        // Tested after the push, so exactly kRegMaxValueData bytes pass and the next one fails,
        // before a huge list can fill memory.
        if (out->size() > kRegMaxValueData) return false;
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i < s.size() && s[i] != ',') return false;
        ++i;
    }
    return true;
}

// The carriage return is dropped at the end only, which lets files with CRLF line ends read the
// same as those with LF.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Applies one value line to an open key. A parse error returns -1 and sets *error; a registry
// failure returns the registry's own code and leaves *error empty, and RegApplyText then reports
// "cannot set value". The line must not be empty, because line[0] is read at once.
std::int32_t ApplyValue(HKEY key, std::string_view line, std::string* error) {
    std::size_t i = 0;
    std::string name;
    // "@" is the key's default value. The name stays empty, which is also what Dump turns back
    // into "@".
    if (line[0] == '@') {
        i = 1;
    } else if (!ReadQuoted(line, &i, &name)) {
        *error = "bad value name";
        return -1;
    }
    std::string_view rest = Trim(line.substr(i));
    if (rest.empty() || rest[0] != '=') {
        *error = "missing \"=\"";
        return -1;
    }
    rest = Trim(rest.substr(1));
    std::u16string wname = Utf8ToUtf16(name);
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
    if (rest == "-") {
        std::int32_t e = RegDeleteValue(key, wname.c_str());
        // Deleting a value that is not there counts as success, so the same text can be applied
        // twice.
        return e == 0 || e == static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND) ? 0 : e;
    } else if (!rest.empty() && rest[0] == '"') {
        std::size_t j = 0;
        std::string text;
        // Anything but blanks after the closing quote is an error, so a stray tail is not dropped
        // silently.
        if (!ReadQuoted(rest, &j, &text) || !Trim(rest.substr(j)).empty()) {
            *error = "bad string";
            return -1;
        }
        type = REG_SZ;
        // Stored as UTF-16 with the low byte first, then a two-byte terminator that counts towards
        // the size: "A" becomes 41 00 00 00.
        for (char16_t c : Utf8ToUtf16(text)) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
    } else if (rest.substr(0, 6) == "dword:") {
        std::string_view digits = rest.substr(6);
        // At most eight hex digits fit 32 bits, so after this test stoul cannot throw. "dword:1f"
        // is then stored as 1f 00 00 00.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
            *error = "bad dword";
            return -1;
        }
        std::uint32_t v = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
        type = REG_DWORD;
        bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    } else if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
        std::size_t colon = rest.find(':');
        type = REG_BINARY;
        if (rest[3] == '(') {
            // The part after "(" and before the colon: "7)" for "hex(7):01,00". Without a colon it
            // is empty and fails the size test, so colon + 1 below is a real position. Nine
            // characters are eight digits and the bracket, the longest 32-bit type.
            std::string_view t = rest.substr(4, colon == std::string_view::npos ? 0 : colon - 4);
            if (t.size() < 2 || t.back() != ')' || t.size() > 9 ||
                t.substr(0, t.size() - 1).find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                *error = "bad type";
                return -1;
            }
            type = static_cast<std::uint32_t>(std::stoul(std::string(t.substr(0, t.size() - 1)), nullptr, 16));
        }
        if (!ReadHex(rest.substr(colon + 1), &bytes)) {
            *error = "bad hex bytes";
            return -1;
        }
    } else {
        *error = "unknown value form";
        return -1;
    }
    return RegSetValueEx(key, wname.c_str(), 0, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The reverse of ReadQuoted: it escapes exactly the two characters that ReadQuoted unescapes.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A REG_SZ that reads back as the same text: even length, one terminator
// at the end and no other zero unit.
bool PlainString(const std::vector<std::uint8_t>& b, std::string* text) {
    if (b.size() < 2 || b.size() % 2 || b[b.size() - 1] || b[b.size() - 2]) return false;
    std::u16string w;
    for (std::size_t i = 0; i + 2 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        // A line break would split the value line, and a lone surrogate has no valid UTF-8 form.
        // Dump writes such strings as "hex(N):" bytes instead, so nothing is lost.
        if (!c || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20) return false;
        w += c;
    }
    *text = Utf16ToUtf8(w);
    return true;
}

// Writes the header, the key's values and then its subkeys, depth first. The values must come
// before the subkeys, because a value line belongs to the last header above it.
void Dump(HKEY key, const std::string& path, std::string* out) {
    *out += "[" + path + "]\n";
    char16_t name[kRegMaxKeyName + 1];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t len = kRegMaxKeyName + 1, type = 0, size = 0;
        // The first call passes no data buffer and learns the size; the second fetches the bytes.
        // len must be reset in between, since the call replaces the capacity with the name's
        // length.
        if (RegEnumValue(key, i, name, &len, nullptr, &type, nullptr, &size) != 0) break;
        std::vector<std::uint8_t> data(size);
        len = kRegMaxKeyName + 1;
        if (RegEnumValue(key, i, name, &len, nullptr, &type, data.data(), &size) != 0) break;
        data.resize(size);
        std::string n = Utf16ToUtf8(name);
        *out += n.empty() ? "@" : Quote(n);
        *out += "=";
        std::string text;
        char buf[16];
        // A REG_DWORD whose data is not four bytes long falls through to the "hex(N):" form, which
        // keeps both its type and its exact bytes.
        if (type == REG_DWORD && size == 4) {
            std::snprintf(buf, sizeof buf, "dword:%08x",
                          data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24));
            *out += buf;
        } else if (type == REG_SZ && PlainString(data, &text)) {
            *out += Quote(text);
        } else {
            if (type == REG_BINARY) {
                *out += "hex:";
            } else {
                std::snprintf(buf, sizeof buf, "hex(%x):", type);
                *out += buf;
            }
            for (std::size_t b = 0; b < data.size(); ++b) {
                std::snprintf(buf, sizeof buf, b ? ",%02x" : "%02x", data[b]);
                *out += buf;
            }
        }
        *out += "\n";
    }
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t len = kRegMaxKeyName + 1;
        if (RegEnumKeyEx(key, i, name, &len) != 0) break;
        HKEY sub = nullptr;
        // A subkey that cannot be opened, for example because another process has just deleted it,
        // is left out and the rest still goes on.
        if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != 0) continue;
        Dump(sub, path + "\\" + Utf16ToUtf8(name), out);
        RegCloseKey(sub);
    }
}

}  // namespace

// Returns 0, or the 1-based number of the first bad line with the reason in *error. No transaction
// spans the text: the lines before the bad one stay applied.
std::int32_t RegApplyText(std::string_view text, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    HKEY current = nullptr;
    std::int32_t lineNo = 0;
    auto fail = [&](std::int32_t n, const std::string& why) {
        if (current) RegCloseKey(current);
        *error = "line " + std::to_string(n) + ": " + why;
        return n;
    };
    while (!text.empty()) {
        ++lineNo;
        std::size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return fail(lineNo, "unclosed section");
            if (current) RegCloseKey(current);
            // Cleared at once, so that fail does not close the old handle a second time, and so
            // that a value line after a "[-...]" section is refused.
            current = nullptr;
            bool remove = line.size() > 1 && line[1] == '-';
            // Cuts the brackets and the "-": "[-HKCU\A]" has 9 characters, so 6 are taken from
            // position 2, giving "HKCU\A".
            std::string_view path = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
            HKEY root;
            std::u16string rest;
            if (!SplitKey(path, &root, &rest)) return fail(lineNo, "unknown root");
            if (remove) {
                std::int32_t e = RegDeleteKey(root, rest.c_str());
                // A key that is already gone is what the line asked for, so it is no error.
                if (e != 0 && e != static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND))
                    return fail(lineNo, "cannot delete key");
                continue;
            }
            if (RegCreateKeyEx(root, rest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current, nullptr) != 0)
                return fail(lineNo, "cannot create key");
            continue;
        }
        if (!current) return fail(lineNo, "value outside a key");
        std::string why;
        if (ApplyValue(current, line, &why) != 0) return fail(lineNo, why.empty() ? "cannot set value" : why);
    }
    if (current) RegCloseKey(current);
    return 0;
}

// An unknown root or a key that cannot be opened gives an empty string; an existing key gives at
// least its header line.
std::string RegDumpText(std::string_view key) {
    HKEY root;
    std::u16string rest;
    if (!SplitKey(key, &root, &rest)) return {};
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, rest.c_str(), 0, KEY_READ, &k) != 0) return {};
    std::string out;
    std::string path;
    for (const RootName* r = Roots(); r->name; ++r)
        if (r->key == root) path = r->name;
    // Normalise the path the way the registry reads it.
    std::string tail = Utf16ToUtf8(rest);
    std::string norm;
    // Leading, doubled and trailing backslashes go, as in SplitPath: "\A\\B\" becomes "A\B".
    // Letter case stays as the caller typed it, while subkeys show their stored spelling.
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] == '\\' && (norm.empty() || norm.back() == '\\')) continue;
        norm += tail[i];
    }
    while (!norm.empty() && norm.back() == '\\') norm.pop_back();
    Dump(k, norm.empty() ? path : path + "\\" + norm, &out);
    RegCloseKey(k);
    return out;
}

}  // namespace plat
