// Logical header lines over message text, shared by the header parser, the
// header lookup and the multipart splitter.
//
// A logical line is a physical line plus its folded continuations (lines that
// begin with a blank or a tab). Line ends are CR LF, a lone LF or a lone CR.
// Nothing is read at or past the length given.
#pragma once

#include <cstdint>

struct MimeLine {
  uint32_t start;   // first byte of the line, leading blanks skipped
  uint32_t colon;   // the ':' on its first physical line, or kMimeNoColon
  uint32_t end;     // end of the logical line, before its last line break
  uint32_t next;    // start of the line after it
  bool folded;      // continuation lines were joined
  bool blank;       // an empty line (the end of a head)
};

inline constexpr uint32_t kMimeNoColon = 0xFFFFFFFFu;

// false at the end of the text.
bool mimeNextLine(const char* text, uint32_t length, uint32_t pos, MimeLine* out);

// ASCII comparison without case of n bytes.
bool mimeEqualNoCase(const char* a, const char* b, uint32_t n);

// Offset of the first occurrence of needle in [from, length), or -1.
int64_t mimeFind(const char* text, uint32_t length, uint32_t from, const char* needle,
                 uint32_t needleLength);

// The value of the first line named exactly name (without case) within the
// head [0, length): its range, leading and trailing blanks left out. false
// when there is none.
bool mimeFindHeaderLine(const char* text, uint32_t length, const char* name, MimeLine* line,
                        uint32_t* valueStart, uint32_t* valueEnd);
