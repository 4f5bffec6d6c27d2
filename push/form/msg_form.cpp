// The form provider and the read form.
//
// FormFactoryEx starts the library once (resource library and a session of
// its own), then hands out a provider per call. The provider makes read
// forms; a read form owns one read view and translates the inbox's keys
// and commands into host actions. Reads of a message's status go through
// the sync handler's session when the push transport published one, else
// through the provider's own: with the SMS transport hosting push messages
// no handler of ours exists.
#include "msg_form.h"

#include <cstring>
#include <new>

#include "plat/debugout.h"
#include "plat/window.h"
#include "msg_view.h"
#include "sync_handler.h"

using namespace plat;

const Guid IID_IFormProviderEx = {0xF1BB10ED, 0x4B19, 0x4208, {0x9C, 0x9C, 0x80, 0xEE, 0x71, 0x5D, 0xD9, 0x76}};
const Guid IID_IMessageFormEx = {0x501A8BFB, 0xD672, 0x4B34, {0xBA, 0xCF, 0x85, 0xC4, 0x20, 0x51, 0x86, 0x8E}};

namespace {

constexpr char16_t kResourceLibrary[] = u"KIVORes.dll";
// The read form's capability word.
constexpr std::uint32_t kFormCapabilities = 2048;
// Messages the form sends to its view's dialog and parent.
constexpr WPARAM kDialogCommandClose = 5000;
constexpr WPARAM kViewCommand19 = 19;
constexpr WPARAM kParentCommandDone = 2;
constexpr WPARAM kParentCommandCancel = 1;
constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
// Host actions of the form's keys.
constexpr std::uintptr_t kActionNext = 7;
constexpr std::uintptr_t kActionPrevious = 8;
constexpr std::uint32_t kCreationInfoModal = 0x1;
constexpr std::uint32_t kFlagsFromModal = 4;

// Result of the one-time start. A failed start is remembered too: started is true while
// startResult stays 0.
struct ModuleState {
    bool started = false;
    std::int32_t startResult = 0;
    HMODULE resources = nullptr;
    MsgStoreSession* session = nullptr;
};
ModuleState gModule;
// Null selects View_Make; the choice is read each time a form is initialized.
ViewFactory gViewFactory = nullptr;

bool Form_LoadResources() {
    gModule.resources = LoadLibrary(kResourceLibrary);
    return gModule.resources != nullptr;
}

// Starts with one reference, owned by whoever created it. The destructor is private, so Release is
// the way it ends.
class CFormProvider final : public IFormProviderEx {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_INVALIDARG;
        if (iid == IID_IFormProviderEx) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        // The acquire-release decrement makes other threads' earlier writes visible to the thread
        // that deletes. The count is kept in a local because the object may be gone by the return.
        std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete[] class_;
            delete this;
        }
        return left;
    }
    HRESULT GetMsgStatusIconIndex(void*, std::uint32_t msgFlags, std::uint32_t msgStatus, std::uint32_t,
                                  std::int32_t* outIndex) override {
        if (!outIndex) return E_INVALIDARG;
        *outIndex = 0;
        // The status has to equal 0x80000 exactly; with a further bit set the index stays 0. For a
        // match, bit 0 of the message flags picks 1 over 0.
        if (msgStatus == static_cast<std::uint32_t>(kPushMessageStatus)) *outIndex = (msgFlags & 1u) ? 1 : 0;
        return S_OK;
    }
    HRESULT CreateComposeForm(void*, void*, void**) override { return E_FAIL; }
    HRESULT CreateReadForm(IMessageFormHost* host, void*, IMessage* message, HWND parent, HWND* outWindow,
                           void** outForm) override {
        if (!message || !outForm) return E_INVALIDARG;
        *outForm = nullptr;
        auto* form = new (std::nothrow) CMsgForm();
        if (!form) return E_OUTOFMEMORY;
        HWND window = nullptr;
        if (Failed(CMessageForm_Initialize(form, this, host, message, 0, kFormModeRead, parent, &window, nullptr))) {
            // Drops the form's sole reference, which also destroys a view that was made before the
            // failure.
            form->Release();
            return E_FAIL;
        }
        form->view->SetMode(kFormModeRead);
        if (outWindow) *outWindow = window;
        *outForm = static_cast<IMessageFormEx*>(form);
        return S_OK;
    }
    HRESULT SetMessageClass(const char16_t* messageClass) override {
        if (!messageClass) return E_INVALIDARG;
        std::size_t units = 0;
        while (messageClass[units]) ++units;
        // The new name is complete before the old one is deleted, so running out of memory keeps
        // the old name. For "IPM.PUSH" that is 8 units plus the terminator.
        auto* copy = new (std::nothrow) char16_t[units + 1];
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, messageClass, (units + 1) * sizeof(char16_t));
        delete[] class_;
        class_ = copy;
        return S_OK;
    }

