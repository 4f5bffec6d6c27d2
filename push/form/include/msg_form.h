// The inbox's side of push messages: the form provider that FormFactoryEx
// hands out for class "IPM.PUSH", and the read form it makes, which drives
// the read view. The inbox calls every operation on its UI thread; only the
// reference counts are atomic, since the inbox may release from elsewhere.
//
// The inbox host's interface is the inbox's own; only the operations the
// form calls are given meaning here (1 notify, 4 action).
#pragma once

#include <atomic>
#include <cstdint>

#include "msgstore.h"
#include "plat/com.h"
#include "plat/message.h"
#include "plat/messaging.h"
#include "plat/resource.h"

// The inbox's form host, as the read form calls it.
class IMessageFormHost : public plat::IUnknown {
public:
    // Operation 1: the form was closed (form, message, form flags).
    virtual plat::HRESULT Notify(void* form, plat::IMessage* message, std::uint32_t flags) = 0;
    virtual plat::HRESULT Operation2() = 0;  // not called by the form
    virtual plat::HRESULT Operation3() = 0;  // not called by the form
    // Operation 4: an inbox action (form, message, action number, argument).
    virtual plat::HRESULT Action(void* form, plat::IMessage* message, std::uintptr_t action, std::uintptr_t arg) = 0;
};

// What the read form needs of its read view, slot by slot.
class IPushMessageView {
public:
    virtual plat::HRESULT SetCreationInfo(const std::uint32_t* info) = 0;  // 0
    // 1: 1 when the window was made (returned through out), else 0.
    virtual std::int32_t CreateViewWindow(plat::HWND parent, plat::HWND* out) = 0;
    virtual plat::LRESULT PassKey(const plat::Msg* key) = 0;  // 2
    virtual plat::HRESULT Show(std::int32_t command) = 0;  // 3
    virtual plat::HRESULT SetMessage(std::uint16_t mode, plat::IMessage* message) = 0;  // 4
    // Not a slot: the mode the form sets after creation, the dialog window, the end.
    virtual void SetMode(std::uint16_t mode) = 0;
    virtual plat::HWND Dialog() const = 0;
    virtual void Destroy() = 0;

protected:
    ~IPushMessageView() = default;
};

extern const plat::Guid IID_IFormProviderEx;
extern const plat::Guid IID_IMessageFormEx;

// Form modes.
inline constexpr std::uint16_t kFormModeRead = 7;
// The message status of a push message.
inline constexpr std::int32_t kPushMessageStatus = 0x80000;

// The provider's interface, slots 3-6 after IUnknown's.
class IFormProviderEx : public plat::IUnknown {
public:
    virtual plat::HRESULT GetMsgStatusIconIndex(void* reserved, std::uint32_t msgFlags, std::uint32_t msgStatus,
                                                std::uint32_t reserved2, std::int32_t* outIndex) = 0;  // 3
    virtual plat::HRESULT CreateComposeForm(void* host, void* reserved, void** out) = 0;  // 4
    virtual plat::HRESULT CreateReadForm(IMessageFormHost* host, void* reserved, plat::IMessage* message,
                                         plat::HWND parent, plat::HWND* outWindow, void** outForm) = 0;  // 5
    virtual plat::HRESULT SetMessageClass(const char16_t* messageClass) = 0;  // 6
};

// The read form's interface, slots 3-10 after IUnknown's.
class IMessageFormEx : public plat::IUnknown {
public:
    virtual plat::HRESULT ShowMessage(void* reserved, plat::IMessage* message) = 0;  // 3
    virtual plat::HRESULT Close(std::uint32_t flag) = 0;  // 4
    virtual plat::HRESULT TranslateKey(const plat::Msg* key, std::int32_t* outHandled) = 0;  // 5
    virtual plat::HRESULT NoEffect() = 0;  // 6
    virtual plat::HRESULT DoCommand(std::uint32_t command, std::uintptr_t arg, std::int32_t* outHandled) = 0;  // 7
    virtual plat::HRESULT GetCapabilities(std::uint32_t* out) = 0;  // 8
    virtual plat::HRESULT HostPassthrough(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                                          std::uintptr_t d) = 0;  // 9
    virtual plat::HRESULT SetFlag(std::uint32_t flags) = 0;  // 10
};


// The read form.
class CMsgForm final : public IMessageFormEx {
public:
    CMsgForm() = default;
    plat::HRESULT QueryInterface(const plat::Guid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    plat::HRESULT ShowMessage(void* reserved, plat::IMessage* message) override;
    plat::HRESULT Close(std::uint32_t flag) override;
    plat::HRESULT TranslateKey(const plat::Msg* key, std::int32_t* outHandled) override;
    plat::HRESULT NoEffect() override { return plat::S_OK; }
    plat::HRESULT DoCommand(std::uint32_t command, std::uintptr_t arg, std::int32_t* outHandled) override;
    plat::HRESULT GetCapabilities(std::uint32_t* out) override;
    plat::HRESULT HostPassthrough(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d) override;
    plat::HRESULT SetFlag(std::uint32_t flags) override;

    IMessageFormHost* host = nullptr;
    std::uint32_t flags = 0;
    std::uint16_t mode = 0;
    plat::IMessage* message = nullptr;
    std::uint32_t reserved = 0;
    IPushMessageView* view = nullptr;
    plat::HWND parent = nullptr;
    bool modal = false;

private:
    plat::HRESULT RunCommand(std::uint32_t command, std::int32_t* outHandled);
    std::atomic<std::uint32_t> refs_{1};
};

// Makes the read view of a form; the view keeps a reference to the
// provider. Replaceable so the form can be driven over a recording view.
using ViewFactory = IPushMessageView* (*)(CMsgForm* form, plat::IUnknown* provider);
void Form_SetViewFactory(ViewFactory factory);

plat::HRESULT CMessageForm_Initialize(CMsgForm* form, plat::IUnknown* provider, IMessageFormHost* host,
                                      plat::IMessage* message, std::uint32_t reserved, std::uint16_t mode,
                                      plat::HWND parent, plat::HWND* outWindow, const std::uint32_t* creationInfo);
// Ends a form through its parent window by its mode.
void Form_Finish(CMsgForm* form, std::int32_t flag);
// 1 when the resource library and the provider's session are open;
// remembered after the first call.
std::int32_t Form_InitOnce();
// The session reads go through: the sync handler's when one is published,
// else the provider's own (null before Form_InitOnce succeeded).
MsgStoreSession* Form_Session();
plat::HMODULE Form_ResourceModule();
// The status test of the form's arrow keys.
bool Form_StatusCounts(std::int32_t status);
// Forgets the one-time start and closes what it opened (tests).
void Form_ResetForTests();

extern "C" plat::HRESULT FormFactoryEx(const char16_t* messageClass, IFormProviderEx** out);
