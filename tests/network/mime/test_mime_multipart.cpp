// Text multipart splitting: messages written by Python's email package (see
// tests/fixtures/mime/make_multipart.py) split into the parts its own parser
// finds, and the boundary and delimiter edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mime_msg.h"

namespace {

// Binary mode keeps CR LF as it is, which the delimiter tests depend on. A file that cannot be
// opened gives "", so callers have to check for that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two digits make one byte: "0a41" gives a line feed and "A". A single digit left at the end is
// ignored, and std::stoi throws on a pair that does not start with a hex digit.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One part in document order. The parts inside a multipart follow it directly with a depth one
// higher; the outermost parts have depth 1.
struct Expected {
  int depth;
  std::string type;
  // Set when the manifest gives "-" for the payload. The data then stays empty, and the part is
  // checked through the parts inside it.
  bool multipart;
  std::string data;
};

struct Message {
  std::string file;
  std::vector<Expected> parts;
};

// A "message" line opens an entry and the lines after it add parts to that entry, so the manifest
// has to begin with a "message" line: out.back() needs an entry to exist.
std::vector<Message> readManifest() {
  std::vector<Message> out;
  std::ifstream in(std::string(KIVO_FIXTURES) + "/mime/multipart.manifest");
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match at the start of the line and nowhere else.
    if (line.rfind("message ", 0) == 0) {
      out.push_back({line.substr(8), {}});
      continue;
    }
    // item DEPTH \t type \t hex-or-dash
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    // "item " is 5 characters long. In "item 1\ttext/plain\t6869" the tabs are at 6 and 17, which
    // gives depth 1, type text/plain and the data "hi".
    Expected e{std::stoi(line.substr(5, t1 - 5)), line.substr(t1 + 1, t2 - t1 - 1), false, ""};
    std::string payload = line.substr(t2 + 1);
    e.multipart = payload == "-";
    if (!e.multipart) e.data = unhex(payload);
    out.back().parts.push_back(e);
  }
  return out;
}

// Built from the length, so zero bytes inside the data survive.
std::string dataOf(const MimePart* p) { return std::string(reinterpret_cast<const char*>(p->data), p->dataLength); }

// Compares list against the expected parts at depth, starting at *at;
// multipart parts are split again with their own content type.
void compare(const MimePart* list, const std::vector<Expected>& parts, size_t* at, int depth, const std::string& where) {
  for (const MimePart* p = list; p; p = p->next) {
    ASSERT_LT(*at, parts.size()) << where << ": more parts than the email package found";
    // The index is shared with the nested calls. For depths 1, 2, 2, 1 the inner call uses up both
    // entries of depth 2 and this loop goes on with the last one.
    const Expected& e = parts[(*at)++];
    ASSERT_EQ(e.depth, depth) << where;
    ASSERT_NE(p->contentType, nullptr) << where;
    EXPECT_EQ(p->contentType, e.type) << where;
    if (!e.multipart) {
      EXPECT_EQ(dataOf(p), e.data) << where << " part " << e.type;
      continue;
    }
    MimePart* inner = nullptr;
    // Declared before the parse and alive until inner is freed, so the parts never outlast the
    // text they were split from.
    std::string body = dataOf(p);
    ASSERT_EQ(mimeParseMultipartBody(nullptr, body.data(), static_cast<uint32_t>(body.size()), p->contentType, &inner), 0);
    // A failed ASSERT inside returns from the nested call alone; this loop then continues and may
    // report follow-on mismatches.
    compare(inner, parts, at, depth + 1, where + " > " + e.type);
    mimeFreePartList(nullptr, inner);
  }
  // With the list used up, the next expected part must belong to an outer level. One of the same
  // depth is a sibling the splitter missed.
  if (*at < parts.size()) {
    EXPECT_LT(parts[*at].depth, depth) << where << ": fewer parts than the email package found";
  }
}

