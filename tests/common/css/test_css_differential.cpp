// The parser's extraction (selectors split at commas, declarations with
// name, value and important flag) against an independent CSS tokenizer,
// tinycss2, over the committed corpus of real style sheets. The comparison
// and the departures it allows live in tests/fixtures/css/tinycss2_extract.py.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "test_css_util.h"

namespace fs = std::filesystem;

namespace {

int32_t AllMedia(const char*, void*) { return 1; }

// The chain written back as selector text.
std::string SelectorText(const CSSSelector* s) {
  static const char* const kAfter[] = {"", "", " ", ">", ":", "+", "[", "=", "~=", "|=", ".", "#", "^=", "$=", ""};
  std::string out;
  bool inBrackets = false;
  for (; s; s = s->next) {
    out += s->text;
    bool operatorFollows = s->type == kCssSelAttrEquals || s->type == kCssSelAttrWord ||
                           s->type == kCssSelAttrDash || s->type == kCssSelAttrPrefix ||
                           s->type == kCssSelAttrSuffix;
    if (inBrackets && !operatorFollows) {
      out += ']';
      inBrackets = false;
    }
    if (s->type < std::size(kAfter)) out += kAfter[s->type];
    if (s->type == kCssSelAttribute) inBrackets = true;
  }
  if (inBrackets) out += ']';
  return out;
}

std::string Flat(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

TEST(CssDifferential, CorpusAgreesWithTinycss2) {
  const fs::path corpus = fs::path(KIVO_FIXTURES) / "css" / "corpus";
  const fs::path script = fs::path(KIVO_FIXTURES) / "css" / "tinycss2_extract.py";
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path work = tmp ? fs::path(tmp) : fs::temp_directory_path() / "css_differential";
  fs::create_directories(work);
  // Debian's interpreter, the one python3-tinycss2 installs for.
  ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "python3 and python3-tinycss2 are needed";
  int sheets = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".css") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++sheets;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    csstest::Sheet sheet;
    csstest::Options o;
    o.media = AllMedia;
    ASSERT_EQ(0, csstest::Parse(&sheet.s, text.str(), o));
    const fs::path dump = work / (entry.path().stem().string() + ".tsv");
    {
      std::ofstream out(dump, std::ios::binary);
      for (const CSSRule* r = sheet->rules; r; r = r->next) {
        std::string selector = SelectorText(r->selectors);
        for (const CSSDeclaration* d = r->declarations; d; d = d->next) {
          out << Flat(selector.c_str()) << '\t' << d->name << '\t' << Flat(d->value) << '\t'
              << (d->weight == kCssImportantWeight ? 1 : 0) << '\n';
        }
      }
    }
    std::string command = "/usr/bin/python3 '" + script.string() + "' '" + entry.path().string() +
                          "' '" + dump.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string report;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, n);
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    std::printf("%s", report.c_str());
  }
  EXPECT_GT(sheets, 0);
}

}  // namespace
