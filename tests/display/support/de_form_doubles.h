// The form-control boxes of a laid-out page in document order. Where the
// form-control layout linked in made them, those very boxes are used; only a
// page without them gets boxes made here as that layout makes them (kinds,
// stored values, check and select records), appended after the page's boxes
// and taken away again before the page is freed.
#pragma once
#include <string>
#include <vector>

#include "de_context.h"
#include "de_form.h"
#include "de_layout_item.h"

namespace detest {

class FormBoxes {
 public:
  explicit FormBoxes(DeContext* context);
  ~FormBoxes();
  FormBoxes(const FormBoxes&) = delete;
  FormBoxes& operator=(const FormBoxes&) = delete;

  // The n-th box (from 0) of the given kind.
  DeLayoutItem* box(int32_t kind, int n = 0) const;
  const std::vector<DeLayoutItem*>& all() const { return items_; }
  // Puts a text into a box as the user's typing would, letting go of the one
  // it held by whoever owns it; nullptr empties it.
  void setValue(DeLayoutItem* item, const char16_t* text) const;

 private:
  DeContext* context_;
  DeLayoutItem* host_ = nullptr;
  DeLayoutItem* oldLast_ = nullptr;
  std::vector<DeLayoutItem*> items_;
  bool made_ = false;  // the boxes are this double's, not the layout's
};

// A device root of the test's own for its life, with "TempFiles": the form
// spool has one fixed name, and test programs run side by side.
class PrivateDevice {
 public:
  PrivateDevice();
  ~PrivateDevice();
  PrivateDevice(const PrivateDevice&) = delete;
  PrivateDevice& operator=(const PrivateDevice&) = delete;

 private:
  std::string previous_;
  std::string root_;
};

}  // namespace detest
