// The push listener's markup parser: documents in, node lists out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../support/push_tree_dump.h"
#include "push_str.h"
#include "push_xml.h"

namespace {

// Feeds documents, built in code or read from fixtures, to the push markup parser and compares
// what comes back: the node list written out as text, or the code of a refusal. The helper parse
// does one whole round of parse, dump and free, and checks the state of the result on both
// outcomes, so a test that ignores the status still checks something. The deep nesting test and
// the argument checks call the parser directly, because they need the nodes themselves or
// arguments the helper cannot pass. The last test covers the narrow and wide string helpers and
// shares nothing with the parser tests.
struct ParseCase {
  const char* what;
  std::string doc;
  int32_t status;
  const char* tree;  // pushDump of the result when status is 0
};

// Parses and dumps; a failure must leave the result cleared.
std::string parse(const std::vector<uint8_t>& doc, int32_t* status, std::string* charset = nullptr,
                  int32_t* nestedTable = nullptr) {
  PushXMLResult r;
  // Filled with junk rather than zeros, so the null checks below pass only if the parser itself
  // cleared the fields on failure.
  std::memset(&r, 0x5A, sizeof r);
  *status = zdi_PushXMLParse(doc.data(), doc.size(), &r);
  // A refused document returns an empty dump and leaves charset and nestedTable untouched, so
  // callers see their earlier values. Nothing is freed on this path: the null pools show there is
  // nothing to free.
  if (*status != kPushOk) {
    EXPECT_EQ(r.root, nullptr);
    EXPECT_EQ(r.pools, nullptr);
    EXPECT_EQ(r.charset, nullptr);
    return "";
  }
  EXPECT_NE(r.root, nullptr);
  std::string dump = pushDump(r);
  // Copied into a std::string before the free below. A null charset becomes "(none)", which keeps
  // it apart from an empty name.
  if (charset != nullptr) *charset = r.charset != nullptr ? r.charset : "(none)";
  if (nestedTable != nullptr) *nestedTable = r.nestedTable;
  zdi_PushXMLFree(&r);
  return dump;
}

// Each dump line is the node's sequence number, its name or quoted text, then ^ and the sequence
// number of its parent, with - for no parent. Attributes follow in braces in document order. Here
// the text is node 2 inside node 1, the indication.
const char kSiTree[] =
    "0:si^-\n"
    "1:indication^0{href=http://www.gni.ch,si-id=1@gni.ch,action=signal-high,created=1999-06-25T15:23:15Z,"
    "si-expires=2005-06-30T00:00:00Z}\n"
    "2:\" You have 4 new emails \"^1\n";
const char kSlTree[] = "0:sl^-{href=http://wap.iobox.fi,action=execute-high}\n";
const char kSlEmptyTree[] = "0:sl^-{href=http://www.a.test/news?id=1&p=2,action=cache}\n";

TEST(ListenerPushXMLParse, FixturesInEveryEncoding) {
  const struct {
    const char* name;
    const char* tree;
  } fixtures[] = {{"si", kSiTree}, {"sl", kSlTree}, {"sl-empty", kSlEmptyTree}};
  // The three forms of one fixture must give the same tree, so byte order and unit width may not
  // show in the nodes.
  for (const auto& f : fixtures) {
    for (const char* form : {".txt", ".utf16le", ".utf16be"}) {
      SCOPED_TRACE(std::string(f.name) + form);
      std::vector<uint8_t> doc = pushReadFixture(std::string("text/") + f.name + form);
      ASSERT_FALSE(doc.empty());
      int32_t status = 0;
      std::string charset;
      EXPECT_EQ(parse(doc, &status, &charset), f.tree);
      EXPECT_EQ(status, kPushOk);
      // The reported charset is not the encoding of the input: both UTF-16 forms are expected to
      // report "utf-8", and the .txt form reports none.
      EXPECT_EQ(charset, std::string(form) == ".txt" ? "(none)" : "utf-8");
    }
  }
}

TEST(ListenerPushXMLParse, TreesAndRefusals) {
  // Rows that are easy to misread: br never takes children, so in "<a>x</br>y<br>z</a>" the z
  // hangs under a (^0), not under br. References are decoded once, so &amp;amp; gives &amp;, and
  // only a small x marks a hex number, so &#X41; stays as written. The zero byte row passes its
  // length, 10, because a plain literal would end at the zero. Bytes C3 A9 become the single unit
  // 00E9 when utf-8 is in force, but two units, 00C3 and 00A9, when the encoding is empty.
  const ParseCase cases[] = {
      // Roots.
      {"empty root", "<sl href=\"http://a.test/\"/>", kPushOk, "0:sl^-{href=http://a.test/}\n"},
      {"empty root, spaces", "  <sl  href = \"x\"  />  ", kPushOk, "0:sl^-{href=x}\n"},
      {"start and end", "<sl href=\"x\"></sl>", kPushOk, "0:sl^-{href=x}\n"},
      {"after an empty root", "<sl href=\"a\"/><sl href=\"b\"/>", kPushXMLSecondRoot, ""},
      {"text after an empty root", "<sl href=\"a\"/>x", kPushXMLNoDocument, ""},
      {"second root", "<a></a><b></b>", kPushXMLSecondRoot, ""},
      {"xhtml drops a leading empty element",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><br/><html><p/></html>", kPushOk,
       "0:html^-\n1:p^0\n"},
      {"wml keeps it", "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"x\"><wml/>", kPushOk, "0:wml^-\n"},
      {"no element", "<!-- only a comment -->", kPushXMLNoDocument, ""},
      {"text before the root", "x<a></a>", kPushXMLNoDocument, ""},
      // Tags.
      {"open at the end", "<a><b></b>", kPushXMLMalformed, ""},
      {"end tag first", "</a>", kPushXMLMalformed, ""},
      {"tag without end", "<a", kPushXMLMalformed, ""},
      {"space after <", "< a></a>", kPushXMLMalformed, ""},
      {"<! inside", "<a><!x></a>", kPushOk, "0:a^-\n"},
      {"stray <![", "<a><![x]></a>", kPushXMLMalformed, ""},
      {"name starts with a digit", "<1a></1a>", kPushXMLMalformed, ""},
      {"name with a dot", "<a.b></a.b>", kPushXMLMalformed, ""},
      {"name characters", "<_a-1:b></_a-1:b>", kPushOk, "0:_a-1:b^-\n"},
      {"end tag with a space", "<a></a b>", kPushXMLMalformed, ""},
      {"crossed end tags", "<i><b>x</i></b>", kPushXMLEndTagMismatch, ""},
      {"end tag of another case", "<a></A>", kPushXMLEndTagMismatch, ""},
      {"br end tag ignored", "<a>x</br>y<br>z</a>", kPushOk, "0:a^-\n1:\"x\"^0\n2:\"y\"^0\n3:br^0\n4:\"z\"^0\n"},
      {"'>' inside quotes", "<a b=\"1>2\"></a>", kPushOk, "0:a^-{b=1>2}\n"},
      // Attributes.
      {"no value", "<a b></a>", kPushXMLBadAttribute, ""},
      {"no value after one", "<a b=\"1\" c></a>", kPushXMLBadAttribute, ""},
      {"unquoted", "<a b=c></a>", kPushXMLBadAttribute, ""},
      {"unclosed quote", "<a b=\"c></a>", kPushXMLMalformed, ""},
      {"quote in a name", "<a b\"=\"1\"></a>", kPushXMLMalformed, ""},
      {"repeated", "<a b=\"1\" b=\"2\"></a>", kPushXMLRepeatedAttribute, ""},
      {"quote after the closing quote", "<a b=\"1\"'x'></a>", kPushXMLMalformed, ""},
      {"order and both quotes", "<a z='1\"' y=\"2'\" x=\"\"></a>", kPushOk, "0:a^-{z=1\",y=2',x=}\n"},
      {"value whitespace", "<a b=\"  x \t\n\r y  \"></a>", kPushOk, "0:a^-{b=x y}\n"},
      {"value references", "<a b=\"&lt;&#x41;&#65;&#X41;&amp;amp;\"></a>", kPushOk, "0:a^-{b=<AA&#X41;&amp;}\n"},
      // Text.
      {"whitespace between elements", "<a>\n  <b/>\n  <c> </c>\n</a>", kPushOk, "0:a^-\n1:b^0\n2:c^0\n"},
      {"runs of whitespace", "<a>two  \t words\r\n</a>", kPushOk, "0:a^-\n1:\"two words \"^0\n"},
      {"comment between words", "<a>x <!-- c --> y</a>", kPushOk, "0:a^-\n1:\"x y\"^0\n"},
      {"zero bytes", std::string("<a>x\0y</a>", 10), kPushOk, "0:a^-\n1:\"x y\"^0\n"},
      {"pre keeps whitespace", "<a><pre>  x\r\n  y  </pre><pre> </pre> </a>", kPushOk,
       "0:a^-\n1:pre^0\n2:\"  x\\u{000A}  y  \"^1\n3:pre^0\n4:\" \"^3\n"},
      {"cdata", "<a><![CDATA[  <b> &amp;\r\n\t]]></a>", kPushOk, "0:a^-\n1:\"<b> &\\u{000A}\\u{0009}\"^0\n"},
      {"cdata unclosed", "<a><![CDATA[x</a>", kPushXMLMalformed, ""},
      {"processing instructions", "<?xml version=\"1.0\"?><?php x ?><a>x<?y?></a>", kPushOk, "0:a^-\n1:\"x\"^0\n"},
      {"stylesheet after the nodes",
       "<?xml-stylesheet href=\"s.css\" type=\"text/css\"?><a>x</a>", kPushOk,
       "0:a^-\n1:\"x\"^0\n2:xml-stylesheet^-{href=s.css,type=text/css}\n"},
      {"DOCTYPE with an internal subset", "<!DOCTYPE a [ <!ENTITY e \"v\"> ]><a>&e;</a>", kPushOk,
       "0:a^-\n1:\"&e;\"^0\n"},
      // Characters.
      {"astral reference", "<a>&#x1F600;</a>", kPushOk, "0:a^-\n1:\"\\u{D83D}\\u{DE00}\"^0\n"},
      {"surrogate and beyond", "<a>&#xD800;&#x110000;&#x0;</a>", kPushOk,
       "0:a^-\n1:\"\\u{FFFD}\\u{FFFD}&#x0;\"^0\n"},
      {"declared charset", "<?xml version=\"1.0\" encoding=\"ISO-8859-7\"?><a b=\"\xC1\">\xC1</a>", kPushOk,
       "0:a^-{b=\\u{0391}}\n1:\"\\u{0391}\"^0\n"},
      {"declared utf-8, astral", "<?xml version=\"1.0\" encoding='utf-8'?><a>\xF0\x9F\x98\x80\xC3\xA9</a>", kPushOk,
       "0:a^-\n1:\"\\u{D83D}\\u{DE00}\\u{00E9}\"^0\n"},
      {"empty encoding", "<?xml version=\"1.0\" encoding=\"\"?><a>\xC3\xA9</a>", kPushOk,
       "0:a^-\n1:\"\\u{00C3}\\u{00A9}\"^0\n"},
      {"utf-8 mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", kPushOk, "0:a^-\n1:\"\\u{00E9}\"^0\n"},
      {"meta names the charset",
       "<html><meta http-equiv=\"content-type\" content=\"text/html; Charset=utf-8\"/>\xC3\xA9</html>", kPushOk,
       "0:html^-\n1:meta^0{http-equiv=content-type,content=text/html; Charset=utf-8}\n2:\"\\u{00E9}\"^0\n"},
      {"meta needs content right after", "<html><meta http-equiv=\"Content-Type\" x=\"1\" content=\"charset=utf-8\"/>"
       "\xC3\xA9</html>", kPushOk,
       "0:html^-\n1:meta^0{http-equiv=Content-Type,x=1,content=charset=utf-8}\n2:\"\\u{00C3}\\u{00A9}\"^0\n"},
      {"broken utf-16 text", "<?xml version=\"1.0\" encoding=\"utf-16\"?><a>\xDC\x41</a>", kPushBadCharacter, ""},
      {"utf-16 document too short", "\xFF\xFE", kPushXMLNoDocument, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t status = 0;
    // Refused rows hold an empty tree, which is what parse returns on failure, so the same two
    // comparisons serve both kinds of row.
    std::string tree = parse(pushBytes(c.doc), &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(tree, c.tree);
  }
}

TEST(ListenerPushXMLParse, NestedTableFlagAndArguments) {
  // Starts at -1, a value neither check accepts, because parse leaves it alone when the document
  // is refused.
  int32_t status = 0, nested = -1;
  std::string charset;
  parse(pushBytes("<t><table><table></table></table></t>"), &status, &charset, &nested);
  EXPECT_EQ(nested, 1);
  parse(pushBytes("<t><table></table><table></table></t>"), &status, &charset, &nested);
  // Tables side by side do not count as nested. The 1 left by the previous parse would still be
  // here if this one had failed, so the 0 also shows that it succeeded.
  EXPECT_EQ(nested, 0);

  PushXMLResult r{};
  const uint8_t one = '<';
  EXPECT_EQ(zdi_PushXMLParse(nullptr, 1, &r), kPushBadArgument);
  EXPECT_EQ(zdi_PushXMLParse(&one, 0, &r), kPushBadArgument);
  EXPECT_EQ(zdi_PushXMLParse(&one, 1, nullptr), kPushBadArgument);
  // Freeing must be harmless for a result that never held a tree, and for a null pointer.
  zdi_PushXMLFree(&r);
  zdi_PushXMLFree(nullptr);
}

// Deep nesting and many nodes: no recursion, pools past their first block.
TEST(ListenerPushXMLParse, DeepAndWide) {
  std::string doc;
  const int depth = 5000;
  // Each element carries its own depth as its attribute value, so the innermost one can be
  // recognised at the end.
  for (int i = 0; i < depth; ++i) doc += "<e a=\"" + std::to_string(i) + "\">";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  PushXMLResult r{};
  // The byte vector is a temporary, gone before the loop below starts, so the nodes and values
  // read there must not point into the input.
  ASSERT_EQ(zdi_PushXMLParse(pushBytes(doc).data(), doc.size(), &r), kPushOk);
  int count = 0;
  const PushXMLNode* last = nullptr;
  // Following next gives document order. With one child per element, each node's parent is the
  // node visited just before it, and the root's is null, the starting value of last.
  for (const PushXMLNode* n = r.root; n != nullptr; n = n->next, ++count) {
    EXPECT_EQ(n->sequence, count);
    EXPECT_EQ(n->parent, last);
    last = n;
  }
  EXPECT_EQ(count, depth);
  // The innermost element was written with i = 4999, one less than the depth.
  EXPECT_EQ(pushShow(last->attributes->value), std::to_string(depth - 1));
  zdi_PushXMLFree(&r);
}

// Attributes up to the bound on one element; one more is refused, and a
// repeat is found wherever it stands.
TEST(ListenerPushXMLParse, AttributeBoundAndRepeats) {
  // element(2, " b=\"v\"") gives <e a0="v" a1="v" b="v"/>. The names differ, so a repeat can come
  // only from extra.
  auto element = [](uint32_t count, const std::string& extra) {
    std::string doc = "<e";
    for (uint32_t i = 0; i < count; ++i) doc += " a" + std::to_string(i) + "=\"v\"";
    return doc + extra + "/>";
  };
  struct Case {
    std::string doc;
    int32_t status;
  };
  // With the element already at the bound, a new name is refused for the count but a second a0 is
  // reported as a repeat, so the repeat must be noticed before the bound is applied. The a254 row
  // needs at least 255 generated names; with a bound below 256 it would no longer hold a repeat.
  const Case cases[] = {
      {element(kPushXMLMaxAttributes, ""), kPushOk},
      {element(kPushXMLMaxAttributes, " b=\"v\""), kPushXMLBadAttribute},
      {element(kPushXMLMaxAttributes, " a0=\"v\""), kPushXMLRepeatedAttribute},
      {element(kPushXMLMaxAttributes - 1, " a254=\"w\""), kPushXMLRepeatedAttribute},
      {element(8000, ""), kPushXMLBadAttribute},
  };
  for (const Case& c : cases) {
    int32_t status = 0;
    parse(pushBytes(c.doc), &status);
    EXPECT_EQ(status, c.status) << c.doc.size();
  }
}

// Every prefix of every fixture, and every fixture with each byte changed to
// '<', '"' or 0: a clean code each time, and a result only with its root.
TEST(ListenerPushXMLParse, CutAndDamagedFixtures) {
  for (const char* name : {"text/si.txt", "text/sl.txt", "text/si.utf16le", "text/sl-empty.utf16be"}) {
    std::vector<uint8_t> doc = pushReadFixture(name);
    ASSERT_FALSE(doc.empty()) << name;
    // Starts at 1 because a length of 0 is a bad argument, and runs up to the whole document.
    for (size_t cut = 1; cut <= doc.size(); ++cut) {
      // Each prefix gets a vector of its own instead of a shorter length over the full fixture, so
      // a read past the cut does not find the rest of the document.
      std::vector<uint8_t> part(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(cut));
      int32_t status = 0;
      // The status is not compared, since a cut may or may not leave a valid document. The checks
      // that matter are inside parse: cleared fields on failure, a root on success.
      parse(part, &status);
    }
    for (size_t at = 0; at < doc.size(); ++at) {
      for (uint8_t b : {uint8_t('<'), uint8_t('"'), uint8_t(0)}) {
        // A fresh copy each time, so exactly one byte differs from the fixture. In the UTF-16
        // forms that byte is only half of a unit.
        std::vector<uint8_t> bad = doc;
        bad[at] = b;
        int32_t status = 0;
        parse(bad, &status);
      }
    }
  }
}

TEST(ListenerPushStr, Helpers) {
  char narrow[4];
  // Only the low byte of a unit survives: 0x0142 becomes 0x42, which is B. The size counts the
  // terminator, so d is dropped from the four bytes, and cutting the text still returns kPushOk.
  EXPECT_EQ(Str_WideToNarrow(narrow, u"a\u0142cd", sizeof narrow), kPushOk);
  EXPECT_STREQ(narrow, "aBc");
  EXPECT_EQ(Str_WideToNarrow(nullptr, u"a", 4), kPushMissingArgument);
  char16_t wide[4];
  // Byte E9 must widen to 00E9 without sign extension.
  EXPECT_EQ(Str_NarrowToWide(wide, "\xE9xyz", 4), kPushOk);
  EXPECT_EQ(std::u16string(wide), u"\u00E9xy");
  EXPECT_EQ(Str_NarrowToWideN(wide, "abcdef", 2, 4), kPushOk);
  EXPECT_EQ(std::u16string(wide), u"ab");
  char* dup = nullptr;
  EXPECT_EQ(Str_DupWideToNarrow(&dup, u"1@gni.ch"), kPushOk);
  EXPECT_STREQ(dup, "1@gni.ch");
  // The copy belongs to the caller and is released with free. The variable still holds the old
  // address afterwards, so the null check below shows that the failing call resets it.
  std::free(dup);
  EXPECT_EQ(Str_DupWideToNarrow(&dup, u""), kPushMissingArgument);
  EXPECT_EQ(dup, nullptr);
  char16_t buf[6] = u"ab";
  // The size is that of the whole buffer, not the room left: two units are in use and one is for
  // the terminator, so only "cde" of the five characters fits.
  EXPECT_EQ(Str_AppendNarrow(buf, 6, "cdefg"), kPushOk);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_EQ(Str_CountChar("a-b-c", '-', 2), 1);
  EXPECT_EQ(Str_CountChar(nullptr, '-', 0), -1);
  // The search starts at index 2, past the first dash, but the answer 3 is counted from the start
  // of the string. A start beyond the end gives -1, as on the next line.
  EXPECT_EQ(Str_FindChar('-', "a-b-c", 2), 3);
  EXPECT_EQ(Str_FindChar('-', "a-b", 9), -1);
  EXPECT_EQ(Str_CompareWideNoCase(u"Execute-HIGH", "execute-high"), 0);
  EXPECT_LT(Str_CompareWideNoCase(u"a", "b"), 0);
  EXPECT_GT(Str_CompareWideNoCase(u"ab", "a"), 0);
  const char16_t* hay = u"x HTTPS://";
  // The result points into the searched string, not at a copy, and the case of the match does not
  // matter.
  EXPECT_EQ(Str_FindInWideNoCase(hay, "https:"), hay + 2);
  EXPECT_EQ(Str_FindInWideNoCase(hay, "ftp"), nullptr);
  const char* ct = "Text/VND.wap.SI; charset=x";
  EXPECT_EQ(Str_FindNoCase(ct, "text/vnd.wap.si"), ct);
  EXPECT_EQ(Str_FindNoCase(ct, "slc"), nullptr);
}

}  // namespace
