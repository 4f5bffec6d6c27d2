// What a destroyed sub-window leaves behind: nothing on the heap (its record, an area whose
// sub-window went first, a coloured child), and no colour entry for a destroyed platform window.
#include <malloc.h>

#include <cstddef>

#include "forms_harness.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime answers for the heap it replaces.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace plat;

// Bytes held by the program's heap now.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

class SubWindowLifetime : public forms::Shell {
 protected:
  zdd_MMIHandle Make(zdd_MMIHandle parent, zdd_MMIRect r) {
    zdd_MMISubWindowDesc d{};
    d.kind = kZddSubWindowKind;
    d.parent = parent;
    zdd_MMIHandle h = nullptr;
    EXPECT_EQ(zdd_MMICreateSubWindow(&d, &r, &h), 0);
    return h;
  }

  // A block box as a page makes one: a coloured sub-window with a focused area and a coloured
  // child, torn down parent first and area after its owner.
  void Cycle() {
    zdd_MMIHandle box = Make(main_, {0, 0, 100, 50});
    ASSERT_EQ(zdd_MMIIsSubWindow(box), 1);
    zdd_MMISetColours(box, 0x00FF00, 0);
    zdd_MMIControlDesc d = Desc();
    zdd_MMIRect ar{5, 5, 20, 10};
    zdd_MMIControl* area = nullptr;
    ASSERT_EQ(zdd_MMICreateControl(box, ZDD_MMI_AREA, &d, &ar, &area), 0);
    zdd_MMISetControlFocus(box, area, 1);
    zdd_MMIHandle child = Make(box, {10, 10, 30, 20});
    zdd_MMISetColours(child, 0x0000FF, 0xFF0000);
    ASSERT_EQ(zdd_MMIDestroySubWindow(box), 0);
    EXPECT_EQ(zdd_MMIIsSubWindow(box), 0);
    EXPECT_EQ(zdd_MMIDestroyControl(box, area), 0);
    uint32_t bg = 0, fg = 0;
    EXPECT_EQ(zdd_MMIGetColours(child, &bg, &fg), 0);
    EXPECT_EQ(bg, 0x0000FFu);
    EXPECT_EQ(fg, 0xFF0000u);
    ASSERT_EQ(zdd_MMIDestroySubWindow(child), 0);
    EXPECT_EQ(zdd_MMIDestroySubWindow(child), 0);  // a second time: nothing to do
  }
};

TEST_F(SubWindowLifetime, HundredThousandBlockBoxesLeaveTheHeapAsItWas) {
  Cycle();  // the first round makes the lists' own storage
  const size_t before = HeapInUse();
  for (int i = 0; i < 100000 && !HasFatalFailure(); ++i) Cycle();
  EXPECT_EQ(HeapInUse(), before);
}

TEST_F(SubWindowLifetime, ADestroyedWindowLosesItsColours) {
  HWND w = CreateWindowEx(0, u"KIVOFormsTest", u"", WS_VISIBLE, 0, 0, 20, 20, main_, 0, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(zdd_MMISetColours(w, 0x123456, 0x654321), 0);
  uint32_t bg = 0, fg = 0;
  zdd_MMIGetColours(w, &bg, &fg);
  EXPECT_EQ(bg, 0x123456u);
  EXPECT_EQ(fg, 0x654321u);
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_EQ(zdd_MMIGetColours(w, &bg, &fg), 0);
  EXPECT_EQ(bg, 0xFFFFFFu);  // the defaults of a window never coloured
  EXPECT_EQ(fg, 0u);
}

}  // namespace
