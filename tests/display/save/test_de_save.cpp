// Save page over content data as the display engine keeps it: bodies served
// by nginx (started here on 127.0.0.1) for a page with two images that
// arrived and one that failed, and a frameset of two frames; then the bad
// inputs: outputs outside the device root, huge names, cut bodies, resuming
// what was never started.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_save.h"
#include "de_status.h"
#include "de_test_context.h"
#include "httpc_peers.h"
#include "plat/device.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using detest::TestContext;

// The defaults double as the failure result: status 0 means no usable reply came back, and
// Saver::add then treats it like any other status that isn't 200.
struct Fetched {
  uint32_t status = 0;
  std::string type;
  std::string body;
};

// One HTTP/1.0 exchange with the server: status, type and body as it sent them.
Fetched get(uint16_t port, const std::string& path) {
  // Both early returns hand back this untouched value, so a refused connection and a reply without
  // a complete header look the same to the caller.
  Fetched f;
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return f;
  }
  // HTTP/1.0 with no keep-alive request makes the server close the connection after its reply. The
  // read loop below relies on that close to know the body has ended.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::write(s, request.data(), request.size());
  std::string all;
  char buffer[4096];
  // Appending by count rather than as a C string keeps zero bytes, which the body of a.png
  // contains.
  for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
  ::close(s);
  const size_t head = all.find("\r\n\r\n");
  // Twelve bytes is the shortest text holding a status: "HTTP/1.1 " fills offsets 0 to 8 and the
  // three digits sit at 9 to 11. The atoi below reads from offset 9 and stops at the first
  // character that isn't a digit.
  if (head == std::string::npos || all.size() < 12) return f;
  f.status = uint32_t(std::atoi(all.c_str() + 9));
  const std::string headers = all.substr(0, head);
  const size_t t = headers.find("Content-Type: ");
  // 14 is the length of "Content-Type: ". When this is the last header there is no "\r\n" after
  // it, because the header text was cut before the blank line; find then gives npos, the count
  // stays huge, and substr clamps it to the end.
  if (t != std::string::npos) f.type = headers.substr(t + 14, headers.find("\r\n", t) - t - 14);
  f.body = all.substr(head + 4);
  return f;
}

// Widens byte by byte into a zero-terminated string allocated from the engine's memory context, so
// it must be released through that context and not with delete or free. The cast to unsigned char
// keeps bytes above 0x7F from sign-extending: 0x89 becomes 0x0089, not 0xFF89.
char16_t* wideCopy(MemContext* memory, const std::string& s) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(s.size() + 1), sizeof(char16_t)));
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  out[s.size()] = 0;
  return out;
}

// Translates a device path with backslashes into the host's path, so the tests can prepare and
// inspect with std::filesystem what the engine addresses by device name.
std::string hostPath(const std::string& device) {
  std::string host;
  plat::MapDevicePath(device, &host);
  return host;
}

