// The unit loader: units written out byte by byte for the format's edge
// cases, a compiled fixture cut at every length, and every fixture made by
// the real compiler decoded against the real disassembler's listing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "wmls_test_units.h"

namespace {

using wmlstest::Bytes;
using wmlstest::Load;

// A well-formed tail after the constant pool: no pragmas, one function
// named "f" whose code is one RETURN.
const Bytes kTail = {0x00, 0x01, 0x01, 0x00, 0x01, 'f', 0x00, 0x00, 0x01, 0x3A};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct StatusCase {
  const char* name;
  Bytes unit;
  const char* scriptUrl;
  int32_t status;
};

TEST(WmlsLoaderUnits, EachMalformedUnitGivesItsStepsCode) {
  // Three cases use long multi-byte numbers, seven bits a byte from the top. 88 80 80 80 00 is 8
  // << 28 = 0x80000000, negative as int32; 8F FF FF FF 7F is a string length of 0xFFFFFFFF; 87 FF
  // FF FF 7F is a constant count of 0x7FFFFFFF. The last two reach far past the few bytes present.
  const StatusCase cases[] = {
      {"empty unit", {}, wmlstest::kScriptUrl, kWmlsBadVersion},
      {"version 2", Concat({{0x02, 0x0A, 0x00, 0x6A}, kTail}), wmlstest::kScriptUrl, kWmlsBadVersion},
      {"version 0", {0x00}, wmlstest::kScriptUrl, kWmlsBadVersion},
      {"no # in the script URL", Concat({{0x01, 0x0A, 0x00, 0x6A}, kTail}), "http://srv.test/c/u.wmlsc",
       kWmlsBadArgument},
      {"code size missing", {0x01}, wmlstest::kScriptUrl, kWmlsBadArgument},
      {"code size 0", Concat({{0x01, 0x00, 0x00, 0x6A}, kTail}), wmlstest::kScriptUrl, kWmlsBadArgument},
      {"code size negative as signed", Concat({{0x01, 0x88, 0x80, 0x80, 0x80, 0x00, 0x00, 0x6A}, kTail}),
       wmlstest::kScriptUrl, kWmlsBadArgument},
      {"constant count missing", {0x01, 0x0A}, wmlstest::kScriptUrl, kWmlsBadArgument},
      {"character set missing", {0x01, 0x0A, 0x00}, wmlstest::kScriptUrl, kWmlsBadArgument},
      {"character set cut inside", {0x01, 0x0A, 0x00, 0x83}, wmlstest::kScriptUrl, kWmlsBadArgument},
      {"float cut short", {0x01, 0x0A, 0x01, 0x6A, 0x03, 0x3F, 0xC0, 0x00}, wmlstest::kScriptUrl,
       kWmlsBadConstants},
      {"int16 cut short", {0x01, 0x0A, 0x01, 0x6A, 0x01, 0x80}, wmlstest::kScriptUrl, kWmlsBadConstants},
      {"string longer than the unit", Concat({{0x01, 0x0A, 0x01, 0x6A, 0x04, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, kTail}),
       wmlstest::kScriptUrl, kWmlsBadConstants},
      {"constant count beyond the unit", Concat({{0x01, 0x0A, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x6A}, kTail}),
       wmlstest::kScriptUrl, kWmlsBadConstants},
      {"pragma count missing", {0x01, 0x0A, 0x00, 0x6A}, wmlstest::kScriptUrl, kWmlsBadPragmas},
      {"pragma index missing", {0x01, 0x0A, 0x00, 0x6A, 0x01, 0x00}, wmlstest::kScriptUrl, kWmlsBadPragmas},
      {"third index of a kind 3 pragma missing", {0x01, 0x0A, 0x00, 0x6A, 0x01, 0x03, 0x00, 0x00},
       wmlstest::kScriptUrl, kWmlsBadPragmas},
      {"function name cut", {0x01, 0x0A, 0x00, 0x6A, 0x00, 0x01, 0x01, 0x00, 0x03, 'a', 'b'},
       wmlstest::kScriptUrl, kWmlsBadFunctionNames},
      {"code cut", {0x01, 0x0A, 0x00, 0x6A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x14, 0x3A},
       wmlstest::kScriptUrl, kWmlsBadFunctions},
      {"code size 0 last, no byte after it", {0x01, 0x0A, 0x00, 0x6A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
       wmlstest::kScriptUrl, kWmlsBadFunctions},
      {"two functions declared, one present", {0x01, 0x0A, 0x00, 0x6A, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x3A},
       wmlstest::kScriptUrl, kWmlsBadFunctions},
  };
  for (const StatusCase& c : cases) {
    auto loaded = Load(c.unit, wmlstest::kReferrer, c.scriptUrl);
    EXPECT_EQ(loaded.status, c.status) << c.name;
    // A failed load must hand back no context, whatever had been read by then.
    EXPECT_EQ(loaded.context, nullptr) << c.name;
  }
}

// On its own this one-byte unit gives kWmlsBadArgument for its missing code size, so
// kWmlsNullArgument shows that the null check came before the first read.
TEST(WmlsLoaderUnits, MissingArgumentsAreRefusedBeforeAnythingIsRead) {
  const uint8_t unit[] = {0x01};
  WmlsScriptCall call{};
  WmlsContext sentinel{};
  WmlsContext* c = &sentinel;  // must be cleared
  EXPECT_EQ(wmlsLoadUnit(1, nullptr, "r", "u#f()", &call, &c), kWmlsNullArgument);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(wmlsLoadUnit(1, unit, nullptr, "u#f()", &call, &c), kWmlsNullArgument);
  EXPECT_EQ(wmlsLoadUnit(1, unit, "r", nullptr, &call, &c), kWmlsNullArgument);
  EXPECT_EQ(wmlsLoadUnit(1, unit, "r", "u#f()", nullptr, &c), kWmlsNullArgument);
  EXPECT_EQ(wmlsExecute(1, unit, "r", "u#f()", nullptr), kWmlsNullArgument);
  // The unit size is not checked: a negative one reads as an empty unit.
  EXPECT_EQ(wmlsExecute(-5, unit, "r", "u#f()", &call), kWmlsBadVersion);
}

// Kinds 0, 1 and 2 hold one, two and four bytes, high byte first. 0xFF becomes -1, 80 00 becomes
// -32768 and FF FF FF FF becomes -1; zero extension would give 255 and 32768 for the first two.
TEST(WmlsLoaderUnits, IntegerConstantsAreSignExtended) {
  auto loaded = Load(Concat({{0x01, 0x0A, 0x03, 0x6A, 0x00, 0xFF, 0x01, 0x80, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, kTail}));
  ASSERT_EQ(loaded.status, 0);
  const WmlsContext* c = loaded.context.get();
  ASSERT_EQ(c->constantCount, 3u);
  const int32_t expected[] = {-1, -32768, -1};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wmlsGetConstant(c, i)->kind, static_cast<int32_t>(i));
    EXPECT_EQ(wmlsGetConstant(c, i)->integer, expected[i]);
    EXPECT_EQ(wmlsGetConstant(c, i)->text, nullptr);
  }
  // 0x7F and 0x7FFF stay positive.
  auto positive = Load(Concat({{0x01, 0x0A, 0x02, 0x6A, 0x00, 0x7F, 0x01, 0x7F, 0xFF}, kTail}));
  ASSERT_EQ(positive.status, 0);
  EXPECT_EQ(wmlsGetConstant(positive.context.get(), 0)->integer, 127);
  EXPECT_EQ(wmlsGetConstant(positive.context.get(), 1)->integer, 32767);
}

// Six entries are declared and five stored: the unknown kind 9 uses up one of the declared entries
// and its own byte, then reading goes on at the next byte. The constant after it therefore gets
// index 1, where index 2 would be its place by declaration.
TEST(WmlsLoaderUnits, UnknownConstantKindTakesOneByteAndShiftsLaterIndices) {
  // int8 5, kind 9, int8 7, kind 5 (empty), kind 6 "hi", float 1.5.
  auto loaded = Load(Concat({{0x01, 0x0A, 0x06, 0x6A, 0x00, 0x05, 0x09, 0x00, 0x07, 0x05, 0x06, 0x02, 'h', 'i',
                              0x03, 0x3F, 0xC0, 0x00, 0x00},
                             kTail}));
  ASSERT_EQ(loaded.status, 0);
  const WmlsContext* c = loaded.context.get();
  ASSERT_EQ(c->constantCount, 5u);
  EXPECT_EQ(wmlsGetConstant(c, 0)->integer, 5);
  EXPECT_EQ(wmlsGetConstant(c, 1)->integer, 7);  // the index kind 9 would have had
  EXPECT_EQ(wmlsGetConstant(c, 2)->kind, kWmlsConstEmpty);
  EXPECT_STREQ(wmlsGetConstant(c, 2)->text, "");
  EXPECT_EQ(wmlsGetConstant(c, 3)->kind, kWmlsConstCharset);
  EXPECT_STREQ(wmlsGetConstant(c, 3)->text, "hi");
  EXPECT_EQ(wmlsGetConstant(c, 4)->floatValue, 1.5f);
  // Index 5 is one past the end and gives null, not the last entry.
  EXPECT_EQ(wmlsGetConstant(c, 5), nullptr);
  // The list and the table agree.
  uint32_t i = 0;
  for (const WmlsConstant* k = c->constants; k != nullptr; k = k->next) EXPECT_EQ(k, wmlsGetConstant(c, i++));
  EXPECT_EQ(i, 5u);
  ASSERT_NE(c->functions, nullptr);
  EXPECT_EQ(c->functions->code[0], 0x3A);  // the tail still reads right
}

// 90 80 80 80 80 01 holds 16 << 35 plus 1; the 32-bit result keeps the 1. One constant then
// follows, int8 0x2A = 42.
TEST(WmlsLoaderUnits, MultiByteIntegersOfAnyLengthWrapAt32Bits) {
  // A six-byte constant count: the bits beyond 32 are lost, leaving 1.
  auto loaded = Load(Concat({{0x01, 0x0A, 0x90, 0x80, 0x80, 0x80, 0x80, 0x01, 0x6A, 0x00, 0x2A}, kTail}));
  ASSERT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.context->constantCount, 1u);
  EXPECT_EQ(wmlsGetConstant(loaded.context.get(), 0)->integer, 42);

  // Six bytes for 1 << 35, then 0x85, whose continuation bit promises a byte that is not there.
  const uint8_t bytes[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x85};
  WmlsContext c{};
  c.unitBytes = bytes;
  c.unitSize = sizeof bytes;
  EXPECT_EQ(wmlsReadMbUint(&c), 0u);  // 1 << 35 wraps to 0
  EXPECT_EQ(c.readPosition, 6);
  EXPECT_EQ(wmlsReadMbUint(&c), 0xFFFFFFFFu);  // continuation bit, then the end
  // Nothing is left because the failed read used up 0x85; had it stepped back, this would return
  // 133.
  EXPECT_EQ(wmlsReadByte(&c), -1);
  float f = 0;
  EXPECT_EQ(wmlsReadFloat32(&c, &f), kWmlsReadFailed);
}

// After the two counts come 01 02 00 99 and 00 03 02 14 3A. The 0x99 is skipped although the first
// size is 0; read as the next function's argument count, it would shift everything after it.
TEST(WmlsLoaderUnits, CodeSizeZeroSwallowsOneByte) {
  // Two functions: size 0 followed by one byte, then {0x14, 0x3A}.
  auto loaded = Load({0x01, 0x0A, 0x00, 0x6A, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x99, 0x00, 0x03, 0x02,
                      0x14, 0x3A});
  ASSERT_EQ(loaded.status, 0);
  const WmlsContext* c = loaded.context.get();
  ASSERT_EQ(c->functionCount, 2u);
  const WmlsFunction* first = wmlsGetFunction(c, 0);
  EXPECT_EQ(first->argumentCount, 1);
  EXPECT_EQ(first->localCount, 2);
  EXPECT_EQ(first->codeSize, 0u);
  const WmlsFunction* second = wmlsGetFunction(c, 1);
  EXPECT_EQ(second->localCount, 3);
  ASSERT_EQ(second->codeSize, 2u);
  EXPECT_EQ(second->code[0], 0x14);
  EXPECT_EQ(second->code[1], 0x3A);
  EXPECT_EQ(first->next, second);
}

// A unit may stop before the function count or the name count as long as no function is declared.
// With a count of 1 and nothing after it, the load fails with kWmlsBadFunctions, as the cut
// fixture shows at length 30.
TEST(WmlsLoaderUnits, CountsThatCannotBeReadAreZero) {
  // The unit ends right after the pragma pool, and right after the
  // function count.
  for (const Bytes& unit : {Bytes{0x01, 0x0A, 0x00, 0x6A, 0x00}, Bytes{0x01, 0x0A, 0x00, 0x6A, 0x00, 0x00}}) {
    auto loaded = Load(unit);
    ASSERT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.context->functionCount, 0u);
    EXPECT_EQ(loaded.context->functionNameCount, 0u);
    EXPECT_EQ(loaded.context->functions, nullptr);
  }
}

