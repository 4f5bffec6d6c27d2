/*
 * Answers the form code's lookups from values a test has filled in, and keeps the selections it is
 * given. Both functions are weak, so a regular definition linked in takes their place.
 */
#include "form_doubles.h"

#include <deque>

#include "de_utils.h"

namespace formdouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace formdouble

namespace {

std::string Ascii(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += char(*t);
  return s;
}

// The records handed out live until the next reset of the double.
std::deque<DeSavedFormValue>& Handed() {
  // A deque keeps earlier elements in place when it grows, so pointers already handed out stay
  // valid.
  static std::deque<DeSavedFormValue> d;
  return d;
}
std::deque<std::vector<int32_t>>& Arrays() {
  static std::deque<std::vector<int32_t>> d;
  return d;
}

}  // namespace

// The first saved value with a matching id wins. Its text points into the record, not a copy.
[[gnu::weak]] const DeSavedFormValue* deFindSavedFormValue(DeContext*, const XMLNode* element) {
  const std::string id = Ascii(deGetAttributeValue(element, "id"));
  for (formdouble::Saved& s : formdouble::Get().saved) {
    if (s.elementId != id) continue;
    DeSavedFormValue v{};
    v.element = const_cast<XMLNode*>(element);
    v.text = s.hasText ? s.text.data() : nullptr;
    v.state = s.state;
    if (!s.indexes.empty()) {
      // Indexes {0, 2} are handed out as {0, 2, -1} with a count of 2.
      std::vector<int32_t>& a = Arrays().emplace_back(s.indexes);
      a.push_back(-1);
      v.indexes = a.data();
      v.count = int32_t(s.indexes.size());
    }
    return &Handed().emplace_back(v);
  }
  return nullptr;
}

[[gnu::weak]] int32_t deSetSelectVariables(DeContext*, DeLayoutItem*, const int32_t* indexes, int32_t count) {
  std::vector<int32_t> v;
  // Stops at the count or the first negative index; a null array records an empty selection.
  for (int32_t i = 0; indexes && i < count && indexes[i] >= 0; ++i) v.push_back(indexes[i]);
  formdouble::Get().selections.push_back(v);
  return 0;
}
