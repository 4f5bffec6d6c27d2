// The product configuration table. The values are the product's; the comments in the header say
// who reads what. Buffer accessors differ in what length they report when the buffer is too
// short (with or without the terminator): callers were written against each answer as it is, so
// each accessor keeps its own.
#include "zdd_config.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "plat/codepage.h"
#include "plat/registry.h"
#include "zdd_file.h"

// An array rather than a pointer, so that zdd_CfgGetUserAgent can take its length from sizeof. It
// is the answer used when the registry gives no text.
const char kZddCfgBuiltInUserAgent[] =
    "Mozilla/5.0 (compatible; Velanto Kivo/5.0; Windows Mobile/5.0; Smartphone Generic; en; )";

namespace {

// The registry value is read into 512 bytes (256 UTF-16 units) and converted into at most
// 256 bytes of 8-bit text.
constexpr std::uint32_t kUserAgentValueBytes = 512;
// The getters' local buffers have this size, and ReadUserAgentValue caps its output at it even
// when a caller offers more room.
constexpr std::uint32_t kUserAgentTextBytes = 256;
constexpr char16_t kUserAgentKey[] = u"\\Software\\Kivo\\OEM\\UserAgent";

// The lists from here to kEmptyList end with a null pointer. They are handed out without a count,
// so that null is what stops a reader; a new entry goes before it.
constexpr const char* kUrlSchemes[] = {"http://", "https://", "file://", nullptr};
constexpr const char* kContentTypes[] = {
    "text/plain", "application/vnd.wap.wmlscriptc", "application/vnd.wap.multipart.related",
    "application/vnd.wap.multipart.mixed", "application/vnd.wap.wmlc", "application/xhtml+xml",
    "application/vnd.wap.xhtml+xml", "application/wml+xml", "application/vnd.wap.wml+xml", "text/vnd.wap.wml",
    "text/html", "x-multipart/related", "multipart/related", "multipart/mixed", nullptr};
constexpr const char* kDrmTypes[] = {"application/vnd.oma.drm.message", "application/vnd.oma.drm.content",
                                     "application/vnd.oma.drm.rights+xml", "application/vnd.oma.drm.rights+wbxml",
                                     nullptr};
constexpr const char* kLinkRelNames[] = {"alternate", "author", "appendix", "bookmark", "chapter", "contents",
                                         "copyright", "glossary", "help", "home", "index", "next", "prev",
                                         "search", "section", "start", "subsection", nullptr};
constexpr const char* kFaviconTypes[] = {"image/png", "image/gif", "image/x-icon", "image/vnd.microsoft.icon",
                                         nullptr};
constexpr const char* kImageTypes[] = {"image/bmp", "image/vnd.wap.wbmp", "image/gif", "image/tiff",
                                       "image/png", "image/jpeg", "image/jpg", nullptr};
constexpr const char* kMediaTypes[] = {"audio/sp-midi", "audio/midi", "audio/wav", "audio/x-wav",
                                       "audio/mpeg", "video/mpeg", nullptr};
constexpr const char* kImageExtensions[] = {".gif", ".jpeg", ".jpg", ".tiff", ".tif", ".png", ".wbmp", ".bmp",
                                            nullptr};
constexpr const char* kTextExtensions[] = {".txt", nullptr};
constexpr const char* kMediaExtensions[] = {".wav", ".mid", ".mpg", nullptr};
constexpr const char* kMarkupExtensions[] = {".html", ".htm", ".xhtml", nullptr};

constexpr const char* kAcceptCharset[] = {"windows-1252", "utf-8; q=0.99", "iso-8859-1; q=0.50", nullptr};
constexpr const char* kAcceptEncoding[] = {"gzip", "deflate", nullptr};
constexpr const char* kAcceptAny[] = {"*/*", nullptr};
constexpr const char* kAcceptStyle[] = {"text/css", nullptr};
constexpr const char* kAcceptImage[] = {"image/bmp", "image/gif", "image/jpeg", "image/vnd.wap.wbmp",
                                        "image/png", nullptr};
constexpr const char* kEmptyList[] = {nullptr};

// One row serves both lookups: file name to type and type to extension. The extension is written
// in lower case with its dot, because only the file name's side is folded before the comparison.
struct ExtensionRow {
    const char* extension;
    const char* mimeType;
};
// Order matters where a type has several rows, since the search by type takes the first:
// "image/jpeg" gives ".jpeg" and "text/html" gives ".html". The dot keeps similar endings apart:
// "a.html" does not end in ".htm", nor "a.xhtml" in ".html".
constexpr ExtensionRow kExtensions[] = {
    {".mrt", "x-multipart/related"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".xhtml", "text/html"},
    {".txt", "text/plain"},
    {".vcs", "text/x-vcalendar"},
    {".vcf", "text/x-vcard"},
    {".wml", "text/vnd.wap.wml"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".png", "image/png"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".si", "text/vnd.wap.si"},
    {".sic", "application/vnd.wap.sic"},
    {".sl", "text/vnd.wap.sl"},
    {".slc", "application/vnd.wap.slc"},
    {".co", "text/vnd.wap.co"},
    {".coc", "application/vnd.wap.coc"},
    {".css", "text/css"},
    {".amm", "application/vnd.wap.multipart.mixed"},
    {".wav", "audio/wav"},
    {".svg", "image/svg+xml"},
    {".svg+xml", "image/svg+xml"},
};

constexpr std::int32_t kLayoutItemCosts[ZDD_CFG_LAYOUT_ITEM_KINDS] = {1, 2, 2, 2, 2, 2, 2, 10,
                                                                       10, 5, 5, 10, 5, 1, 5};
// Copied out as one block, so a word's position is all that identifies it. Inserting or reordering
// values changes the meaning of those after them for whoever reads the block.
constexpr std::int32_t kLayoutDefaults[ZDD_CFG_LAYOUT_DEFAULT_WORDS] = {
    6, 16, 16, 16, 16, 8, 8, 30, 10, 2, 30, 10, 3, 8, 8, 20, 4, 26, 2, 2,
    1, 1,  20, 0,  1,  1, 20, 16, 13, 10, 5, 1, 1, 0, 0, 0, 0, 3,  6};

// Indexed by the kind given to zdd_CfgLoadStyleSheet, which widens the path into 64 units. The
// longest path here has 23 characters; a longer one must still leave room for the terminator.
constexpr const char* kStyleSheets[ZDD_CFG_STYLE_SHEETS] = {
    "\\windows\\wml1.css", "\\windows\\wml2.css", "\\windows\\wml1common.css", "\\windows\\wml2common.css",
    "\\windows\\common.css"};

constexpr char16_t kTempFolder[] = u"TempFiles";

// Folds A to Z only and ignores the locale, so other bytes, including those above 0x7F, must match
// exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first, so one index is valid for both texts and a mere prefix does not count
// as equal.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Paths: too short when the capacity is below length + 1; a null buffer asks for the length.
std::int32_t WidePath(const char* path, char16_t* buffer, std::uint32_t* length) {
    if (length == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    // Counted in UTF-16 units with the terminator. The path ending in "zCache.dat" has 33
    // characters, so 34 is needed and reported, and a second call with that capacity succeeds. On
    // success the length is left as the caller passed it.
    const std::uint32_t needed = static_cast<std::uint32_t>(std::strlen(path)) + 1;
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return ZDD_CFG_BUFFER_TOO_SHORT;
    }
    // The loop runs through the terminator. The cast to unsigned char keeps a byte above 0x7F from
    // being sign-extended into a wrong unit where char is signed.
    for (std::uint32_t i = 0; i < needed; ++i) buffer[i] = static_cast<unsigned char>(path[i]);
    return 0;
}

// Copies one entry of a null-ended list. A caller can walk a list by counting the index up from 0
// until ZDD_CFG_NO_ENTRY comes back.
std::int32_t IndexedItem(const char* const* list, char* buffer, std::uint32_t* length, std::uint32_t index) {
    if (buffer == nullptr || length == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    // Every earlier entry is checked, so an index far past the end stops at the null instead of
    // reading beyond the array. With two entries and index 5, the walk ends at i = 2.
    for (std::uint32_t i = 0; i < index; ++i) {
        if (list[i] == nullptr) return ZDD_CFG_NO_ENTRY;
    }
    const char* item = list[index];
    if (item == nullptr) return ZDD_CFG_NO_ENTRY;
    const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(item));
    // The reported length leaves out the terminator, unlike WidePath. "gzip" with a capacity of 4
    // is too short and reports 4, so the caller must add one for the buffer that succeeds.
    if (len >= *length) {
        *length = len;
        return ZDD_CFG_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, item, len + 1);
    return 0;
}

// Reads a UTF-16 value of the user-agent key into 8-bit text. -1 when the key is missing; 1
// when it opened but the value is missing, not text or empty; 0 with the text.
std::int32_t ReadUserAgentValue(const char16_t* name, char* out, std::uint32_t size) {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kUserAgentKey, 0, plat::KEY_READ, &key) != 0) return -1;
    // One unit more than the query may fill, so that a terminator can be put behind a value that
    // takes all 512 bytes.
    char16_t value[kUserAgentValueBytes / 2 + 1] = {};
    // Goes in as the capacity and comes back as the number of bytes stored.
    std::uint32_t bytes = kUserAgentValueBytes;
    std::uint32_t type = 0;
    const std::int32_t rc =
        plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &bytes);
    // Closed before the result is looked at, so none of the returns below leaves the key open.
    plat::RegCloseKey(key);
    if (rc != 0 || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) return 1;
    // Registry text need not be stored with a terminator, so one is set at the end of the data. 20
    // bytes put it at unit 10; a full 512 bytes put it at unit 256, the spare one.
    value[bytes / 2 < kUserAgentValueBytes / 2 ? bytes / 2 : kUserAgentValueBytes / 2] = 0;
    std::uint32_t units = 0;
    while (value[units] != 0) ++units;
    if (units == 0) return 1;
    const std::uint32_t room = size < kUserAgentTextBytes ? size : kUserAgentTextBytes;
    // Without this test, room - 1 below would wrap to a huge unsigned number and the cut would not
    // happen.
    if (room == 0) return 1;
    // Too long a value is cut to what fits, keeping the terminator.
    if (units > room - 1) units = room - 1;
    // The conversion gets an explicit length without the terminator, so it writes none; the line
    // after it adds one. With 256 bytes of room at most 255 units are converted.
    plat::WideCharToMultiByte(plat::CP_ACP, value, static_cast<std::int32_t>(units), out,
                              static_cast<std::int32_t>(units));
    out[units] = '\0';
    return 0;
}

}  // namespace

