// The form provider and the read form, driven as the inbox drives them:
// over a recording host, a recording view and a parent window that
// records the commands it is sent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msg_form.h"
#include "plat/debugout.h"
#include "plat/resource.h"
#include "plat/window.h"
#include "sync_handler.h"
#include "testsupport.h"

using namespace plat;

namespace {

// One call the form made on its host, kept in order of arrival in RecordingHost::calls. Operation2
// and Operation3 answer S_OK without leaving an entry, so an empty list means no notify and no
// action, not that the host was left alone.
struct HostCall {
    int operation;  // 1 notify, 4 action
    std::uintptr_t number;  // action number, or the flags of a notify
};

// Handed to the sync handler in the last test. It lives on that test's stack, so AddRef and
// Release answer fixed numbers and delete nothing; it has to stay in scope until the handler is
// released.
class FormSyncCallback final : public IMailSyncCallback {
public:
    HRESULT QueryInterface(const Guid&, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // AllocateMem and FreeMem go to messaging's own pair of buffer functions, so a block obtained
    // here is returned to the allocator it came from.
    HRESULT AllocateMem(std::uint32_t size, void** out) override { return MessagingAllocateBuffer(size, out); }
    HRESULT FreeMem(void* block) override {
        MessagingFreeBuffer(block);
        return S_OK;
    }
};

// A plain member of the fixture, so its lifetime does not hang on the reference count: Release
// answers 1 and frees nothing, however often the form calls it.
class RecordingHost final : public IMessageFormHost {
public:
    HRESULT QueryInterface(const Guid&, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    HRESULT Notify(void*, IMessage*, std::uint32_t flags) override {
        calls.push_back({1, flags});
        return S_OK;
    }
    HRESULT Operation2() override { return S_OK; }
    HRESULT Operation3() override { return S_OK; }
    // Only the action number is kept. The message and the last argument are dropped, so a test can
    // tell which action was asked for but not for which message.
    HRESULT Action(void*, IMessage*, std::uintptr_t action, std::uintptr_t) override {
        calls.push_back({4, action});
        return S_OK;
    }
    std::vector<HostCall> calls;
};

// Shared by a test and the views made while it runs. The test sets create and keyAnswer before
// driving the form and reads the other fields afterwards. The log sits in the fixture because a
// view deletes itself in Destroy and its record has to outlive it.
struct ViewLog {
    bool create = true;  // what the window creation answers
    LRESULT keyAnswer = 0;
    std::uint16_t mode = 0;
    int destroyed = 0;
    // Borrowed pointers: no reference is taken, so an entry may only be counted or compared once
    // its message has been released.
    std::vector<IMessage*> messages;
};
// MakeRecordingView is given no argument that could carry the log, so the views reach it through
// this global. The view's methods use it unchecked, so it must be set for as long as a view
// exists.
ViewLog* gViewLog = nullptr;

class RecordingView final : public IPushMessageView {
public:
    HRESULT SetCreationInfo(const std::uint32_t*) override { return S_OK; }
    // Answering 0 makes CreateReadForm fail with E_FAIL. Success still hands out a null window, so
    // the form under test runs without a real view window.
    std::int32_t CreateViewWindow(HWND, HWND* out) override {
        if (!gViewLog->create) return 0;
        if (out) *out = nullptr;
        return 1;
    }
    LRESULT PassKey(const Msg*) override { return gViewLog->keyAnswer; }
    HRESULT Show(std::int32_t) override { return S_OK; }
    HRESULT SetMessage(std::uint16_t, IMessage* m) override {
        gViewLog->messages.push_back(m);
        return S_OK;
    }
    void SetMode(std::uint16_t mode) override { gViewLog->mode = mode; }
    HWND Dialog() const override { return nullptr; }
    // Pairs with the new in MakeRecordingView: the view frees itself here and must not be touched
    // afterwards. The count also covers a view whose window creation failed.
    void Destroy() override {
        ++gViewLog->destroyed;
        delete this;
    }
};

IPushMessageView* MakeRecordingView(CMsgForm*, IUnknown*) { return new RecordingView(); }

std::vector<WPARAM>* gParentCommands = nullptr;
// Notes WM_COMMAND and still passes each message on to DefWindowProc, so the window is created and
// destroyed in the normal way. The null check covers messages that arrive while no fixture has set
// the list.
LRESULT ParentProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && gParentCommands) gParentCommands->push_back(wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class PushFormTest : public ::testing::Test {
protected:
    // The resource library is not installed here. Tests that need the form's start to succeed call
    // InstallResources first, while two tests rely on its absence to see the start fail.
    void SetUp() override {
        MessagingReset();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MessagingInitialize(nullptr);
        Form_ResetForTests();
        gViewLog = &view_;
        gParentCommands = &parentCommands_;
        Form_SetViewFactory(MakeRecordingView);
    }
    void TearDown() override {
        // The message is released while messaging is still initialised. The log pointers are
        // cleared at the very end, so a view destroyed during the teardown would still find its
        // log.
        if (message_) message_->Release();
        Form_SetViewFactory(nullptr);
        Form_ResetForTests();
        MessagingUninitialize();
        CoUninitialize();
        MessagingReset();
        gViewLog = nullptr;
        gParentCommands = nullptr;
    }
    // Has to run before the first FormFactoryEx of a test, because a failed start is remembered.
    // The ASSERT leaves only this helper; the calling test goes on and stops at its own check of
    // the provider.
    void InstallResources() {
        std::filesystem::path windows = std::filesystem::path(dev_.root()) / "Windows";
        std::filesystem::create_directories(windows);
        std::string error;
        ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", windows.string(), &error), 0)
            << error;
    }
    // The caller owns the returned reference. On failure the result is null, which is why the
    // tests assert it before going on.
    IFormProviderEx* Provider() {
        IFormProviderEx* p = nullptr;
        EXPECT_EQ(FormFactoryEx(u"IPM.PUSH", &p), S_OK);
        return p;
    }
    // A message of the given status in the inbox of the provider's store.
    IMessage* Message(std::int32_t status) {
        // There is no session after a failed start, so a test gets its provider before it asks for
        // a message.
        MsgStoreSession* session = Form_Session();
        EXPECT_NE(session, nullptr);
        if (!session) return nullptr;
        // The fixture holds one message at a time. Asking for another drops the previous one, so
        // the loops release their form before the next round.
        if (message_) message_->Release();
        message_ = MsgStore_CreateMessage(session, kMsgStoreInbox);
        EXPECT_NE(message_, nullptr);
        if (message_) {
            EXPECT_EQ(MsgStore_SetStatus(session, message_, status), S_OK);
        }
        return message_;
    }
    CMsgForm* ReadForm(IFormProviderEx* p, IMessage* m, HWND parent = nullptr) {
        void* form = nullptr;
        HWND window = nullptr;
        EXPECT_EQ(p->CreateReadForm(&host_, nullptr, m, parent, &window, &form), S_OK);
        // The form comes back as an untyped interface pointer. Casting to IMessageFormEx first
        // lets the second cast adjust the address to the whole object; going straight from void*
        // would be right only if that base sat at offset zero. A null form stays null.
        return static_cast<CMsgForm*>(static_cast<IMessageFormEx*>(form));
    }

    kivotest::TempDevice dev_;
    RecordingHost host_;
    ViewLog view_;
    std::vector<WPARAM> parentCommands_;
    IMessage* message_ = nullptr;
};

TEST_F(PushFormTest, FactoryArgumentsAndTheRememberedStart) {
    // Starts at a non-null dummy, so the null check further down can pass only if a failing call
    // really clears the pointer.
    IFormProviderEx* p = reinterpret_cast<IFormProviderEx*>(1);
    EXPECT_EQ(FormFactoryEx(nullptr, &p), E_INVALIDARG);
    EXPECT_NE(kivotest::ReadFile(DebugOutputPath()).find("FormFactoryEx::Invalid argument\n"), std::string::npos);
    // Without the resource library the start fails, and stays failed once
    // the library is there.
    EXPECT_EQ(FormFactoryEx(u"IPM.PUSH", &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    InstallResources();
    EXPECT_EQ(FormFactoryEx(u"IPM.PUSH", &p), E_FAIL);
    EXPECT_EQ(Form_Session(), nullptr);
}

TEST_F(PushFormTest, ProviderInterfacesIconsAndCompose) {
    InstallResources();
    IFormProviderEx* p = Provider();
    ASSERT_NE(p, nullptr);
    void* same = nullptr;
    EXPECT_EQ(p->QueryInterface(IID_IFormProviderEx, &same), S_OK);
    EXPECT_EQ(same, p);
    // Seeded with a valid address for the same reason: the refusal has to overwrite it with null.
    void* other = &same;
    EXPECT_EQ(p->QueryInterface(IID_IMessageFormEx, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Index 1 needs both bit 1 of the flags and bit 0x80000 of the status. Flags 3 with 0x80000
    // give 1, flags 2 with 0x80000 give 0, and flags 1 with 0x4000 give 0.
    struct {
        std::uint32_t flags, status;
        std::int32_t index;
    } icons[] = {{0, 0x80000, 0}, {1, 0x80000, 1}, {3, 0x80000, 1}, {2, 0x80000, 0},
                 {1, 0x4000, 0}, {1, 0, 0},       {0, 0x80001, 0}};
    for (auto& c : icons) {
        // No row expects -1, so an index the provider leaves unwritten fails the comparison.
        std::int32_t index = -1;
        EXPECT_EQ(p->GetMsgStatusIconIndex(nullptr, c.flags, c.status, 0, &index), S_OK);
        EXPECT_EQ(index, c.index) << c.flags << " " << c.status;
    }
    void* compose = nullptr;
    EXPECT_EQ(p->CreateComposeForm(nullptr, nullptr, &compose), E_FAIL);
    // The successful QueryInterface above added a reference, so it takes two releases to reach 0.
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(p->Release(), 0u);
}

TEST_F(PushFormTest, ReadFormCreation) {
    InstallResources();
    IFormProviderEx* p = Provider();
    ASSERT_NE(p, nullptr);
    IMessage* m = Message(0x80000);
    void* form = nullptr;
    HWND window = nullptr;
    EXPECT_EQ(p->CreateReadForm(&host_, nullptr, nullptr, nullptr, &window, &form), E_INVALIDARG);
    EXPECT_EQ(p->CreateReadForm(&host_, nullptr, m, nullptr, &window, nullptr), E_INVALIDARG);
    view_.create = false;
    // With window creation refused, the form has to clean up after itself: no form is handed out,
    // and the view already made is destroyed once.
    EXPECT_EQ(p->CreateReadForm(&host_, nullptr, m, nullptr, &window, &form), E_FAIL);
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(view_.destroyed, 1);
    EXPECT_NE(kivotest::ReadFile(DebugOutputPath()).find("CMessageForm::Initialize - View Create failed\n"),
              std::string::npos);
    view_.create = true;
    CMsgForm* f = ReadForm(p, m);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mode, kFormModeRead);
    EXPECT_EQ(view_.mode, kFormModeRead);
    void* same = nullptr;
    EXPECT_EQ(f->QueryInterface(IID_IMessageFormEx, &same), S_OK);
    std::uint32_t caps = 0;
    EXPECT_EQ(f->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 2048u);
    // Slot 3 switches the form to another message in place; null does nothing.
    EXPECT_EQ(f->ShowMessage(nullptr, nullptr), S_OK);
    EXPECT_TRUE(view_.messages.empty());
    EXPECT_EQ(f->ShowMessage(nullptr, m), S_OK);
    ASSERT_EQ(view_.messages.size(), 1u);
    // The first release gives back the reference taken by QueryInterface. The second is the last
    // one and destroys the view, which brings the count to 2 together with the failed creation
    // above.
    EXPECT_EQ(f->Release(), 1u);
    EXPECT_EQ(f->Release(), 0u);
    EXPECT_EQ(view_.destroyed, 2);
    p->Release();
}

TEST_F(PushFormTest, CommandTableRowByRow) {
    InstallResources();
    IFormProviderEx* p = Provider();
    ASSERT_NE(p, nullptr);
    // One call of DoCommand: the command, the form's mode and flags before it, and what must come
    // out. The calls are pairs of operation and number, so {4, 4} is action 4 and {1, 0} a notify
    // with flags 0.
    struct Row {
        std::uint32_t command;
        std::uint16_t mode;
        std::uint32_t flags;
        HRESULT result;
        std::int32_t handled;  // from a start of 5
        std::vector<HostCall> calls;
        std::uint32_t flagsAfter;
    };
    // The same command can differ by state. Command 1 in mode 7 asks for action 4 when the flags
    // are 3, sends a notify when they are 0, and in mode 6 calls nobody though it still counts as
    // handled. Command 7 does nothing in mode 7, but in mode 3 it sets the flags to 4 and notifies
    // with them.
    const Row rows[] = {
        {0, 7, 0, S_OK, 5, {}, 0},
        {3, 7, 0, S_OK, 5, {}, 0},
        {1, 7, 3, S_OK, 1, {{4, 4}}, 0},
        {1, 7, 0, S_OK, 1, {{1, 0}}, 0},
        {1, 6, 0, S_OK, 1, {}, 0},
        {7, 7, 2, S_OK, 5, {}, 2},
        {7, 3, 0, S_OK, 1, {{1, 4}}, 4},
        {8, 7, 0, S_OK, 1, {{4, 3}}, 0},
        {9, 7, 0, S_OK, 1, {{4, 1}}, 0},
        {10, 7, 0, S_OK, 1, {{4, 2}}, 0},
        {11, 7, 0, S_OK, 1, {{1, 1}}, 1},
        {12, 7, 0, S_OK, 1, {{4, 14}}, 0},
        {15, 7, 0, S_OK, 0, {}, 0},
        {19, 7, 0, S_OK, 1, {}, 0},
        {13, 7, 0, E_FAIL, 5, {}, 0},
        {50296, 7, 0, E_FAIL, 5, {}, 0},
    };
    CMsgForm* f = ReadForm(p, Message(0x80000));
    ASSERT_NE(f, nullptr);
    for (const Row& r : rows) {
        host_.calls.clear();
        f->mode = r.mode;
        f->flags = r.flags;
        // 5 is neither of the answers 0 and 1, so a 5 afterwards shows that the command left the
        // output alone, as the failing commands 13 and 50296 do.
        std::int32_t handled = 5;
        EXPECT_EQ(f->DoCommand(r.command, 0, &handled), r.result) << r.command;
        EXPECT_EQ(handled, r.handled) << r.command;
        EXPECT_EQ(f->flags, r.flagsAfter) << r.command;
        // Fatal on purpose of the loop below, which indexes both lists by the same i.
        ASSERT_EQ(host_.calls.size(), r.calls.size()) << r.command;
        for (std::size_t i = 0; i < r.calls.size(); ++i) {
            EXPECT_EQ(host_.calls[i].operation, r.calls[i].operation) << r.command;
            EXPECT_EQ(host_.calls[i].number, r.calls[i].number) << r.command;
        }
    }
    f->Release();
    p->Release();
}

TEST_F(PushFormTest, ArrowKeysAskForNeighbours) {
    InstallResources();
    IFormProviderEx* p = Provider();
    ASSERT_NE(p, nullptr);
    // VK_RIGHT asks for action 7 and VK_LEFT for 8, provided the message status has bit 1 or bit
    // 0x80000 set. Status 0 asks for nothing. Message 0x0104 counts as a key press just as
    // WM_KEYDOWN does, and the view's answer of 1 does not hold the action back.
    struct {
        std::int32_t status;
        std::uint32_t message;
        WPARAM key;
        LRESULT viewAnswer;
        std::vector<std::uintptr_t> actions;
    } cases[] = {
        {0x80000, WM_KEYDOWN, VK_RIGHT, 0, {7}},
        {0x80000, 0x0104, VK_LEFT, 0, {8}},
        {1, WM_KEYDOWN, VK_LEFT, 0, {8}},
        {0, WM_KEYDOWN, VK_RIGHT, 0, {}},
        {0x80001, WM_KEYDOWN, VK_RIGHT, 1, {7}},
        {0x80000, WM_KEYUP, VK_RIGHT, 0, {}},
        {0x80000, WM_KEYDOWN, VK_DOWN, 0, {}},
    };
    for (auto& c : cases) {
        CMsgForm* f = ReadForm(p, Message(c.status));
        ASSERT_NE(f, nullptr);
        host_.calls.clear();
        view_.keyAnswer = c.viewAnswer;
        Msg key;
        key.message = c.message;
        key.wParam = c.key;
        std::int32_t handled = 0;
        EXPECT_EQ(f->TranslateKey(&key, &handled), S_OK);
        std::vector<std::uintptr_t> actions;
        for (auto& call : host_.calls) actions.push_back(call.number);
        EXPECT_EQ(actions, c.actions) << c.status << " " << c.key;
        // An arrow press is reported as handled even when no action follows: the row with status 0
        // expects an empty list but handled 1.
        bool arrow = (c.message == WM_KEYDOWN || c.message == 0x0104) && (c.key == VK_LEFT || c.key == VK_RIGHT);
        EXPECT_EQ(handled, arrow ? 1 : 0);
        // Outside reading the form passes no keys.
        f->mode = 0;
        host_.calls.clear();
        EXPECT_EQ(f->TranslateKey(&key, &handled), S_OK);
        EXPECT_TRUE(host_.calls.empty());
        f->Release();
    }
    p->Release();
}

TEST_F(PushFormTest, FinishByMode) {
    InstallResources();
    IFormProviderEx* p = Provider();
    ASSERT_NE(p, nullptr);
    WindowClass wc;
    wc.proc = ParentProc;
    wc.className = u"PushFormParent";
    RegisterClass(wc);
    HWND parent = CreateWindowEx(0, u"PushFormParent", u"", 0, 0, 0, 100, 100, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    CMsgForm* f = ReadForm(p, Message(0x80000), parent);
    ASSERT_NE(f, nullptr);
    // Form_Finish sets the flags by mode and flag and sends the parent at most one command. Mode 7
    // ends with flags 0 or 3 depending on the flag and sends 2, mode 0 sends 1, and mode 6 sends
    // nothing.
    struct {
        std::uint16_t mode;
        std::int32_t flag;
        std::uint32_t flags;
        std::vector<WPARAM> sent;
    } cases[] = {{7, 0, 0, {2}}, {7, 1, 3, {2}}, {0, 0, 2, {1}}, {5, 1, 4, {2}}, {6, 1, 0, {}}};
    for (auto& c : cases) {
        parentCommands_.clear();
        f->mode = c.mode;
        // 9 is not among the expected results, so flags that Form_Finish failed to write would
        // show up, including where 0 is expected.
        f->flags = 9;
        Form_Finish(f, c.flag);
        EXPECT_EQ(f->flags, c.flags) << c.mode << " " << c.flag;
        EXPECT_EQ(parentCommands_, c.sent) << c.mode << " " << c.flag;
    }
    // The form was given this window as its parent, so it goes first; the window then goes before
    // its class is unregistered.
    f->Release();
    DestroyWindow(parent);
    UnregisterClass(u"PushFormParent", nullptr);
    p->Release();
}

TEST_F(PushFormTest, TheLibraryExportsTheFactory) {
    // Loads the built library itself and looks the factory up by its plain name, which fails if
    // the export is missing or its name is mangled.
    void* library = ::dlopen(KIVO_LIBPUSH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using Factory = HRESULT (*)(const char16_t*, IFormProviderEx**);
    auto factory = reinterpret_cast<Factory>(::dlsym(library, "FormFactoryEx"));
    ASSERT_NE(factory, nullptr);
    IFormProviderEx* p = nullptr;
    EXPECT_EQ(factory(u"IPM.PUSH", nullptr), E_INVALIDARG);
    // No resource library in this device image: the library's start fails.
    EXPECT_EQ(factory(u"IPM.PUSH", &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    // A null here shows that the internal start function stays out of the library's exported
    // names.
    EXPECT_EQ(::dlsym(library, "Form_InitOnce"), nullptr);
    ::dlclose(library);
}

TEST_F(PushFormTest, ReadsGoThroughTheHandlersSessionWhenOneIsPublished) {
    InstallResources();
    IFormProviderEx* p = Provider();
    ASSERT_NE(p, nullptr);
    MsgStoreSession* own = Form_Session();
    ASSERT_NE(own, nullptr);
    IMailSyncHandler* handler = nullptr;
    ASSERT_EQ(OneStopFactory(u"PUSH", &handler), S_OK);
    FormSyncCallback callback;
    // Initialising the handler on the same store publishes its session, and from then on
    // Form_Session answers that one in place of the provider's own.
    ASSERT_EQ(handler->Initialize(&callback, u"PUSH", own->store), S_OK);
    EXPECT_EQ(Form_Session(), PushSync_GetSession());
    EXPECT_NE(Form_Session(), own);
    // The arrow keys' status test reads through it.
    CMsgForm* f = ReadForm(p, Message(0x80000));
    ASSERT_NE(f, nullptr);
    Msg key;
    key.message = WM_KEYDOWN;
    key.wParam = VK_RIGHT;
    std::int32_t handled = 0;
    EXPECT_EQ(f->TranslateKey(&key, &handled), S_OK);
    // The list was not cleared after the form was created, so a size of 1 also shows that creation
    // itself calls neither Notify nor Action.
    ASSERT_EQ(host_.calls.size(), 1u);
    EXPECT_EQ(host_.calls[0].number, 7u);
    f->Release();
    // Releasing the handler withdraws its session, and Form_Session falls back to the provider's
    // own, which has stayed open meanwhile.
    handler->Release();
    EXPECT_EQ(Form_Session(), own);
    p->Release();
}

}  // namespace
