// The media room holds the media player control, the control-container window class and the
// small window base and object templates that hosts of controls are written with.
//
// The player plays nothing. Given a file of the device it reports what a player would: the
// open and play states as events, then "media ended" after the file's duration (a WAV's data
// size over its byte rate; other kinds take the duration setting). A damaged file opens but
// reports a media error with a description instead of playing. Events reach the advised sinks
// through their dispatch interface on the thread that started playback, from a thread timer,
// so they follow the virtual clock in tests. Each play is also journalled as a sound
// (plat/sound.h). Tests read the player's own journal of calls and can make any step fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "plat/comobject.h"
#include "plat/window.h"

namespace plat {

// ---- ids -------------------------------------------------------------------
extern const Guid CLSID_MediaPlayer;  // {6BF52A52-394A-11d3-B153-00C04F79FAA6}
extern const Guid IID_IDispatch;
extern const Guid IID_IWMPPlayer;
extern const Guid IID_IWMPControls;
extern const Guid IID_IWMPSettings;
extern const Guid IID_IWMPError;
extern const Guid IID_IWMPMedia;
extern const Guid IID_IWMPMedia2;
extern const Guid IID_IWMPErrorItem;
extern const Guid IID_IWMPEvents;
extern const Guid DIID__WMPOCXEvents;
extern const Guid IID_IConnectionPointContainer;
extern const Guid IID_IConnectionPoint;
extern const Guid IID_IAxWinHostWindow;

// The player's own failures.
constexpr HRESULT NS_E_FILE_NOT_FOUND = static_cast<HRESULT>(0xC00D001Au);
constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002Fu);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);

// Play states and the event dispatch ids.
constexpr std::int32_t wmppsStopped = 1;
constexpr std::int32_t wmppsPlaying = 3;
constexpr std::int32_t wmppsMediaEnded = 8;
constexpr std::int32_t wmposMediaOpen = 13;
constexpr std::int32_t DISPID_WMPCOREEVENT_OPENSTATECHANGE = 5001;
constexpr std::int32_t DISPID_WMPCOREEVENT_PLAYSTATECHANGE = 5101;
constexpr std::int32_t DISPID_WMPCOREEVENT_MEDIAERROR = 5821;

// ---- interfaces ------------------------------------------------------------
// Late-bound calls: the member id and its arguments in order (the stand-in's calls carry at
// most a few arguments, so no names and no results).
class IDispatch : public IUnknown {
public:
    virtual HRESULT Invoke(std::int32_t dispId, const VARIANT* args, std::uint32_t count) = 0;
};

class IWMPErrorItem : public IUnknown {
public:
    virtual HRESULT get_errorCode(std::int32_t* out) = 0;
    virtual HRESULT get_errorDescription(BSTR* out) = 0;
};

class IWMPMedia : public IDispatch {
public:
    virtual HRESULT get_sourceURL(BSTR* out) = 0;
    virtual HRESULT get_duration(double* seconds) = 0;
};

class IWMPMedia2 : public IWMPMedia {
public:
    virtual HRESULT get_error(IWMPErrorItem** out) = 0;
};

class IWMPControls : public IUnknown {
public:
    virtual HRESULT play() = 0;
    virtual HRESULT stop() = 0;
};

class IWMPSettings : public IUnknown {
public:
    virtual HRESULT setMode(BSTR mode, VARIANT_BOOL value) = 0;
    virtual HRESULT getMode(BSTR mode, VARIANT_BOOL* value) = 0;
    virtual HRESULT put_enableErrorDialogs(VARIANT_BOOL value) = 0;
};

class IWMPError : public IUnknown {
public:
    virtual HRESULT get_errorCount(std::int32_t* out) = 0;
    virtual HRESULT clearErrorQueue() = 0;
};