std::int32_t zdd_CfgConst0() { return 0; }
std::int32_t zdd_CfgConst1() { return 1; }
std::int32_t zdd_CfgConst2() { return 2; }
std::int32_t zdd_CfgConst4() { return 4; }
std::int32_t zdd_CfgConst5() { return 5; }
std::int32_t zdd_CfgConst10() { return 10; }
std::int32_t zdd_CfgConst30() { return 30; }
std::int32_t zdd_CfgConst40() { return 40; }
std::int32_t zdd_CfgConst50() { return 50; }
std::int32_t zdd_CfgConst2048() { return 2048; }
std::int32_t zdd_CfgConst5192() { return 5192; }
std::int32_t zdd_CfgConst102400() { return 102400; }
std::int32_t zdd_CfgConstMinusOne() { return -1; }

std::int32_t zdd_CfgGetMaxSockets() { return 7; }
std::int32_t zdd_CfgGetHttpBufferSize() { return 30720; }
std::int32_t zdd_CfgGetWapPduSize() { return 2800; }
std::int32_t zdd_CfgGetDefaultMaxAge() { return 86400; }
std::int32_t zdd_CfgGetMaxCookiesPerDomain() { return 25; }
std::int32_t zdd_CfgGetFileReadChunkSize() { return 10240; }
// Derived from the socket limit, now 14, so changing that limit moves this one with it.
std::int32_t zdd_CfgGetMaxRequests() { return 2 * zdd_CfgGetMaxSockets(); }
std::int32_t zdd_CfgGetMaxBodySize() { return 16 << 20; }
std::int32_t zdd_CfgGetLayoutTimeSlice() { return 500; }
std::int32_t zdd_CfgGetScreenDpi() { return 96; }
std::int32_t zdd_CfgGetNavHistorySize() { return 15; }
std::int32_t zdd_CfgGetMarqueeInterval() { return 100; }
std::int32_t zdd_CfgGetMaxInterPageLoads() { return 8; }
std::int32_t zdd_CfgGetScrollStepMedium() { return 80; }
std::int32_t zdd_CfgGetScrollStepLarge() { return 120; }
std::int32_t zdd_CfgGetBorderThick() { return 6; }
std::int32_t zdd_CfgGetPasswordChar() { return '*'; }
// This and the next function return the bit pattern of a 32-bit IEEE float, the largest finite
// value and the smallest normal one. The caller must reinterpret the bits; converting the integer
// to float gives another number.
std::uint32_t zdd_CfgGetMaxFloat() { return 0x7F7FFFFFu; }
std::uint32_t zdd_CfgGetMinFloat() { return 0x00800000u; }