TEST(MimeMultipart, MessagesOfTheEmailPackageSplitAsItsParserDoes) {
  std::vector<Message> messages = readManifest();
  // Without this check a missing manifest would leave the loop with nothing to do, and the test
  // would pass.
  ASSERT_FALSE(messages.empty());
  for (const Message& m : messages) {
    std::string text = readFile(std::string(KIVO_FIXTURES) + "/mime/" + m.file);
    ASSERT_FALSE(text.empty()) << m.file;
    std::vector<char> exact(text.begin(), text.end());  // no terminator past the length

    MimePart* list = nullptr;
    ASSERT_EQ(mimeParseMultipartMessage(nullptr, exact.data(), static_cast<uint32_t>(exact.size()), &list), 0) << m.file;
    size_t at = 0;
    compare(list, m.parts, &at, 1, m.file);
    EXPECT_EQ(at, m.parts.size()) << m.file;
    mimeFreePartList(nullptr, list);

    // The same body with its content type given apart, as the display engine
    // passes a response's body.
    size_t headEnd = text.find("\r\n\r\n");
    size_t skip = 4;
    // Takes whichever blank line comes first. A CR LF message may have "\n\n" somewhere in its
    // body, and an LF message may contain "\r\n\r\n" further down; neither may be taken for the
    // end of the head.
    if (headEnd == std::string::npos || text.find("\n\n") < headEnd) {
      headEnd = text.find("\n\n");
      skip = 2;
    }
    char* type = nullptr;
    // The length stops before the blank line, so the last header is passed without its line end
    // and must be found all the same.
    ASSERT_EQ(mimeGetHeaderValue(nullptr, text.data(), static_cast<uint32_t>(headEnd), "Content-Type", &type), 0);
    ASSERT_NE(type, nullptr);
    std::vector<char> body(text.begin() + static_cast<long>(headEnd + skip), text.end());
    ASSERT_EQ(mimeParseMultipartBody(nullptr, body.data(), static_cast<uint32_t>(body.size()), type, &list), 0) << m.file;
    at = 0;
    compare(list, m.parts, &at, 1, m.file + " (body)");
    mimeFreePartList(nullptr, list);
    zdi_CUtilsMemFree(nullptr, type);
  }
}

TEST(MimeMultipart, Boundaries) {
  // The name is matched without regard to case, quotes are removed and trailing blanks dropped.
  // The value is cut at the first ";" even inside quotes, so "ab;cd" gives ab, unlike the
  // parameters of a parsed header block. A line break ends the search, which is why a boundary on
  // the next line is not found.
  const struct {
    const char* type;
    int32_t status;
    const char* boundary;
  } cases[] = {
      {"multipart/mixed; boundary=abc", 0, "abc"},
      {"multipart/mixed; boundary=\"a b c\"; charset=x", 0, "a b c"},
      {"multipart/mixed; boundary=\"ab;cd\"", 0, "ab"},
      {"multipart/mixed; charset=x;\tBoundary = zz  ", 0, "zz"},
      {"multipart/related; boundary=q\r\nX: y", 0, "q"},
      {"multipart/mixed", kMimeNoBoundary, nullptr},
      {"multipart/mixed; charset=x", kMimeNoBoundary, nullptr},
      {"multipart/mixed; boundary", kMimeNoBoundary, nullptr},
      {"multipart/mixed; boundary=\"\"", kMimeNoBoundary, nullptr},
      {"multipart/mixed; boundary=;", kMimeNoBoundary, nullptr},
      {"multipart/mixed\r\n; boundary=x", kMimeNoBoundary, nullptr},
  };
  for (const auto& c : cases) {
    char* b = reinterpret_cast<char*>(1);
    EXPECT_EQ(mimeGetBoundary(nullptr, c.type, &b), c.status) << c.type;
    if (c.boundary) {
      ASSERT_NE(b, nullptr);
      EXPECT_STREQ(b, c.boundary) << c.type;
    } else {
      EXPECT_EQ(b, nullptr) << c.type;
    }
    zdi_CUtilsMemFree(nullptr, b);
  }
}

struct Split {
  int32_t status;
  std::vector<std::pair<std::string, std::string>> parts;  // content type, data
};

Split splitBody(const std::string& body, const char* type) {
  std::vector<char> exact(body.begin(), body.end());
  // A failing call must replace this dummy with null. The loop tests the status before it touches
  // list, so the dummy is not followed if that goes wrong.
  MimePart* list = reinterpret_cast<MimePart*>(1);
  Split s{mimeParseMultipartBody(nullptr, exact.data(), static_cast<uint32_t>(exact.size()), type, &list), {}};
  for (MimePart* p = list; s.status == 0 && p; p = p->next) {
    EXPECT_TRUE(p->data || p->dataLength == 0);
    // "(none)" marks a part that has no content type, which happens when it has no head.
    s.parts.push_back({p->contentType ? p->contentType : "(none)", dataOf(p)});
  }
  if (s.status != 0) {
    EXPECT_EQ(list, nullptr);
  }
  mimeFreePartList(nullptr, list);
  return s;
}