class IWMPPlayer : public IUnknown {
public:
    virtual HRESULT close() = 0;
    virtual HRESULT get_URL(BSTR* out) = 0;
    // Opens the file and starts it (the player's auto-start).
    virtual HRESULT put_URL(BSTR url) = 0;
    virtual HRESULT get_playState(std::int32_t* out) = 0;
    virtual HRESULT get_controls(IWMPControls** out) = 0;
    virtual HRESULT get_settings(IWMPSettings** out) = 0;
    virtual HRESULT get_Error(IWMPError** out) = 0;
    virtual HRESULT put_uiMode(BSTR mode) = 0;
};

// The player's events as direct calls.
class IWMPEvents : public IUnknown {
public:
    virtual void OpenStateChange(std::int32_t newState) = 0;
    virtual void PlayStateChange(std::int32_t newState) = 0;
    virtual void MediaError(IDispatch* media) = 0;
};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** out) = 0;
};

// The host of a control-container window.
class IAxWinHostWindow : public IUnknown {
public:
    // `name` is a class id in its text form; the control lives as long as the window.
    virtual HRESULT CreateControl(const char16_t* name, HWND window, IUnknown* stream) = 0;
    virtual HRESULT QueryControl(const Guid& iid, void** out) = 0;
};

// ---- control container -----------------------------------------------------
// The class name of control-container windows.
inline constexpr char16_t kAxWinClassName[] = u"AtlAxWin80";
// Registers the control-container class (once; later calls answer true too).
bool AtlAxWinInit();
// The host of a control-container window (one reference for the caller).
HRESULT AtlAxGetHost(HWND window, IUnknown** out);

// ---- window base -----------------------------------------------------------
// A window object: Create makes the window of one shared class and routes its messages to
// ProcessWindowMessage; what it does not handle goes to the previous procedure
// (DefWindowProc). After WM_NCDESTROY the handle is cleared and OnFinalMessage called, where
// an object may delete itself.
class WindowBase {
public:
    HWND m_hWnd = nullptr;

    WindowBase() = default;
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;
    virtual bool ProcessWindowMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result) = 0;
    virtual ~WindowBase() = default;
    virtual WNDPROC GetWindowProc();
    virtual void OnFinalMessage(HWND window);

    // Null when the window could not be made (a WM_CREATE answering -1 included).
    HWND Create(HWND parent, const Rect& rect, const char16_t* title, std::uint32_t style = 0,
                std::uint32_t exStyle = 0, std::uintptr_t id = 0);
    bool IsWindow() const { return m_hWnd && plat::IsWindow(m_hWnd); }
    bool DestroyWindow();

    static LRESULT WindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
};

// The default styles of a window base: a visible child clipping its siblings and children.
constexpr std::uint32_t kWindowBaseStyle = 0x56000000u;

// ---- objects with several interfaces ----------------------------------------
// The reference count for a class T that answers its own ids in InternalQueryInterface.
// CreateInstance makes one with no reference yet (the first QueryInterface or AddRef takes it).
template <class T>
class CComObject final : public T {
public:
    static HRESULT CreateInstance(CComObject** out) {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) CComObject();
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!this->InternalQueryInterface(iid, out)) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    CComObject() = default;
    ~CComObject() = default;
    std::atomic<std::uint32_t> refs_{0};
};

// ---- test controls ---------------------------------------------------------
// The steps of the player's life a test can make fail.
enum class MediaFault : std::uint8_t {
    None,
    CreateControl,   // the container cannot make the control
    QueryPlayer,     // the control lacks its player interface
    ConnectionPoint, // no event connection point
    Advise,          // the sink is refused
    Settings,        // no settings interface
    Stop,            // the controls' stop fails
};
void MediaPlayerSetFault(MediaFault fault);
// The duration of files that do not carry one (not WAV); 3,000 ms unless set.
void MediaPlayerSetDefaultDuration(std::uint32_t ms);
// The calls of every player of the process, one line each: "open <file>", "play", "stop",
// "close", "release" (the last reference), "error <description>".
std::vector<std::string> MediaPlayerJournal();
// Empties the journal and clears the fault and the duration setting.
void MediaPlayerReset();
// Players alive now (for leak checks).
std::int32_t MediaPlayerLiveCount();

// The factory of the registration table.
HRESULT MediaPlayer_Create(const Guid& iid, void** out);

}  // namespace plat