// The two inputs are ignored, so the answer is the same for any of them. Either output may be null
// when the caller wants just the other.
void zdd_CfgGetCacheFileLayout(std::int32_t, std::int32_t, std::int32_t* outFileSize, std::int32_t* outChunkSize) {
    if (outFileSize != nullptr) *outFileSize = 10240;
    if (outChunkSize != nullptr) *outChunkSize = 512;
}

void zdd_CfgGetHistoryLimits(std::int32_t* outGroups, std::int32_t* outEntries) {
    if (outGroups != nullptr) *outGroups = 10;
    if (outEntries != nullptr) *outEntries = 25;
}

void zdd_CfgGetBePoolSize(std::int32_t* outCount, std::int32_t* outSize) {
    if (outCount != nullptr) *outCount = 320;
    if (outSize != nullptr) *outSize = 28;
}

// The count is the size of the caller's array, not of the table. Entries past the table are set to
// 0, so a larger array is still filled completely.
void zdd_CfgGetLayoutItemCosts(std::int32_t count, std::int32_t* outCosts) {
    if (outCosts == nullptr || count <= 0) return;
    for (std::int32_t i = 0; i < count; ++i) outCosts[i] = i < ZDD_CFG_LAYOUT_ITEM_KINDS ? kLayoutItemCosts[i] : 0;
}