TEST(MimeMultipart, DelimitersHeadsAndData) {
  using namespace std::string_literals;
  using P = std::vector<std::pair<std::string, std::string>>;
  // The line break before a delimiter belongs to the delimiter, so "line\r\n\r\n--b" leaves
  // "line\r\n". Blanks may follow a delimiter but other text may not: "--bXYZ" does not count, and
  // a body without a delimiter succeeds with no parts. A part with no head is accepted, whereas
  // one whose head lacks Content-Type fails the whole body.
  const struct {
    const char* what;
    std::string body;
    int32_t status;
    P parts;
  } cases[] = {
      {"data ends before the line break of the delimiter",
       "--b\r\nContent-Type: text/plain\r\n\r\nline\r\n\r\n--b\r\nContent-Type: a/b\r\n\r\nx\r\n--b--\r\n", 0,
       {{"text/plain", "line\r\n"}, {"a/b", "x"}}},
      {"LF line ends and a preamble", "preamble\n--b\nContent-Type: t/a\n\nA\n--b\nContent-Type: t/b\n\nB\n--b--", 0,
       {{"t/a", "A"}, {"t/b", "B"}}},
      {"data with zero bytes", "--b\r\nContent-Type: x/y\r\n\r\n\0a\0\r\n--b--"s, 0,
       {{"x/y", std::string("\0a\0", 3)}}},
      {"part without a head", "--b\r\n\r\nbare\r\n--b--", 0, {{"(none)", "bare"}}},
      {"empty part data", "--b\r\nContent-Type: e/f\r\n\r\n\r\n--b--", 0, {{"e/f", ""}}},
      {"last part without a closing delimiter", "--b\r\nContent-Type: t/p\r\n\r\nto the end", 0,
       {{"t/p", "to the end"}}},
      {"delimiter followed by blanks", "--b  \r\nContent-Type: t/p\r\n\r\nz\r\n--b--", 0, {{"t/p", "z"}}},
      {"no delimiter", "Content-Type: t/p\r\n\r\nnothing", 0, {}},
      {"delimiter not ending its line", "--bXYZ\r\nContent-Type: t/p\r\n\r\nz", 0, {}},
      {"part without Content-Type", "--b\r\nX: y\r\n\r\nz\r\n--b--", kMimeHeaderNotFound, {}},
      {"head without its blank line", "--b\r\nContent-Type: t/p\r\nz\r\n--b\r\nContent-Type: t/q\r\n\r\nq\r\n--b--",
       kMimeNoBoundary, {}},
  };
  for (const auto& c : cases) {
    Split s = splitBody(c.body, "multipart/mixed; boundary=b");
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.parts, c.parts) << c.what;
  }
  // The body is well formed here; the type without a boundary is enough to fail the call.
  EXPECT_EQ(splitBody("--b\r\n\r\nx", "multipart/mixed").status, kMimeNoBoundary);
}

TEST(MimeMultipart, MessageHeadFaults) {
  // A head without a blank line, without Content-Type or without a boundary gives the same status.
  // In the last row the boundary is cut to ab, so the part is found because the body uses "--ab".
  const struct {
    const char* what;
    std::string text;
    int32_t status;
    size_t parts;
  } cases[] = {
      {"no blank line after the head", "Content-Type: multipart/mixed; boundary=b\r\n--b\r\n", kMimeNoBoundary, 0},
      {"no Content-Type", "Subject: x\r\n\r\n--b\r\n\r\nx", kMimeNoBoundary, 0},
      {"Content-Type without boundary", "Content-Type: text/plain\r\n\r\nx", kMimeNoBoundary, 0},
      {"quoted boundary cut at its ';'",
       "Content-Type: multipart/mixed; boundary=\"ab;cd\"\r\n\r\n--ab\r\nContent-Type: t/x\r\n\r\n1\r\n--ab--", 0, 1},
  };
  for (const auto& c : cases) {
    std::vector<char> exact(c.text.begin(), c.text.end());
    MimePart* list = nullptr;
    EXPECT_EQ(mimeParseMultipartMessage(nullptr, exact.data(), static_cast<uint32_t>(exact.size()), &list), c.status)
        << c.what;
    // Counting from list also shows that a failed call leaves it null, since those rows expect 0
    // parts.
    size_t n = 0;
    for (MimePart* p = list; p; p = p->next) ++n;
    EXPECT_EQ(n, c.parts) << c.what;
    zdi_MimeFreePartList(nullptr, list);
  }
}

}  // namespace
