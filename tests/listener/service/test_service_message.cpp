// Service Indication and Service Loading documents: the records that the
// text and compiled forms of every fixture give, the interpreters' refusals,
// the launch check, the bounds and the dates.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../support/push_tree_dump.h"
#include "plat/clock.h"
#include "service_message.h"

namespace {

// Runs the service message parser, its launch check and its date functions over fixtures and
// inline documents and compares the results with expected values. Documents mostly go through
// parse(), which calls zdi_ServiceParseMessage, flattens the record with describe(), frees it and
// hands back one line, so that a whole record is compared as a string. The content type picks the
// text or compiled form, while the kind argument picks the SI or SL interpretation. Tests that
// need a field parse() leaves out, or a string too long to read in a line, call the parser
// directly and free the record themselves. The last test replaces the clock for the process and
// stops it again at its end.
constexpr char kTextSI[] = "text/vnd.wap.si";
constexpr char kTextSL[] = "text/vnd.wap.sl";
constexpr char kWbxmlSI[] = "application/vnd.wap.sic";
constexpr char kWbxmlSL[] = "application/vnd.wap.slc";

// A missing date gives "-", which keeps it apart from a date that is present but all zero, shown
// as "0000-00-00 00:00:00".
std::string narrowDate(const PushDate* d) {
  if (d == nullptr) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d->year, d->month, d->day, d->hour, d->minute,
                d->second);
  return buf;
}

// A record as one line: href|si-id|action|created|expires|indication|is-SL.
std::string describe(const PushRecord* r) {
  return pushShow(r->href) + "|" + (r->siId != nullptr ? r->siId : "-") + "|" + std::to_string(r->action) + "|" +
         narrowDate(r->created) + "|" + narrowDate(r->expires) + "|" +
         (r->indication != nullptr ? pushShow(r->indication) : "-") + "|" + std::to_string(r->isSL);
}

// Three outcomes stay distinct in the returned text: "" for a refusal, "(none)" for success
// without a record, and the describe() line otherwise. The parser's code goes out through status,
// which is overwritten on each call, so callers reuse one variable and must read it before the
// next call.
std::string parse(const std::vector<uint8_t>& body, const char* type, int32_t kind, int32_t* status) {
  // The pointer starts as a non-null dummy so that a refusal which leaves it untouched is caught
  // by the null check below. It must never be dereferenced or freed.
  PushRecord* record = reinterpret_cast<PushRecord*>(0x1);
  *status = zdi_ServiceParseMessage(body.data(), body.size(), type, &record, kind);
  if (*status != kPushOk) {
    EXPECT_EQ(record, nullptr);
    return "";
  }
  if (record == nullptr) return "(none)";
  // The reception time is only checked for presence and kept out of the line, because it follows
  // the clock and would make the expected strings change from run to run.
  EXPECT_NE(record->received, nullptr);
  std::string line = describe(record);
  // Freeing takes the address of the pointer because it must also clear it, which the next check
  // confirms.
  zdi_ServiceFreeMessage(&record);
  EXPECT_EQ(record, nullptr);
  return line;
}