private:
    ~CFormProvider() = default;
    std::atomic<std::uint32_t> refs_{1};
    char16_t* class_ = nullptr;
};

}  // namespace

void Form_SetViewFactory(ViewFactory factory) { gViewFactory = factory; }

HMODULE Form_ResourceModule() { return gModule.resources; }

MsgStoreSession* Form_Session() {
    // Asked on every call, since the handler's session can appear or go between two reads. The
    // returned session is borrowed; callers must not close it.
    if (MsgStoreSession* shared = PushSync_GetSession()) return shared;
    return gModule.session;
}

// Compares whole values, not bits: 1 and 2 count, but 3, their combination, does not.
bool Form_StatusCounts(std::int32_t status) {
    switch (status) {
    case 1: case 2: case 4: case 512: case 1024: case 2048: case 4096: case 8192: case 0x4000:
    case kPushMessageStatus:
        return true;
    default:
        return false;
    }
}

std::int32_t Form_InitOnce() {
    if (gModule.started) return gModule.startResult;
    // Set before the work, so a failure is not retried; later calls return the stored 0 until
    // Form_ResetForTests clears the state.
    gModule.started = true;
    if (!Form_LoadResources()) return gModule.startResult = 0;
    auto* session = new (std::nothrow) MsgStoreSession();
    if (!session || Failed(MsgStore_Open(session))) {
        delete session;
        // Undoes the library load, so that after a failed start Form_ResourceModule returns null
        // instead of a half-opened module.
        FreeLibrary(gModule.resources);
        gModule.resources = nullptr;
        return gModule.startResult = 0;
    }
    gModule.session = session;
    return gModule.startResult = 1;
}

void Form_ResetForTests() {
    if (gModule.session) {
        MsgStore_Close(gModule.session);
        delete gModule.session;
    }
    if (gModule.resources) FreeLibrary(gModule.resources);
    // Clearing the whole state also clears started, so the next Form_InitOnce does the start
    // again.
    gModule = ModuleState{};
}