// Reads in binary so that comparisons are exact to the byte. A file that can't be opened gives an
// empty string, so a comparison with non-empty text also fails when the file was never written.
std::string readFile(const std::string& device) {
  std::ifstream in(hostPath(device), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& device) { return fs::exists(hostPath(device)); }

// A display-engine instance holding content nodes, with its save state.
struct Saver {
  // The context is a member, so it is destroyed after the destructor body has run; the three frees
  // there still need it.
  TestContext t;
  DeSavePageState* state = nullptr;
  Saver() {
    // The user's folder stands on every device.
    fs::create_directories(hostPath("\\My Documents"));
    deSavePageInit(t.get(), &state);
  }
  ~Saver() {
    // The save state goes first, while the content list it was working on still exists. A test may
    // have freed the list already, as the resume test at the end does, so deFreeDataList has to
    // accept a list that is empty.
    deSavePageFree(state);
    deFreeDataList(t.get());
    zdi_CUtilsMemFree(t->memory, t.page()->pageUrl);
  }
  // Files one body under its URL the way a finished response would arrive. The defaults describe a
  // complete success; a test passes a non-zero code for a failed load, or more = true for a body
  // that is still arriving.
  DeDataNode* add(const std::string& url, const std::string& type, const std::string& body,
                  uint32_t status = 200, int32_t code = 0, bool more = false) {
    DeResponse r{};
    r.url = wideCopy(t->memory, url);
    // The response wants a writable char pointer, hence the local copy, which ends with this call.
    // An empty type is passed as null, not as an empty string.
    std::string typeCopy = type;
    r.contentType = typeCopy.empty() ? nullptr : typeCopy.data();
    r.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
    r.length = uint32_t(body.size());
    r.httpStatus = status;
    r.code = code;
    r.moreData = more ? 1 : 0;
    DeDataNode* node = nullptr;
    EXPECT_EQ(deAddDataToList(0, &r, t.get(), &node), 0);
    return node;
  }
  // An error reply is still added together with the body the server sent, but carries
  // kDeHttpError. That is how the 404 for missing.png gets into the list as an image that failed.
  void add(const std::string& url, const Fetched& f) { add(url, f.type, f.body, f.status, f.status == 200 ? 0 : kDeHttpError); }
  // Adds a placeholder that has a target address instead of a body. The ASSERT leaves just this
  // helper on failure; the calling test runs on.
  void redirect(const std::string& from, const std::string& to) {
    DeResponse r{};
    r.url = wideCopy(t->memory, from);
    r.httpStatus = 302;
    DeDataNode* node = nullptr;
    ASSERT_EQ(deAddRedirectURIToDataList(0, wideCopy(t->memory, to), &r, t.get(), &node), 0);
  }
  // Replaces the pointer without freeing the previous one, and the destructor frees what is there
  // at the end, so call it at most once per Saver.
  void pageUrl(const std::string& url) { t.page()->pageUrl = wideCopy(t->memory, url); }
  // The request is rebuilt for each call and ends with it. What links a start to its later resumes
  // is the state member, so calls belonging to one save must go through the same Saver.
  int32_t save(uint32_t kind, uint32_t resume, const std::u16string& path, uint8_t folders = 1) {
    DeSaveRequest r{kind, resume, path.c_str(), folders};
    return deSavePage(t.get(), state, &r);
  }
};

// Must match the engine's boundary character for character, since the multipart tests compare
// whole files.
const std::string kBoundary = "----=_NextSavePagePart.Browser";

// Every part, the first included, opens with two line breaks before its delimiter. The body gets
// no line break after it; the next part or the closing delimiter brings its own.
std::string part(const std::string& type, const std::string& url, const std::string& body) {
  return "\r\n\r\n--" + kBoundary + "\r\nContent-Type: " + type + "\r\nContent-Location: " + url + "\r\n\r\n" + body;
}

// Each test gets its own nginx on a free port, serving files written to a temporary directory, so
// types, statuses and bodies come from a real server instead of being made up by the test.
class SaveFromNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port has to be chosen first, because the configuration text and every URL built by url()
    // contain it.
    port_ = httpc::freePort();
    www_ = dir_.mkdir("www");
    const std::string d = dir_.path().string();
    const std::string conf = httpc::nginxConfHead(dir_, "$request_uri $status") +
                             "  types { text/html html; text/css css; image/png png; image/gif gif; }\n"
                             "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + d +
                             "/www;\n  }\n}\n";
    httpc::writeText(www_ / "page.html", kPage);
    httpc::writeText(www_ / "style.css", "h1 { color: red }\nbody { background: url(\"bg.png\") }\n");
    // The explicit length of 13 matters: the literal has a zero byte at offset 11, and building
    // the string without a length would stop there and lose the last two bytes.
    httpc::writeText(www_ / "a.png", std::string("\x89PNG\r\n\x1a\n-a-\0-", 13));
    httpc::writeText(www_ / "b.gif", "GIF89a-b-");
    httpc::writeText(www_ / "bg.png", "\x89PNG-bg");
    httpc::writeText(www_ / "fs.html", kFrameset);
    httpc::writeText(www_ / "left.html", "<html><body><img src=\"a.png\">L</body></html>");
    httpc::writeText(www_ / "right.html", "<html><body>R</body></html>");
    started_ = httpc::startNginxConf(peer_, dir_, port_, conf);
    if (!started_) {
      KIVO_SKIP_OR_FAIL_WITHOUT(peer_);
    }
    // The device folder outlives a single test, so earlier output is cleared. The test that counts
    // the files in page_Inline depends on this.
    fs::remove_all(hostPath("\\My Documents\\saved"));
    fs::create_directories(hostPath("\\My Documents\\saved"));
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Stores the body under the same absolute URL it was fetched from, which is what relative
  // references in the page resolve to.
  void fetchInto(Saver& s, const std::string& path) { s.add(url(path), get(port_, path)); }

  // Each piece is a separate case: a base element, a linked sheet, a url() inside a style element,
  // the same image twice with different quotes and letter case, an image that fails, and an img
  // tag inside script text that must not be taken for markup.
  static constexpr const char* kPage =
      "<html><head><base href=\"/\">"
      "<link rel=\"stylesheet\" href=\"style.css\">"
      "<style>p { background: url(bg.png) }</style></head>\n"
      "<body><img src=\"a.png\"><IMG SRC='a.png' alt=\"again\"><img src=\"b.gif\">"
      "<img src=\"missing.png\"><script>var s = \"<img src=a.png>\";</script></body></html>";
  static constexpr const char* kFrameset =
      "<html><frameset cols=\"50%,50%\"><frame src=\"left.html\"><frame src=\"right.html\"></frameset></html>";

  httpc::PeerDir dir_{"save"};
  httpc::Peer peer_;
  fs::path www_;
  uint16_t port_ = 0;
  bool started_ = false;
};

