// The decoder's name tables against the assigned numbers, typed here anew
// from the WSP standard's tables and the IANA character-set registry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mime_wsp.h"

namespace {

// One expected pair of number and name, shared by the dense tables, where the number is also the
// position, and by the small ones with gaps.
struct Row {
  // The number without the high bit that marks a one-byte code on the wire: 0x8D in a block is
  // looked up here as 0x0D.
  uint32_t code;
  const char* name;
};

// Well-known field names, as assigned (later versions reuse names).
const Row kFields[] = {
    {0x00, "Accept"}, {0x01, "Accept-Charset"}, {0x02, "Accept-Encoding"},
    {0x03, "Accept-Language"}, {0x04, "Accept-Ranges"}, {0x05, "Age"}, {0x06, "Allow"},
    {0x07, "Authorization"}, {0x08, "Cache-Control"}, {0x09, "Connection"},
    {0x0A, "Content-Base"}, {0x0B, "Content-Encoding"}, {0x0C, "Content-Language"},
    {0x0D, "Content-Length"}, {0x0E, "Content-Location"}, {0x0F, "Content-MD5"},
    {0x10, "Content-Range"}, {0x11, "Content-Type"}, {0x12, "Date"}, {0x13, "Etag"},
    {0x14, "Expires"}, {0x15, "From"}, {0x16, "Host"}, {0x17, "If-Modified-Since"},
    {0x18, "If-Match"}, {0x19, "If-None-Match"}, {0x1A, "If-Range"},
    {0x1B, "If-Unmodified-Since"}, {0x1C, "Location"}, {0x1D, "Last-Modified"},
    {0x1E, "Max-Forwards"}, {0x1F, "Pragma"}, {0x20, "Proxy-Authenticate"},
    {0x21, "Proxy-Authorization"}, {0x22, "Public"}, {0x23, "Range"}, {0x24, "Referer"},
    {0x25, "Retry-After"}, {0x26, "Server"}, {0x27, "Transfer-Encoding"}, {0x28, "Upgrade"},
    {0x29, "User-Agent"}, {0x2A, "Vary"}, {0x2B, "Via"}, {0x2C, "Warning"},
    {0x2D, "WWW-Authenticate"}, {0x2E, "Content-Disposition"},
    {0x2F, "X-Wap-Application-Id"}, {0x30, "X-Wap-Content-URI"},
    {0x31, "X-Wap-Initiator-URI"}, {0x32, "Accept-Application"},
    {0x33, "Bearer-Indication"}, {0x34, "Push-Flag"}, {0x35, "Profile"},
    {0x36, "Profile-Diff"}, {0x37, "Profile-Warning"}, {0x38, "Expect"}, {0x39, "TE"},
    {0x3A, "Trailer"}, {0x3B, "Accept-Charset"}, {0x3C, "Accept-Encoding"},
    {0x3D, "Cache-Control"}, {0x3E, "Content-Range"}, {0x3F, "X-Wap-Tod"},
    {0x40, "Content-ID"}, {0x41, "Set-Cookie"}, {0x42, "Cookie"},
    {0x43, "Encoding-Version"}, {0x44, "Profile-Warning"}, {0x45, "Content-Disposition"},
    {0x46, "X-WAP-Security"}, {0x47, "Cache-Control"},
};

const Row kParams[] = {
    {0x00, "Q"}, {0x01, "Charset"}, {0x02, "Level"}, {0x03, "Type"}, {0x04, "Dummy"},
    {0x05, "Name"}, {0x06, "Filename"}, {0x07, "Differences"}, {0x08, "Padding"},
    {0x09, "Type"}, {0x0A, "Start"}, {0x0B, "Start-info"}, {0x0C, "Comment"},
    {0x0D, "Domain"}, {0x0E, "Max-Age"}, {0x0F, "Path"}, {0x10, "Secure"}, {0x11, "SEC"},
    {0x12, "MAC"}, {0x13, "Creation-date"}, {0x14, "Modification-date"},
    {0x15, "Read-date"}, {0x16, "Size"}, {0x17, "Name"}, {0x18, "Filename"},
    {0x19, "Start"}, {0x1A, "Start-info"}, {0x1B, "Comment"}, {0x1C, "Domain"},
    {0x1D, "Path"},
};

const Row kContentTypes[] = {
    {0x00, "*/*"}, {0x01, "text/*"}, {0x02, "text/html"}, {0x03, "text/plain"},
    {0x04, "text/x-hdml"}, {0x05, "text/x-ttml"}, {0x06, "text/x-vCalendar"},
    {0x07, "text/x-vCard"}, {0x08, "text/vnd.wap.wml"}, {0x09, "text/vnd.wap.wmlscript"},
    {0x0A, "text/vnd.wap.wta-event"}, {0x0B, "multipart/*"}, {0x0C, "multipart/mixed"},
    {0x0D, "multipart/form-data"}, {0x0E, "multipart/byteranges"},
    {0x0F, "multipart/alternative"}, {0x10, "application/*"},
    {0x11, "application/java-vm"}, {0x12, "application/x-www-form-urlencoded"},
    {0x13, "application/x-hdmlc"}, {0x14, "application/vnd.wap.wmlc"},
    {0x15, "application/vnd.wap.wmlscriptc"}, {0x16, "application/vnd.wap.wta-eventc"},
    {0x17, "application/vnd.wap.uaprof"}, {0x18, "application/vnd.wap.wtls-ca-certificate"},
    {0x19, "application/vnd.wap.wtls-user-certificate"},
    {0x1A, "application/x-x509-ca-cert"}, {0x1B, "application/x-x509-user-cert"},
    {0x1C, "image/*"}, {0x1D, "image/gif"}, {0x1E, "image/jpeg"}, {0x1F, "image/tiff"},
    {0x20, "image/png"}, {0x21, "image/vnd.wap.wbmp"},
    {0x22, "application/vnd.wap.multipart.*"}, {0x23, "application/vnd.wap.multipart.mixed"},
    {0x24, "application/vnd.wap.multipart.form-data"},
    {0x25, "application/vnd.wap.multipart.byteranges"},
    {0x26, "application/vnd.wap.multipart.alternative"}, {0x27, "application/xml"},
    {0x28, "text/xml"}, {0x29, "application/vnd.wap.wbxml"},
    {0x2A, "application/x-x968-cross-cert"}, {0x2B, "application/x-x968-ca-cert"},
    {0x2C, "application/x-x968-user-cert"}, {0x2D, "text/vnd.wap.si"},
    {0x2E, "application/vnd.wap.sic"}, {0x2F, "text/vnd.wap.sl"},
    {0x30, "application/vnd.wap.slc"}, {0x31, "text/vnd.wap.co"},
    {0x32, "application/vnd.wap.coc"}, {0x33, "application/vnd.wap.multipart.related"},
    {0x34, "application/vnd.wap.sia"}, {0x35, "text/vnd.wap.connectivity-xml"},
    {0x36, "application/vnd.wap.connectivity-wbxml"}, {0x37, "application/pkcs7-mime"},
    {0x38, "application/vnd.wap.hashed-certificate"},
    {0x39, "application/vnd.wap.signed-certificate"},
    {0x3A, "application/vnd.wap.cert-response"}, {0x3B, "application/xhtml+xml"},
    {0x3C, "application/wml+xml"}, {0x3D, "text/css"},
    {0x3E, "application/vnd.wap.mms-message"},
    {0x3F, "application/vnd.wap.rollover-certificate"},
    {0x40, "application/vnd.wap.locc+wbxml"}, {0x41, "application/vnd.wap.loc+xml"},
    {0x42, "application/vnd.syncml.dm+wbxml"}, {0x43, "application/vnd.syncml.dm+xml"},
    {0x44, "application/vnd.syncml.notification"}, {0x45, "application/vnd.wap.xhtml+xml"},
    {0x46, "application/vnd.wv.csp.cir"}, {0x47, "application/vnd.oma.dd+xml"},
    {0x48, "application/vnd.oma.drm.message"}, {0x49, "application/vnd.oma.drm.content"},
    {0x4A, "application/vnd.oma.drm.rights+xml"},
    {0x4B, "application/vnd.oma.drm.rights+wbxml"}, {0x4C, "application/vnd.wv.csp+xml"},
    {0x4D, "application/vnd.wv.csp+wbxml"}, {0x4E, "application/vnd.syncml.ds.notification"},
};

// Languages by their assigned code (the standard's order is not alphabetic).
const Row kLanguages[] = {
    {0x00, "*"},  {0x01, "aa"}, {0x02, "ab"}, {0x03, "af"}, {0x04, "am"}, {0x05, "ar"},
    {0x06, "as"}, {0x07, "ay"}, {0x08, "az"}, {0x09, "ba"}, {0x0A, "be"}, {0x0B, "bg"},
    {0x0C, "bh"}, {0x0D, "bi"}, {0x0E, "bn"}, {0x0F, "bo"}, {0x10, "br"}, {0x11, "ca"},
    {0x12, "co"}, {0x13, "cs"}, {0x14, "cy"}, {0x15, "da"}, {0x16, "de"}, {0x17, "dz"},
    {0x18, "el"}, {0x19, "en"}, {0x1A, "eo"}, {0x1B, "es"}, {0x1C, "et"}, {0x1D, "eu"},
    {0x1E, "fa"}, {0x1F, "fi"}, {0x20, "fj"}, {0x21, "ur"}, {0x22, "fr"}, {0x23, "uz"},
    {0x24, "ga"}, {0x25, "gd"}, {0x26, "gl"}, {0x27, "gn"}, {0x28, "gu"}, {0x29, "ha"},
    {0x2A, "he"}, {0x2B, "hi"}, {0x2C, "hr"}, {0x2D, "hu"}, {0x2E, "hy"}, {0x2F, "vi"},
    {0x30, "id"}, {0x31, "wo"}, {0x32, "xh"}, {0x33, "is"}, {0x34, "it"}, {0x35, "yo"},
    {0x36, "ja"}, {0x37, "jw"}, {0x38, "ka"}, {0x39, "kk"}, {0x3A, "za"}, {0x3B, "km"},
    {0x3C, "kn"}, {0x3D, "ko"}, {0x3E, "ks"}, {0x3F, "ku"}, {0x40, "ky"}, {0x41, "zh"},
    {0x42, "ln"}, {0x43, "lo"}, {0x44, "lt"}, {0x45, "lv"}, {0x46, "mg"}, {0x47, "mi"},
    {0x48, "mk"}, {0x49, "ml"}, {0x4A, "mn"}, {0x4B, "mo"}, {0x4C, "mr"}, {0x4D, "ms"},
    {0x4E, "mt"}, {0x4F, "my"}, {0x50, "uk"}, {0x51, "ne"}, {0x52, "nl"}, {0x53, "no"},
    {0x54, "oc"}, {0x55, "om"}, {0x56, "or"}, {0x57, "pa"}, {0x58, "po"}, {0x59, "ps"},
    {0x5A, "pt"}, {0x5B, "qu"}, {0x5C, "zu"}, {0x5D, "rn"}, {0x5E, "ro"}, {0x5F, "ru"},
    {0x60, "rw"}, {0x61, "sa"}, {0x62, "sd"}, {0x63, "sg"}, {0x64, "sh"}, {0x65, "si"},
    {0x66, "sk"}, {0x67, "sl"}, {0x68, "sm"}, {0x69, "sn"}, {0x6A, "so"}, {0x6B, "sq"},
    {0x6C, "sr"}, {0x6D, "ss"}, {0x6E, "st"}, {0x6F, "su"}, {0x70, "sv"}, {0x71, "sw"},
    {0x72, "ta"}, {0x73, "te"}, {0x74, "tg"}, {0x75, "th"}, {0x76, "ti"}, {0x77, "tk"},
    {0x78, "tl"}, {0x79, "tn"}, {0x7A, "to"}, {0x7B, "tr"}, {0x7C, "ts"}, {0x7D, "tt"},
    {0x7E, "tw"}, {0x7F, "ug"}, {0x80, "not defined"}, {0x81, "na"}, {0x82, "fo"},
    {0x83, "fy"}, {0x84, "ia"}, {0x85, "vo"}, {0x86, "ie"}, {0x87, "ik"}, {0x88, "yi"},
    {0x89, "iu"}, {0x8A, "kl"}, {0x8B, "la"}, {0x8C, "rm"},
};

// The IANA character sets, MIBenum 3-2259: "number name" per line.
const char kRegistry[] = R"(
3 US-ASCII
4 ISO-8859-1
5 ISO-8859-2
6 ISO-8859-3
7 ISO-8859-4
8 ISO-8859-5
9 ISO-8859-6
10 ISO-8859-7
11 ISO-8859-8
12 ISO-8859-9
13 ISO-8859-10
14 ISO_6937-2-add
15 JIS_X0201
16 JIS_Encoding
17 Shift_JIS
18 EUC-JP
19 Extended_UNIX_Code_Fixed_Width_for_Japanese
20 BS_4730
21 SEN_850200_C
22 IT
23 ES
24 DIN_66003
25 NS_4551-1
26 NF_Z_62-010
27 ISO-10646-UTF-1
28 ISO_646.basic:1983
29 INVARIANT
30 ISO_646.irv:1983
31 NATS-SEFI
32 NATS-SEFI-ADD
33 NATS-DANO
34 NATS-DANO-ADD
35 SEN_850200_B
36 KS_C_5601-1987
37 ISO-2022-KR
38 EUC-KR
39 ISO-2022-JP
40 ISO-2022-JP-2
41 JIS_C6220-1969-jp
42 JIS_C6220-1969-ro
43 PT
44 greek7-old
45 latin-greek
46 NF_Z_62-010_(1973)
47 Latin-greek-1
48 ISO_5427
49 JIS_C6226-1978
50 BS_viewdata
51 INIS
52 INIS-8
53 INIS-cyrillic
54 ISO_5427:1981
55 ISO_5428:1980
56 GB_1988-80
57 GB_2312-80
58 NS_4551-2
59 videotex-suppl
60 PT2
61 ES2
62 MSZ_7795.3
63 JIS_C6226-1983
64 greek7
65 ASMO_449
66 iso-ir-90
67 JIS_C6229-1984-a
68 JIS_C6229-1984-b
69 JIS_C6229-1984-b-add
70 JIS_C6229-1984-hand
71 JIS_C6229-1984-hand-add
72 JIS_C6229-1984-kana
73 ISO_2033-1983
74 ANSI_X3.110-1983
75 T.61-7bit
76 T.61-8bit
77 ECMA-cyrillic
78 CSA_Z243.4-1985-1
79 CSA_Z243.4-1985-2
80 CSA_Z243.4-1985-gr
81 ISO-8859-6-E
82 ISO-8859-6-I
83 T.101-G2
84 ISO-8859-8-E
85 ISO-8859-8-I
86 CSN_369103
87 JUS_I.B1.002
88 IEC_P27-1
89 JUS_I.B1.003-serb
90 JUS_I.B1.003-mac
91 greek-ccitt
92 NC_NC00-10:81
93 ISO_6937-2-25
94 GOST_19768-74
95 ISO_8859-supp
96 ISO_10367-box
97 latin-lap
98 JIS_X0212-1990
99 DS_2089
100 us-dk
101 dk-us
102 KSC5636
103 UNICODE-1-1-UTF-7
104 ISO-2022-CN
105 ISO-2022-CN-EXT
106 UTF-8
109 ISO-8859-13
110 ISO-8859-14
111 ISO-8859-15
112 ISO-8859-16
113 GBK
114 GB18030
115 OSD_EBCDIC_DF04_15
116 OSD_EBCDIC_DF03_IRV
117 OSD_EBCDIC_DF04_1
118 ISO-11548-1
119 KZ-1048
1000 ISO-10646-UCS-2
1001 ISO-10646-UCS-4
1002 ISO-10646-UCS-Basic
1003 ISO-10646-Unicode-Latin1
1004 ISO-10646-J-1
1005 ISO-Unicode-IBM-1261
1006 ISO-Unicode-IBM-1268
1007 ISO-Unicode-IBM-1276
1008 ISO-Unicode-IBM-1264
1009 ISO-Unicode-IBM-1265
1010 UNICODE-1-1
1011 SCSU
1012 UTF-7
1013 UTF-16BE
1014 UTF-16LE
1015 UTF-16
1016 CESU-8
1017 UTF-32
1018 UTF-32BE
1019 UTF-32LE
1020 BOCU-1
2000 ISO-8859-1-Windows-3.0-Latin-1
2001 ISO-8859-1-Windows-3.1-Latin-1
2002 ISO-8859-2-Windows-Latin-2
2003 ISO-8859-9-Windows-Latin-5
2004 hp-roman8
2005 Adobe-Standard-Encoding
2006 Ventura-US
2007 Ventura-International
2008 DEC-MCS
2009 IBM850
2010 IBM852
2011 IBM437
2012 PC8-Danish-Norwegian
2013 IBM862
2014 PC8-Turkish
2015 IBM-Symbols
2016 IBM-Thai
2017 HP-Legal
2018 HP-Pi-font
2019 HP-Math8
2020 Adobe-Symbol-Encoding
2021 HP-DeskTop
2022 Ventura-Math
2023 Microsoft-Publishing
2024 Windows-31J
2025 GB2312
2026 Big5
2027 macintosh
2028 IBM037
2029 IBM038
2030 IBM273
2031 IBM274
2032 IBM275
2033 IBM277
2034 IBM278
2035 IBM280
2036 IBM281
2037 IBM284
2038 IBM285
2039 IBM290
2040 IBM297
2041 IBM420
2042 IBM423
2043 IBM424
2044 IBM500
2045 IBM851
2046 IBM855
2047 IBM857
2048 IBM860
2049 IBM861
2050 IBM863
2051 IBM864
2052 IBM865
2053 IBM868
2054 IBM869
2055 IBM870
2056 IBM871
2057 IBM880
2058 IBM891
2059 IBM903
2060 IBM904
2061 IBM905
2062 IBM918
2063 IBM1026
2064 EBCDIC-AT-DE
2065 EBCDIC-AT-DE-A
2066 EBCDIC-CA-FR
2067 EBCDIC-DK-NO
2068 EBCDIC-DK-NO-A
2069 EBCDIC-FI-SE
2070 EBCDIC-FI-SE-A
2071 EBCDIC-FR
2072 EBCDIC-IT
2073 EBCDIC-PT
2074 EBCDIC-ES
2075 EBCDIC-ES-A
2076 EBCDIC-ES-S
2077 EBCDIC-UK
2078 EBCDIC-US
2079 UNKNOWN-8BIT
2080 MNEMONIC
2081 MNEM
2082 VISCII
2083 VIQR
2084 KOI8-R
2085 HZ-GB-2312
2086 IBM866
2087 IBM775
2088 KOI8-U
2089 IBM00858
2090 IBM00924
2091 IBM01140
2092 IBM01141
2093 IBM01142
2094 IBM01143
2095 IBM01144
2096 IBM01145
2097 IBM01146
2098 IBM01147
2099 IBM01148
2100 IBM01149
2101 Big5-HKSCS
2102 IBM1047
2103 PTCP154
2104 Amiga-1251
2105 KOI7-switched
2106 BRF
2107 TSCII
2108 CP51932
2109 windows-874
2250 windows-1250
2251 windows-1251
2252 windows-1252
2253 windows-1253
2254 windows-1254
2255 windows-1255
2256 windows-1256
2257 windows-1257
2258 windows-1258
2259 TIS-620
)";

