// Multipart downloads: the descriptor is the first part and the object is
// taken from the body, never fetched. The textual body is made by Python's
// email package (tests/fixtures/dl/make_related.py); the WSP body is written
// out byte by byte here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/dl_shell.h"
#include "dl_agent.h"

namespace {

using dltest::DlShell;

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_FIXTURES) + "/dl/" + name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// "type\thex" lines of related.objects, by type.
std::map<std::string, std::string> Objects() {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFixture("related.objects"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = FromHex(line.substr(tab + 1));
  }
  return out;
}

std::string Uintvar(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

std::string WspPart(const std::string& headers, const std::string& data) {
  return Uintvar(static_cast<uint32_t>(headers.size())) + Uintvar(static_cast<uint32_t>(data.size())) + headers + data;
}

class DlMultipart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dlCreateAgent(DlShell::Callback, &shell, nullptr, &agent), 0); }
  void TearDown() override { EXPECT_EQ(dlDestroyAgent(agent), 0); }
  int32_t Start(const std::string& body, const std::string& type) {
    DlContent content{u"http://dl.example.test/m", reinterpret_cast<const uint8_t*>(body.data()),
                      static_cast<uint32_t>(body.size()), type.c_str()};
    return dlStartDownload(agent, &content, &d);
  }

  DlShell shell;
  DlAgent* agent = nullptr;
  DlDescriptor* d = nullptr;
};

TEST_F(DlMultipart, TheEncodersBodyHandsOverThePartOfTheAcceptedType) {
  std::string type = ReadFixture("related.type");
  while (!type.empty() && (type.back() == '\n' || type.back() == '\r')) type.pop_back();
  const std::string body = ReadFixture("related.body");
  const auto objects = Objects();
  ASSERT_EQ(objects.size(), 2u);
  struct Case {
    std::vector<int32_t> typeAnswers;
    const char* handed;
  };
  // The last type of the document is offered first; refusing it takes the other one's part.
  for (const Case& c : {Case{{0}, "text/x-kivo-first"}, Case{{kDlTypeRefused, 0}, "image/x-kivo-second"}}) {
    SCOPED_TRACE(c.handed);
    shell.calls.clear();
    shell.answers[kDlCbTypeCheck] = {c.typeAnswers.begin(), c.typeAnswers.end()};
    ASSERT_EQ(Start(body, type), 0);
    EXPECT_EQ(d, nullptr) << "ended without waiting for anything";
    EXPECT_EQ(shell.Count(kDlCbFetch), 0u);
    EXPECT_EQ(shell.calls.at(1).type, "text/x-kivo-first");
    const dltest::DlCall* head = shell.Last(kDlCbObjectHeader);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->type, c.handed);
    EXPECT_EQ(head->length, objects.at(c.handed).size());
    EXPECT_EQ(shell.Count(kDlCbObjectPiece), 1u);
    EXPECT_FALSE(shell.Last(kDlCbObjectPiece)->more);
    EXPECT_EQ(shell.object, objects.at(c.handed));
    EXPECT_EQ(shell.calls.back().code, kDlCbSucceeded);
  }
}

TEST_F(DlMultipart, AWspBodyWrittenByteByByte) {
  const std::string dd =
      "<media><type>image/x-kivo</type><size>5</size><objectURI>cid:o</objectURI>"
      "<installNotifyURI>http://n.example.test/r</installNotifyURI></media>";
  // Content type 0x47 (application/vnd.oma.dd+xml) as a short integer, then
  // the object's type as a text string, and a part of another type.
  const std::string body = Uintvar(3) + WspPart("\xC7", dd) + WspPart(std::string("text/plain\0", 11), "other") +
                           WspPart(std::string("image/x-kivo\0", 13), std::string("\x00\x01\x02\x03\x04", 5));
  ASSERT_EQ(Start(body, kDlWspMultipartType), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(shell.Last(kDlCbObjectHeader)->type, "image/x-kivo");
  EXPECT_EQ(shell.object, std::string("\x00\x01\x02\x03\x04", 5));
  // The only fetch is the report.
  ASSERT_EQ(shell.Count(kDlCbFetch), 1u);
  EXPECT_EQ(shell.calls.back().body, "900 Success");

  // The application may hold the header or the piece and give the result later.
  for (int32_t code : {kDlCbObjectHeader, kDlCbObjectPiece}) {
    shell.calls.clear();
    shell.answers[code] = {kDlStopped};
    ASSERT_EQ(Start(body, kDlWspMultipartType), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(shell.calls.back().code, code);
    const int32_t result = kDlOutOfMemory;
    ASSERT_EQ(dlHandleEvent(agent, kDlEvObjectResult, d, &result), 0);
    EXPECT_EQ(shell.calls.back().body, "901 Insufficient memory");
  }
  // An application that refuses the header ends the object with its answer.
  shell.calls.clear();
  shell.answers[kDlCbObjectHeader] = {-9};
  ASSERT_EQ(Start(body, kDlWspMultipartType), 0);
  EXPECT_EQ(shell.Count(kDlCbObjectPiece), 0u);
  EXPECT_EQ(shell.calls.back().body, "952 Device Aborted");
}

TEST_F(DlMultipart, NoPartOfTheAcceptedTypeEndsWith905) {
  const std::string dd =
      "<media><type>image/x-missing</type><size>5</size><objectURI>cid:o</objectURI>"
      "<installNotifyURI>/r</installNotifyURI></media>";
  const std::string body = Uintvar(2) + WspPart("\xC7", dd) + WspPart(std::string("text/plain\0", 11), "other");
  ASSERT_EQ(Start(body, kDlWspMultipartType), 0);
  EXPECT_EQ(shell.Count(kDlCbObjectHeader), 0u);
  EXPECT_EQ(shell.calls.back().body, "905 Invalid descriptor");
  CommHeaderInfo head{1, 0, 0, 204, 0, nullptr, nullptr, nullptr};
  ASSERT_EQ(dlHandleEvent(agent, kDlEvHeader, d, &head), 0);
  CommBodyInfo end{1, 0, 0, nullptr};
  ASSERT_EQ(dlHandleEvent(agent, kDlEvBody, d, &end), 0);
  EXPECT_EQ(shell.Last(kDlCbFailed)->error, kDlBadDescriptor);
  EXPECT_EQ(agent->first, nullptr);
  // A part whose type carries parameters still has that type; the first part
  // (the descriptor) is never the object.
  shell.calls.clear();
  const std::string textBody =
      "--b\r\nContent-Type: application/vnd.oma.dd+xml\r\n\r\n"
      "<media><type>application/vnd.oma.dd+xml</type><type>text/x-t</type><size>1</size><objectURI>o</objectURI></media>"
      "\r\n--b\r\nContent-Type: TEXT/X-T; charset=utf-8\r\n\r\nobject\r\n--b--\r\n";
  shell.answers[kDlCbTypeCheck] = {kDlTypeRefused, 0};
  ASSERT_EQ(Start(textBody, "multipart/mixed; boundary=b"), 0);
  EXPECT_EQ(shell.calls.back().code, kDlCbFailed) << "the descriptor's own part is not taken";
  shell.calls.clear();
  shell.answers[kDlCbTypeCheck] = {0};
  ASSERT_EQ(Start(textBody, "multipart/mixed; boundary=b"), 0);
  EXPECT_EQ(shell.object, "object");
}

}  // namespace