TEST(WmlsLoaderUnits, PragmasKeepTheirIndicesAndUnknownKindsReadNothing) {
  // Kind 2 {1, 2}, kind 7, kind 3 {3, 4, 300}.
  auto loaded = Load(Concat({{0x01, 0x0A, 0x00, 0x6A, 0x03, 0x02, 0x01, 0x02, 0x07, 0x03, 0x03, 0x04, 0x82, 0x2C},
                             {0x01, 0x01, 0x00, 0x01, 'f', 0x00, 0x00, 0x01, 0x3A}}));
  ASSERT_EQ(loaded.status, 0);
  const WmlsPragma* p = loaded.context->pragmas;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 2);
  EXPECT_EQ(p->index[0], 1u);
  EXPECT_EQ(p->index[1], 2u);
  p = p->next;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 7);
  p = p->next;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 3);
  EXPECT_EQ(p->index[2], 300u);
  EXPECT_EQ(p->next, nullptr);
  // The call text is what follows '#' in kScriptUrl.
  EXPECT_STREQ(loaded.context->callText, "main()");
}

TEST(WmlsLoaderUnits, LoadersAppendAndKeepEveryEntryReachable) {
  // Two constant pools loaded one after the other into one context.
  const uint8_t bytes[] = {0x00, 0x01, 0x04, 0x01, 'x', 0x00, 0x02, 0x00, 0x03};
  // On the heap, because wmlsFreeContext releases it at the end. The bytes stay with the test and
  // must outlive the context's use of them.
  WmlsContext* c = static_cast<WmlsContext*>(calloc(1, sizeof(WmlsContext)));
  c->unitBytes = bytes;
  c->unitSize = sizeof bytes;
  ASSERT_EQ(wmlsLoadConstants(c, 2), 0);
  // The second call goes on from the position where the first stopped, byte 5, and numbers its
  // constants from 2.
  ASSERT_EQ(wmlsLoadConstants(c, 2), 0);
  ASSERT_EQ(c->constantCount, 4u);
  EXPECT_EQ(wmlsGetConstant(c, 0)->integer, 1);
  EXPECT_STREQ(wmlsGetConstant(c, 1)->text, "x");
  EXPECT_EQ(wmlsGetConstant(c, 2)->integer, 2);
  EXPECT_EQ(wmlsGetConstant(c, 3)->integer, 3);
  EXPECT_EQ(wmlsGetConstant(c, 1)->next, wmlsGetConstant(c, 2));
  // A failing loader leaves the list and the position as they were.
  int32_t position = c->readPosition;
  // All nine bytes are used, so one more constant cannot be read. The failed call must change
  // neither the pool nor the position.
  EXPECT_EQ(wmlsLoadConstants(c, 1), kWmlsReadFailed);
  EXPECT_EQ(c->readPosition, position);
  EXPECT_EQ(c->constantCount, 4u);
  // A count of 0 or below succeeds without reading, even at the end of the unit.
  EXPECT_EQ(wmlsLoadConstants(c, 0), 0);
  EXPECT_EQ(wmlsLoadConstants(c, -3), 0);
  wmlsFreeContext(c);
  wmlsFreeContext(nullptr);
}

