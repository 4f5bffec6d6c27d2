// The configuration runner's steps. The masking of secrets before a document
// reaches the log or the debugger output is a small scanner over the UTF-16
// text: it looks for "parm" and "parm-query" start tags, reads their
// attributes (either quote), decodes the character references of the name,
// and when the name marks a secret rewrites only the value's characters.
// Element and attribute names are matched by their local part, whatever the
// namespace prefix, the way the configuration manager's parser reads them.
// Everything outside those values is copied unchanged, so the log shows the
// document as the package wrote it. An internal DTD subset that declares
// anything could name a parm or give it a value the tags do not show: the
// manager refuses such a document, and the log shows it with the subset and
// every parm's value masked.
#include "kelbrin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "plat/codepage.h"
#include "plat/configmgr.h"
#include "plat/dataprotect.h"
#include "plat/debugout.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/types.h"

namespace {

constexpr const char16_t* kDocumentPath = u"\\Windows\\push.xml";
constexpr const char* kLogPath = "\\kelbrin_setup.txt";
constexpr const char16_t* kShortcutName = u"\\Kelbrin.lnk";
constexpr std::uint32_t kProcessFlags = plat::CFGFLAG_PROCESS | plat::CFGFLAG_METADATA;

// Results for which the console hears "1".
constexpr plat::HRESULT kPrintedResults[] = {
    kConfigSuccess,
    kConfigSuccessRebootRequired,
    static_cast<plat::HRESULT>(0x80042001u),
    static_cast<plat::HRESULT>(0x80042002u),
    static_cast<plat::HRESULT>(0x80042004u),
    static_cast<plat::HRESULT>(0x80042007u),
    static_cast<plat::HRESULT>(0x80042009u),
};

char16_t gLine[kRunnerLogUnits];

plat::HRESULT HresultFromLastError() {
    const std::uint32_t error = plat::GetLastError();
    if (static_cast<std::int32_t>(error) > 0) return static_cast<plat::HRESULT>(0x80070000u | (error & 0xFFFFu));
    return static_cast<plat::HRESULT>(error);
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// A qualified name's part after its prefix ("p:value" -> "value").
std::u16string_view LocalName(std::u16string_view qualified) {
    const std::size_t colon = qualified.find(u':');
    return colon == std::u16string_view::npos ? qualified : qualified.substr(colon + 1);
}
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The attribute value as the parser sees it: references decoded (an unknown
// one kept as written).
std::u16string DecodeReferences(std::u16string_view raw) {
    std::u16string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::size_t semi = raw[i] == u'&' ? raw.find(u';', i) : std::u16string_view::npos;
        if (semi == std::u16string_view::npos) {
            out.push_back(raw[i]);
            continue;
        }
        const std::u16string_view ref = raw.substr(i + 1, semi - i - 1);
        std::uint32_t cp = 0;
        bool ok = true;
        if (ref == u"amp") cp = '&';
        else if (ref == u"lt") cp = '<';
        else if (ref == u"gt") cp = '>';
        else if (ref == u"quot") cp = '"';
        else if (ref == u"apos") cp = '\'';
        else if (ref.size() > 1 && ref[0] == u'#') {
            const bool hex = ref[1] == u'x' || ref[1] == u'X';
            ok = ref.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; ok && k < ref.size(); ++k) {
                const char16_t c = Upper(ref[k]);
                const int digit = c >= u'0' && c <= u'9' ? c - u'0' : hex && c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
                ok = digit >= 0 && cp <= 0x10FFFF;
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            ok = ok && cp < 0x10000;  // names of our interest are in the first plane
        } else {
            ok = false;
        }
        if (!ok) {
            out.push_back(raw[i]);
            continue;
        }
        out.push_back(static_cast<char16_t>(cp));
        i = semi;
    }
    return out;
}

// A "parm" or "parm-query" start tag at `at`: whether its name marks a
// secret, and where each of its values lies. False for any other tag.
bool ReadParmTag(std::u16string_view doc, std::size_t at, bool* secret,
                 std::vector<std::pair<std::size_t, std::size_t>>* values) {
    *secret = false;
    values->clear();
    // The element's name as the manager's parser sees it: its local
    // part, whatever the namespace prefix.
    std::size_t i = at + 1;
    while (i < doc.size() && !IsSpace(doc[i]) && doc[i] != u'>' && doc[i] != u'/') ++i;
    const std::u16string_view element = LocalName(doc.substr(at + 1, i - at - 1));
    if (element != u"parm" && element != u"parm-query") return false;
    if (i < doc.size() && !IsSpace(doc[i])) return false;
    // Attributes up to the end of the tag, by local name as well: the
    // manager reads "p:value" as the value, so every one is masked.
    while (i < doc.size()) {
        while (i < doc.size() && IsSpace(doc[i])) ++i;
        if (i >= doc.size() || doc[i] == u'>' || doc[i] == u'/') break;
        const std::size_t attrBegin = i;
        while (i < doc.size() && !IsSpace(doc[i]) && doc[i] != u'=' && doc[i] != u'>') ++i;
        const std::u16string_view attr = LocalName(doc.substr(attrBegin, i - attrBegin));
        while (i < doc.size() && IsSpace(doc[i])) ++i;
        if (i >= doc.size() || doc[i] != u'=') break;
        ++i;
        while (i < doc.size() && IsSpace(doc[i])) ++i;
        if (i >= doc.size() || (doc[i] != u'"' && doc[i] != u'\'')) break;
        const char16_t quote = doc[i++];
        const std::size_t end = doc.find(quote, i);
        if (end == std::u16string_view::npos) break;
        if (attr == u"name" && plat::ConfigIsSecretName(DecodeReferences(doc.substr(i, end - i)))) *secret = true;
        if (attr == u"value") values->emplace_back(i, end);
        i = end + 1;
    }
    return true;
}

// Past the `open` ... `close` span that begins at `i`; npos when none begins
// there, the text's size when it is never closed.
std::size_t SkipDelimited(std::u16string_view doc, std::size_t i, std::u16string_view open, std::u16string_view close) {
    if (doc.substr(i, open.size()) != open) return std::u16string_view::npos;
    const std::size_t end = doc.find(close, i + open.size());
    return end == std::u16string_view::npos ? doc.size() : end + close.size();
}

// An internal DTD subset: the units between "[" and "]" of a DOCTYPE, and
// whether they hold anything but spaces, comments and processing
// instructions (a declaration, or a reference to one).
struct Subset {
    std::size_t begin = 0, end = 0;
    bool declares = false;
};

// The subsets of every DOCTYPE in the text, in order. Quoted literals,
// comments and processing instructions are passed over whole, so a "]"
// inside them does not end the subset; one never closed runs to the end.
std::vector<Subset> InternalSubsets(std::u16string_view doc) {
    std::vector<Subset> found;
    for (std::size_t at = doc.find(u"<!DOCTYPE"); at != std::u16string_view::npos; at = doc.find(u"<!DOCTYPE", at)) {
        std::size_t i = at + 9;
        while (i < doc.size() && doc[i] != u'[' && doc[i] != u'>') {
            if (doc[i] == u'"' || doc[i] == u'\'') {
                const std::size_t close = doc.find(doc[i], i + 1);
                i = close == std::u16string_view::npos ? doc.size() : close + 1;
            } else {
                ++i;
            }
        }
        if (i >= doc.size() || doc[i] == u'>') {
            at = i;
            continue;
        }
        Subset subset;
        subset.begin = ++i;
        // Conditional sections are nested by "<![" and "]]>".
        std::size_t sections = 0;
        while (i < doc.size() && (doc[i] != u']' || sections > 0)) {
            std::size_t next = SkipDelimited(doc, i, u"<!--", u"-->");
            if (next == std::u16string_view::npos) next = SkipDelimited(doc, i, u"<?", u"?>");
            if (next != std::u16string_view::npos) {
                i = next;
                continue;
            }
            subset.declares = subset.declares || !IsSpace(doc[i]);
            if (doc[i] == u'"' || doc[i] == u'\'') {
                const std::size_t close = doc.find(doc[i], i + 1);
                i = close == std::u16string_view::npos ? doc.size() : close + 1;
            } else if (doc.substr(i, 3) == u"<![") {
                ++sections;
                i += 3;
            } else if (sections > 0 && doc.substr(i, 3) == u"]]>") {
                --sections;
                i += 3;
            } else {
                ++i;
            }
        }
        subset.end = i < doc.size() ? i : doc.size();
        found.push_back(subset);
        at = subset.end;
    }
    return found;
}

}  // namespace

std::u16string Runner_MaskSecrets(std::u16string_view doc) {
    // A subset that declares anything may give a parm its name, its value
    // or the text of its references, none of which the tags show; the
    // manager refuses such a document, and its log holds neither the
    // subset nor any parm's value. A document without a parm is left as it is.
    const std::vector<Subset> subsets = InternalSubsets(doc);
    bool declares = false;
    for (const Subset& s : subsets) declares = declares || s.declares;
    bool secret = false;
    std::vector<std::pair<std::size_t, std::size_t>> values;
    bool anyParm = false;
    for (std::size_t at = doc.find(u'<'); declares && !anyParm && at != std::u16string_view::npos;
         at = doc.find(u'<', at + 1))
        anyParm = ReadParmTag(doc, at, &secret, &values);
    const bool maskEveryValue = declares && anyParm;

    std::u16string out;
    out.reserve(doc.size());
    std::size_t copied = 0;
    auto mask = [&](std::size_t begin, std::size_t end, std::size_t most) {
        out.append(doc.substr(copied, begin - copied));
        out.append(std::u16string_view(plat::kConfigMask).substr(0, most));
        copied = end;
    };
    // Written as the mask, never longer than it was; a part already inside a
    // masked value stays in it.
    auto maskSubset = [&](const Subset& s) {
        const std::size_t begin = s.begin > copied ? s.begin : copied;
        if (s.declares && s.end > begin) mask(begin, s.end, s.end - begin);
    };
    std::size_t nextSubset = 0;
    for (std::size_t at = doc.find(u'<'); at != std::u16string_view::npos; at = doc.find(u'<', at + 1)) {
        for (; nextSubset < subsets.size() && subsets[nextSubset].begin <= at; ++nextSubset)
            if (maskEveryValue) maskSubset(subsets[nextSubset]);
        // A tag inside a value or a subset already masked (a quote closed only
        // in a later tag) is part of it, not a tag of its own.
        if (at < copied) continue;
        if (!ReadParmTag(doc, at, &secret, &values) || !(secret || maskEveryValue)) continue;
        for (const auto& [begin, end] : values) mask(begin, end, std::u16string_view::npos);
    }
    for (; nextSubset < subsets.size(); ++nextSubset)
        if (maskEveryValue) maskSubset(subsets[nextSubset]);
    out.append(doc.substr(copied));
    return out;
}

void Runner_Log(const char16_t* format, ...) {
    std::u16string line;
    va_list args;
    va_start(args, format);
    for (const char16_t* f = format; *f && line.size() < kRunnerLogUnits; ++f) {
        if (*f != u'%' || !f[1]) {
            line.push_back(*f);
            continue;
        }
        ++f;
        if (*f == u's') {
            const char16_t* s = va_arg(args, const char16_t*);
            line.append(s ? s : u"(null)");
        } else if (*f == u'x' || *f == u'd') {
            char digits[16];
            if (*f == u'x') std::snprintf(digits, sizeof digits, "%x", va_arg(args, unsigned));
            else std::snprintf(digits, sizeof digits, "%d", va_arg(args, int));
            for (const char* d = digits; *d; ++d) line.push_back(static_cast<char16_t>(*d));
        } else {
            line.push_back(*f);
        }
    }
    va_end(args);
    // The line buffer holds its terminator; a pair is never split.
    std::size_t units = line.size() < kRunnerLogUnits - 1 ? line.size() : kRunnerLogUnits - 1;
    if (units < line.size() && units > 0 && line[units - 1] >= 0xD800 && line[units - 1] < 0xDC00) --units;
    std::memcpy(gLine, line.data(), units * sizeof(char16_t));
    gLine[units] = 0;
    plat::SecureWipe(line.data(), line.size() * sizeof(char16_t));
    std::FILE* log = plat::FileOpen(kLogPath, "a+");
    if (!log) return;
    std::string text = plat::Utf16ToUtf8(std::u16string_view(gLine, units));
    text.push_back('\n');
    plat::FileWrite(text.data(), 1, text.size(), log);
    std::fclose(log);
    plat::SecureWipe(text.data(), text.size());
    plat::SecureWipe(gLine, sizeof gLine);
}

std::int32_t Runner_ReadFile(const char16_t* path, char** buffer, std::uint32_t* size) {
    *buffer = nullptr;
    *size = 0;
    std::FILE* in = plat::FileOpenW(path, "rb");
    if (!in) return kRunnerReadCannotOpen;
    long length = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) length = std::ftell(in);
    if (length < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        return kRunnerReadCannotOpen;
    }
    if (static_cast<std::uint64_t>(length) > kRunnerMaxDocumentBytes) {
        std::fclose(in);
        return kRunnerReadNoBuffer;
    }
    char* data = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
    if (!data) {
        std::fclose(in);
        return kRunnerReadNoBuffer;
    }
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(length), in);
    std::fclose(in);
    data[got] = 0;
    *buffer = data;
    *size = static_cast<std::uint32_t>(got);
    return kRunnerReadOk;
}