// Four bodies go in and three parts come out, in the order they were added. The page is stored
// exactly as received: this kind rewrites no references, because each part carries its original
// address.
TEST_F(SaveFromNginx, MultipartFileHoldsThePageAndTheImagesThatArrived) {
  Saver s;
  fetchInto(s, "/page.html");
  fetchInto(s, "/a.png");
  fetchInto(s, "/missing.png");  // 404 from the server
  fetchInto(s, "/b.gif");
  ASSERT_EQ(s.save(kDeSaveMultipart, kDeSaveStart, u"\\My Documents\\saved\\page.mrt"), 0);
  const std::string golden =
      "Content-Type: multipart/related; boundary=\"" + kBoundary + "\"; type=\"text/html\"" +
      part("text/html", url("/page.html"), kPage) +
      part("image/png", url("/a.png"), std::string("\x89PNG\r\n\x1a\n-a-\0-", 13)) +
      part("image/gif", url("/b.gif"), "GIF89a-b-") + "\r\n\r\n--" + kBoundary + "--";
  EXPECT_EQ(readFile("\\My Documents\\saved\\page.mrt"), golden);
}

TEST_F(SaveFromNginx, PageWithFilesRewritesEveryReferenceToALocalCopy) {
  Saver s;
  s.pageUrl(url("/page.html"));
  fetchInto(s, "/page.html");
  fetchInto(s, "/style.css");
  fetchInto(s, "/bg.png");
  fetchInto(s, "/a.png");
  fetchInto(s, "/missing.png");
  fetchInto(s, "/b.gif");
  ASSERT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"\\My Documents\\saved\\page.html"), 0);
  // Local names are built from the output name and the URL: page.html gives the folder
  // page_Inline, and style.css becomes Cssstyle.css, a prefix for its kind plus the last part of
  // its path. The base element has to go, since href="/" would send the new relative paths to the
  // root. The failed image keeps its old reference.
  const std::string expected =
      "<html><head>"
      "<link rel=\"stylesheet\" href=\"page_Inline/Cssstyle.css\">"
      "<style>p { background: url(page_Inline/Imagebg.png) }</style></head>\n"
      "<body><img src=\"page_Inline/Imagea.png\"><IMG SRC='page_Inline/Imagea.png' alt=\"again\">"
      "<img src=\"page_Inline/Imageb.gif\"><img src=\"missing.png\">"
      "<script>var s = \"<img src=a.png>\";</script></body></html>";
  EXPECT_EQ(readFile("\\My Documents\\saved\\page.html"), expected);
  // The sheet's own reference points beside it; one copy of each image.
  EXPECT_EQ(readFile("\\My Documents\\saved\\page_Inline\\Cssstyle.css"),
            "h1 { color: red }\nbody { background: url(\"Imagebg.png\") }\n");
  EXPECT_EQ(readFile("\\My Documents\\saved\\page_Inline\\Imagea.png"), std::string("\x89PNG\r\n\x1a\n-a-\0-", 13));
  EXPECT_EQ(readFile("\\My Documents\\saved\\page_Inline\\Imagebg.png"), "\x89PNG-bg");
  EXPECT_EQ(readFile("\\My Documents\\saved\\page_Inline\\Imageb.gif"), "GIF89a-b-");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(hostPath("\\My Documents\\saved\\page_Inline"))) {
    names.push_back(e.path().filename().string());
  }
  // The four are the sheet, a.png, bg.png and b.gif. Although a.png and bg.png are each referenced
  // twice, they count once, and missing.png leaves no file behind.
  EXPECT_EQ(names.size(), 4u);
}

