// Dialogs from arbitrary template bytes: a template is either refused (-1) or makes a dialog,
// with its controls, that initialises and ends without reading past the bytes given.
#include <cstdint>
#include <cstdlib>

#include "plat/dialog.h"

namespace {

std::intptr_t EndAtOnce(plat::HWND dialog, std::uint32_t message, plat::WPARAM, plat::LPARAM) {
  if (message == plat::WM_INITDIALOG) plat::EndDialog(dialog, 7);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool wellFormed = plat::DlgTemplateWellFormed(data, size);
  std::intptr_t r = plat::DialogBoxIndirectParam(nullptr, data, size, nullptr, EndAtOnce, 0);
  if (r != plat::kDialogFailed && (r != 7 || !wellFormed)) std::abort();
  if (plat::FindWindow(plat::kDialogClass, nullptr)) std::abort();  // nothing left behind
  return 0;
}
