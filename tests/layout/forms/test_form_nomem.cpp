// Form controls and images with each allocation of their layout failing in
// turn: every run ends with a status (never a crash), and what was made is
// freed with the page (the program's leak check). Runs alone: it replaces calloc.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "failing_calloc.h"

namespace {

const char* const kPages[][2] = {
    {"x", "<html><body><form><input name='a' value='v' format='NNN'/><input type='radio' name='r' checked='true'/>"
          "<input type='file' name='f'/><select name='s' multiple='true'><optgroup label='G'><option>One</option>"
          "</optgroup><option selected='selected'>Two</option></select><textarea name='t'>text</textarea>"
          "<button>B</button><isindex prompt='P'/></form></body></html>"},
    {"w", "<wml><card id='c'><do type='accept' label='OK'><go href='#a'/></do><p><input name='n' value='$(n)'/>"
          "<select name='s' iname='i' ivalue='1'><option value='1'>A</option></select>"
          "<input type='checkbox' name='k' value='b'/></p></card></wml>"},
    {"x", "<html><body><a href='l'><img src='a.gif' alt='In link'/></a><img src='m.gif' usemap='#m' alt='Map' "
          "style='width:40px;height:40px'/><map name='m'><area shape='circle' coords='5,5,5' href='c'/>"
          "<area coords='1 2 3 4' alt='R' href='r'/></map></body></html>"},
};

}  // namespace

TEST(FormNoMemory, EachAllocationFailingInTurnEndsWithAStatus) {
  for (const auto& page : kPages) {
    for (uint8_t mapMode : {1, 2}) {
      bool completed = false;
      for (int k = 0; k < 4000 && !completed; ++k) {
        layouttest::DriverPage p(page[0][0] == 'w' ? kXmlKindWml1 : kXmlKindXhtml);
        p.ctx.option2[0] = 1;
        p.ctx.adaptive.imageMap = mapMode;
        p.Feed(page[1], false);
        int32_t rc = 0;
        {
          kivo_test::FailCall fail(k);
          rc = p.Run();
          completed = kivo_test::gCallocCalls <= k;
        }
        EXPECT_TRUE(rc == 0 || rc == kDeOutOfMemory || rc < 0) << k;
        if (completed) {
          EXPECT_EQ(rc, 0) << "no failure armed in reach, yet " << rc;
        }
      }
      EXPECT_TRUE(completed);
    }
  }
}