// The frameset and its two frames are three documents, and the save has to report
// kDeSaveNotFinished exactly twice before it returns 0. Each call repeats the same kind and output
// path; only the first is a start.
TEST_F(SaveFromNginx, FramesetTakesThreeCallsAndSavesEachFrame) {
  Saver s;
  s.pageUrl(url("/fs.html"));
  fetchInto(s, "/fs.html");
  fetchInto(s, "/left.html");
  fetchInto(s, "/right.html");
  fetchInto(s, "/a.png");
  const std::u16string out = u"\\My Documents\\saved\\fs.html";
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, out), kDeSaveNotFinished);
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveResume, out), kDeSaveNotFinished);
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveResume, out), 0);
  EXPECT_EQ(readFile("\\My Documents\\saved\\fs.html"),
            "<html><frameset cols=\"50%,50%\"><frame src=\"fs_Frame/Frameleft.html\">"
            "<frame src=\"fs_Frame/Frameright.html\"></frameset></html>");
  // Folders nest: the frame is itself saved as Frameleft.html inside fs_Frame, so its image goes
  // into Frameleft_Inline beside it and the reference is relative to the frame, not to fs.html.
  EXPECT_EQ(readFile("\\My Documents\\saved\\fs_Frame\\Frameleft.html"),
            "<html><body><img src=\"Frameleft_Inline/Imagea.png\">L</body></html>");
  EXPECT_EQ(readFile("\\My Documents\\saved\\fs_Frame\\Frameright.html"), "<html><body>R</body></html>");
  EXPECT_TRUE(exists("\\My Documents\\saved\\fs_Frame\\Frameleft_Inline\\Imagea.png"));
  // Nothing is under way now: a resume has nothing to go on with but the page.
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveCancel, out), 0);
}

