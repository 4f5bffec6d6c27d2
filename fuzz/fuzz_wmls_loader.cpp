// The WMLScript unit loader and access check over arbitrary bytes. The
// input's last byte gives the length of the referring URL that ends the
// input; the bytes before it are the unit, copied into a buffer of their
// own size so that a read past the unit is caught. A loaded unit must hold together: each list
// as long as its count, every function name a text, a text ending where its length
// says, and every decoded instruction followed by one further on in its function's code (or its end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wmls_loader.h"

namespace {

// Touches every loaded byte so that a record pointing outside its block shows.
size_t Walk(const WmlsContext* c) {
  size_t sum = 0;
  for (const WmlsConstant* k = c->constants; k != nullptr; k = k->next) {
    if (k->text != nullptr) sum += std::strlen(k->text) + k->textLength;
  }
  for (const WmlsPragma* p = c->pragmas; p != nullptr; p = p->next) sum += p->index[0];
  for (const WmlsFunctionName* n = c->functionNames; n != nullptr; n = n->next) sum += std::strlen(n->name);
  for (uint32_t i = 0; i < c->functionCount; ++i) {
    const WmlsFunction* f = wmlsGetFunction(c, i);
    uint32_t taken = f->codeSize == 0 ? 1 : f->codeSize;
    for (uint32_t b = 0; b < taken; ++b) sum += f->code[b];
  }
  for (uint32_t i = 0; i < c->constantCount; ++i) sum += static_cast<size_t>(wmlsGetConstant(c, i)->kind);
  return sum;
}

template <typename T>
uint32_t Length(const T* first) {
  uint32_t n = 0;
  for (const T* p = first; p != nullptr; p = p->next) ++n;
  return n;
}

void Check(const WmlsContext* c) {
  if (Length(c->constants) != c->constantCount || Length(c->pragmas) != c->pragmaCount ||
      Length(c->functions) != c->functionCount || Length(c->functionNames) != c->functionNameCount)
    abort();
  for (const WmlsConstant* k = c->constants; k != nullptr; k = k->next)
    if (k->text != nullptr && (k->text[k->textLength] != 0 || std::strlen(k->text) > k->textLength)) abort();
  for (const WmlsFunctionName* n = c->functionNames; n != nullptr; n = n->next)
    if (n->name == nullptr) abort();
  for (const WmlsFunction* f = c->functions; f != nullptr; f = f->next) {
    if (f->decoded == nullptr || f->code == nullptr) abort();
    for (uint32_t pc = 0; pc < f->codeSize; ++pc)
      if (f->decoded[pc].next <= pc || f->decoded[pc].next > f->codeSize) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t urlLength = 0;
  if (size > 0) {
    urlLength = data[size - 1];
    --size;
    if (urlLength > size) urlLength = size;
  }
  size_t unitSize = size - urlLength;
  std::string referrer(reinterpret_cast<const char*>(data) + unitSize, urlLength);
  referrer = referrer.c_str();  // up to its first NUL
  auto* unit = static_cast<uint8_t*>(malloc(unitSize == 0 ? 1 : unitSize));
  if (unitSize != 0) std::memcpy(unit, data, unitSize);

  WmlsScriptCall call{};
  WmlsContext* context = nullptr;
  int32_t status = wmlsLoadUnit(static_cast<int32_t>(unitSize), unit, referrer.c_str(),
                                "http://srv.test/c/u.wmlsc#main()", &call, &context);
  if (status == 0) {
    Check(context);
    volatile size_t sink = Walk(context);
    (void)sink;
    wmlsFreeContext(context);
  }
  wmlsExecute(static_cast<int32_t>(unitSize), unit, referrer.c_str(), "u#f()", &call);
  free(call.goUrl);  // WMLBrowser.go leaves its address in the record

  char* host = nullptr;
  char* path = nullptr;
  if (wmlsSplitHostPath(referrer.c_str(), &host, &path) == 0) {
    free(wmlsNormalizePath(path != nullptr ? path : host));
  }
  free(host);
  free(path);
  free(unit);
  return 0;
}
