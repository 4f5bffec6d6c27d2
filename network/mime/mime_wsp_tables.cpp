// Assigned numbers of the WSP header encoding, and the IANA character sets.
//
// Rows are kept in code order so each table reads against the standard line
// by line. Codes the standard assigns twice (later encoding versions reuse a
// field under a new code) carry the name of their first assignment.
#include <cstddef>

#include "mime_wsp.h"

namespace {

// A code is used directly as the index, so a string's position is its meaning and the hex remarks
// merely let a reader check it. The array length is a constant from the header: a string beyond
// that length fails to compile, but deleting one from the middle still compiles, moves the later
// names down by one code and leaves a null pointer in the last slot. Some names stand at several
// codes, such as Cache-Control at 0x08, 0x3D and 0x47, so a name does not lead back to a single
// code.
constexpr const char* kFieldNames[kMimeWspFieldCount] = {
    "Accept",              // 0x00
    "Accept-Charset",      // 0x01
    "Accept-Encoding",     // 0x02
    "Accept-Language",     // 0x03
    "Accept-Ranges",       // 0x04
    "Age",                 // 0x05
    "Allow",               // 0x06
    "Authorization",       // 0x07
    "Cache-Control",       // 0x08
    "Connection",          // 0x09
    "Content-Base",        // 0x0A
    "Content-Encoding",    // 0x0B
    "Content-Language",    // 0x0C
    "Content-Length",      // 0x0D
    "Content-Location",    // 0x0E
    "Content-MD5",         // 0x0F
    "Content-Range",       // 0x10
    "Content-Type",        // 0x11
    "Date",                // 0x12
    "Etag",                // 0x13
    "Expires",             // 0x14
    "From",                // 0x15
    "Host",                // 0x16
    "If-Modified-Since",   // 0x17
    "If-Match",            // 0x18
    "If-None-Match",       // 0x19
    "If-Range",            // 0x1A
    "If-Unmodified-Since", // 0x1B
    "Location",            // 0x1C
    "Last-Modified",       // 0x1D
    "Max-Forwards",        // 0x1E
    "Pragma",              // 0x1F
    "Proxy-Authenticate",  // 0x20
    "Proxy-Authorization", // 0x21
    "Public",              // 0x22
    "Range",               // 0x23
    "Referer",             // 0x24
    "Retry-After",         // 0x25
    "Server",              // 0x26
    "Transfer-Encoding",   // 0x27
    "Upgrade",             // 0x28
    "User-Agent",          // 0x29
    "Vary",                // 0x2A
    "Via",                 // 0x2B
    "Warning",             // 0x2C
    "WWW-Authenticate",    // 0x2D
    "Content-Disposition", // 0x2E
    "X-Wap-Application-Id",  // 0x2F
    "X-Wap-Content-URI",   // 0x30
    "X-Wap-Initiator-URI", // 0x31
    "Accept-Application",  // 0x32
    "Bearer-Indication",   // 0x33
    "Push-Flag",           // 0x34
    "Profile",             // 0x35
    "Profile-Diff",        // 0x36
    "Profile-Warning",     // 0x37
    "Expect",              // 0x38
    "TE",                  // 0x39
    "Trailer",             // 0x3A
    "Accept-Charset",      // 0x3B (again)
    "Accept-Encoding",     // 0x3C (again)
    "Cache-Control",       // 0x3D (again)
    "Content-Range",       // 0x3E (again)
    "X-Wap-Tod",           // 0x3F
    "Content-ID",          // 0x40
    "Set-Cookie",          // 0x41
    "Cookie",              // 0x42
    "Encoding-Version",    // 0x43
    "Profile-Warning",     // 0x44 (again)
    "Content-Disposition", // 0x45 (again)
    "X-WAP-Security",      // 0x46
    "Cache-Control",       // 0x47 (again)
};

// Repeated names are separate codes for one parameter name, for example Path at 0x0F and 0x1D. A
// caller that must treat the two differently has to keep the code, because the returned text is
// the same. The entry at 0x04 holds a place so that Name stays at 0x05; it is an ordinary string,
// so looking up 4 yields "Dummy" and not the null pointer that marks a miss.
constexpr const char* kParamNames[kMimeWspParamCount] = {
    "Q",                 // 0x00
    "Charset",           // 0x01
    "Level",             // 0x02
    "Type",              // 0x03
    "Dummy",             // 0x04 unassigned
    "Name",              // 0x05
    "Filename",          // 0x06
    "Differences",       // 0x07
    "Padding",           // 0x08
    "Type",              // 0x09 (multipart/related)
    "Start",             // 0x0A
    "Start-info",        // 0x0B
    "Comment",           // 0x0C
    "Domain",            // 0x0D
    "Max-Age",           // 0x0E
    "Path",              // 0x0F
    "Secure",            // 0x10
    "SEC",               // 0x11
    "MAC",               // 0x12
    "Creation-date",     // 0x13
    "Modification-date", // 0x14
    "Read-date",         // 0x15
    "Size",              // 0x16
    "Name",              // 0x17 (again, text or no value)
    "Filename",          // 0x18
    "Start",             // 0x19
    "Start-info",        // 0x1A
    "Comment",           // 0x1B
    "Domain",            // 0x1C
    "Path",              // 0x1D
};

// Major types are not grouped into code ranges: text entries run from 0x01 to 0x0A but turn up
// again at 0x28, 0x2D and later, so test the returned string, not the number, to classify a type.
// The table also holds wildcard entries, such as 0x00, 0x0B and 0x22. They come back as they
// stand, with the asterisk, so a result is not necessarily a concrete media type.
constexpr const char* kContentTypes[kMimeWspContentTypeCount] = {
    "*/*",                                        // 0x00
    "text/*",                                     // 0x01
    "text/html",                                  // 0x02
    "text/plain",                                 // 0x03
    "text/x-hdml",                                // 0x04
    "text/x-ttml",                                // 0x05
    "text/x-vCalendar",                           // 0x06
    "text/x-vCard",                               // 0x07
    "text/vnd.wap.wml",                           // 0x08
    "text/vnd.wap.wmlscript",                     // 0x09
    "text/vnd.wap.wta-event",                     // 0x0A
    "multipart/*",                                // 0x0B
    "multipart/mixed",                            // 0x0C
    "multipart/form-data",                        // 0x0D
    "multipart/byteranges",                       // 0x0E
    "multipart/alternative",                      // 0x0F
    "application/*",                              // 0x10
    "application/java-vm",                        // 0x11
    "application/x-www-form-urlencoded",          // 0x12
    "application/x-hdmlc",                        // 0x13
    "application/vnd.wap.wmlc",                   // 0x14
    "application/vnd.wap.wmlscriptc",             // 0x15
    "application/vnd.wap.wta-eventc",             // 0x16
    "application/vnd.wap.uaprof",                 // 0x17
    "application/vnd.wap.wtls-ca-certificate",    // 0x18
    "application/vnd.wap.wtls-user-certificate",  // 0x19
    "application/x-x509-ca-cert",                 // 0x1A
    "application/x-x509-user-cert",               // 0x1B
    "image/*",                                    // 0x1C
    "image/gif",                                  // 0x1D
    "image/jpeg",                                 // 0x1E
    "image/tiff",                                 // 0x1F
    "image/png",                                  // 0x20
    "image/vnd.wap.wbmp",                         // 0x21
    "application/vnd.wap.multipart.*",            // 0x22
    "application/vnd.wap.multipart.mixed",        // 0x23
    "application/vnd.wap.multipart.form-data",    // 0x24
    "application/vnd.wap.multipart.byteranges",   // 0x25
    "application/vnd.wap.multipart.alternative",  // 0x26
    "application/xml",                            // 0x27
    "text/xml",                                   // 0x28
    "application/vnd.wap.wbxml",                  // 0x29
    "application/x-x968-cross-cert",              // 0x2A
    "application/x-x968-ca-cert",                 // 0x2B
    "application/x-x968-user-cert",               // 0x2C
    "text/vnd.wap.si",                            // 0x2D
    "application/vnd.wap.sic",                    // 0x2E
    "text/vnd.wap.sl",                            // 0x2F
    "application/vnd.wap.slc",                    // 0x30
    "text/vnd.wap.co",                            // 0x31
    "application/vnd.wap.coc",                    // 0x32
    "application/vnd.wap.multipart.related",      // 0x33
    "application/vnd.wap.sia",                    // 0x34
    "text/vnd.wap.connectivity-xml",              // 0x35
    "application/vnd.wap.connectivity-wbxml",     // 0x36
    "application/pkcs7-mime",                     // 0x37
    "application/vnd.wap.hashed-certificate",     // 0x38
    "application/vnd.wap.signed-certificate",     // 0x39
    "application/vnd.wap.cert-response",          // 0x3A
    "application/xhtml+xml",                      // 0x3B
    "application/wml+xml",                        // 0x3C
    "text/css",                                   // 0x3D
    "application/vnd.wap.mms-message",            // 0x3E
    "application/vnd.wap.rollover-certificate",   // 0x3F
    "application/vnd.wap.locc+wbxml",             // 0x40
    "application/vnd.wap.loc+xml",                // 0x41
    "application/vnd.syncml.dm+wbxml",            // 0x42
    "application/vnd.syncml.dm+xml",              // 0x43
    "application/vnd.syncml.notification",        // 0x44
    "application/vnd.wap.xhtml+xml",              // 0x45
    "application/vnd.wv.csp.cir",                 // 0x46
    "application/vnd.oma.dd+xml",                 // 0x47
    "application/vnd.oma.drm.message",            // 0x48
    "application/vnd.oma.drm.content",            // 0x49
    "application/vnd.oma.drm.rights+xml",         // 0x4A
    "application/vnd.oma.drm.rights+wbxml",       // 0x4B
    "application/vnd.wv.csp+xml",                 // 0x4C
    "application/vnd.wv.csp+wbxml",               // 0x4D
    "application/vnd.syncml.ds.notification",     // 0x4E
};

// The standard numbers languages in the order of its own table, not
// alphabetically; 0x80 is left undefined there.
constexpr const char* kLanguages[kMimeWspLanguageCount] = {
    "*",  "aa", "ab", "af", "am", "ar", "as", "ay",  // 0x00
    "az", "ba", "be", "bg", "bh", "bi", "bn", "bo",  // 0x08
    "br", "ca", "co", "cs", "cy", "da", "de", "dz",  // 0x10
    "el", "en", "eo", "es", "et", "eu", "fa", "fi",  // 0x18
    "fj", "ur", "fr", "uz", "ga", "gd", "gl", "gn",  // 0x20
    "gu", "ha", "he", "hi", "hr", "hu", "hy", "vi",  // 0x28
    "id", "wo", "xh", "is", "it", "yo", "ja", "jw",  // 0x30
    "ka", "kk", "za", "km", "kn", "ko", "ks", "ku",  // 0x38
    "ky", "zh", "ln", "lo", "lt", "lv", "mg", "mi",  // 0x40
    "mk", "ml", "mn", "mo", "mr", "ms", "mt", "my",  // 0x48
    "uk", "ne", "nl", "no", "oc", "om", "or", "pa",  // 0x50
    "po", "ps", "pt", "qu", "zu", "rn", "ro", "ru",  // 0x58
    "rw", "sa", "sd", "sg", "sh", "si", "sk", "sl",  // 0x60
    "sm", "sn", "so", "sq", "sr", "ss", "st", "su",  // 0x68
    "sv", "sw", "ta", "te", "tg", "th", "ti", "tk",  // 0x70
    "tl", "tn", "to", "tr", "ts", "tt", "tw", "ug",  // 0x78
    "not defined", "na", "fo", "fy", "ia", "vo", "ie", "ik",  // 0x80
    "yi", "iu", "kl", "la", "rm",                    // 0x88
};

// The IANA registry from MIBenum 3 to 2259, preferred MIME name where the
// registry gives one, else the registry name.
constexpr MimeWspCharset kCharsets[] = {
    {"US-ASCII", 3},
    {"ISO-8859-1", 4},
    {"ISO-8859-2", 5},
    {"ISO-8859-3", 6},
    {"ISO-8859-4", 7},
    {"ISO-8859-5", 8},
    {"ISO-8859-6", 9},
    {"ISO-8859-7", 10},
    {"ISO-8859-8", 11},
    {"ISO-8859-9", 12},
    {"ISO-8859-10", 13},
    {"ISO_6937-2-add", 14},
    {"JIS_X0201", 15},
    {"JIS_Encoding", 16},
    {"Shift_JIS", 17},
    {"EUC-JP", 18},
    {"Extended_UNIX_Code_Fixed_Width_for_Japanese", 19},
    {"BS_4730", 20},
    {"SEN_850200_C", 21},
    {"IT", 22},
    {"ES", 23},
    {"DIN_66003", 24},
    {"NS_4551-1", 25},
    {"NF_Z_62-010", 26},
    {"ISO-10646-UTF-1", 27},
    {"ISO_646.basic:1983", 28},
    {"INVARIANT", 29},
    {"ISO_646.irv:1983", 30},
    {"NATS-SEFI", 31},
    {"NATS-SEFI-ADD", 32},
    {"NATS-DANO", 33},
    {"NATS-DANO-ADD", 34},
    {"SEN_850200_B", 35},
    {"KS_C_5601-1987", 36},
    {"ISO-2022-KR", 37},
    {"EUC-KR", 38},
    {"ISO-2022-JP", 39},
    {"ISO-2022-JP-2", 40},
    {"JIS_C6220-1969-jp", 41},
    {"JIS_C6220-1969-ro", 42},
    {"PT", 43},
    {"greek7-old", 44},
    {"latin-greek", 45},
    {"NF_Z_62-010_(1973)", 46},
    {"Latin-greek-1", 47},
    {"ISO_5427", 48},
    {"JIS_C6226-1978", 49},
    {"BS_viewdata", 50},
    {"INIS", 51},
    {"INIS-8", 52},
    {"INIS-cyrillic", 53},
    {"ISO_5427:1981", 54},
    {"ISO_5428:1980", 55},
    {"GB_1988-80", 56},
    {"GB_2312-80", 57},
    {"NS_4551-2", 58},
    {"videotex-suppl", 59},
    {"PT2", 60},
    {"ES2", 61},
    {"MSZ_7795.3", 62},
    {"JIS_C6226-1983", 63},
    {"greek7", 64},
    {"ASMO_449", 65},
    {"iso-ir-90", 66},
    {"JIS_C6229-1984-a", 67},
    {"JIS_C6229-1984-b", 68},
    {"JIS_C6229-1984-b-add", 69},
    {"JIS_C6229-1984-hand", 70},
    {"JIS_C6229-1984-hand-add", 71},
    {"JIS_C6229-1984-kana", 72},
    {"ISO_2033-1983", 73},
    {"ANSI_X3.110-1983", 74},
    {"T.61-7bit", 75},
    {"T.61-8bit", 76},
    {"ECMA-cyrillic", 77},
    {"CSA_Z243.4-1985-1", 78},
    {"CSA_Z243.4-1985-2", 79},
    {"CSA_Z243.4-1985-gr", 80},
    {"ISO-8859-6-E", 81},
    {"ISO-8859-6-I", 82},
    {"T.101-G2", 83},
    {"ISO-8859-8-E", 84},
    {"ISO-8859-8-I", 85},
    {"CSN_369103", 86},
    {"JUS_I.B1.002", 87},
    {"IEC_P27-1", 88},
    {"JUS_I.B1.003-serb", 89},
    {"JUS_I.B1.003-mac", 90},
    {"greek-ccitt", 91},
    {"NC_NC00-10:81", 92},
    {"ISO_6937-2-25", 93},
    {"GOST_19768-74", 94},
    {"ISO_8859-supp", 95},
    {"ISO_10367-box", 96},
    {"latin-lap", 97},
    {"JIS_X0212-1990", 98},
    {"DS_2089", 99},
    {"us-dk", 100},
    {"dk-us", 101},
    {"KSC5636", 102},
    {"UNICODE-1-1-UTF-7", 103},
    {"ISO-2022-CN", 104},
    {"ISO-2022-CN-EXT", 105},
    {"UTF-8", 106},
    {"ISO-8859-13", 109},
    {"ISO-8859-14", 110},
    {"ISO-8859-15", 111},
    {"ISO-8859-16", 112},
    {"GBK", 113},
    {"GB18030", 114},
    {"OSD_EBCDIC_DF04_15", 115},
    {"OSD_EBCDIC_DF03_IRV", 116},
    {"OSD_EBCDIC_DF04_1", 117},
    {"ISO-11548-1", 118},
    {"KZ-1048", 119},
    {"ISO-10646-UCS-2", 1000},
    {"ISO-10646-UCS-4", 1001},
    {"ISO-10646-UCS-Basic", 1002},
    {"ISO-10646-Unicode-Latin1", 1003},
    {"ISO-10646-J-1", 1004},
    {"ISO-Unicode-IBM-1261", 1005},
    {"ISO-Unicode-IBM-1268", 1006},
    {"ISO-Unicode-IBM-1276", 1007},
    {"ISO-Unicode-IBM-1264", 1008},
    {"ISO-Unicode-IBM-1265", 1009},
    {"UNICODE-1-1", 1010},
    {"SCSU", 1011},
    {"UTF-7", 1012},
    {"UTF-16BE", 1013},
    {"UTF-16LE", 1014},
    {"UTF-16", 1015},
    {"CESU-8", 1016},
    {"UTF-32", 1017},
    {"UTF-32BE", 1018},
    {"UTF-32LE", 1019},
    {"BOCU-1", 1020},
    {"ISO-8859-1-Windows-3.0-Latin-1", 2000},
    {"ISO-8859-1-Windows-3.1-Latin-1", 2001},
    {"ISO-8859-2-Windows-Latin-2", 2002},
    {"ISO-8859-9-Windows-Latin-5", 2003},
    {"hp-roman8", 2004},
    {"Adobe-Standard-Encoding", 2005},
    {"Ventura-US", 2006},
    {"Ventura-International", 2007},
    {"DEC-MCS", 2008},
    {"IBM850", 2009},
    {"IBM852", 2010},
    {"IBM437", 2011},
    {"PC8-Danish-Norwegian", 2012},
    {"IBM862", 2013},
    {"PC8-Turkish", 2014},
    {"IBM-Symbols", 2015},
    {"IBM-Thai", 2016},
    {"HP-Legal", 2017},
    {"HP-Pi-font", 2018},
    {"HP-Math8", 2019},
    {"Adobe-Symbol-Encoding", 2020},
    {"HP-DeskTop", 2021},
    {"Ventura-Math", 2022},
    {"Microsoft-Publishing", 2023},
    {"Windows-31J", 2024},
    {"GB2312", 2025},
    {"Big5", 2026},
    {"macintosh", 2027},
    {"IBM037", 2028},
    {"IBM038", 2029},
    {"IBM273", 2030},
    {"IBM274", 2031},
    {"IBM275", 2032},
    {"IBM277", 2033},
    {"IBM278", 2034},
    {"IBM280", 2035},
    {"IBM281", 2036},
    {"IBM284", 2037},
    {"IBM285", 2038},
    {"IBM290", 2039},
    {"IBM297", 2040},
    {"IBM420", 2041},
    {"IBM423", 2042},
    {"IBM424", 2043},
    {"IBM500", 2044},
    {"IBM851", 2045},
    {"IBM855", 2046},
    {"IBM857", 2047},
    {"IBM860", 2048},
    {"IBM861", 2049},
    {"IBM863", 2050},
    {"IBM864", 2051},
    {"IBM865", 2052},
    {"IBM868", 2053},
    {"IBM869", 2054},
    {"IBM870", 2055},
    {"IBM871", 2056},
    {"IBM880", 2057},
    {"IBM891", 2058},
    {"IBM903", 2059},
    {"IBM904", 2060},
    {"IBM905", 2061},
    {"IBM918", 2062},
    {"IBM1026", 2063},
    {"EBCDIC-AT-DE", 2064},
    {"EBCDIC-AT-DE-A", 2065},
    {"EBCDIC-CA-FR", 2066},
    {"EBCDIC-DK-NO", 2067},
    {"EBCDIC-DK-NO-A", 2068},
    {"EBCDIC-FI-SE", 2069},
    {"EBCDIC-FI-SE-A", 2070},
    {"EBCDIC-FR", 2071},
    {"EBCDIC-IT", 2072},
    {"EBCDIC-PT", 2073},
    {"EBCDIC-ES", 2074},
    {"EBCDIC-ES-A", 2075},
    {"EBCDIC-ES-S", 2076},
    {"EBCDIC-UK", 2077},
    {"EBCDIC-US", 2078},
    {"UNKNOWN-8BIT", 2079},
    {"MNEMONIC", 2080},
    {"MNEM", 2081},
    {"VISCII", 2082},
    {"VIQR", 2083},
    {"KOI8-R", 2084},
    {"HZ-GB-2312", 2085},
    {"IBM866", 2086},
    {"IBM775", 2087},
    {"KOI8-U", 2088},
    {"IBM00858", 2089},
    {"IBM00924", 2090},
    {"IBM01140", 2091},
    {"IBM01141", 2092},
    {"IBM01142", 2093},
    {"IBM01143", 2094},
    {"IBM01144", 2095},
    {"IBM01145", 2096},
    {"IBM01146", 2097},
    {"IBM01147", 2098},
    {"IBM01148", 2099},
    {"IBM01149", 2100},
    {"Big5-HKSCS", 2101},
    {"IBM1047", 2102},
    {"PTCP154", 2103},
    {"Amiga-1251", 2104},
    {"KOI7-switched", 2105},
    {"BRF", 2106},
    {"TSCII", 2107},
    {"CP51932", 2108},
    {"windows-874", 2109},
    {"windows-1250", 2250},
    {"windows-1251", 2251},
    {"windows-1252", 2252},
    {"windows-1253", 2253},
    {"windows-1254", 2254},
    {"windows-1255", 2255},
    {"windows-1256", 2256},
    {"windows-1257", 2257},
    {"windows-1258", 2258},
    {"TIS-620", 2259},
};
// Taken from the initializer, so adding a character set needs no second edit here, unlike the
// tables above whose lengths are header constants. The current rows give 256.
constexpr uint32_t kCharsetCount = sizeof(kCharsets) / sizeof(kCharsets[0]);

// Compares each row with the one before it, in a form the compiler can evaluate. The test is >=,
// so two rows with an equal MIBenum are rejected as well as two in the wrong order; with
// duplicates, which name the search returned would depend on where its probes happened to land.
constexpr bool charsetsAscend() {
  // Starts at 1 because each step looks back at row i - 1; 256 rows make 255 comparisons.
  for (uint32_t i = 1; i < kCharsetCount; ++i)
    if (kCharsets[i - 1].mibEnum >= kCharsets[i].mibEnum) return false;
  return true;
}
// Runs at compile time and costs nothing at run time. A row inserted out of order would otherwise
// make the search discard the wrong half and miss entries that are present.
static_assert(charsetsAscend(), "the lookup is a binary search over ascending MIBenums");

// Position is the code, from 0 for No-cache to 11 for S-maxage, across the line breaks. New
// entries belong at the end; one inserted in the middle would renumber those after it. The length
// is deduced, so the lookup's upper limit follows the list by itself.
constexpr const char* kCacheDirectives[] = {
    "No-cache", "No-store",     "Max-age",         "Max-stale",        "Min-fresh", "Only-if-cached",
    "Public",   "Private",      "No-transform",    "Must-revalidate",  "Proxy-revalidate",
    "S-maxage",
};
// Codes 0 to 3. The last entry is a wildcard and not the name of a coding, so a caller that picks
// a decoder by this string has to handle it separately.
constexpr const char* kEncodings[] = {"gzip", "compress", "deflate", "*"};
// Code 0 gives the string "none", which is a valid answer and differs from the null pointer
// returned for codes from 2 upwards.
constexpr const char* kRangeUnits[] = {"none", "bytes"};
// Codes 0 to 2, so 1 gives "Attachment" and 3 is already out of range.
constexpr const char* kDispositions[] = {"Form-data", "Attachment", "Inline"};
// TE codings start at 1: 0 (0x80) is not a coding there.
constexpr const char* kTransferCodings[] = {nullptr,    "Trailers", "Chunked", "Identity",
                                            "Gzip",     "Compress", "Deflate"};

// Shared by the table lookups below. Taking the array by reference lets the compiler deduce N from
// the table itself, so the limit cannot drift from the real length; a plain pointer would lose
// that length and does not match this parameter.
template <size_t N>
const char* row(const char* const (&table)[N], uint32_t code) {
  // The code is unsigned, so this one comparison covers every bad value, and it is made before the
  // element is read. A null pointer can therefore mean a code past the end or an empty slot inside
  // the table; callers see no difference between the two.
  return code < N ? table[code] : nullptr;
}

}  // namespace

