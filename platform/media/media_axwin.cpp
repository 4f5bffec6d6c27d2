// The control-container window class and the window base.
#include <cstring>

#include "plat/mediaplayer.h"
#include "plat/message.h"

namespace plat {
namespace {

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case); false for anything else.
bool ParseGuid(const char16_t* text, Guid* out) {
    if (!text) return false;
    std::uint8_t bytes[16];
    const char16_t* p = text;
    if (*p++ != u'{') return false;
    static const int kGroups[] = {4, 2, 2, 2, 6};
    int b = 0;
    for (int g = 0; g < 5; ++g) {
        for (int i = 0; i < kGroups[g]; ++i) {
            int v = 0;
            for (int h = 0; h < 2; ++h) {
                // A text that ends early stops the parse here: the terminator is no hex digit, so
                // d is -1 and nothing past it is read.
                const char16_t c = *p++;
                int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
                if (d < 0) return false;
                // Two digits make one byte: "6B" gives 6 * 16 + 11 = 107.
                v = v * 16 + d;
            }
            bytes[b++] = std::uint8_t(v);
        }
        if (*p++ != (g == 4 ? u'}' : u'-')) return false;
    }
    if (*p) return false;
    // Each number is built with its first byte highest, so "6BF52A52" becomes 0x6BF52A52. out is
    // written only once the whole text has passed.
    out->data1 = std::uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    out->data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    out->data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(out->data4, bytes + 8, 8);
    return true;
}

// The host behind each container window: it owns the control until the window goes.
class AxHost final : public IAxWinHostWindow {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown || iid == IID_IAxWinHostWindow)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateControl(const char16_t* name, HWND, IUnknown*) override {
        Guid clsid{};
        // The name is parsed before Detach, so a malformed id leaves the current control in place.
        if (!ParseGuid(name, &clsid)) return E_INVALIDARG;
        if (clsid == CLSID_MediaPlayer && FaultIsCreate()) return E_FAIL;
        // The old control is released before the new one is made; if creation then fails, the old
        // one is gone.
        Detach();
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&control_));
    }
    HRESULT QueryControl(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // This is the answer for a container without a control, and for a host that a caller still
        // holds after its window was destroyed.
        if (!control_) return E_UNEXPECTED;
        return control_->QueryInterface(iid, out);
    }
    void Detach() {
        if (control_) control_->Release();
        control_ = nullptr;
    }

private:
    ~AxHost() { Detach(); }
    static bool FaultIsCreate();
    // The first reference belongs to the window, and WM_DESTROY gives it back. AtlAxGetHost adds
    // further ones for its callers.
    std::atomic<std::uint32_t> refs_{1};
    IUnknown* control_ = nullptr;
};

}  // namespace

// The journal's fault setting lives with the player; the host asks for the creation step only.
extern MediaFault MediaPlayer_CurrentFault();
// Defined outside the unnamed namespace because the function it calls is declared in plat; a
// declaration inside would name a different function.
bool AxHost::FaultIsCreate() { return MediaPlayer_CurrentFault() == MediaFault::CreateControl; }

