// Arbitrary code run by the WMLScript interpreter in a fixed unit, under
// lowered limits: every run must end, read nothing outside its code and
// leave nothing behind. The first byte picks how calls into other units
// are answered (refused, or served at once with this same unit); the rest
// is the code of the unit's three functions, cut at each 0xFF 0xFF pair. What the scripts leave
// in the WML variables must be well formed: every name one a variable may have, no name twice,
// the store's last node its chain's last, and every value in stored form ("$" doubled).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "de_context.h"
#include "de_wmlvar.h"
#include "wmls_host.h"
#include "wmls_loader.h"
#include "wmls_value.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putMb(Bytes& out, uint32_t value) {
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

void putString(Bytes& out, const char* s) {
  out.push_back(4);
  putMb(out, static_cast<uint32_t>(std::strlen(s)));
  out.insert(out.end(), s, s + std::strlen(s));
}

Bytes buildUnit(const std::vector<Bytes>& codes) {
  Bytes u{1};
  putMb(u, 1);
  putMb(u, 7);
  putMb(u, 106);
  u.push_back(0);
  u.push_back(7);  // 7
  putString(u, "other.wmls");
  putString(u, "main");
  putString(u, "true");
  putString(u, "$(v) x");
  u.push_back(3);  // 2.5
  u.push_back(0x40);
  u.push_back(0x20);
  u.push_back(0);
  u.push_back(0);
  u.push_back(5);  // empty
  putMb(u, 0);     // no pragmas
  u.push_back(static_cast<uint8_t>(codes.size()));
  u.push_back(1);
  u.push_back(0);
  u.push_back(4);
  u.insert(u.end(), {'m', 'a', 'i', 'n'});
  for (size_t i = 0; i < codes.size(); ++i) {
    u.push_back(static_cast<uint8_t>(i));  // arguments
    u.push_back(3);                        // locals
    putMb(u, static_cast<uint32_t>(codes[i].size()));
    u.insert(u.end(), codes[i].begin(), codes[i].end());
  }
  return u;
}

struct Run {
  DeContext de{};
  Bytes unit;
  bool serve = false;
  std::vector<WmlsRequest*> pending;
  std::string lastUrl;
  int started = 0;
};
Run* gRun = nullptr;

void addPending(DeContext* de, WmlsRequest* r) {
  r->next = de->pendingScripts;
  de->pendingScripts = r;
}

int32_t send(DeContext* de, int32_t, char16_t* url) {
  zdi_CUtilsMemFree(de->memory, url);
  return gRun->serve ? 0 : -1;
}

int32_t redraw(int32_t, DeContext*) { return 0; }

int32_t answerAtOnce(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

void freeCall(WmlsScriptCall* call) {
  free(call->goUrl);
  wmlsFreeValue(&call->result);
  free(call);
}

int32_t start(const char* url, WmlsRequest* caller);

// The display engine's glue: an ended callee goes to its caller.
int32_t finish(int32_t code, WmlsScriptCall* call) {
  while (true) {
    WmlsRequest* caller = call->callerRequest;
    if (caller == nullptr) {
      freeCall(call);
      return code;
    }
    WmlsUnitLoadBlock* block = caller->body->unitLoad;
    block->calleeCall = call;
    call = nullptr;
    WmlsScriptCall* done = nullptr;
    WmlsScriptCall* own = caller->scriptCall;
    code = wmlsResume(caller, &done);
    if (code == kWmlsSuspended) return code;
    call = done != nullptr ? done : own;
  }
}

int32_t start(const char* url, WmlsRequest* caller) {
  auto* call = static_cast<WmlsScriptCall*>(calloc(1, sizeof(WmlsScriptCall)));
  call->displayEngine = &gRun->de;
  call->resultWanted = caller != nullptr;
  call->callerRequest = caller;
  int32_t code = kWmlsCallDepth;
  if (caller == nullptr || wmlsWaitingCallers(caller) < wmlsRunLimits().waitingCallers) {
    ++gRun->started;
    code = wmlsExecute(static_cast<int32_t>(gRun->unit.size()), gRun->unit.data(),
                       "http://h/deck.wml", url, call);
    if (code == kWmlsSuspended) return code;
  }
  return finish(code, call);
}

// Frees a suspended run and the callers above it.
void drop(WmlsRequest* r) {
  while (r != nullptr) {
    WmlsScriptCall* call = r->scriptCall;
    WmlsRequest* caller = call != nullptr ? call->callerRequest : nullptr;
    wmlsFreeContext(r->context);
    wmlsDeleteRequest(r);
    if (call != nullptr) freeCall(call);
    r = caller;
  }
}

void CheckVariables(const DeWmlVarStore* store) {
  std::vector<std::u16string> names;
  const DeWmlVarNode* last = nullptr;
  for (const DeWmlVarNode* n = store->first; n != nullptr; n = n->next) {
    if (n->name == nullptr || n->value == nullptr) abort();
    std::string narrow;
    for (const char16_t* p = n->name; *p != 0; ++p) narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
    if (deCheckVarName(narrow.c_str()) != 0) abort();
    for (const auto& seen : names)
      if (seen == n->name) abort();
    names.emplace_back(n->name);
    size_t dollars = 0;
    for (const char16_t* p = n->value;; ++p) {
      if (*p == u'$') {
        ++dollars;
        continue;
      }
      if (dollars % 2 != 0) abort();
      dollars = 0;
      if (*p == 0) break;
    }
    last = n;
  }
  if (store->last != last) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  WmlsRunLimits limits{20000, 32, 256 * 1024, 4};
  wmlsSetRunLimitsForTesting(&limits);
  Run run;
  gRun = &run;
  run.serve = (data[0] & 1) != 0;
  std::vector<Bytes> codes(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFF && codes.size() < 3) {
      codes.emplace_back();
      ++i;
    } else {
      codes.back().push_back(data[i]);
    }
  }
  for (auto& c : codes) {
    if (c.empty()) c.push_back(0x3A);
  }
  run.unit = buildUnit(codes);
  run.de.appCallback = answerAtOnce;
  zdi_WMLVarCreate(nullptr, &run.de.wmlVars);
  static bool registered = false;
  if (!registered) {
    WmlsDisplayServices s{deCheckVarName, deGetWMLVarValue, zdi_WMLVarSet, zdi_WMLVarClear,
                          zdi_WMLVarSubstitute, addPending, send, redraw};
    wmlsSetDisplayServices(&s);
    registered = true;
  }
  start("http://h/u.wmlsc#main('a',$(v))", nullptr);
  // Serve the unit loads at once, a bounded number of times.
  for (int served = 0; served < 16 && run.de.pendingScripts != nullptr; ++served) {
    WmlsRequest* r = run.de.pendingScripts;
    run.de.pendingScripts = r->next;
    r->next = nullptr;
    // Only a call into another unit is served; a text a script loads is
    // dropped as a new page drops it.
    if (r->kind != kWmlsRequestUnitLoad) {
      drop(r);
      continue;
    }
    start("http://h/other.wmls#main(1)", r);
  }
  while (WmlsRequest* r = run.de.pendingScripts) {
    run.de.pendingScripts = r->next;
    drop(r);
  }
  CheckVariables(run.de.wmlVars);
  zdi_WMLVarDestroy(run.de.wmlVars);
  gRun = nullptr;
  return 0;
}