// Expects the bare number, without the high bit that a one-byte code carries on the wire.
// Content-Type is 0x11 here; passing the raw byte 0x91 gives a null pointer. The result is a
// string literal that lives as long as the program, so callers must not free it.
const char* mimeWspFieldName(uint32_t code) { return row(kFieldNames, code); }
// Follows the same convention as the field lookup: 0x01 gives "Charset", while the raw byte 0x81
// lies past the last name and gives a null pointer.
const char* mimeWspParamName(uint32_t code) { return row(kParamNames, code); }
// The text is returned without parameters, so a charset or boundary has to come from elsewhere in
// the header. For example, 0x23 gives "application/vnd.wap.multipart.mixed", a different string
// from the "multipart/mixed" at 0x0C.
const char* mimeWspContentTypeName(uint32_t code) { return row(kContentTypes, code); }
// Language codes run past 0x7F, up to 0x8C, so the value must not be cut to seven bits and a raw
// byte is not caught as out of range: 0x01 is "aa", but its wire byte 0x81 would quietly come back
// as "na". Code 0x80 returns the text "not defined" and not a null pointer, so a check for null
// alone does not filter it out.
const char* mimeWspLanguageName(uint32_t code) { return row(kLanguages, code); }

// MIBenums are sparse, with gaps such as 107 to 108 and 120 to 999, so the number cannot serve as
// an index as in the other tables; a binary search over the ascending rows finds it in at most
// nine probes. For 106 the probes hit rows 128, 64, 96, 112, 104, 100, 102 and 103, the last
// holding UTF-8. The argument is the full decoded integer, which can need more than one byte, as
// 2252 does.
const char* mimeWspCharsetName(uint32_t mibEnum) {
  // The range is half-open: a match, if there is one, lies at lo or above and strictly below hi.
  // That is why hi may start at the row count, which is not itself a valid index.
  uint32_t lo = 0, hi = kCharsetCount;
  while (lo < hi) {
    // Rounds down, so mid stays below hi and indexes a real row even when one candidate is left.
    uint32_t mid = lo + (hi - lo) / 2;
    if (kCharsets[mid].mibEnum == mibEnum) return kCharsets[mid].name;
    // The probed row has already been ruled out, so lo steps past it, while hi may take mid itself
    // because hi is exclusive. Setting lo to mid would loop forever once a single row remained:
    // with lo 103 and hi 104, mid is 103 again.
    if (kCharsets[mid].mibEnum < mibEnum) lo = mid + 1;
    else hi = mid;
  }
  // Reached when the range is empty. Looking up 107 ends between row 103 (106) and row 104 (109),
  // and 0 ends before the first row, whose value is 3.
  return nullptr;
}

