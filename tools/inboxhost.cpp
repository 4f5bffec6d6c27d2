// The inbox host: loads a transport's plug-in library and drives it as the
// platform inbox does, then lists the push messages of the transport's
// store.
//
//   inboxhost [TRANSPORT] [--open N [--command C]...]      (default PUSH)
//
// The library is the transport key's "DLL" value under HKLM
// "Software\Microsoft\Inbox\Svc\<TRANSPORT>"; a key without one (a
// transport of the platform's own) whose "MsgClasses" lists "IPM.PUSH"
// takes the forms' library from HKCU
// "Software\Microsoft\Inbox\MsgTypes\IPM\PUSH" instead and runs no sync
// handler. The library is looked up in "\Windows\" of
// the device image; a device name "x.dll" stands for the Linux build
// "libx.so". The host calls DllMain (attach), OneStopFactory and the
// handler's initialise with its callback, the profile name and the store,
// prints one line per "IPM.PUSH" message of the store's inbox (class,
// subject and href, tab-separated), releases the handler and reports the
// per-thread starts left, which must be the host's own.
//
// With --open, the N-th of those messages (from 1) is opened as the inbox
// opens one: the library's FormFactoryEx for "IPM.PUSH" gives the provider,
// whose icon index is asked for each listed message ("icon I" after its
// line); the provider makes the read form in a frame window of the host's
// and shows it. The UI loop then runs the key script (KIVO_KEYS) to its
// end, and a little past it, so that what its last key set off happens too:
// each key goes to the form's key translation first and, when the form
// leaves it, through the dialog keys of the view. Then each --command C is
// given to the form ("command C: HRESULT handled"), and the form is closed
// and released. "opened N" or "open failed" is printed.
//
// What the form asks of the host is printed as it happens: "host notify F"
// (operation 1, with the form flags), "host action A" (operation 4); the
// host answers actions 7 (next) and 8 (previous) as the inbox does, showing
// the neighbouring listed message in the same form ("shown N", followed by
// a remark when the window the form gave is no longer there). The frame
// prints the commands it is sent ("frame command C") and its close
// ("frame close"); a window whose class and title are "tray" prints the
// messages 1024 it gets ("tray 1024 W").
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "msg_form.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/message.h"
#include "plat/messaging.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "plat/softkey.h"
#include "plat/window.h"

using namespace plat;