// No size is passed: the block must have room for ZDD_CFG_LAYOUT_DEFAULT_WORDS 32-bit words.
void zdd_CfgGetLayoutDefaults(std::int32_t* outBlock) {
    if (outBlock == nullptr) return;
    std::memcpy(outBlock, kLayoutDefaults, sizeof kLayoutDefaults);
}

void zdd_CfgGetPathSeparator(char* outTwoBytes) {
    if (outTwoBytes == nullptr) return;
    outTwoBytes[0] = '/';
    outTwoBytes[1] = '\0';
}

// This getter and the list getters after it return the static tables themselves. The caller
// borrows them and must not free them.
const char* const* zdd_CfgGetUrlSchemes() { return kUrlSchemes; }
const char* const* zdd_CfgGetContentTypes() { return kContentTypes; }
const char* const* zdd_CfgGetDrmTypes() { return kDrmTypes; }
const char* const* zdd_CfgGetLinkRelNames() { return kLinkRelNames; }
const char* const* zdd_CfgGetFaviconTypes() { return kFaviconTypes; }
const char* const* zdd_CfgGetImageTypes() { return kImageTypes; }
const char* const* zdd_CfgGetMediaTypes() { return kMediaTypes; }
const char* const* zdd_CfgGetImageExtensions() { return kImageExtensions; }
const char* const* zdd_CfgGetTextExtensions() { return kTextExtensions; }
const char* const* zdd_CfgGetMediaExtensions() { return kMediaExtensions; }
const char* const* zdd_CfgGetMarkupExtensions() { return kMarkupExtensions; }
const char* zdd_CfgGetPhoneNumberChars() { return "+*-#"; }

// The file path getters share WidePath: length is the capacity in UTF-16 units on entry and is
// overwritten just when the buffer is null or too short.
std::int32_t zdd_CfgGetCacheFilePath(char16_t* buffer, std::uint32_t* length) {
    return WidePath("\\Application Data\\Kivo\\zCache.dat", buffer, length);
}
std::int32_t zdd_CfgGetOpCacheFilePath(char16_t* buffer, std::uint32_t* length) {
    return WidePath("\\Application Data\\Kivo\\zOpCache.dat", buffer, length);
}
std::int32_t zdd_CfgGetDomainInfoFilePath(char16_t* buffer, std::uint32_t* length) {
    return WidePath("\\Application Data\\Kivo\\zDomainInfo.dat", buffer, length);
}
std::int32_t zdd_CfgGetCookieFilePath(char16_t* buffer, std::uint32_t* length) {
    return WidePath("\\Application Data\\Kivo\\zCookie.dat", buffer, length);
}
std::int32_t zdd_CfgGetHistoryFilePath(char16_t* buffer, std::uint32_t* length) {
    return WidePath("\\Application Data\\Kivo\\zHistory.dat", buffer, length);
}