// Together with the row accessor this lets a caller walk the whole table, for instance to search
// by name, while the array stays private to this source. Valid indexes run from 0 to one less than
// this count.
uint32_t mimeWspCharsetCount() { return kCharsetCount; }
// Takes a position, not a MIBenum, and mixing them up is not detected for small numbers: index 3
// is ISO-8859-3 with MIBenum 6, while MIBenum 3 is US-ASCII at index 0. The pointer refers to the
// constant table itself, so it stays valid for the life of the program and is not the caller's to
// release.
const MimeWspCharset* mimeWspCharsetRow(uint32_t index) {
  // Going one past the last row gives a null pointer, so a caller can also loop until null without
  // asking for the count.
  return index < kCharsetCount ? &kCharsets[index] : nullptr;
}

// A switch and not a table, because the codes start at 0x40 and leave a gap between 0x44 and 0x60.
// These values are matched whole: nothing is subtracted or masked, so 0 is not "Get" but an
// unknown code.
const char* mimeWspMethodName(uint32_t code) {
  switch (code) {
    case 0x40: return "Get";
    case 0x41: return "Options";
    case 0x42: return "Head";
    case 0x43: return "Delete";
    case 0x44: return "Trace";
    case 0x60: return "Post";
    case 0x61: return "Put";
    // Unlisted numbers inside the gap, such as 0x45, end here just like those outside the range.
    default: return nullptr;
  }
}
// Gives the bare directive name. For a directive that takes an argument, such as code 2,
// "Max-age", the caller adds the value itself.
const char* mimeWspCacheDirectiveName(uint32_t code) { return row(kCacheDirectives, code); }
const char* mimeWspEncodingName(uint32_t code) { return row(kEncodings, code); }
const char* mimeWspRangeUnitName(uint32_t code) { return row(kRangeUnits, code); }
const char* mimeWspDispositionName(uint32_t code) { return row(kDispositions, code); }
// Code 0 is within the array but its slot is null, so it reports a miss in the same way as 7 and
// above; 1 gives "Trailers" and 6 gives "Deflate". Dropping that empty first slot would shift each
// coding down by one.
const char* mimeWspTransferCodingName(uint32_t code) { return row(kTransferCodings, code); }

// Expands the short code to the three-digit warning number, returned as text ready to be put into
// a header. The offset is not uniform: 10 to 13 gain 100, while 14 and 99 gain 200, so each pair
// is spelled out instead of computed.
const char* mimeWspWarningCodeText(uint32_t code) {
  switch (code) {
    case 10: return "110";
    case 11: return "111";
    case 12: return "112";
    case 13: return "113";
    // The step from 113 to 214 is where the offset changes; adding 100 as in the cases above would
    // give 114.
    case 14: return "214";
    case 99: return "299";
    // The three-digit form is not accepted as input: 110 lands here, as do 0 and the codes from 15
    // to 98.
    default: return nullptr;
  }
}