std::int32_t Runner_FileExists(const char16_t* path) {
    plat::FindData found;
    plat::HFIND find = plat::FindFirstFile(path, &found);
    if (!find) return 0;
    plat::FindClose(find);
    return 1;
}

plat::HRESULT ProcessPushXML(const char* text, std::uint32_t length) {
    const auto bytes = static_cast<std::int32_t>(length);
    const std::int32_t units = plat::MultiByteToWideChar(plat::CP_UTF8, text, bytes, nullptr, 0);
    if (units == 0) {
        Runner_Log(u"ProcessPushXML: cchLenQuery is NULL!");
        const plat::HRESULT hr = HresultFromLastError();
        if (hr < 0) return hr;
    }
    auto* wide = new (std::nothrow) char16_t[static_cast<std::size_t>(units) + 1];
    if (!wide) return plat::E_OUTOFMEMORY;
    const std::int32_t converted = units > 0 ? plat::MultiByteToWideChar(plat::CP_UTF8, text, bytes, wide, units) : 0;
    if (converted == 0) {
        Runner_Log(u"ProcessPushXML: cchLenQuery is NULL!!!");
        const plat::HRESULT hr = HresultFromLastError();
        if (hr < 0) {
            delete[] wide;
            return hr;
        }
    }
    wide[converted] = 0;
    const std::size_t wideBytes = (static_cast<std::size_t>(converted) + 1) * sizeof(char16_t);
    {
        std::u16string masked = Runner_MaskSecrets(std::u16string_view(wide, static_cast<std::size_t>(converted)));
        Runner_Log(u"\n\n%s\n\n", masked.c_str());
        plat::SecureWipe(masked.data(), masked.size() * sizeof(char16_t));
    }
    char16_t* result = nullptr;
    const plat::HRESULT hr = plat::DMProcessConfigXML(wide, kProcessFlags, &result);
    for (plat::HRESULT printed : kPrintedResults) {
        if (hr == printed) {
            std::fputs("1", stdout);
            std::fflush(stdout);
            break;
        }
    }
    if (result) {
        std::u16string masked = Runner_MaskSecrets(result);
        plat::OutputDebugString(masked.c_str());
        plat::SecureWipe(masked.data(), masked.size() * sizeof(char16_t));
    }
    plat::ConfigFreeResult(result);
    plat::SecureWipe(wide, wideBytes);
    delete[] wide;
    return hr;
}