std::int32_t zdd_CfgGetTempFolder(char16_t* buffer, std::uint32_t* length) {
    constexpr std::uint32_t kNeeded = sizeof kTempFolder / sizeof kTempFolder[0];
    if (length == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    // Answered before the file system is touched, so asking for the size does not create the
    // folder. The name has 9 characters, so 10 units are needed.
    if (buffer == nullptr || *length < kNeeded) {
        *length = kNeeded;
        return ZDD_CFG_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, kTempFolder, sizeof kTempFolder);
    // Made only where the name is free: a name already taken (by a folder, or by a file that
    // no folder may replace) is left as it stands.
    if (zdd_FileIsDir(0, kTempFolder) == 1) return ZDD_OK;
    // The name is already in the buffer here, so a failure to make the folder is reported while
    // the caller still has the name.
    return zdd_FileMakeDir(0, kTempFolder);
}

std::int32_t zdd_CfgGetAcceptCharset(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kAcceptCharset, buffer, length, index);
}
std::int32_t zdd_CfgGetAcceptEncoding(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kAcceptEncoding, buffer, length, index);
}
std::int32_t zdd_CfgGetAcceptAny(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kAcceptAny, buffer, length, index);
}
std::int32_t zdd_CfgGetAcceptStyle(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kAcceptStyle, buffer, length, index);
}
std::int32_t zdd_CfgGetAcceptImage(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kAcceptImage, buffer, length, index);
}
// An empty list: with valid pointers any index answers ZDD_CFG_NO_ENTRY, while null pointers are
// still refused first. The next getter works the same way.
std::int32_t zdd_CfgGetAcceptList3(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kEmptyList, buffer, length, index);
}
std::int32_t zdd_CfgGetAcceptList4(void*, char* buffer, std::uint32_t* length, std::uint32_t index) {
    return IndexedItem(kEmptyList, buffer, length, index);
}

// There are no static headers, so valid arguments get ZDD_CFG_NO_ENTRY at once and neither the
// buffers nor the length are written.
std::int32_t zdd_CfgGetStaticHeader(void*, char* nameBuffer, std::uint32_t, char* valueBuffer,
                                     std::uint32_t* valueLength) {
    if (nameBuffer == nullptr || valueBuffer == nullptr || valueLength == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    return ZDD_CFG_NO_ENTRY;
}

std::int32_t zdd_CfgGetWideListItem(void*, std::uint32_t, std::uint32_t* length, char16_t* buffer) {
    if (buffer == nullptr || length == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    return ZDD_CFG_NO_ENTRY;
}

// Folds both failures of ReadUserAgentValue into -1: a missing key and a missing, empty or
// non-text value alike lead zdd_CfgGetUserAgent to the built-in text.
std::int32_t zdd_CfgReadUserAgent(char* buffer, std::uint32_t size) {
    if (buffer == nullptr) return -1;
    return ReadUserAgentValue(u"UserAgent", buffer, size) == 0 ? 0 : -1;
}

// The registry text wins over the built-in one. It is first read into a local buffer, so the
// caller's buffer stays untouched when it is too short.
std::int32_t zdd_CfgGetUserAgent(void*, char* buffer, std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    char fromRegistry[kUserAgentTextBytes];
    if (zdd_CfgReadUserAgent(fromRegistry, sizeof fromRegistry) == 0) {
        const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(fromRegistry));
        // A registry text that does not fit reports its length without the terminator: 20
        // characters report 20.
        if (*length <= len) {
            *length = len;
            return ZDD_CFG_BUFFER_TOO_SHORT;
        }
        std::memcpy(buffer, fromRegistry, len + 1);
        return 0;
    }
    const std::uint32_t len = sizeof kZddCfgBuiltInUserAgent - 1;
    // Here the report includes the terminator: the built-in text has 88 characters, so a short
    // buffer gets 89. This differs from the registry branch above.
    if (*length <= len) {
        *length = len + 1;
        return ZDD_CFG_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, kZddCfgBuiltInUserAgent, len + 1);
    return 0;
}

// Unlike zdd_CfgReadUserAgent, an opened key without a usable value counts as success with an
// empty text. The buffer is emptied first because the reader does not write to it in that case.
std::int32_t zdd_CfgReadUAProf(char* buffer, std::uint32_t size) {
    if (buffer == nullptr) return -1;
    if (size > 0) buffer[0] = '\0';
    return ReadUserAgentValue(u"UAProf", buffer, size) < 0 ? -1 : 0;
}

std::int32_t zdd_CfgGetUAProf(void*, char* buffer, std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    char profile[kUserAgentTextBytes] = {};
    // Having no profile is not an error: the result is 0 with buffer and length untouched. A
    // caller that must tell this from a copied profile has to clear its buffer beforehand.
    if (zdd_CfgReadUAProf(profile, sizeof profile) != 0 || profile[0] == '\0') return 0;
    const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(profile));
    if (*length <= len) {
        *length = len + 1;
        return ZDD_CFG_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, profile, len + 1);
    return 0;
}

