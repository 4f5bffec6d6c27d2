#include "text_doubles.h"

#include <string>

#include "de_le.h"
#include "de_utils.h"
#include "de_wmlvar.h"

// Weak: the display engine's own setvar walk takes its place where it is linked.
__attribute__((weak)) int32_t deProcessSetVars(XMLNode* element, DeContext* ctx);

namespace textdouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace textdouble

namespace {
std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += *t < 0x80 ? char(*t) : '?';
  return s;
}
}  // namespace

int32_t deProcessSetVars(XMLNode* element, DeContext* ctx) {
  for (XMLNode* n = element->next; n && zdi_XMLIsAncestor(n, element); n = n->next) {
    if (n->kind != kXmlNodeElement || std::string(n->name) != "setvar") continue;
    const char16_t* name = deGetAttributeValue(n, "name");
    const char16_t* value = deGetAttributeValue(n, "value");
    if (!name) continue;
    textdouble::Get().setvars.push_back(Narrow(name) + "=" + Narrow(value));
    if (ctx->wmlVars) zdi_WMLVarSet(ctx->wmlVars, name, value ? value : u"", kDeWmlVarReplace);
  }
  return 0;
}
