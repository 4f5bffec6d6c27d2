// The URL library: one parser for the parts of a URL, guarded by one
// character check, the escaping of texts, and the library bodies as the
// library table calls them (arguments in call order, one result pushed).
//
// URLs are UTF-8 byte strings; positions count bytes.
#pragma once

#include <cstdint>

#include "wmls_context.h"

// A port text that reads as 0 or below.
inline constexpr int32_t kWmlsBadPort = -0x20922;  // -133410
// A string argument that carries no text at all.
inline constexpr int32_t kWmlsNoText = -0x2090F;   // -133391

// The parts of a URL; every text is a new text, empty when the part is
// absent. Freed as a whole with wmlsFreeParsedUrl.
struct WmlsParsedUrl {
  char* scheme;
  char* host;
  int32_t port;  // 0 when none
  char* path;
  char* query;
  char* user;
  char* password;
  char* parameters;
  char* fragment;
};

// 0 when every byte before the first "?" or "#" is a letter, a digit or
// one of ". / @ ! ; : - _ ~ %", and every ":" there is followed by "//" or
// by a letter or digit; else kWmlsBadCallText. A null text fails.
int32_t wmlsCheckUrlChars(const char* url);

// Parses a non-empty text that passes the character check into *out
// (zero-filled first). kWmlsBadArgument for an empty or null text,
// kWmlsBadCallText when the check fails, kWmlsReadFailed or kWmlsBadPort for
// a port that does not read or is not positive, kWmlsOutOfMemory.
int32_t wmlsParseUrl(const char* url, WmlsParsedUrl* out);
void wmlsFreeParsedUrl(WmlsParsedUrl* url);

// escapeString's and unescapeString's work on their own: a new text, or
// none when the text holds a byte of 0x80 or above (or memory runs out:
// *outOfMemory is then set).
char* wmlsEscapeText(const char* text, bool* outOfMemory);
char* wmlsUnescapeText(const char* text, bool* outOfMemory);

#define WMLS_LIB_BODY(name) int32_t name(WmlsContext* context, WmlsValue* const* arguments)

WMLS_LIB_BODY(wmlsLibUrlIsValid);
WMLS_LIB_BODY(wmlsLibUrlGetScheme);
WMLS_LIB_BODY(wmlsLibUrlGetHost);
WMLS_LIB_BODY(wmlsLibUrlGetPort);
WMLS_LIB_BODY(wmlsLibUrlGetPath);
WMLS_LIB_BODY(wmlsLibUrlGetParameters);
WMLS_LIB_BODY(wmlsLibUrlGetQuery);
WMLS_LIB_BODY(wmlsLibUrlGetFragment);
WMLS_LIB_BODY(wmlsLibUrlGetBase);
WMLS_LIB_BODY(wmlsLibUrlGetReferer);
WMLS_LIB_BODY(wmlsLibUrlResolve);
WMLS_LIB_BODY(wmlsLibUrlEscapeString);
WMLS_LIB_BODY(wmlsLibUrlUnescapeString);
WMLS_LIB_BODY(wmlsLibUrlLoadString);

#undef WMLS_LIB_BODY
