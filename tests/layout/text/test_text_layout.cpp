// Text runs laid out through deLayoutText, compared as layout dumps.
#include <gtest/gtest.h>

#include "de_text.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace {

TEST(TextLayout, Smoke) {
  layouttest::Layout l(100);
  EXPECT_EQ(l.Text(u"Hello world, the quick brown fox jumps"), 0);
  l.Finish();
  std::printf("%s", l.Dump().c_str());
}

}  // namespace