namespace {

LRESULT AxWinProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_CREATE has stored a host, and again after WM_DESTROY.
    auto* host = reinterpret_cast<AxHost*>(GetWindowLongPtr(window, GWL_USERDATA));
    switch (message) {
    case WM_CREATE: {
        auto* made = new (std::nothrow) AxHost();
        if (!made) return -1;
        // The host is stored before the control is created, so a lookup made during that creation
        // already finds it.
        SetWindowLongPtr(window, GWL_USERDATA, reinterpret_cast<std::intptr_t>(made));
        // A class id as the window's title makes the control at once.
        const auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
        // A title without a leading brace gives an empty host. One with a brace must parse and
        // create its control, or -1 makes the window's creation fail.
        if (cs && cs->name && cs->name[0] == u'{' && Failed(made->CreateControl(cs->name, window, nullptr)))
            return -1;
        return 0;
    }
    case WM_DESTROY:
        if (host) {
            // The slot is cleared first, so code that runs while the control is released cannot
            // fetch a host that is going away.
            SetWindowLongPtr(window, GWL_USERDATA, 0);
            host->Detach();
            host->Release();
        }
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

constexpr char16_t kWindowBaseClass[] = u"PlatWindowBase";

}  // namespace

bool AtlAxWinInit() {
    WindowClass wc;
    if (GetClassInfo(nullptr, kAxWinClassName, &wc)) return true;
    wc = WindowClass{};
    wc.proc = &AxWinProc;
    wc.className = kAxWinClassName;
    // The second look counts as success when another thread registered the class after the check
    // above.
    return RegisterClass(wc) != 0 || GetClassInfo(nullptr, kAxWinClassName, &wc);
}

HRESULT AtlAxGetHost(HWND window, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    char16_t name[32] = {};
    // The class is checked before the user data is read, because other windows keep other pointers
    // there; a WindowBase window holds its WindowBase object.
    if (!IsWindow(window) || GetClassName(window, name, 32) <= 0 ||
        std::u16string(name) != std::u16string(kAxWinClassName))
        return E_INVALIDARG;
    auto* host = reinterpret_cast<AxHost*>(GetWindowLongPtr(window, GWL_USERDATA));
    if (!host) return E_UNEXPECTED;
    // The caller receives its own reference and must release it. The host may outlive its window
    // this way, but without its control.
    host->AddRef();
    *out = host;
    return S_OK;
}

// ---- window base -------------------------------------------------------------

WNDPROC WindowBase::GetWindowProc() { return &WindowBase::WindowProc; }
void WindowBase::OnFinalMessage(HWND) {}

HWND WindowBase::Create(HWND parent, const Rect& rect, const char16_t* title, std::uint32_t style,
                        std::uint32_t exStyle, std::uintptr_t id) {
    // One object serves one window at a time; a new one can be made after WM_NCDESTROY has cleared
    // m_hWnd.
    if (m_hWnd) return nullptr;
    WindowClass wc;
    if (!GetClassInfo(nullptr, kWindowBaseClass, &wc)) {
        wc = WindowClass{};
        wc.proc = &WindowBase::WindowProc;
        wc.className = kWindowBaseClass;
        RegisterClass(wc);
    }
    if (style == 0) style = kWindowBaseStyle;
    // The rectangle's edges become a size: left 10 and right 110 give a width of 100. Passing this
    // lets WindowProc attach the object during WM_CREATE, which is where m_hWnd is set.
    HWND made = CreateWindowEx(exStyle, kWindowBaseClass, title ? title : u"", style, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parent, id, nullptr, this);
    // WM_CREATE may have set m_hWnd before the creation failed, so it is cleared to let Create be
    // called again.
    if (!made) m_hWnd = nullptr;
    return made;
}

bool WindowBase::DestroyWindow() {
    if (!m_hWnd) return false;
    // The qualifier is needed because the member hides the free function. m_hWnd is cleared later,
    // by WM_NCDESTROY.
    return plat::DestroyWindow(m_hWnd);
}

LRESULT WindowBase::WindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowBase*>(GetWindowLongPtr(window, GWL_USERDATA));
    // Messages that arrive before WM_CREATE have no object yet and get the default handling.
    if (!self && message == WM_CREATE) {
        const auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
        self = cs ? static_cast<WindowBase*>(cs->createParams) : nullptr;
        if (self) {
            self->m_hWnd = window;
            SetWindowLongPtr(window, GWL_USERDATA, reinterpret_cast<std::intptr_t>(self));
        }
    }
    if (!self) return DefWindowProc(window, message, wParam, lParam);
    LRESULT result = 0;
    const bool handled = self->ProcessWindowMessage(window, message, wParam, lParam, result);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtr(window, GWL_USERDATA, 0);
        if (!handled) result = DefWindowProc(window, message, wParam, lParam);
        self->m_hWnd = nullptr;
        // Called last, with the object already detached, so an override may delete the object;
        // only the local result is used afterwards.
        self->OnFinalMessage(window);
        return result;
    }
    if (message == WM_CREATE && handled && result == -1) self->m_hWnd = nullptr;
    return handled ? result : DefWindowProc(window, message, wParam, lParam);
}

}  // namespace plat
