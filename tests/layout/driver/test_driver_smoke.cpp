/*
 * Feeds two tiny pages and prints the outcome for reading by eye: the first is laid out, checked
 * for its end state and dumped with its texts, the second only parsed and listed node by node with
 * its parents.
 */
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "text_doubles.h"

namespace {

TEST(DriverSmoke, SimplePage) {
  layouttest::DriverPage p;
  p.Feed("<html><head><title>T</title></head><body><p>Hello world</p><div>two words</div></body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.page.layoutState, kDeLayoutElements);
  std::printf("%s\n", p.Dump().c_str());
  for (auto& t : textdouble::Get().texts) std::printf("text [%s]\n", t.c_str());
}

TEST(DriverSmoke, Tree) {
  layouttest::DriverPage p(kXmlKindHtml);
  p.Feed("<html><head><title>t</title></head>early<body>late</body></html>", false);
  for (XMLNode* n = p.doc.root; n; n = n->next)
    std::printf("%u %s parent=%s\n", n->sequence, n->kind == 0 ? n->name : "#text", n->parent ? n->parent->name : "-");
}

}  // namespace