extern "C" HRESULT FormFactoryEx(const char16_t* messageClass, IFormProviderEx** out) {
    if (!messageClass || !out) {
        OutputDebugString(u"FormFactoryEx::Invalid argument\n");
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (!Form_InitOnce()) return E_FAIL;
    auto* provider = new (std::nothrow) CFormProvider();
    if (!provider) return E_OUTOFMEMORY;
    // The provider keeps its own copy of the class name, so the caller's string need not outlive
    // this call.
    HRESULT hr = provider->SetMessageClass(messageClass);
    if (Failed(hr)) {
        provider->Release();
        return hr;
    }
    *out = provider;
    return S_OK;
}

// Fills the form, then makes its view and window. On E_FAIL the form may already hold a view; the
// caller must release the form, which destroys that view.
HRESULT CMessageForm_Initialize(CMsgForm* form, IUnknown* provider, IMessageFormHost* host, IMessage* message,
                                std::uint32_t reserved, std::uint16_t mode, HWND parent, HWND* outWindow,
                                const std::uint32_t* creationInfo) {
    // Host and message are stored without AddRef, so both must stay alive for as long as the form
    // uses them. The fields are set before the factory runs because it receives the form.
    form->host = host;
    form->message = message;
    form->reserved = reserved;
    form->mode = mode;
    // Null creation info means not modal, which is the case for forms from CreateReadForm.
    form->modal = creationInfo && (*creationInfo & kCreationInfoModal);
    form->flags = form->modal ? kFlagsFromModal : 0;
    ViewFactory make = gViewFactory ? gViewFactory : View_Make;
    form->view = make(form, provider);
    // The mode reaches the view ahead of window creation, so it is already known while the window
    // is built.
    if (form->view) form->view->SetMode(mode);
    if (!form->view || form->view->CreateViewWindow(parent, outWindow) == 0) {
        OutputDebugString(u"CMessageForm::Initialize - View Create failed\n");
        return E_FAIL;
    }
    // Set only after success: Close tests this field, so a form without a window sends nothing to
    // the parent.
    form->parent = parent;
    form->view->SetCreationInfo(creationInfo);
    return S_OK;
}

// Records how the form ended, then tells the parent. The flags are written first because
// SendMessage runs the parent's handler before returning, and Close passes them to the host. Modes
// up to 5 store 4 or 2 and send different commands; read mode stores 3 or 0 and sends the same
// command either way; mode 6 only clears the flags.
void Form_Finish(CMsgForm* form, std::int32_t flag) {
    if (form->mode <= 5) {
        form->flags = flag ? 4 : 2;
        SendMessage(form->parent, WM_COMMAND, flag ? kParentCommandDone : kParentCommandCancel, 0);
    } else if (form->mode == kFormModeRead) {
        // The value 3 is read back by command 1 in RunCommand, which then asks the host for action
        // 4 instead of closing.
        form->flags = flag ? 3 : 0;
        SendMessage(form->parent, WM_COMMAND, kParentCommandDone, 0);
    } else if (form->mode == 6) {
        form->flags = 0;
    }
}

HRESULT CMsgForm::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_INVALIDARG;
    if (iid == IID_IMessageFormEx) {
        AddRef();
        *out = static_cast<IMessageFormEx*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CMsgForm::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t CMsgForm::Release() {
    std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The view was made with a pointer to this form, so it is ended while the form still
        // exists.
        if (view) view->Destroy();
        delete this;
    }
    return left;
}

HRESULT CMsgForm::ShowMessage(void*, IMessage* msg) {
    // A null message is accepted and leaves the current message on show.
    if (!msg) return S_OK;
    mode = kFormModeRead;
    message = msg;
    if (view) view->SetMessage(mode, msg);
    return S_OK;
}

// Asks the parent window to close and reports the final flags to the host. It does not release the
// form; that remains with the holders of its references.
HRESULT CMsgForm::Close(std::uint32_t flag) {
    HWND dialog = view ? view->Dialog() : nullptr;
    if (flag == 1 && mode != kFormModeRead && dialog) SendMessage(dialog, WM_COMMAND, kDialogCommandClose, 0);
    // Posted rather than sent, so the window handles WM_CLOSE from its message loop and the host
    // is normally notified first.
    if (parent) PostMessage(parent, WM_CLOSE, 0, 0);
    if ((mode <= 5 || mode == kFormModeRead) && host) host->Notify(this, message, flags);
    return S_OK;
}

// Turns left and right arrow keys into the host's previous and next actions. Several paths return
// S_OK without writing outHandled, so the caller must set it to 0 beforehand.
HRESULT CMsgForm::TranslateKey(const Msg* key, std::int32_t* outHandled) {
    if (!key || !outHandled) return E_INVALIDARG;
    if (mode != kFormModeRead) return S_OK;
    // A wParam with anything in its upper bits cannot match an arrow key code; the view gets it,
    // and any nonzero answer counts as handled.
    if ((key->wParam >> 16) != 0) {
        if (view && view->PassKey(key) != 0) *outHandled = 1;
        return S_OK;
    }
    if ((key->message != WM_KEYDOWN && key->message != WM_SYSKEYDOWN) ||
        (key->wParam != VK_LEFT && key->wParam != VK_RIGHT))
        return S_OK;
    std::int32_t status = 0;
    MsgStoreSession* session = Form_Session();
    // A missing session or message, or a failed read, means the status does not count, and the
    // view decides instead.
    bool counts = session && message && Succeeded(MsgStore_GetStatus(session, message, &status)) &&
                  Form_StatusCounts(status);
    // The view is asked only when the status does not count, and here its answer must be exactly
    // 1. An arrow key is reported as handled even if no action follows.
    if (counts || (view && view->PassKey(key) == 1)) {
        if (host) host->Action(this, message, key->wParam == VK_LEFT ? kActionPrevious : kActionNext, 0);
    }
    *outHandled = 1;
    return S_OK;
}

HRESULT CMsgForm::RunCommand(std::uint32_t command, std::int32_t* outHandled) {
    // Marks the command handled whether or not there is a host to act on it.
    auto action = [&](std::uintptr_t number) {
        if (host) host->Action(this, message, number, 0);
        *outHandled = 1;
        return S_OK;
    };
    switch (command) {
    // Accepted without effect; outHandled keeps the caller's value.
    case 0: case 2: case 3: case 4: case 5: case 6:
        return S_OK;
    case 1:
        // Flags of 3 come from Form_Finish or SetFlag. They are cleared before the action, so a
        // second command 1 closes the form instead of repeating it.
        if (mode == kFormModeRead && flags == 3) {
            flags = 0;
            return action(4);
        }
        Close(0);
        *outHandled = 1;
        return S_OK;
    case 7:
        if (mode == kFormModeRead) return S_OK;
        // Set ahead of Close, which hands the flags to the host in Notify; command 11 does the
        // same with 1.
        flags = 4;
        Close(0);
        *outHandled = 1;
        return S_OK;
    case 8: return action(3);
    case 9: return action(1);
    case 10: return action(2);
    case 11:
        flags = 1;
        Close(0);
        *outHandled = 1;
        return S_OK;
    case 12: return action(14);
    case 15:
        *outHandled = 0;
        return S_OK;
    case 19:
        if (view && view->Dialog()) SendMessage(view->Dialog(), WM_COMMAND, kViewCommand19, 0);
        *outHandled = 1;
        return S_OK;
    default:
        return E_FAIL;
    }
}

HRESULT CMsgForm::DoCommand(std::uint32_t command, std::uintptr_t, std::int32_t* outHandled) {
    if (!outHandled) return E_INVALIDARG;
    // Stops C++ exceptions from the host or view at the interface boundary and reports them as
    // E_FAIL, not handled.
    try {
        return RunCommand(command, outHandled);
    } catch (...) {
        *outHandled = 0;
        return E_FAIL;
    }
}

HRESULT CMsgForm::GetCapabilities(std::uint32_t* out) {
    if (!out) return E_INVALIDARG;
    *out = kFormCapabilities;
    return S_OK;
}

HRESULT CMsgForm::HostPassthrough(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d) {
    if (!host) return E_FAIL;
    // Form and message are the caller's values, passed on unchecked as pointers; the form's own
    // message is not substituted.
    return host->Action(reinterpret_cast<void*>(a), reinterpret_cast<IMessage*>(b), c, d);
}

HRESULT CMsgForm::SetFlag(std::uint32_t value) {
    // Replaces the whole word rather than adding bits. Setting 3 in read mode makes the next
    // command 1 ask for action 4.
    flags = value;
    return S_OK;
}