namespace {

constexpr std::uint32_t kProcessAttach = 1;
constexpr std::uint32_t kProcessDetach = 0;
constexpr std::uint32_t PR_PUSH_HREF = 0x5000001F;
// A registry string is read into a buffer of this many units.
constexpr std::uint32_t kMaxDllName = 260;

using Factory = HRESULT (*)(const char16_t*, IMailSyncHandler**);
using FormFactory = HRESULT (*)(const char16_t*, IFormProviderEx**);
// How long the UI loop runs the key script at most, and past its end.
constexpr int kOpenLoopMs = 30000;
constexpr int kAfterScriptMs = 300;
using EntryPoint = std::int32_t (*)(void*, std::uint32_t, void*);

class HostCallback final : public IMailSyncCallback {
public:
    HRESULT QueryInterface(const Guid&, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override { return --refs_; }
    HRESULT AllocateMem(std::uint32_t size, void** out) override { return MessagingAllocateBuffer(size, out); }
    HRESULT FreeMem(void* block) override {
        MessagingFreeBuffer(block);
        return S_OK;
    }

private:
    std::atomic<std::uint32_t> refs_{1};
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The host path of the library a key's "DLL" value names, or "" with a
// reason.
std::string LibraryPath(HKEY root, const std::u16string& key, std::string* why) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != 0) {
        *why = "no transport key";
        return "";
    }
    char16_t value[kMaxDllName + 1] = {};
    std::uint32_t type = 0, size = kMaxDllName * sizeof(char16_t);
    std::int32_t e = RegQueryValueEx(k, u"DLL", nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &size);
    RegCloseKey(k);
    if (e != 0 || type != REG_SZ) {
        *why = "no \"DLL\" value";
        return "";
    }
    std::string name = NarrowDevicePath(value);
    std::string lower = Lower(name);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
        name = "lib" + lower.substr(0, lower.size() - 4) + ".so";
    std::string device = name.find('\\') == std::string::npos ? "\\Windows\\" + name : name;
    std::string host;
    if (!MapDevicePath(device, &host)) {
        *why = "refused path " + device;
        return "";
    }
    return host;
}

// True when the transport's key lists the message class as one it carries
// (a transport of the platform's own, which hosts other libraries' forms).
bool CarriesPushClass(const std::u16string& transport) {
    const std::u16string key = u"Software\\Microsoft\\Inbox\\Svc\\" + transport + u"\\MsgClasses";
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return false;
    char16_t value[8] = {};
    std::uint32_t type = 0, size = sizeof value - sizeof(char16_t);
    const bool listed = RegQueryValueEx(k, u"IPM.PUSH", nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &size) == 0;
    RegCloseKey(k);
    return listed;
}

IMsgStore* OpenStore(IMessagingSession* session, const std::u16string& name) {
    IMessagingTable* table = nullptr;
    if (Failed(session->GetMsgStoresTable(0, &table))) return nullptr;
    IMsgStore* store = nullptr;
    for (;;) {
        RowSet* rows = nullptr;
        if (Failed(table->QueryRows(1, 0, &rows)) || rows->count == 0) {
            MessagingFreeBuffer(rows);
            break;
        }
        const Row& row = rows->rows[0];
        if (row.props[0].tag == PR_DISPLAY_NAME && row.props[0].value.str == name && row.props[1].tag == PR_ENTRYID)
            session->OpenMsgStore(0, row.props[1].value.bin.size, row.props[1].value.bin.data, MSG_BEST_ACCESS,
                                  &store);
        MessagingFreeBuffer(rows);
        if (store) break;
    }
    table->Release();
    return store;
}

std::string Text(const PropValue& v) {
    return PropType(v.tag) == PT_UNICODE ? Utf16ToUtf8(v.value.str) : std::string();
}

// Flags and status of each listed message, for its icon.
struct Listed {
    std::uint32_t flags = 0;
    std::uint32_t status = 0;
};
std::vector<Listed> gListed;

// Lists the push messages; their entry ids go into ids, in the same order.
void ListPushMessages(IMsgStore* store, std::vector<std::vector<std::uint8_t>>* ids) {
    std::uint32_t tag = PR_STORE_INBOX_ENTRYID, count = 0;
    PropValue* id = nullptr;
    if (store->GetProps(1, &tag, 0, &count, &id) != S_OK) {
        MessagingFreeBuffer(id);
        return;
    }
    IUnknown* object = nullptr;
    std::uint32_t type = 0;
    HRESULT hr = store->OpenEntry(id->value.bin.size, id->value.bin.data, 0, &type, &object);
    MessagingFreeBuffer(id);
    if (Failed(hr)) return;
    if (type != MSG_OBJ_FOLDER) {
        object->Release();
        return;
    }
    auto* inbox = static_cast<IMessagingFolder*>(object);
    IMessagingTable* table = nullptr;
    const std::uint32_t columns[] = {PR_MESSAGE_CLASS, PR_SUBJECT, PR_PUSH_HREF, PR_ENTRYID, PR_MESSAGE_FLAGS,
                                     PR_MSG_STATUS};
    if (Succeeded(inbox->GetContentsTable(0, &table)) && Succeeded(table->SetColumns(6, columns, 0))) {
        for (;;) {
            RowSet* rows = nullptr;
            if (Failed(table->QueryRows(1, 0, &rows)) || rows->count == 0) {
                MessagingFreeBuffer(rows);
                break;
            }
            const Row& row = rows->rows[0];
            if (Text(row.props[0]) == "IPM.PUSH") {
                std::printf("%s\t%s\t%s\n", Text(row.props[0]).c_str(), Text(row.props[1]).c_str(),
                            Text(row.props[2]).c_str());
                const Binary& entry = row.props[3].value.bin;
                ids->emplace_back();
                if (row.count >= 4 && row.props[3].tag == PR_ENTRYID) ids->back().assign(entry.data, entry.data + entry.size);
                Listed l;
                if (row.count >= 5 && row.props[4].tag == PR_MESSAGE_FLAGS) l.flags = static_cast<std::uint32_t>(row.props[4].value.l);
                if (row.count >= 6 && row.props[5].tag == PR_MSG_STATUS) l.status = static_cast<std::uint32_t>(row.props[5].value.l);
                gListed.push_back(l);
            }
            MessagingFreeBuffer(rows);
        }
    }
    if (table) table->Release();
    inbox->Release();
}

constexpr std::uintptr_t kActionNext = 7;
constexpr std::uintptr_t kActionPrevious = 8;
// The frame's own message: the inbox closes the form once the form has
// asked its frame to end it (the form's command arrives inside the view's
// own handling, so the close waits for the loop).
constexpr std::uint32_t kFrameCloseForm = WM_USER + 100;

IMsgStore* gStore = nullptr;
const std::vector<std::vector<std::uint8_t>>* gIds = nullptr;
std::vector<IMessage*> gOpened;
IMessageFormEx* gForm = nullptr;
HWND gFormWindow = nullptr;
bool gFormClosed = false;

IMessage* OpenListed(std::size_t index) {
    if (!gStore || !gIds || index >= gIds->size() || (*gIds)[index].empty()) return nullptr;
    const std::vector<std::uint8_t>& id = (*gIds)[index];
    IUnknown* object = nullptr;
    std::uint32_t type = 0;
    if (Failed(gStore->OpenEntry(static_cast<std::uint32_t>(id.size()), id.data(), 0, &type, &object))) return nullptr;
    gOpened.push_back(static_cast<IMessage*>(object));
    return gOpened.back();
}

// The inbox's side of the read form: it records what the form asks and
// moves between the listed messages as the inbox does.
class RecordingHost final : public IMessageFormHost {
public:
    explicit RecordingHost(std::size_t index) : index_(index) {}
    HRESULT QueryInterface(const Guid&, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override { return --refs_; }
    HRESULT Notify(void*, IMessage*, std::uint32_t flags) override {
        std::printf("host notify %u\n", static_cast<unsigned>(flags));
        return S_OK;
    }
    HRESULT Operation2() override { return S_OK; }
    HRESULT Operation3() override { return S_OK; }
    HRESULT Action(void* form, IMessage*, std::uintptr_t action, std::uintptr_t) override {
        std::printf("host action %lu\n", static_cast<unsigned long>(action));
        if (action != kActionNext && action != kActionPrevious) return S_OK;
        if (action == kActionPrevious && index_ == 0) return S_OK;
        const std::size_t to = action == kActionNext ? index_ + 1 : index_ - 1;
        IMessage* next = OpenListed(to);
        if (!next || !form) return S_OK;
        index_ = to;
        static_cast<IMessageFormEx*>(form)->ShowMessage(nullptr, next);
        // The inbox keeps the form's window: a view that made another one
        // would leave it behind.
        std::printf("shown %zu%s\n", to + 1, IsWindow(gFormWindow) ? "" : " (the form's window is gone)");
        return S_OK;
    }

private:
    std::atomic<std::uint32_t> refs_{1};
    std::size_t index_;
};

LRESULT FrameProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const unsigned command = static_cast<unsigned>(wParam & 0xFFFF);
        std::printf("frame command %u\n", command);
        if (command == 1 || command == 2) PostMessage(hwnd, kFrameCloseForm, 0, 0);
        return 0;
    }
    case kFrameCloseForm:
        if (gForm && !gFormClosed) {
            gFormClosed = true;
            gForm->Close(0);
        }
        return 0;
    case WM_CLOSE:
        // The form asks its window to go; the host's frame stays until the
        // host ends, so that the form is released before its window.
        std::printf("frame close\n");
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

LRESULT TrayProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) std::printf("tray %u %lu\n", static_cast<unsigned>(message), static_cast<unsigned long>(wParam));
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The system-key messages; the platform's keypad sends none, but the form
// takes them.
constexpr std::uint32_t kSysKeyDown = 0x0104;
constexpr std::uint32_t kSysKeyUp = 0x0105;