// Each fixture exists in three forms, two compiled by different encoders and one as text, and all
// must lead to the same record, apart from the spaces listed in textRecord.
TEST(ListenerServiceMessage, FixturesGiveTheirRecords) {
  const struct {
    const char* name;
    int32_t kind;
    const char* record;
    const char* textRecord;  // where the text form differs: its spaces
  } fixtures[] = {
      {"si", kServiceKindSI,
       "http://www.gni.ch|1@gni.ch|3|1999-06-25 15:23:15|2005-06-30 00:00:00|You have 4 new emails|0",
       "http://www.gni.ch|1@gni.ch|3|1999-06-25 15:23:15|2005-06-30 00:00:00| You have 4 new emails |0"},
      {"si-delete", kServiceKindSI,
       "http://www.a.test/caf\\u{00E9}|old@a.test|4|-|-|Caf\\u{00E9} removed|0", nullptr},
      {"si-created", kServiceKindSI,
       "https://mail.a.test/inbox|https://mail.a.test/inbox|0|2007-02-13 10:19:51|-|New mail|0", nullptr},
      {"sl", kServiceKindSL, "http://wap.iobox.fi|-|6|-|-|-|1", nullptr},
      {"sl-cache", kServiceKindSL, "https://www.a.test/x$y|-|7|-|-|-|1", nullptr},
      {"sl-empty", kServiceKindSL, "http://www.a.test/news?id=1&p=2|-|7|-|-|-|1", nullptr},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    bool si = f.kind == kServiceKindSI;
    int32_t status = 0;
    std::string compiled = parse(pushReadFixture(std::string("wbxml/") + f.name + ".k.wbxml"),
                                 si ? kWbxmlSI : kWbxmlSL, f.kind, &status);
    EXPECT_EQ(status, kPushOk);
    EXPECT_EQ(compiled, f.record);
    // The other real encoder's form of the same source gives the same record.
    std::string other = parse(pushReadFixture(std::string("wbxml/") + f.name + ".x.wbxml"),
                              si ? kWbxmlSI : kWbxmlSL, f.kind, &status);
    EXPECT_EQ(status, kPushOk);
    EXPECT_EQ(other, f.record);
    std::string text = parse(pushReadFixture(std::string("text/") + f.name + ".txt"), si ? kTextSI : kTextSL,
                             f.kind, &status);
    EXPECT_EQ(status, kPushOk);
    // Only "si" has a record of its own for the text form: the spaces around "You have 4 new
    // emails" survive there but are absent from both compiled forms.
    EXPECT_EQ(text, f.textRecord != nullptr ? f.textRecord : f.record);
  }
  // The real encoder's SI with "info" and "item", in both forms.
  int32_t status = 0;
  // The returned line is ignored here since only the code matters, yet parse() still checks that
  // the refusal left a null record.
  parse(pushReadFixture("wbxml/si-info.x.wbxml"), kWbxmlSI, kServiceKindSI, &status);
  EXPECT_EQ(status, kServiceBadSI);
  parse(pushReadFixture("text/si-info.xml"), kTextSI, kServiceKindSI, &status);
  EXPECT_EQ(status, kServiceBadSI);
  const char kLoad[] = "https://www.example.com/load/now.wml|-|6|-|-|-|1";
  EXPECT_EQ(parse(pushReadFixture("wbxml/sl-load.x.wbxml"), kWbxmlSL, kServiceKindSL, &status), kLoad);
  EXPECT_EQ(parse(pushReadFixture("text/sl-load.xml"), kTextSL, kServiceKindSL, &status), kLoad);
  // The version byte changes nothing: kannel's SI with "delete" and "\u00E9",
  // its version byte made 1.3.
  std::vector<uint8_t> v13 = pushReadFixture("wbxml/si-delete.k.wbxml");
  // Confirms the fixture starts with version 1.2 before it is changed, as otherwise the step below
  // might alter nothing. A fixture that cannot be opened reads as an empty vector, and at() then
  // throws instead of reading out of bounds.
  ASSERT_EQ(v13.at(0), 0x02);
  v13[0] = 0x03;
  EXPECT_EQ(parse(v13, kWbxmlSI, kServiceKindSI, &status),
            "http://www.a.test/caf\\u{00E9}|old@a.test|4|-|-|Caf\\u{00E9} removed|0");
}

// A null record means that only the status is compared. An accepted case gives the full line.
struct TextCase {
  const char* what;
  const char* doc;
  int32_t kind;
  int32_t status;
  const char* record;
};