// Compares a table without gaps with the list typed above, in both directions: each listed code
// must give its name, and the two must have the same length, so an extra name in the decoder's
// table shows up as well. It takes the lookup as a function pointer and so sees only what callers
// of the decoder see.
void checkTable(const char* what, const Row* rows, size_t count, uint32_t size,
                const char* (*lookup)(uint32_t)) {
  // The lengths come first, because a missing or extra row would make the position checks below
  // misleading. A fatal check leaves only this function, so the tables checked after it still get
  // their turn.
  ASSERT_EQ(count, size) << what;
  for (size_t i = 0; i < count; ++i) {
    // This guards the test's own list. Since code and position must agree, a row that is skipped,
    // doubled or out of place stops here and is not blamed on the decoder.
    ASSERT_EQ(rows[i].code, i) << what << ": the list above is in code order";
    const char* got = lookup(rows[i].code);
    // A null answer gets its own check, so the message tells a code that has no name from a code
    // with the wrong name.
    ASSERT_NE(got, nullptr) << what << " code 0x" << std::hex << rows[i].code;
    EXPECT_STREQ(got, rows[i].name) << what << " code 0x" << std::hex << rows[i].code;
  }
  // With the codes starting at 0, the size is itself the first code that is not assigned, for
  // example 0x48 after the last field 0x47. The lookup must check its range and return null there.
  EXPECT_EQ(lookup(size), nullptr) << what << ": nothing past the last code";
}