bool IsKey(std::uint32_t message) {
    return message == WM_KEYDOWN || message == WM_KEYUP || message == kSysKeyDown || message == kSysKeyUp;
}

// Runs the UI loop until the key script has run out (and a moment past
// that), or the time is up.
void RunKeyScript(HWND view) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(kOpenLoopMs);
    auto settled = Clock::time_point::max();
    while (Clock::now() < until && Clock::now() < settled) {
        Msg m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            // The inbox gives the form the first look at a key; what the
            // form leaves goes through the dialog keys of the view.
            if (IsKey(m.message) && gForm && !gFormClosed) {
                std::int32_t handled = 0;
                if (Succeeded(gForm->TranslateKey(&m, &handled)) && handled) continue;
            }
            if (!IsWindow(view) || !IsDialogMessage(view, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
        KeyScriptIdle();
        if (!KeyScriptPending() && settled == Clock::time_point::max())
            settled = Clock::now() + std::chrono::milliseconds(kAfterScriptMs);
        WaitMessage(10);
    }
}

// Opens the index-th listed message as the inbox's read form does and runs
// the key script over it, then the commands.
bool OpenMessage(void* library, IMsgStore* store, const std::vector<std::vector<std::uint8_t>>& ids,
                 std::size_t index, const std::vector<std::uint32_t>& commands) {
    auto formFactory = reinterpret_cast<FormFactory>(::dlsym(library, "FormFactoryEx"));
    if (!formFactory) return false;
    gStore = store;
    gIds = &ids;
    IMessage* message = OpenListed(index);
    if (!message) return false;
    IFormProviderEx* provider = nullptr;
    bool ok = false;
    WindowClass wc;
    wc.proc = FrameProc;
    wc.className = u"InboxHostFrame";
    RegisterClass(wc);
    WindowClass tc;
    tc.proc = TrayProc;
    tc.className = u"tray";
    RegisterClass(tc);
    HWND tray = CreateWindowEx(0, tc.className, u"tray", 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
    // The inbox's window fills the screen between the title strip and the
    // soft-key bar.
    const std::int32_t top = TitleStripHeight();
    const SIZE screen = ScreenGetSize();
    HWND frame = CreateWindowEx(0, wc.className, u"Inbox", 0, 0, top, screen.cx,
                                screen.cy - top - SoftKeyBarHeight(), nullptr, 0, nullptr, nullptr);
    if (frame) ShowWindow(frame, SW_SHOW);
    if (frame && Succeeded(formFactory(u"IPM.PUSH", &provider))) {
        // The message list's icons: a push message's status and read flag.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::int32_t icon = -1;
            const Listed l = i < gListed.size() ? gListed[i] : Listed{};
            provider->GetMsgStatusIconIndex(nullptr, l.flags, l.status, 0, &icon);
            std::printf("icon %zu %d\n", i + 1, icon);
        }
        RecordingHost host(index);
        HWND window = nullptr;
        void* form = nullptr;
        if (Succeeded(provider->CreateReadForm(&host, nullptr, message, frame, &window, &form)) && form) {
            ok = true;
            gForm = static_cast<IMessageFormEx*>(form);
            gFormClosed = false;
            gFormWindow = window;
            gForm->ShowMessage(nullptr, message);
            // The inbox hands the shown form the keys.
            if (window) SetFocus(window);
            RunKeyScript(window);
            for (std::uint32_t c : commands) {
                std::int32_t handled = 0;
                HRESULT hr = gForm->DoCommand(c, 0, &handled);
                std::printf("command %u: 0x%08X %d\n", static_cast<unsigned>(c), static_cast<unsigned>(hr), handled);
            }
            // What the commands posted is handled before the form goes.
            Msg m;
            while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            if (!gFormClosed) {
                gFormClosed = true;
                gForm->Close(0);
            }
            gForm->Release();
            gForm = nullptr;
        }
        provider->Release();
    }
    if (frame) DestroyWindow(frame);
    if (tray) DestroyWindow(tray);
    for (IMessage* m : gOpened) m->Release();
    gOpened.clear();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::u16string transport = u"PUSH";
    long open = 0;
    std::vector<std::uint32_t> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--open" && i + 1 < argc) open = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--command" && i + 1 < argc)
            commands.push_back(static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        else transport = Utf8ToUtf16(arg);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MessagingInitialize(nullptr);
    const std::int32_t com = ComThreadStarts(), messaging = MessagingThreadStarts();
    int rc = 0;

    std::string why;
    std::string path = LibraryPath(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\" + transport, &why);
    // A transport of the platform's own (no library of ours) that carries
    // push messages: the inbox takes their forms from the library that the
    // message type names, and no sync handler of that library runs.
    bool formsOnly = false;
    if (path.empty() && why != "no transport key" && CarriesPushClass(transport)) {
        path = LibraryPath(HKEY_CURRENT_USER, u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\PUSH", &why);
        formsOnly = !path.empty();
    }
    void* library = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "inboxhost: cannot load the transport's library: %s\n",
                     path.empty() ? why.c_str() : ::dlerror());
        return 3;
    }
    auto dllMain = reinterpret_cast<EntryPoint>(::dlsym(library, "DllMain"));
    auto factory = reinterpret_cast<Factory>(::dlsym(library, "OneStopFactory"));
    IMessagingSession* session = nullptr;
    IMsgStore* store = nullptr;
    IMailSyncHandler* handler = nullptr;
    HostCallback callback;
    if (!dllMain || (!factory && !formsOnly)) {
        std::fprintf(stderr, "inboxhost: the library lacks its entry points\n");
        rc = 4;
    } else if (dllMain(library, kProcessAttach, nullptr) != 1) {
        std::fprintf(stderr, "inboxhost: DllMain refused\n");
        rc = 4;
    } else if (Failed(MessagingLogonEx(0, nullptr, nullptr, 0, &session)) ||
               !(store = OpenStore(session, transport))) {
        std::fprintf(stderr, "inboxhost: no store for the transport\n");
        rc = 5;
    } else if (!formsOnly && Failed(factory(transport.c_str(), &handler))) {
        std::fprintf(stderr, "inboxhost: OneStopFactory failed\n");
        rc = 6;
    } else {
        HRESULT hr = handler ? handler->Initialize(&callback, transport.c_str(), store) : S_OK;
        if (Failed(hr)) {
            std::fprintf(stderr, "inboxhost: initialise failed: 0x%08X\n", static_cast<unsigned>(hr));
            rc = 7;
        }
        std::vector<std::vector<std::uint8_t>> ids;
        ListPushMessages(store, &ids);
        if (open > 0) {
            const bool opened = static_cast<std::size_t>(open) <= ids.size() &&
                                OpenMessage(library, store, ids, static_cast<std::size_t>(open - 1), commands);
            if (opened) std::printf("opened %ld\n", open);
            else std::printf("open failed\n");
        }
        if (handler) handler->Release();
    }
    if (store) store->Release();
    if (session) {
        session->Logoff(0, 0);
        session->Release();
    }
    if (dllMain) dllMain(library, kProcessDetach, nullptr);
    ::dlclose(library);
    std::fflush(stdout);
    std::fprintf(stderr, "inboxhost: starts left: COM %d, messaging %d\n", ComThreadStarts() - com,
                 MessagingThreadStarts() - messaging);
    MessagingUninitialize();
    CoUninitialize();
    return rc;
}
