// Fuzzes the markup parser. The first byte picks the document kind (through
// the content type), white-space collapsing, a budget and the piece size;
// the rest is the document. It is parsed in one call and again in pieces,
// and the two trees must be the same: a difference is a resumption fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/common/support/xml_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kTypes[] = {"text/html", "application/xhtml+xml", "text/vnd.wap.wml", nullptr,
                                       "text/html; charset=windows-1252", "application/wml+xml",
                                       "text/xml; charset=shift_jis", "text/html; charset=utf-16"};
  const uint8_t control = data[0];
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  xmltest::Options o;
  o.contentType = kTypes[control & 7];
  o.collapse = (control >> 3) & 1;
  const uint32_t piece = 1u + ((control >> 4) & 7) * 3;
  xmltest::Parsed whole;
  xmltest::parse(doc, 0, o, &whole);
  o.budget = (control & 0x80) ? 5 : 0;
  o.endWithEmptyCall = (control & 0x40) != 0;
  xmltest::Parsed pieces;
  xmltest::parse(doc, piece, o, &pieces);
  if (whole.dump != pieces.dump) std::abort();
  return 0;
}