// The two interpreters differ on purpose in this table. SL refuses a root in capitals and turns an
// unknown action into 5; SI accepts the root in capitals and refuses an unknown action. Both give
// 0 when the action is absent. With two indications the later href and text win, but the si-id
// derived from the first stays, hence "b|a|0|-|-|two|0". An unusable date drops that field without
// refusing the message.
TEST(ListenerServiceMessage, InterpretersAcceptAndRefuse) {
  const TextCase cases[] = {
      // SL.
      {"href only", "<sl href=\"http://a.test/\"/>", 1, kPushOk, "http://a.test/|-|0|-|-|-|1"},
      {"action in capitals", "<sl href=\"http://a.test/\" action=\"EXECUTE-HIGH\"/>", 1, kPushOk,
       "http://a.test/|-|6|-|-|-|1"},
      {"action outside the table", "<sl href=\"http://a.test/\" action=\"now\"/>", 1, kPushOk,
       "http://a.test/|-|5|-|-|-|1"},
      {"names without case", "<sl HREF=\"http://a.test/\" Action=\"cache\"></sl>", 1, kPushOk,
       "http://a.test/|-|7|-|-|-|1"},
      {"a further attribute", "<sl href=\"http://a.test/\" id=\"1\"/>", 1, kServiceBadSL, nullptr},
      {"no href", "<sl action=\"cache\"/>", 1, kServiceBadSL, nullptr},
      {"no attribute", "<sl></sl>", 1, kServiceBadSL, nullptr},
      {"root in capitals", "<SL href=\"http://a.test/\"/>", 1, kServiceBadSL, nullptr},
      {"an SI read as SL", "<si><indication href=\"http://a.test/\"/></si>", 1, kServiceBadSL, nullptr},
      // SI.
      {"all four", "<si><indication href=\"http://a.test/\" si-id=\"7\" action=\"signal-high\">Hi</indication></si>",
       0, kPushOk, "http://a.test/|7|3|-|-|Hi|0"},
      {"si-id from the href", "<si><indication href=\"http://a.test/\u0142\"/></si>", 0, kPushOk,
       "http://a.test/\\u{00C5}\\u{0082}|http://a.test/\xC5\x82|0|-|-|-|0"},
      {"impossible day as a prefix",
       "<si><indication href=\"h\" si-expires=\"2007-02-30\" created=\"yesterday\"/></si>", 0, kPushOk,
       "h|h|0|-|2007-02-30 00:00:00|-|0"},
      {"a date too long", "<si><indication href=\"h\" created=\"2007-02-13T10:19:51Z0\"/></si>", 0, kPushOk,
       "h|h|0|-|-|-|0"},
      {"delete", "<si><indication href=\"h\" action=\"DELETE\"/></si>", 0, kPushOk, "h|h|4|-|-|-|0"},
      {"action outside the table", "<si><indication href=\"h\" action=\"signal\"/></si>", 0, kServiceBadSI, nullptr},
      {"class", "<si><indication href=\"h\" class=\"c\"/></si>", 0, kServiceBadSI, nullptr},
      {"empty si-id", "<si><indication href=\"h\" si-id=\"\"/></si>", 0, kServiceBadSI, nullptr},
      {"info", "<si><indication href=\"h\"/><info></info></si>", 0, kServiceBadSI, nullptr},
      {"no href", "<si><indication si-id=\"x\">text</indication></si>", 0, kServiceBadSI, nullptr},
      {"root in capitals", "<SI><indication href=\"h\"/></SI>", 0, kPushOk, "h|h|0|-|-|-|0"},
      {"an element inside", "<si><indication href=\"h\">one<b/>two</indication></si>", 0, kServiceBadSI, nullptr},
      {"later text replaces", "<si><indication href=\"h\">one<![CDATA[two]]></indication></si>", 0, kPushOk,
       "h|h|0|-|-|two|0"},
      {"later indication replaces", "<si><indication href=\"a\">one</indication><indication href=\"b\">two"
       "</indication></si>", 0, kPushOk, "b|a|0|-|-|two|0"},
      {"other scheme kept", "<si><indication href=\"file:///x\"/></si>", 0, kPushOk, "file:///x|file:///x|0|-|-|-|0"},
      {"other kind", "<si><indication href=\"h\"/></si>", 7, kPushOk, "(none)"},
      // The parser's own codes pass through.
      {"malformed", "<si><indication href=\"h\"></si>", 0, kPushXMLEndTagMismatch, nullptr},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t status = 0;
    // Any kind other than 1 is sent with the SI content type, so kind 7 reaches the parser with a
    // valid SI document and shows that an unknown kind succeeds with no record.
    std::string got = parse(pushBytes(c.doc), c.kind == 1 ? kTextSL : kTextSI, c.kind, &status);
    EXPECT_EQ(status, c.status);
    if (c.record != nullptr) {
      EXPECT_EQ(got, c.record);
    }
  }
}