// The constants for the sizes are tested along with the names: each must equal the number of rows
// above. Adding a code to the decoder therefore means raising its constant and adding a row here
// at the matching position.
TEST(MimeWspTables, NameTablesMatchTheAssignedNumbers) {
  // Several names stand under more than one code, such as Cache-Control at 0x08, 0x3D and 0x47.
  // Each code is checked separately, so dropping one of the later ones is noticed even though the
  // name is still found under another.
  checkTable("field", kFields, std::size(kFields), kMimeWspFieldCount, mimeWspFieldName);
  checkTable("parameter", kParams, std::size(kParams), kMimeWspParamCount, mimeWspParamName);
  checkTable("content type", kContentTypes, std::size(kContentTypes), kMimeWspContentTypeCount,
             mimeWspContentTypeName);
  // The codes reach 0x8C, past the 127 that fit in a single byte whose high bit is a marker, so
  // the upper ones need a longer number form on the wire. Code 0x80 holds the text "not defined"
  // and must return that string, not null.
  checkTable("language", kLanguages, std::size(kLanguages), kMimeWspLanguageCount,
             mimeWspLanguageName);
}

// The character-set numbers have wide gaps, so position and number differ and checkTable does not
// fit. The test goes through the registry to find missing or wrong rows, then through the
// decoder's table to find extra ones.
TEST(MimeWspTables, CharsetsMatchTheRegistryRowForRow) {
  // Keyed by number, so a number typed twice would be stored once and the size comparison below
  // would use the number of distinct entries.
  std::map<uint32_t, std::string> registry;
  // The text is read as pairs of a number and one word. Extraction skips white space, including
  // the line break that opens the raw string, and it would split a name with a space in it, so the
  // names must be single words. Reading stops when no further number can be extracted.
  std::istringstream in(kRegistry);
  uint32_t mib;
  std::string name;
  while (in >> mib >> name) registry[mib] = name;

  // Every registry entry is found by its number ...
  for (const auto& [number, expected] : registry) {
    // The same numbers arrive in blocks in two forms: 0xEA is 0x6A, or 106, for UTF-8, and the two
    // bytes 0x03 0xE8 are 1000 for ISO-10646-UCS-2.
    const char* got = mimeWspCharsetName(number);
    // This has to be fatal, because the next line compares a std::string with the pointer, and
    // that must not be null.
    ASSERT_NE(got, nullptr) << "MIBenum " << number;
    // The expected side is a std::string, so the characters are compared and not two addresses.
    EXPECT_EQ(expected, got) << "MIBenum " << number;
  }
  // ... and the table holds nothing else, in ascending order.
  ASSERT_EQ(mimeWspCharsetCount(), registry.size());
  // Starting from 0 requires the first row to have a number above 0, which fits a registry that
  // begins at 3.
  uint32_t previous = 0;
  // Equal sizes, strictly rising numbers and membership in the registry together prove that both
  // hold the same set. Without the rising order, a doubled row could make up for a missing one and
  // the sizes would still agree.
  for (uint32_t i = 0; i < mimeWspCharsetCount(); ++i) {
    const MimeWspCharset* row = mimeWspCharsetRow(i);
    // Strictly greater, so two rows with the same number fail as well as two in the wrong order.
    EXPECT_GT(row->mibEnum, previous);
    previous = row->mibEnum;
    // The map holds a number once or not at all, so a count of 1 means that the row is known to
    // the registry.
    EXPECT_EQ(registry.count(row->mibEnum), 1u) << row->name;
  }
  // These numbers lie just outside the assigned runs: below 3, between 106 and 109, on both sides
  // of the jump from 119 to 1000, after 1020, on both sides of the jump from 2109 to 2250, and
  // after 2259. A lookup that settled for the nearest row would return a name for them.
  for (uint32_t gap : {0u, 1u, 2u, 107u, 108u, 120u, 999u, 1021u, 2110u, 2249u, 2260u})
    EXPECT_EQ(mimeWspCharsetName(gap), nullptr) << gap;
}