TEST(SavePage, MultipartPageAndRawBodyAndRedirect) {
  {
    Saver s;
    // When the page is already multipart, the file gets neither the opening Content-Type header
    // nor the closing delimiter that an HTML page gets; it is just the two parts in a row.
    s.add("http://h.test/m", "multipart/related; boundary=x", "--x\r\n\r\nA\r\n--x--");
    s.add("http://h.test/p.png", "image/png", "P");
    ASSERT_EQ(s.save(kDeSaveMultipart, kDeSaveStart, u"\\My Documents\\m.mrt"), 0);
    EXPECT_EQ(readFile("\\My Documents\\m.mrt"),
              part("multipart/related; boundary=x", "http://h.test/m", "--x\r\n\r\nA\r\n--x--") +
                  part("image/png", "http://h.test/p.png", "P"));
  }
  {
    Saver s;
    s.add("http://h.test/p.html", "text/html", "<p>raw</p>");
    ASSERT_EQ(s.save(kDeSaveRaw, kDeSaveStart, u"\\My Documents\\raw.html"), 0);
    EXPECT_EQ(readFile("\\My Documents\\raw.html"), "<p>raw</p>");
  }
  {
    // The placeholder comes first in the list and the real page second. A raw save doesn't look
    // past the placeholder and reports kDeSaveNothing, while the same state can then be used for a
    // save with files.
    Saver s;
    s.redirect("http://h.test/old", "http://h.test/p.html");
    s.add("http://h.test/p.html", "text/html", "<p>moved</p>");
    EXPECT_EQ(s.save(kDeSaveRaw, kDeSaveStart, u"\\My Documents\\moved.html"), kDeSaveNothing);
    // Kind 1 follows the placeholder to the page itself.
    EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"\\My Documents\\moved.html"), 0);
    EXPECT_EQ(readFile("\\My Documents\\moved.html"), "<p>moved</p>");
  }
}

TEST(SavePage, BadInputGetsAClearStatus) {
  Saver s;
  // Built by hand because save() can't pass a null path. The content list is empty at this point
  // as well.
  DeSaveRequest none{kDeSaveRaw, 0, nullptr, 1};
  EXPECT_EQ(deSavePage(s.t.get(), s.state, &none), kDeBadArgument);  // no content yet
  s.pageUrl("http://h.test/p.html");
  // 5000 letters is far more than the kDeSaveMaxNameUnits that a local file name may have.
  std::string huge(5000, 'n');
  s.add("http://h.test/p.html", "text/html", "<img src=\"" + huge + ".png\"><img src=\"cut.png\">");
  s.add("http://h.test/" + huge + ".png", "image/png", "I");
  s.add("http://h.test/cut.png", "image/png", "half", 200, 0, true);  // still arriving
  // Kind 7 and, on the next line, resume value 9 are outside the accepted values. Both are refused
  // although the page and the path are fine.
  EXPECT_EQ(s.save(7, kDeSaveStart, u"\\My Documents\\x.html"), kDeBadArgument);
  EXPECT_EQ(s.save(kDeSaveRaw, 9, u"\\My Documents\\x.html"), kDeBadArgument);
  EXPECT_EQ(s.save(kDeSaveRaw, kDeSaveStart, u""), kDeBadArgument);
  // Never into the folder of the received bodies.
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"\\tempfiles\\default.html"), kDeBadArgument);
  // The same folder written with other letter case, a forward slash and no leading separator must
  // be recognised too.
  EXPECT_EQ(s.save(kDeSaveMultipart, kDeSaveStart, u"TempFiles/x.mrt"), kDeBadArgument);
  // Outside the device root nothing is created.
  EXPECT_EQ(s.save(kDeSaveMultipart, kDeSaveStart, u"\\..\\..\\escape.mrt"), kDeFileOpenFailed);
  // The same climb from a relative path. Leaving the root is reported as a failed open, not as a
  // bad argument like the cases above.
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"..\\..\\..\\escape.html"), kDeFileOpenFailed);
  // A resume of a multipart save that never started.
  EXPECT_EQ(s.save(kDeSaveMultipart, kDeSaveResume, u"\\My Documents\\x.mrt"), kDeBadArgument);
  // The huge server name is cut, the cut body is not saved.
  fs::remove_all(hostPath("\\My Documents\\huge_Inline"));
  // Uses the same state as all the refused calls before it, so this also shows that a refusal
  // doesn't block a later save.
  ASSERT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"\\My Documents\\huge.html"), 0);
  const std::string saved = readFile("\\My Documents\\huge.html");
  EXPECT_NE(saved.find("<img src=\"cut.png\">"), std::string::npos);
  const size_t at = saved.find("huge_Inline/Image");
  ASSERT_NE(at, std::string::npos);
  // 12 is the length of "huge_Inline/", so the name starts at "Image" and runs up to the closing
  // quote of the attribute.
  const std::string name = saved.substr(at + 12, saved.find('"', at) - at - 12);
  EXPECT_LE(name.size(), kDeSaveMaxNameUnits);
  // Shortening has to take letters from the middle of the name, not from its end, so that the file
  // keeps its extension.
  EXPECT_EQ(name.substr(name.size() - 4), ".png");
  EXPECT_EQ(readFile("\\My Documents\\huge_Inline\\" + name), "I");
}

}  // namespace