TEST(ListenerServiceMessage, CompiledRefusalsAndTheirBytes) {
  // An SI whose indication carries "class" (token 0x12): refused.
  const std::vector<uint8_t> siClass = {0x02, 0x05, 0x6A, 0x00, 0x45, 0x86, 0x0B, 0x03, 'h', 0x00,
                                        0x12, 0x03, 'c', 0x00, 0x01, 0x01};
  int32_t status = 0;
  parse(siClass, kWbxmlSI, kServiceKindSI, &status);
  EXPECT_EQ(status, kServiceBadSI);
  // An SL whose inline href holds '$': kept once; 0x89 as its value ("accept").
  const std::vector<uint8_t> slDollar = {0x02, 0x06, 0x6A, 0x00, 0x85, 0x09, 0x03, 'a', '$', 'b', 0x00, 0x01};
  // The expected line has action 0, as for a text SL that names no action.
  EXPECT_EQ(parse(slDollar, kWbxmlSL, kServiceKindSL, &status), "http://a$b|-|0|-|-|-|1");
  const std::vector<uint8_t> siAccept = {0x02, 0x05, 0x6A, 0x00, 0x45, 0x86, 0x0C, 0x89, 0x01, 0x01};
  // The address appears twice because an SI without an si-id takes its href as one, as in the text
  // form.
  EXPECT_EQ(parse(siAccept, kWbxmlSI, kServiceKindSI, &status), "http://accept|http://accept|0|-|-|-|0");
  // The decoder's codes pass through.
  parse({0x02, 0x05, 0x6A, 0x00, 0x01}, kWbxmlSI, kServiceKindSI, &status);
  EXPECT_EQ(status, kPushWBXMLNoElement);
}

TEST(ListenerServiceMessage, ArgumentsAndContentTypes) {
  std::vector<uint8_t> sl = pushBytes("<sl href=\"http://a.test/\"/>");
  PushRecord* record = nullptr;
  // A content type that is none of the known ones counts as a bad argument, not as a bad document.
  EXPECT_EQ(zdi_ServiceParseMessage(sl.data(), sl.size(), "text/plain", &record, 1), kPushBadArgument);
  EXPECT_EQ(zdi_ServiceParseMessage(nullptr, 1, kTextSL, &record, 1), kPushBadArgument);
  EXPECT_EQ(zdi_ServiceParseMessage(sl.data(), sl.size(), nullptr, &record, 1), kPushBadArgument);
  EXPECT_EQ(zdi_ServiceParseMessage(sl.data(), sl.size(), kTextSL, nullptr, 1), kPushBadArgument);
  int32_t status = 0;
  // The type is matched without regard to case, and parameters after the semicolon are ignored.
  EXPECT_EQ(parse(sl, "Text/VND.WAP.SL; charset=utf-8", 1, &status), "http://a.test/|-|0|-|-|-|1");
  // One WSP datagram at most.
  std::vector<uint8_t> big = pushBytes("<sl href=\"http://a.test/\">");
  // Padding to five bytes under the limit leaves exact room for the five characters of "</sl>", so
  // the first document is kServiceMaxBody bytes long and must still be accepted.
  big.resize(kServiceMaxBody - 5, ' ');
  std::string end = "</sl>";
  big.insert(big.end(), end.begin(), end.end());
  EXPECT_EQ(parse(big, kTextSL, 1, &status), "http://a.test/|-|0|-|-|-|1");
  // The extra space goes in front of the end tag, so the document stays well formed and its size,
  // now one byte over the limit, is the only reason for a refusal.
  big.insert(big.end() - 5, ' ');
  parse(big, kTextSL, 1, &status);
  EXPECT_EQ(status, kPushBadArgument);
  // Both a null argument and a pointer to null must be accepted; there is nothing to compare, the
  // calls just have to return.
  zdi_ServiceFreeMessage(nullptr);
  record = nullptr;
  zdi_ServiceFreeMessage(&record);
}