// These tables are short, and some do not start at 0 or have gaps, so each one lists its assigned
// codes and some neighbours that must have no name.
TEST(MimeWspTables, SmallValueTables) {
  // Ties one lookup to both lists, so another table needs only another entry below and no new
  // loop.
  struct Small {
    const char* (*lookup)(uint32_t);
    std::vector<Row> rows;
    // Codes right beside the assigned ones, where a range check that is off by one would show. For
    // the methods these are 0x3F and 0x45 around the first run and 0x5F and 0x62 around the
    // second.
    std::vector<uint32_t> unassigned;
  };
  // The codes are the values left once the high bit is removed. An Allow value of 0xE0 is 0x60,
  // Post, and a Warning of 0x8A is 10, which stands for the text "110"; 14 gives "214" and 99
  // gives "299". The transfer codings begin at 1, so 0 must have no name in that table, while in
  // the other tables that start low 0 is the first assigned code.
  const Small tables[] = {
      {mimeWspMethodName,
       {{0x40, "Get"}, {0x41, "Options"}, {0x42, "Head"}, {0x43, "Delete"}, {0x44, "Trace"},
        {0x60, "Post"}, {0x61, "Put"}},
       {0x3F, 0x45, 0x5F, 0x62}},
      {mimeWspCacheDirectiveName,
       {{0, "No-cache"}, {1, "No-store"}, {2, "Max-age"}, {3, "Max-stale"}, {4, "Min-fresh"},
        {5, "Only-if-cached"}, {6, "Public"}, {7, "Private"}, {8, "No-transform"},
        {9, "Must-revalidate"}, {10, "Proxy-revalidate"}, {11, "S-maxage"}},
       {12}},
      {mimeWspEncodingName, {{0, "gzip"}, {1, "compress"}, {2, "deflate"}, {3, "*"}}, {4}},
      {mimeWspRangeUnitName, {{0, "none"}, {1, "bytes"}}, {2}},
      {mimeWspDispositionName, {{0, "Form-data"}, {1, "Attachment"}, {2, "Inline"}}, {3}},
      {mimeWspTransferCodingName,
       {{1, "Trailers"}, {2, "Chunked"}, {3, "Identity"}, {4, "Gzip"}, {5, "Compress"},
        {6, "Deflate"}},
       {0, 7}},
      {mimeWspWarningCodeText,
       {{10, "110"}, {11, "111"}, {12, "112"}, {13, "113"}, {14, "214"}, {99, "299"}},
       {9, 15, 98, 100}},
  };
  for (const Small& t : tables) {
    for (const Row& r : t.rows) {
      // Fatal in the test body itself, so a missing name here also skips the remaining tables,
      // unlike a failure inside checkTable.
      ASSERT_NE(t.lookup(r.code), nullptr) << r.name;
      EXPECT_STREQ(t.lookup(r.code), r.name);
    }
    // A failed check here does not stop the loop, and the code is printed in decimal, so 0x45
    // appears as 69.
    for (uint32_t code : t.unassigned) EXPECT_EQ(t.lookup(code), nullptr) << code;
  }
}

}  // namespace
