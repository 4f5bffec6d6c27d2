// The request list as the item and box code calls it, recorded for the
// layout tests (kept apart from the other stand-ins: the display tests link
// those beside the real request list).
#include "de_le.h"
#include "le_doubles.h"

namespace {
ledouble::Record& R() { return ledouble::Get(); }
}  // namespace

int32_t deAddImageRequest(int32_t type, char16_t* uri, void*, int32_t, DeContext* ctx) {
  R().calls.push_back("imageRequest:" + std::to_string(type));
  ++R().imageRequests;
  zdi_CUtilsMemFree(ctx->memory, uri);  // the request list takes the address over
  return 0;
}
int32_t deDeleteRequestHandleByUser(void*, DeContext*) {
  R().calls.push_back("deleteRequest");
  return 0;
}
