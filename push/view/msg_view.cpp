// CMessageView and the browser start.
//
// The view makes its dialog only for a push message in reading mode; every
// other case answers 0 and the form reports that no view could be made.
// The browser program comes from the registry, never from a push, and the
// pushed address passes the one launch check before anything starts.
#include "msg_view.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "plat/dialog.h"

using namespace plat;

namespace {

constexpr std::int32_t kShowDialog = SW_SHOW;

HWND gCurrentView = nullptr;

class CMessageView final : public IPushMessageView {
public:
    CMessageView(CMsgForm* form, IUnknown* provider) : form_(form), provider_(provider) {
        if (provider_) provider_->AddRef();
    }
    HRESULT SetCreationInfo(const std::uint32_t* info) override {
        creationInfo_ = info;
        return S_OK;
    }
    std::int32_t CreateViewWindow(HWND parent, HWND* out) override {
        try {
            if (dialog_) {
                DestroyWindow(dialog_);
                dialog_ = nullptr;
                return 1;
            }
            parent_ = parent;
            Rect client{};
            if (!GetClientRect(parent, &client)) return 0;
            if (mode_ != kFormModeRead || !IsPushMessage(form_ ? form_->message : nullptr)) return 0;
            HWND dialog = View_Create(parent, Form_ResourceModule(), form_->message, form_);
            if (!dialog) return 0;
            dialog_ = dialog;
            gCurrentView = dialog;
            ShowWindow(dialog, kShowDialog);
            if (out) *out = dialog;
            return 1;
        } catch (...) {
            return 0;
        }
    }
    LRESULT PassKey(const Msg* key) override {
        if (!dialog_ || !key) return 0;
        return SendMessage(dialog_, key->message, key->wParam, key->lParam);
    }
    HRESULT Show(std::int32_t command) override {
        return dialog_ && ShowWindow(dialog_, command) ? S_OK : E_FAIL;
    }
    HRESULT SetMessage(std::uint16_t mode, IMessage* message) override {
        if (mode != kFormModeRead || message == message_) return S_OK;
        message_ = message;
        mode_ = mode;
        if (dialog_ && IsPushMessage(message)) SendMessage(dialog_, kViewRefill, reinterpret_cast<WPARAM>(form_),
                                                           reinterpret_cast<LPARAM>(message));
        return S_OK;
    }
    void SetMode(std::uint16_t mode) override { mode_ = mode; }
    HWND Dialog() const override { return dialog_; }
    void Destroy() override {
        if (dialog_) {
            if (gCurrentView == dialog_) gCurrentView = nullptr;
            DestroyWindow(dialog_);
        }
        if (provider_) provider_->Release();
        delete this;
    }

private:
    static bool IsPushMessage(IMessage* message) {
        MsgStoreSession* session = Form_Session();
        std::int32_t status = 0;
        return session && message && Succeeded(MsgStore_GetStatus(session, message, &status)) &&
               status == kPushMessageStatus;
    }

    CMsgForm* form_;
    HWND dialog_ = nullptr;
    IMessage* message_ = nullptr;
    std::uint16_t mode_ = 0;
    IUnknown* provider_;
    const std::uint32_t* creationInfo_ = nullptr;
    HWND parent_ = nullptr;
};

}  // namespace

IPushMessageView* View_Make(CMsgForm* form, IUnknown* provider) {
    return new (std::nothrow) CMessageView(form, provider);
}

HWND View_Create(HWND parent, HMODULE resources, IMessage* message, CMsgForm* form) {
    std::vector<std::uint8_t> tpl;
    if (!resources || !LoadResourceBytes(resources, RT_DIALOG, kViewDialogTemplate, &tpl)) return nullptr;
    // The stand-in's dialog manager runs templates modally only; until it
    // makes modeless dialogs no view window is made.
    (void)parent;
    (void)message;
    (void)form;
    return nullptr;
}

void View_LaunchBrowser(HWND dialog) {
    auto* record = reinterpret_cast<ViewRecord*>(GetWindowLongPtr(dialog, DWL_USER));
    if (!record) return;
    if (!View_StartBrowser(record->props.href)) return;
    if (record->form) Form_Finish(record->form, 0);
}