namespace {

// Runs the save on every prefix of the page, from the empty one to the whole, so that each tag,
// attribute, quote and url() is broken off at every possible point. Each prefix must still save
// with status 0.
TEST(SavePage, MarkupCutAtEveryByteIsSavedWhole) {
  const std::string page =
      "<html><head><base href=\"/\"><link rel=stylesheet href=s.css><style>b{background:url('i.png')}</style>"
      "</head><body background=i.png><img src=\"i.png\"><object data='i.png'></object>"
      "<p style=\"background-image: url(i.png)\">x</p><script>\"<img src=i.png>\"</script></body></html>";
  for (size_t n = 0; n <= page.size(); ++n) {
    Saver s;
    s.pageUrl("http://cut.test/p.html");
    s.add("http://cut.test/p.html", "text/html", page.substr(0, n));
    s.add("http://cut.test/i.png", "image/png", "I");
    // The sheet imports itself, so a save that followed imports without remembering what it had
    // already handled would not end.
    s.add("http://cut.test/s.css", "text/css", "@import \"s.css\"; a { background: url(i.png) }");
    // Cleared in every round, so what remains after the loop was written for the complete page.
    fs::remove_all(hostPath("\\My Documents\\cut_Inline"));
    ASSERT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"\\My Documents\\cut.html"), 0) << n;
    // The size bound below comes from six references that can grow: "i.png" becomes
    // "cut_Inline/Imagei.png", 5 characters to 21, and "s.css" grows by 14. Twenty per reference
    // leaves a little room, while text copied twice would soon exceed it.
    const std::string saved = readFile("\\My Documents\\cut.html");
    // Only references change; everything else is copied.
    EXPECT_LE(saved.size(), n + 6 * 20) << n;
    // A base element is left out once it is whole (a cut one is copied as it stands).
    if (n > page.find('>', page.find("<base"))) {
      // The '>' of the base element is at offset 26, so from n = 27 on the element is complete and
      // must be gone.
      EXPECT_EQ(saved.find("base href"), std::string::npos) << n;
    }
  }
  // The sheet that imports itself is saved once, pointing at itself.
  EXPECT_EQ(readFile("\\My Documents\\cut_Inline\\Csss.css"), "@import \"Csss.css\"; a { background: url(Imagei.png) }");
}

