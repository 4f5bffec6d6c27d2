// Protected bodies of a page and the application's answers about them, in any order: bodies
// handed to the application (which accepts each with an id of its own, or refuses it), decoded
// content for any id (with or without rights, a failure code, in pieces), further pieces, rights
// updates, layout boxes that wait for usable rights and boxes that go, and the page freed at the
// end. Nothing may crash or leak; a decoded node and its protected body must point at each
// other; and when the page goes every id the application gave is let go of exactly once, and the
// pending list with it.
//
// Input: a byte of switches (bit n: the n-th body is refused), then ops (kind: the op byte mod 7)
// with their fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_drm.h"
#include "de_layout_item.h"
#include "de_status.h"
#include "de_test_context.h"
#include "fuzz_reader.h"
#include "zdi_de.h"

namespace {

constexpr uint32_t kFirstId = 41;
const char* const kProtectedTypes[] = {"application/vnd.oma.drm.message", "application/vnd.oma.drm.content",
                                       "text/html"};
const char* const kDecodedTypes[] = {"image/png", "image/gif", "text/plain", "application/xhtml+xml"};

struct Application {
  uint8_t refusals = 0;
  int handedCount = 0;
  uint32_t nextId = kFirstId;
  std::map<uint32_t, int> released;  // id: how often let go of
  std::vector<uint32_t> given;

  static int32_t Call(void* data, zdd_MMIHandle, int32_t event, void* record) {
    auto* self = static_cast<Application*>(data);
    if (event == kDeAppEventDrmContent) {
      auto* content = static_cast<DeDrmContent*>(record);
      const bool refuse = self->handedCount < 8 && ((self->refusals >> self->handedCount) & 1);
      ++self->handedCount;
      if (refuse) return kDeNotSupported;
      content->drmId = self->nextId++;
      self->given.push_back(content->drmId);
      return 0;
    }
    if (event == kDeAppEventDrmRelease && record != nullptr)
      ++self->released[static_cast<DeDrmIdRecord*>(record)->drmId];
    return 0;
  }
};

char16_t* WideCopy(MemContext* memory, const std::string& s) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(s.size() + 1), sizeof(char16_t)));
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  out[s.size()] = 0;
  return out;
}

// The decoded nodes and their protected bodies point at each other.
void CheckLinks(const std::vector<DeDataNode*>& nodes) {
  for (const DeDataNode* n : nodes)
    if (n->drmLink && n->drmLink->drmLink != n) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  Application app;
  app.refusals = in.Byte();
  std::vector<DeDataNode*> nodes;
  DeLayoutItem boxes[3]{};
  {
    detest::TestContext t;
    t->appCallback = &Application::Call;
    t->appData = &app;
    t->displayState = kDeDisplayShown;
    std::string text;
    for (int steps = 0; steps < 32 && in.n > 0; ++steps) {
      const uint8_t op = in.Byte();
      // An id the application gave, or one it did not.
      const uint8_t pick = in.Byte();
      const uint32_t id = pick & 0x80 ? pick : kFirstId + pick % 4;
      switch (op % 7) {
        case 0: {  // a protected body of the page, handed to the application
          if (nodes.size() >= 6) break;
          const std::string type = kProtectedTypes[pick % 3];
          const std::string body = in.Bytes(in.Byte());
          const std::string url = "http://drm.test/" + std::to_string(nodes.size()) + ".dcf";
          DeResponse r{};
          r.url = WideCopy(t->memory, url);
          r.contentType = const_cast<char*>(type.c_str());
          r.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
          r.length = uint32_t(body.size());
          r.httpStatus = 200;
          DeDataNode* node = nullptr;
          if (deAddDataToList(0, &r, t.get(), &node) != 0 || !node) break;
          node->flags |= kDeDataDrm;
          if (in.Byte() & 1) node->flags |= kDeDataMoreData;
          nodes.push_back(node);
          deDRMStartContent(node, t.get());
          break;
        }
        case 1: {  // decoded content, or a failure, for an id
          const uint8_t how = in.Byte();
          text = in.Bytes(in.Byte());
          DeDrmRights rights{{id, in.Byte() % 4u, in.Byte() % 4u, 7, 8, 9}};
          DeDrmBody body{0, text.empty() && (how & 4) ? nullptr : text.data(), uint32_t(text.size()),
                         uint32_t((how >> 3) & 1), 0};
          DeDrmResponse decoded{id, how & 1 ? -5 : 0, how & 2 ? kDecodedTypes[(how >> 4) % 4] : nullptr,
                                how & 0x40 ? &rights : nullptr, how & 0x80 ? nullptr : &body};
          zdi_DESetEvent(t.get(), kDeEventDrmDecoded, &decoded);
          break;
        }
        case 2: {  // a further piece
          text = in.Bytes(in.Byte());
          DeDrmPiece piece{id, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()),
                           uint32_t(in.Byte() & 1)};
          zdi_DESetEvent(t.get(), kDeEventDrmMore, &piece);
          break;
        }
        case 3: {  // rights for an id
          DeDrmRights rights{{id, in.Byte() % 4u, in.Byte() % 4u, in.Byte(), 8, 9}};
          zdi_DESetEvent(t.get(), kDeEventDrmRights, &rights);
          break;
        }
        case 4:  // a box that shows a node (the protected body or its decoded one)
        case 5: {
          if (nodes.empty()) break;
          DeDataNode* node = nodes[pick % nodes.size()];
          if ((pick & 0x40) && node->drmLink) node = node->drmLink;
          DeLayoutItem* box = &boxes[in.Byte() % 3];
          if (op % 7 == 4)
            deDRMAddWaitingBox(node, box, t.get());
          else
            deDRMRemoveWaitingBox(pick & 0x20 ? nullptr : node, box, t.get());
          break;
        }
        default: {  // the state of a node's rights
          if (nodes.empty()) break;
          const int32_t pending = deDRMRightsPending(t.get(), nodes[pick % nodes.size()]);
          if (pending != 0 && pending != 1) std::abort();
          break;
        }
      }
      CheckLinks(nodes);
    }
    // The page goes.
    for (DeLayoutItem& box : boxes) deDRMRemoveWaitingBox(nullptr, &box, t.get());
    deFreeDataList(t.get());
    deDRMFreeAll(t.get());
    if (t->drm != nullptr) std::abort();
  }
  for (uint32_t id : app.given)
    if (app.released[id] != 1) std::abort();
  for (const auto& [id, count] : app.released)
    if (count != 0 && std::find(app.given.begin(), app.given.end(), id) == app.given.end()) std::abort();
  return 0;
}