// access_domain_path.wmlsc cut after each length: the code of the step the
// cut falls in, byte by byte (the sections are annotated below).
TEST(WmlsLoaderUnits, FixtureCutAtEveryLengthGivesItsStepsCode) {
  Bytes unit = wmlstest::ReadFixture("access_domain_path.wmlsc");
  // The spans below are byte offsets into this exact build of the fixture; one compiled
  // differently needs them worked out again.
  ASSERT_EQ(unit.size(), 42u);
  std::map<size_t, int32_t> expected;
  // Both ends are included. Length l keeps bytes 0 to l - 1, so a section filling bytes 4 to 23 is
  // cut by lengths 4 to 23 and whole at 24.
  auto span = [&](size_t from, size_t to, int32_t code) {
    for (size_t l = from; l <= to; ++l) expected[l] = code;
  };
  span(0, 0, kWmlsBadVersion);
  span(1, 3, kWmlsBadArgument);        // code size, constant count, character set
  // The strings take 10, 4 and 6 bytes, each with a kind byte and a length byte in front, so they
  // fill bytes 4 to 23.
  span(4, 23, kWmlsBadConstants);      // "srv.test", "/c", "open"
  span(24, 28, kWmlsBadPragmas);       // count, {0, 0}, {1, 1}
  span(29, 29, 0);                     // no function count: no functions, no names
  span(30, 30, kWmlsBadFunctions);     // one function, no name count
  span(31, 36, kWmlsBadFunctionNames); // {0, "main"}
  span(37, 41, kWmlsBadFunctions);     // 0 arguments, 0 locals, size 2, code
  span(42, 42, 0);
  for (size_t length = 0; length <= unit.size(); ++length) {
    Bytes cut(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(length));
    auto loaded = Load(cut);
    // The spans cover 0 to 42 without a gap, so the lookup does not add a default 0 for some
    // length.
    EXPECT_EQ(loaded.status, expected[length]) << "length " << length;
    EXPECT_EQ(loaded.context != nullptr, expected[length] == 0) << "length " << length;
  }
}