// A disk that fills while a page is saved (files may grow no further than 64 KiB): the save
// reports the write error, whether the page's last block or a resource does not fit, and the
// older file of the chosen name stays as it was; no cut file is left beside it.
TEST(SavePage, ADiskThatFillsFailsTheSaveAndKeepsTheOlderFile) {
  // The tags take 26 characters, so the page is 65636 bytes, 100 more than the 65536 allowed.
  // Nearly all of it fits and the failure comes at the very end of the write.
  const std::string big = "<html><body>" + std::string(65636 - 26, 'x') + "</body></html>";
  const std::string withImage = "<html><body><img src=\"i.png\"></body></html>";
  struct Case {
    uint32_t kind;
    const std::string* page;
    size_t image;  // bytes of the page's image
  };
  // With the big page the page itself doesn't fit; with the 70000-byte image it is the resource.
  // Raw has no second case because it writes the page body alone.
  const Case cases[] = {
      {kDeSaveMultipart, &big, 10},  {kDeSaveWithFiles, &big, 10}, {kDeSaveRaw, &big, 10},
      {kDeSaveMultipart, &withImage, 70000}, {kDeSaveWithFiles, &withImage, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.page->size()) + " " + std::to_string(c.image));
    fs::remove_all(hostPath("\\My Documents\\full"));
    fs::create_directories(hostPath("\\My Documents\\full"));
    ASSERT_TRUE(kivotest::WriteFile(hostPath("\\My Documents\\full\\page.html"), "the older page"));
    Saver s;
    s.pageUrl("http://full.test/p.html");
    s.add("http://full.test/p.html", "text/html", *c.page);
    s.add("http://full.test/i.png", "image/png", std::string(c.image, 'i'));
    int32_t status = 0;
    {
      // The limit is held for this block alone, so it covers the save but not the checks that
      // follow.
      kivotest::FileSizeLimit full(64 * 1024);
      status = s.save(c.kind, kDeSaveStart, u"\\My Documents\\full\\page.html");
    }
    EXPECT_EQ(status, kDeFileWriteFailed);
    const std::string kept = readFile("\\My Documents\\full\\page.html");
    // Compared by hand so that a failure prints the size and the first 60 characters instead of
    // some 64 KiB of text.
    EXPECT_TRUE(kept == "the older page") << kept.size() << " bytes: " << kept.substr(0, 60);
    // Searches subfolders too, so a cut image in page_Inline would be found. Empty folders may
    // stay; just regular files are checked.
    for (const auto& e : fs::recursive_directory_iterator(hostPath("\\My Documents\\full"))) {
      if (e.is_regular_file()) {
        EXPECT_EQ(e.path().filename(), "page.html");
      }
    }
  }
  // Without the limit the same saves replace the older file whole.
  for (const Case& c : cases) {
    // The folder isn't reset in this loop, so each save replaces the page.html left by the one
    // before.
    SCOPED_TRACE(c.kind);
    Saver s;
    s.pageUrl("http://full.test/p.html");
    s.add("http://full.test/p.html", "text/html", *c.page);
    s.add("http://full.test/i.png", "image/png", std::string(c.image, 'i'));
    ASSERT_EQ(s.save(c.kind, kDeSaveStart, u"\\My Documents\\full\\page.html"), 0);
    const std::string saved = readFile("\\My Documents\\full\\page.html");
    // Multipart keeps the image in the same file, so both sizes count. The other kinds hold the
    // page alone, which local references can make longer but not shorter here.
    EXPECT_GE(saved.size(), c.kind == kDeSaveMultipart ? c.page->size() + c.image : c.page->size());
    EXPECT_FALSE(exists("\\My Documents\\full\\page.html.part"));
  }
}

TEST(SavePage, AResumeAfterThePageWentEndsTheSave) {
  Saver s;
  s.pageUrl("http://gone.test/fs.html");
  s.add("http://gone.test/fs.html", "text/html", "<frameset><frame src=\"l.html\"></frameset>");
  s.add("http://gone.test/l.html", "text/html", "<p>l</p>");
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveStart, u"\\My Documents\\gone.html"), kDeSaveNotFinished);
  // Frees the content while the save is still waiting to go on with the frame, so whatever the
  // state remembered about the old page must not be used by the resume.
  deFreeDataList(s.t.get());
  s.add("http://gone.test/other.html", "text/html", "<p>other</p>");
  // Another page is in the list by now, but the resume must not continue with it in place of the
  // one that went.
  EXPECT_EQ(s.save(kDeSaveWithFiles, kDeSaveResume, u"\\My Documents\\gone.html"), kDeSaveNothing);
  // The page going tells the save: the stack is gone.
  EXPECT_EQ(s.state->frames, nullptr);
  // Telling the state again when no save is under way must be harmless, and the destructor still
  // frees the state afterwards.
  deSavePageGone(s.state);
}

}  // namespace