void Configure() {
    char* buffer = nullptr;
    std::uint32_t size = 0;
    if (Runner_ReadFile(kDocumentPath, &buffer, &size) != kRunnerReadOk) {
        Runner_Log(u"Configure : Could not find xml file\n");
        return;
    }
    if (buffer && size) {
        const plat::HRESULT hr = ProcessPushXML(buffer, size);
        Runner_Log(u"Configure : ProcessPushXML hr [0x%x]\n", static_cast<unsigned>(hr));
        plat::SecureWipe(buffer, size);
    }
    delete[] buffer;
    char16_t shortcut[kRunnerShortcutUnits] = {};
    if (!plat::SHGetSpecialFolderPath(shortcut, kRunnerShortcutUnits, plat::CSIDL_STARTUP, false)) return;
    const std::size_t used = std::char_traits<char16_t>::length(shortcut);
    const std::size_t add = std::char_traits<char16_t>::length(kShortcutName);
    if (used + add >= static_cast<std::size_t>(kRunnerShortcutUnits)) return;
    std::memcpy(shortcut + used, kShortcutName, (add + 1) * sizeof(char16_t));
    if (Runner_FileExists(shortcut)) plat::DeleteFile(shortcut);
}

int WinMain(void*, void*, char16_t*, int) {
    Runner_Log(u"Kelbrin Setup: Beginning \r\n");
    Configure();
    Runner_Log(u"Kelbrin Setup: Ending \r\n");
    return 0;
}