TEST(ListenerServiceMessage, LaunchCheck) {
  const struct {
    const char16_t* href;
    bool launch;
  } cases[] = {
      {u"http://a.test/", true},   {u"HTTPS://a.test/x", true}, {u"hTTp://a", true},
      {u"file:///windows/x", false}, {u"javascript:alert(1)", false}, {u"a.test/x", false},
      {u"", false},                {u"http://a .test/", false}, {u"http://a\u007F/", false},
      {u"http://a\t/", false},     {u"http:/a.test", false},    {u"http://caf\u00E9.test/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pushShow(c.href));
    EXPECT_EQ(zdi_ServiceIsLaunchable(c.href), c.launch);
    std::string doc = "<sl href=\"";
    for (const char16_t* p = c.href; *p != 0; ++p) doc += static_cast<char>(*p);  // Latin-1 text
    doc += "\"/>";
    int32_t status = 0;
    parse(pushBytes(doc), kTextSL, 1, &status);
    EXPECT_EQ(status, c.launch ? kPushOk : kServiceBadSL);
  }
  EXPECT_FALSE(zdi_ServiceIsLaunchable(nullptr));
  // These units do not fit the one-byte loop above and are given to the check directly. Through
  // the parser they would not be refused, since it removes them first.
  for (const char16_t* bidi : {u"http://a.test/\u202Egpj.exe", u"http://\u2066a.test/", u"http://a\u202A/"})
    EXPECT_FALSE(zdi_ServiceIsLaunchable(bidi)) << pushShow(bidi);
}

// Embedding, override and isolate controls leave a push's address and text
// before anything stores or shows them; the marks beside them stay.
TEST(ListenerServiceMessage, BidiControlsDropped) {
  // The UTF-8 forms of U+202A to U+202E and U+2066 to U+2069, nine in all.
  const std::string controls[] = {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
                                  "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8",
                                  "\xE2\x81\xA9"};
  for (const std::string& c : controls) {
    // The declaration is needed: without it the three bytes of a control would be read as three
    // separate characters and nothing would be recognised for removal.
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    int32_t status = 0;
    // U+200F directly follows the control in the text and must survive, which shows that removal
    // takes one character and not its neighbours.
    EXPECT_EQ(parse(pushBytes(head + "<si><indication href=\"http://a.test/" + c + "x\" si-id=\"i\">pay " + c +
                              "\xE2\x80\x8Fnow</indication></si>"),
                    kTextSI, 0, &status),
              "http://a.test/x|i|0|-|-|pay \\u{200F}now|0");
    EXPECT_EQ(status, kPushOk);
    EXPECT_EQ(parse(pushBytes(head + "<sl href=\"http://a.test/" + c + "y\"/>"), kTextSL, 1, &status),
              "http://a.test/y|-|0|-|-|-|1");
  }
}

TEST(ListenerServiceMessage, BoundsOfTheStoredFields) {
  std::string href511 = "http://a.test/" + std::string(511 - 14, 'x');
  std::string href512 = href511 + "y";
  int32_t status = 0;
  EXPECT_EQ(parse(pushBytes("<sl href=\"" + href511 + "\"/>"), kTextSL, 1, &status), href511 + "|-|0|-|-|-|1");
  parse(pushBytes("<sl href=\"" + href512 + "\"/>"), kTextSL, 1, &status);
  EXPECT_EQ(status, kServiceBadSL);
  std::string siDoc = "<si><indication href=\"" + href512 + "\"/></si>";
  parse(pushBytes(siDoc), kTextSI, 0, &status);
  EXPECT_EQ(status, kServiceBadSI);
  EXPECT_TRUE(zdi_ServiceIsLaunchable(std::u16string(href511.begin(), href511.end()).c_str()));
  EXPECT_FALSE(zdi_ServiceIsLaunchable(std::u16string(href512.begin(), href512.end()).c_str()));

  // si-id cut at 99 bytes; the indication at 1024 units, never inside a pair.
  std::string id(150, 'i');
  // The last character needs two UTF-16 units, so the text has 1023 + 2 = 1025. A plain cut at
  // 1024 would leave half a pair, so the whole character goes and 1023 units remain.
  std::string text(1023, 't');
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?><si><indication href=\"h\" si-id=\"" + id + "\">" + text +
                    "\xF0\x9F\x98\x80</indication></si>";
  PushRecord* record = nullptr;
  std::vector<uint8_t> body = pushBytes(doc);
  // The record is dereferenced right after this, so a failure has to end the test here.
  ASSERT_EQ(zdi_ServiceParseMessage(body.data(), body.size(), kTextSI, &record, 0), kPushOk);
  EXPECT_EQ(std::string(record->siId), std::string(99, 'i'));
  EXPECT_EQ(pushShow(record->indication), text);
  zdi_ServiceFreeMessage(&record);
  // With one letter fewer the text is 1022 + 2 = 1024 units, which just fits, and the pair must be
  // kept whole.
  doc.replace(doc.find(text), text.size(), std::string(1022, 't'));
  body = pushBytes(doc);
  ASSERT_EQ(zdi_ServiceParseMessage(body.data(), body.size(), kTextSI, &record, 0), kPushOk);
  EXPECT_EQ(pushShow(record->indication), std::string(1022, 't') + "\\u{D83D}\\u{DE00}");
  zdi_ServiceFreeMessage(&record);
}

// Validity and parsing are separate answers. A text is valid when it is a prefix of the full
// pattern, so "" and "2007-02-" pass, and February 30 passes because the calendar is not
// consulted. Parsing succeeds for any non-null text and keeps the digits read before the first
// mismatch: "2007/02/13" gives the year alone and "20a7" gives year 20.
TEST(ListenerServiceDate, PatternAndFields) {
  const struct {
    const char16_t* text;
    int32_t valid;
    const char* parsed;
  } cases[] = {
      {u"2007-02-13T10:19:51Z", 1, "2007-02-13 10:19:51"},
      {u"", 1, "0000-00-00 00:00:00"},
      {u"2007-02-", 1, "2007-02-00 00:00:00"},
      {u"2007-02-13T", 1, "2007-02-13 00:00:00"},
      {u"2007-02-30", 1, "2007-02-30 00:00:00"},
      {u"2007-02-13T10:19:51Z0", 0, "2007-02-13 10:19:51"},
      {u"2007/02/13", 0, "2007-00-00 00:00:00"},
      {u"20a7", 0, "0020-00-00 00:00:00"},
      {u"tomorrow", 0, "0000-00-00 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pushShow(c.text));
    EXPECT_EQ(zdi_ServiceIsValidDate(c.text), c.valid);
    // Left uninitialised, so the zeros expected for short texts also show that the parser writes
    // the fields it found no digits for.
    PushDate d;
    EXPECT_EQ(zdi_ServiceParseDate(c.text, &d), kPushOk);
    EXPECT_EQ(narrowDate(&d), c.parsed);
  }
  PushDate d;
  EXPECT_EQ(zdi_ServiceParseDate(nullptr, &d), kPushBadArgument);
  EXPECT_EQ(zdi_ServiceParseDate(u"2007", nullptr), kPushBadArgument);
  // Null is invalid although the empty text is valid.
  EXPECT_EQ(zdi_ServiceIsValidDate(nullptr), 0);
}

TEST(ListenerServiceDate, SecondsToDateAgainstGmtime) {
  // The values sit on both sides of risky boundaries: the first day's end, February 29 in 2000,
  // the end of the signed 32-bit range, and the step from February 28 to March 1 in 2100, which is
  // not a leap year.
  std::vector<uint32_t> seconds = {0, 59, 86399, 86400, 951782399, 951782400, 951868800, 1234567890, 2147483647,
                                   2147483648u, 4107542399u, 4107542400u, UINT32_MAX};
  // The counter is 64 bits wide because a 32-bit one would wrap and never exceed UINT32_MAX. The
  // step of 28643023 seconds, about 331.5 days, gives 150 samples with shifting dates and times of
  // day.
  for (uint64_t s = 0; s <= UINT32_MAX; s += 7919 * 3617) seconds.push_back(static_cast<uint32_t>(s));
  for (uint32_t s : seconds) {
    time_t t = static_cast<time_t>(s);
    struct tm tm;
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    PushDate d;
    zdi_ServiceSecondsToDate(s, &d);
    SCOPED_TRACE(s);
    // struct tm counts years from 1900 and months from 0, while PushDate holds the calendar
    // numbers, so second 0 compares 1970 with 70 + 1900.
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(d.month, tm.tm_mon + 1);
    EXPECT_EQ(d.day, tm.tm_mday);
    EXPECT_EQ(d.hour, tm.tm_hour);
    EXPECT_EQ(d.minute, tm.tm_min);
    EXPECT_EQ(d.second, tm.tm_sec);
  }
}

TEST(ListenerServiceDate, NowAndReceivedFollowTheClock) {
  plat::VirtualClockStart(0, 1171361991);  // 2007-02-13T10:19:51Z
  EXPECT_EQ(zdi_ServiceNow(), 1171361991u);
  std::vector<uint8_t> sl = pushBytes("<sl href=\"http://a.test/\"/>");
  PushRecord* record = nullptr;
  ASSERT_EQ(zdi_ServiceParseMessage(sl.data(), sl.size(), kTextSL, &record, 1), kPushOk);
  // The reception time must come from the same clock as zdi_ServiceNow, so the fixed second above
  // appears here as a date.
  EXPECT_EQ(narrowDate(record->received), "2007-02-13 10:19:51");
  zdi_ServiceFreeMessage(&record);
  plat::VirtualClockSetTime(-5);
  // A time before 1970 becomes 0; converted straight to 32 unsigned bits, -5 would turn into
  // 4294967291, a date in 2106.
  EXPECT_EQ(zdi_ServiceNow(), 0u);
  plat::VirtualClockStop();
}

}  // namespace
