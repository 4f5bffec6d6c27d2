// Plain text into UTF-16. A plain-text page is laid out piece by piece as it
// arrives, so a character whose bytes are split between two pieces must not
// be decoded from half its bytes: the bytes of a character cut by the end of
// a piece wait for the next one. The character set comes from the content
// type's "charset=" parameter when the character-set decoders know it;
// without one each byte is one unit.
#include <cstring>

#include "cutils_charset.h"
#include "cutils_str.h"
#include "de_display.h"
#include "de_status.h"

namespace {

// How many of the bytes form whole characters; the rest wait.
uint32_t completeLength(uint32_t kind, const uint8_t* b, uint32_t n) {
  switch (kind) {
    case kDeTextUtf8: {
      // Look back at most three bytes for the lead byte of the last character.
      for (uint32_t back = 1; back <= 3 && back <= n; ++back) {
        uint8_t c = b[n - back];
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        uint32_t need = c >= 0xF5 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        return need > back ? n - back : n;
      }
      return n;
    }
    case kDeTextUtf16Be:
    case kDeTextUtf16Le:
      return n & ~1u;
    case kDeTextDoubleByte:
    case kDeTextShiftJis:
    case kDeTextEucJp: {
      uint32_t i = 0;
      uint32_t start = 0;
      while (i < n) {
        start = i;
        uint8_t c = b[i];
        if (c < 0x80 || (kind == kDeTextShiftJis && c >= 0xA1 && c <= 0xDF)) {
          i += 1;
        } else if (kind == kDeTextEucJp && c == 0x8F) {
          i += 3;
        } else {
          i += 2;
        }
      }
      return i > n ? start : n;
    }
    default:
      return n;
  }
}

bool unitWise(uint32_t kind) { return kind == kDeTextUtf16Be || kind == kDeTextUtf16Le; }

}  // namespace

CUtilsCharsetDecoder deTextDecoderFor(const char* contentType, uint32_t* outKind) {
  *outKind = kDeTextSingleByte;
  if (contentType == nullptr) return nullptr;
  const char* param = zdi_CUtilsStrFindNoCase(contentType, "charset=");
  if (param == nullptr) return nullptr;
  param += 8;
  while (*param == ' ' || *param == '"' || *param == '\'') ++param;
  char name[40];
  uint32_t n = 0;
  while (param[n] != 0 && param[n] != ';' && param[n] != ' ' && param[n] != '"' && param[n] != '\'' &&
         param[n] != ',' && n + 1 < sizeof(name)) {
    name[n] = param[n];
    ++n;
  }
  name[n] = 0;
  if (n == 0) return nullptr;
  CUtilsCharsetDecoder decoder = nullptr;
  if (zdi_CUtilsCharsetGetDecoder(name, &decoder) != 0) return nullptr;
  if (decoder == zdi_CUtilsCharsetDecodeUtf8) {
    *outKind = kDeTextUtf8;
  } else if (decoder == zdi_CUtilsCharsetDecodeUtf16 || decoder == zdi_CUtilsCharsetDecodeUcs2) {
    *outKind = kDeTextUtf16Be;
  } else if (decoder == zdi_CUtilsCharsetDecodeUtf16Le) {
    *outKind = kDeTextUtf16Le;
  } else if (decoder == zdi_CUtilsCharsetDecodeGbk || decoder == zdi_CUtilsCharsetDecodeBig5) {
    *outKind = kDeTextDoubleByte;
  } else if (decoder == zdi_CUtilsCharsetDecodeShiftJis) {
    *outKind = kDeTextShiftJis;
  } else if (decoder == zdi_CUtilsCharsetDecodeEucJp) {
    *outKind = kDeTextEucJp;
  }
  return decoder;
}

int32_t deDecodePlainText(DeContext* context, DeContentState* state, const uint8_t* bytes, uint32_t length,
                          bool last, char16_t** outText, uint32_t* outCount) {
  *outText = nullptr;
  *outCount = 0;
  if (bytes == nullptr) length = 0;
  MemContext* memory = context->memory;
  if (state->textDecoder == nullptr) {
    // A byte is a unit, as the page's own rule has it.
    auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, length + 1, sizeof(char16_t)));
    if (text == nullptr) return kDeOutOfMemory;
    uint32_t count = 0;
    for (uint32_t i = 0; i < length; ++i) {
      if (bytes[i] != 0) text[count++] = bytes[i];
    }
    *outText = text;
    *outCount = count;
    return 0;
  }
  uint32_t carried = state->textCarryLength;
  if (length > UINT32_MAX - carried - 2) return kDeOutOfMemory;
  uint32_t total = carried + length;
  // Two zero bytes behind the text end it for every decoder.
  auto* joined = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(memory, total + 2, 1));
  if (joined == nullptr) return kDeOutOfMemory;
  std::memcpy(joined, state->textCarry, carried);
  if (length > 0) std::memcpy(joined + carried, bytes, length);
  uint32_t whole = last ? total : completeLength(state->textKind, joined, total);
  if (total - whole > kDeTextCarryMax) whole = total - kDeTextCarryMax;
  // Every decoder gives at most one unit per byte (a four-byte UTF-8
  // sequence gives two).
  auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, whole + 1, sizeof(char16_t)));
  if (text == nullptr) {
    zdi_CUtilsMemFree(memory, joined);
    return kDeOutOfMemory;
  }
  state->textCarryLength = total - whole;
  std::memcpy(state->textCarry, joined + whole, state->textCarryLength);
  // The decoders read up to a zero byte (a zero unit for UTF-16): a text
  // holding zeros is decoded run by run and the zeros are dropped.
  uint32_t count = 0;
  uint32_t step = unitWise(state->textKind) ? 2 : 1;
  uint32_t i = 0;
  int32_t status = 0;
  while (i < whole && status == 0) {
    uint32_t j = i;
    while (j + step <= whole && !(joined[j] == 0 && (step == 1 || joined[j + 1] == 0))) j += step;
    if (j > i) {
      uint8_t saved[2] = {joined[j], j + 1 < total + 2 ? joined[j + 1] : uint8_t(0)};
      joined[j] = 0;
      if (j + 1 < total + 2) joined[j + 1] = 0;
      int32_t room = static_cast<int32_t>(whole + 1 - count);
      int32_t r = state->textDecoder(reinterpret_cast<const char*>(joined + i), nullptr, &room, text + count);
      joined[j] = saved[0];
      if (j + 1 < total + 2) joined[j + 1] = saved[1];
      if (r == 0 || r == kCUtilsCharsetRightToLeft) {
        count += static_cast<uint32_t>(room > 0 ? room - 1 : 0);
      } else if (r == kCUtilsCharsetOutputTooSmall) {
        status = kDeOutOfMemory;
      } else {
        status = r;
      }
    }
    i = j + step;
  }
  zdi_CUtilsMemFree(memory, joined);
  if (status != 0) {
    zdi_CUtilsMemFree(memory, text);
    return status;
  }
  text[count] = 0;
  *outText = text;
  *outCount = count;
  return 0;
}