// Compares the end of the name with each extension. "PAGE.HTM" fails on ".html", whose five units
// would start at the E, then matches ".htm" from unit 4. Without a match the output is left alone,
// so the caller sets its default first.
void zdd_CfgGetMimeTypeForExtension(const char16_t* fileName, const char** outType) {
    if (fileName == nullptr || outType == nullptr) return;
    std::size_t n = 0;
    while (fileName[n] != 0) ++n;
    for (const auto& row : kExtensions) {
        const std::size_t e = std::strlen(row.extension);
        // Also keeps n - e below from wrapping when the name is shorter than the extension.
        if (e > n) continue;
        bool same = true;
        for (std::size_t i = 0; i < e && same; ++i) {
            const char16_t u = fileName[n - e + i];
            // The range test must come before the narrowing: U+0167 would be cut to 0x67, the
            // letter g, and a foreign character could pass for part of an extension.
            same = u < 0x80 && AsciiLower(static_cast<char>(u)) == row.extension[i];
        }
        if (same) {
            *outType = row.mimeType;
            return;
        }
    }
}

// The whole text is compared without regard to case, so a type followed by parameters, such as
// "text/html; charset=utf-8", finds nothing. The output then keeps what the caller put there.
void zdd_CfgGetExtensionForMimeType(const char* mimeType, const char** outExtension) {
    if (mimeType == nullptr || outExtension == nullptr) return;
    for (const auto& row : kExtensions) {
        if (EqualNoCase(mimeType, row.mimeType)) {
            *outExtension = row.extension;
            return;
        }
    }
}

// On success with a non-empty file the caller gets a heap buffer and the owned flag 1, and has to
// free it. An empty file returns 0 and sets none of the outputs, so they need starting values.
std::int32_t zdd_CfgLoadStyleSheet(std::int32_t kind, char** outText, std::uint32_t* outLength,
                                   std::int32_t* outOwned) {
    if (kind < 0 || kind >= ZDD_CFG_STYLE_SHEETS || outText == nullptr || outLength == nullptr ||
        outOwned == nullptr)
        return ZDD_ERR_BAD_ARGUMENT;
    char16_t path[64];
    const char* narrow = kStyleSheets[kind];
    std::size_t i = 0;
    for (; narrow[i] != '\0'; ++i) path[i] = static_cast<unsigned char>(narrow[i]);
    path[i] = 0;
    std::FILE* file = zdd_FileOpen(0, path, ZDD_FILE_READ);
    if (file == nullptr) return ZDD_ERR_FILE_OPEN;
    std::uint32_t size = 0;
    std::int32_t rc = zdd_FileGetSize(file, &size);
    if (rc == 0 && size != 0) {
        // The extra zeroed byte keeps the text terminated, even when fewer bytes are read than the
        // file size promised.
        auto* text = static_cast<char*>(std::calloc(size + 1, 1));
        if (text == nullptr) {
            *outText = nullptr;
            // Only the code is set, so that control still reaches the close below.
            rc = ZDD_ERR_OUT_OF_MEMORY;
        } else {
            // A read that returns zero or less still hands over the buffer, with length 0 and
            // result 0; the caller owns it all the same.
            const std::int32_t got = zdd_FileRead(text, 1, size, file);
            *outText = text;
            *outLength = got > 0 ? static_cast<std::uint32_t>(got) : 0;
            *outOwned = 1;
        }
    }
    // Failures of the size query and of the allocation pass through here too, so an opened file is
    // closed on every path.
    zdd_FileClose(file);
    return rc;
}

// Rounds toward minus infinity, not toward zero: -1.5 gives -2, where zdd_MathCeil gives -1.
double zdd_MathFloor(double v) { return std::floor(v); }
double zdd_MathCeil(double v) { return std::ceil(v); }
double zdd_MathPow(double base, double exponent) { return std::pow(base, exponent); }
