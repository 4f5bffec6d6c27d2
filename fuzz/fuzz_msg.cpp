// The form and read view of a stored push: an inbox message whose push properties are anything
// a store can hold (texts of any length and content, numbers where texts belong, any status),
// opened by the inbox's form provider and driven by a sequence of keys, commands, message
// changes, paints and closes.
//
// Input: a status choice, the five push properties, then steps. A property is absent, a text
// (a length and that many units, the rest filled), or a number; a step is one byte and its
// argument. The form must never crash or leak, and a browser start happens only for an address
// that passes the launch check, with the registry's program. The inbox and the process journal
// are emptied after each input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msg_form.h"
#include "msg_view.h"
#include "msgstore.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "service_message.h"

using namespace plat;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t(Byte()) << (8 * i);
    return w;
  }
};

// Lengths that sit at the edges of the fields the view reads into.
constexpr std::uint32_t kEdgeLengths[] = {0, 1, 98, 99, 100, 510, 511, 512, 513, 1023, 1024, 1025, 4000};

// The host the read form reports to: it only counts.
class Host final : public IMessageFormHost {
public:
  HRESULT QueryInterface(const Guid&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HRESULT Notify(void*, IMessage*, std::uint32_t) override { return S_OK; }
  HRESULT Operation2() override { return S_OK; }
  HRESULT Operation3() override { return S_OK; }
  HRESULT Action(void*, IMessage*, std::uintptr_t, std::uintptr_t) override { return S_OK; }
};

Host gHost;
IFormProviderEx* gProvider = nullptr;
const char16_t* const kParentClass = u"FuzzMsgParent";

LRESULT ParentProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void Setup() {
  const std::filesystem::path windows = std::filesystem::path(DeviceRoot()) / "Windows";
  std::filesystem::create_directories(windows);
  std::string error;
  Check(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", windows.string(), &error) == 0);
  WindowClass wc;
  wc.proc = ParentProc;
  wc.className = kParentClass;
  RegisterClass(wc);
  InstallWindowDrawing();
  Check(FormFactoryEx(u"IPM.PUSH", &gProvider) == S_OK);
}

// One text property: a length (an edge length or a free one) and units from the input, the rest
// filled with a letter; the last unit may be the first half of a pair.
std::u16string Text(Reader& r) {
  const std::uint8_t how = r.Byte();
  std::uint32_t length = (how & 1) ? kEdgeLengths[(how >> 1) % (sizeof kEdgeLengths / sizeof kEdgeLengths[0])]
                                   : (how >> 1);
  std::u16string text;
  for (std::uint32_t i = 0; i < length; ++i) {
    char16_t u = r.n >= 2 ? static_cast<char16_t>(r.Byte() | (r.Byte() << 8)) : u'a';
    text.push_back(u == 0 ? u'0' : u);
  }
  if ((how & 0x80) && !text.empty()) text.back() = 0xD83D;
  return text;
}

IMessage* StoredPush(Reader& r) {
  MsgStoreSession* session = Form_Session();
  IMessage* message = MsgStore_CreateMessage(session, kMsgStoreInbox);
  Check(message != nullptr);
  const std::uint8_t status = r.Byte();
  const std::int32_t statuses[] = {kPushMessageStatus, kPushMessageStatus, 0x4000, static_cast<std::int32_t>(r.Word())};
  MsgStore_SetStatus(session, message, statuses[status % 4]);
  const std::uint32_t ids[] = {PR_PUSH_HREF, PR_PUSH_SI_ID, PR_PUSH_INDICATION, PR_PUSH_IS_SL, PR_PUSH_ACTION};
  std::vector<std::u16string> texts;  // alive until SetProps has copied them
  texts.reserve(5);
  for (std::uint32_t id : ids) {
    const std::uint8_t kind = r.Byte() % 3;
    PropValue v{};
    if (kind == 0) continue;
    if (kind == 1) {
      texts.push_back(Text(r));
      v.tag = PropTag(PT_UNICODE, PropId(id));
      v.value.str = texts.back().c_str();
    } else {
      v.tag = PropTag(PT_LONG, PropId(id));
      v.value.l = static_cast<std::int32_t>(r.Word());
    }
    message->SetProps(1, &v);
  }
  return message;
}

void Pump() {
  for (Msg msg; PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessage(&msg);
}

void EmptyInbox() {
  MsgStoreSession* s = Form_Session();
  IMessagingTable* table = nullptr;
  Check(Succeeded(s->inbox->GetContentsTable(0, &table)));
  const std::uint32_t columns[] = {PR_ENTRYID};
  table->SetColumns(1, columns, 0);
  std::vector<std::vector<std::uint8_t>> ids;
  for (;;) {
    RowSet* rows = nullptr;
    Check(Succeeded(table->QueryRows(16, 0, &rows)) && rows);
    const std::uint32_t count = rows->count;
    for (std::uint32_t i = 0; i < count; ++i) {
      const Binary& id = rows->rows[i].props[0].value.bin;
      ids.emplace_back(id.data, id.data + id.size);
    }
    MessagingFreeBuffer(rows);
    if (count == 0) break;
  }
  table->Release();
  for (const auto& id : ids) s->inbox->DeleteMessage(static_cast<std::uint32_t>(id.size()), id.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = [] {
    Setup();
    return true;
  }();
  (void)ready;
  if (size > 1 << 14) return 0;
  Reader r{data, size};
  const bool named = r.Byte() & 1;
  if (named) RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath", u"\\Windows\\KIVO.exe");
  else RegDeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto");
  const std::uint8_t height = r.Byte();
  HWND parent = CreateWindowEx(0, kParentClass, u"", WS_VISIBLE, 0, 0, 240, 40 + height, nullptr, 0, nullptr, nullptr);
  Check(parent != nullptr);
  std::vector<IMessage*> messages{StoredPush(r)};
  void* made = nullptr;
  HWND window = nullptr;
  gProvider->CreateReadForm((r.Byte() & 1) ? &gHost : nullptr, nullptr, messages[0], parent, &window, &made);
  auto* form = static_cast<IMessageFormEx*>(made);
  constexpr std::uint32_t kKeys[] = {VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_ESCAPE, VK_RETURN};
  constexpr WPARAM kCommands[] = {IDOK, kViewCommandLaunch, kViewCommandClose, 2, 19};
  for (int step = 0; step < 24 && r.n > 0 && form; ++step) {
    const std::uint8_t op = r.Byte();
    const std::uint8_t arg = r.Byte();
    HWND dialog = IsWindow(window) ? window : nullptr;
    switch (op % 9) {
      case 0:
      case 1:
        if (dialog) SendMessage(dialog, op % 9 == 0 ? WM_KEYDOWN : WM_KEYUP, kKeys[arg % 6], 0);
        break;
      case 2: {
        Msg key;
        key.message = (arg & 0x80) ? WM_KEYUP : WM_KEYDOWN;
        key.wParam = kKeys[arg % 6] | ((arg & 0x40) ? WPARAM(1) << 16 : 0);
        std::int32_t handled = 0;
        form->TranslateKey(&key, &handled);
        break;
      }
      case 3:
        if (dialog) SendMessage(dialog, WM_COMMAND, kCommands[arg % 5], 0);
        break;
      case 4: {
        std::int32_t handled = 0;
        form->DoCommand(arg % 21, 0, &handled);
        break;
      }
      case 5:
        if (messages.size() < 4) {
          messages.push_back(StoredPush(r));
          form->ShowMessage(nullptr, messages.back());
        }
        break;
      case 6: Pump(); break;
      case 7:
        UpdateWindow(parent);
        if (dialog) {
          UpdateWindow(dialog);
          for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) UpdateWindow(c);
        }
        break;
      default: form->Close(arg & 1); break;
    }
  }
  if (form) form->Release();
  Pump();
  if (IsWindow(parent)) DestroyWindow(parent);
  Pump();
  for (IMessage* m : messages) m->Release();

  for (const ProcessStart& start : ReadProcessJournal()) {
    Check(start.program == (named ? "\\Windows\\KIVO.exe" : "Windows\\Start Menu\\KIVO.exe"));
    Check(start.parameters.rfind("-LINK ", 0) == 0);
    const std::u16string href = Utf8ToUtf16(start.parameters.substr(6));
    Check(zdi_ServiceIsLaunchable(href.c_str()));
  }
  std::error_code ec;
  std::filesystem::remove(ProcessJournalPath(), ec);
  EmptyInbox();
  return 0;
}