// The real disassembler's listing, read back.
struct Listing {
  struct Constant {
    char form;  // 's' string, 'f' float, 'i' integer
    std::string text;
  };
  struct Instruction {
    uint32_t offset;
    std::string mnemonic;
  };
  std::vector<Constant> constants;
  std::vector<std::pair<std::string, int>> names;
  std::vector<std::vector<Instruction>> functions;
};

// Strings are printed as Latin-1 with control bytes as "\hh".
std::string UnescapeListing(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash counts as an escape only with two hex digits after it: "\0A" becomes one newline
    // byte. Otherwise it is copied as it stands.
    if (s[i] == '\\' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// UTF-8 of code points up to U+00FF, as Latin-1.
std::string Utf8ToLatin1(const char* text) {
  std::string out;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // Lead bytes C2 and C3 cover U+0080 to U+00FF: C3 A9 gives (3 << 6) | 0x29 = 0xE9. At the end
    // of the text p[1] is the closing NUL, which fails the range test, so nothing past it is read.
    if (*p >= 0xC2 && *p <= 0xC3 && p[1] >= 0x80 && p[1] <= 0xBF) {
      out.push_back(static_cast<char>(((*p & 0x1F) << 6) | (p[1] & 0x3F)));
      ++p;
    } else {
      out.push_back(static_cast<char>(*p));
    }
  }
  return out;
}

// A line naming a section switches the state, and other lines are read by the section they stand
// in; lines that fit no form are skipped. In the function section a line starting with "Function "
// opens a new list, to which the instruction lines after it are added.
Listing ParseListing(const std::string& text) {
  Listing l;
  std::istringstream in(text);
  std::string line;
  enum { kNone, kConstants, kNames, kFunctions } section = kNone;
  while (std::getline(in, line)) {
    if (line.find("section Constants") != std::string::npos) {
      section = kConstants;
    } else if (line.find("section Function names") != std::string::npos) {
      section = kNames;
    } else if (line.find("section Functions") != std::string::npos) {
      section = kFunctions;
    } else if (section == kFunctions && line.rfind("Function ", 0) == 0) {
      l.functions.emplace_back();
    } else if (section == kConstants && line.find(":\t") != std::string::npos) {
      std::string value = line.substr(line.find(":\t") + 2);
      if (!value.empty() && value.front() == '"') {
        l.constants.push_back({'s', UnescapeListing(value.substr(1, value.size() - 2))});
      } else {
        // Without quotes a decimal point is the one sign of a float, so 1.500000 is read as 'f'
        // and 15 as 'i'.
        l.constants.push_back({value.find('.') != std::string::npos ? 'f' : 'i', value});
      }
    } else if (section == kNames && !line.empty()) {
      std::istringstream fields(line);
      std::string name;
      int index;
      if (fields >> name >> index) l.names.emplace_back(name, index);
    } else if (section == kFunctions && line.find(":\t") != std::string::npos && !l.functions.empty()) {
      std::istringstream fields(line);
      std::string offset, mnemonic;
      fields >> offset >> mnemonic;
      // Drops the colon, so that "1a:" is read as hex 1a, which is 26. Operands after the mnemonic
      // are ignored.
      offset.pop_back();
      l.functions.back().push_back({static_cast<uint32_t>(std::stoul(offset, nullptr, 16)), mnemonic});
    }
  }
  return l;
}

// Opcode families by the disassembler's names: a short form's operand bits
// are masked off; operand bytes follow the opcode.
struct OpcodeFamily {
  const char* mnemonic;
  uint8_t base;
  // Zero when the opcode has no operand bits, so the whole byte must match.
  uint8_t operandMask;
  uint8_t operandBytes = 0;
};
// For load_const_s a code byte of 0x53 gives 0x50 once its low four bits are masked off; those
// bits hold the operand 3. call_s covers 0x60 to 0x67 and call_lib_s 0x68 to 0x6F, so their mask
// is 0x07: a wider one would clear the bit that tells them apart.
constexpr OpcodeFamily kOpcodes[] = {
    {"jump_fw_s", 0x80, 0x1F}, {"jump_bw_s", 0xA0, 0x1F},   {"tjump_fw_s", 0xC0, 0x1F},
    {"load_var_s", 0xE0, 0x1F}, {"store_var_s", 0x40, 0x0F}, {"load_const_s", 0x50, 0x0F},
    {"call_s", 0x60, 0x07},     {"call_lib_s", 0x68, 0x07, 1},  {"incr_var_s", 0x70, 0x07},
    {"call_lib", 0x0A, 0, 2},      {"load_const", 0x12, 0, 1},     {"const_0", 0x14, 0},
    {"const_1", 0x15, 0},       {"const_es", 0x17, 0},       {"const_true", 0x19, 0},
    {"add_asg", 0x1D, 0, 1},       {"uminus", 0x1F, 0},         {"add", 0x20, 0},
    {"sub", 0x21, 0},           {"mul", 0x22, 0},            {"div", 0x23, 0},
    {"idiv", 0x24, 0},          {"rem", 0x25, 0},            {"b_and", 0x26, 0},
    {"b_or", 0x27, 0},          {"b_xor", 0x28, 0},          {"b_not", 0x29, 0},
    {"b_lshift", 0x2A, 0},      {"b_rsshift", 0x2B, 0},      {"b_rszshift", 0x2C, 0},
    {"eq", 0x2D, 0},            {"le", 0x2E, 0},             {"lt", 0x2F, 0},
    {"ge", 0x30, 0},            {"gt", 0x31, 0},             {"ne", 0x32, 0},
    {"scand", 0x34, 0},         {"scor", 0x35, 0},           {"tobool", 0x36, 0},
    {"pop", 0x37, 0},           {"return", 0x3A, 0},         {"return_es", 0x3B, 0},
};

// Null means the table lacks the mnemonic; a fixture that uses a new one needs a row there.
const OpcodeFamily* FindOpcode(const std::string& mnemonic) {
  for (const OpcodeFamily& o : kOpcodes) {
    if (mnemonic == o.mnemonic) return &o;
  }
  return nullptr;
}

// Argument and local counts, from the sources.
struct FixtureShape {
  const char* name;
  std::vector<std::pair<int, int>> argumentsAndLocals;
};

// ParseListing does not pick up these counts, so they are kept here. {2, 0} means two arguments
// and no locals; a fixture whose functions change needs its row changed too.
const FixtureShape kFixtures[] = {
    {"access_domain_path", {{0, 0}}},
    {"access_path", {{0, 0}}},
    {"meta", {{0, 0}}},
    {"constants", {{0, 12}, {0, 4}, {0, 5}}},
    {"functions", {{2, 0}, {1, 2}, {1, 0}, {1, 2}, {0, 0}}},
    {"operators", {{0, 6}, {0, 7}, {0, 6}}},
    {"lang", {{0, 0}, {0, 7}, {0, 2}, {1, 0}}},
    {"float", {{0, 5}, {0, 4}, {0, 0}}},
    {"string", {{0, 5}, {0, 5}, {0, 6}}},
};

TEST(WmlsLoaderDifferential, EveryFixtureDecodesAsTheDisassemblerListsIt) {
  for (const FixtureShape& fixture : kFixtures) {
    // Names the fixture in failure messages. A failing ASSERT leaves the whole test, so the
    // fixtures after it go unchecked.
    SCOPED_TRACE(fixture.name);
    Listing listing = ParseListing(wmlstest::ReadText(std::string(fixture.name) + ".dasm"));
    auto loaded = Load(wmlstest::ReadFixture(std::string(fixture.name) + ".wmlsc"));
    ASSERT_EQ(loaded.status, 0);
    const WmlsContext* c = loaded.context.get();

    ASSERT_EQ(c->constantCount, listing.constants.size());
    for (uint32_t i = 0; i < c->constantCount; ++i) {
      const WmlsConstant* k = wmlsGetConstant(c, i);
      const Listing::Constant& want = listing.constants[i];
      switch (want.form) {
        case 's':
          EXPECT_EQ(k->kind, kWmlsConstUtf8) << i;
          EXPECT_EQ(Utf8ToLatin1(k->text), want.text) << i;
          break;
        case 'f': {
          EXPECT_EQ(k->kind, kWmlsConstFloat32) << i;
          char printed[64];
          // The listing has six decimals, as %f prints; values that differ beyond them pass as
          // equal.
          std::snprintf(printed, sizeof printed, "%f", static_cast<double>(k->floatValue));
          EXPECT_EQ(printed, want.text) << i;
          break;
        }
        default:
          // The parsed listing does not tell the width, so int8, int16 and int32 are accepted
          // alike.
          EXPECT_GE(k->kind, kWmlsConstInt8) << i;
          EXPECT_LE(k->kind, kWmlsConstInt32) << i;
          // The listing prints 32-bit constants unsigned.
          EXPECT_EQ(static_cast<uint32_t>(k->integer), static_cast<uint32_t>(std::stoll(want.text))) << i;
      }
    }

    ASSERT_EQ(c->functionNameCount, listing.names.size());
    for (uint32_t i = 0; i < c->functionNameCount; ++i) {
      EXPECT_EQ(wmlsGetFunctionName(c, i)->name, listing.names[i].first);
      EXPECT_EQ(wmlsGetFunctionName(c, i)->functionIndex, listing.names[i].second);
    }

    ASSERT_EQ(c->functionCount, listing.functions.size());
    // A fixture row of the wrong length stops here and not in an index past its end.
    ASSERT_EQ(fixture.argumentsAndLocals.size(), listing.functions.size());
    for (uint32_t f = 0; f < c->functionCount; ++f) {
      const WmlsFunction* fn = wmlsGetFunction(c, f);
      const auto& code = listing.functions[f];
      ASSERT_FALSE(code.empty());
      EXPECT_EQ(fn->argumentCount, fixture.argumentsAndLocals[f].first) << f;
      EXPECT_EQ(fn->localCount, fixture.argumentsAndLocals[f].second) << f;
      // The instructions tile the code: each starts where the one before
      // it ends, and the last ends at the code size.
      uint32_t next = 0;
      for (const Listing::Instruction& ins : code) {
        const OpcodeFamily* op = FindOpcode(ins.mnemonic);
        ASSERT_NE(op, nullptr) << ins.mnemonic;
        EXPECT_EQ(ins.offset, next) << f << " " << ins.mnemonic;
        ASSERT_LT(ins.offset, fn->codeSize);
        // A mask of 0 compares the whole byte; with 0x1F, a load_var_s byte of 0xE2 gives 0xE0.
        EXPECT_EQ(fn->code[ins.offset] & ~op->operandMask, op->base) << f << ":" << ins.offset << " " << ins.mnemonic;
        // A call_lib at offset 4 takes two operand bytes, so the next instruction must start at 7.
        next = ins.offset + 1 + op->operandBytes;
      }
      // Catches bytes left over after the last listed instruction, and operand bytes that run past
      // the code.
      EXPECT_EQ(fn->codeSize, next) << f;
    }
  }
}

}  // namespace
