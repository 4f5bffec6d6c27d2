// The player host: a hidden window holding the media player control, its event sink, the flat
// functions the media dialog calls, the next-slide timer and the diagnostic log.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "app_media.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/message.h"
#include "plat/registry.h"
#include "plat/softkey.h"
#include "plat/timer.h"

using namespace plat;

namespace {

// The single host. OnFinalMessage sets it to null when the window dies, so code that destroys the
// window must test it again before using it.
CWMPHost* g_pwmp = nullptr;
// The window told about the end of playback; while it is null, end messages are dropped.
HWND g_hReaderWnd = nullptr;
// Set once Play has opened a file. Stop touches the player only while it is set.
bool g_fwmp = false;
// OnCreate's way of reporting failure to CreateWMP, since the window itself comes into being
// either way.
bool gCreateFailed = false;
// The id of the running timer, 0 when there is none.
std::uintptr_t gNextSlideTimer = 0;
bool gLogging = false;
bool gLoggingRead = false;
bool gInitialised = false;

constexpr char16_t kPlayerClassId[] = u"{6BF52A52-394A-11d3-B153-00C04F79FAA6}";
constexpr std::uint32_t kViewStyle = 0x56000000u;
constexpr std::uint32_t kNextSlideMs = 5000;

template <class I>
void ReleaseInto(I*& p) {
    // Nulling the pointer makes a second call harmless, which lets OnDestroy and the destructor
    // both release the same members.
    if (p) p->Release();
    p = nullptr;
}

// Only the last component of a path goes into the log: enough to tell the files apart.
std::string LogName(const char16_t* path) {
    if (!path) return "";
    std::u16string p(path);
    const std::size_t cut = p.find_last_of(u'\\');
    if (cut != std::u16string::npos) p = p.substr(cut + 1);
    return Utf16ToUtf8(p);
}

void ReadLoggingSwitch() {
    if (gLoggingRead) return;
    // Marked as read before any step can fail: a missing key leaves logging off, and the registry
    // is not asked again until WMP_ResetLoggingSwitch.
    gLoggingRead = true;
    gLogging = false;
    char16_t name[130] = {};
    if (!WMP_GetMainRegKey(name) || !name[0]) return;
    // The main key's name is part of the path: a name of "Foo" gives "Software\Foo\MMS\ZSPL".
    const std::u16string path = u"Software\\" + std::u16string(name) + u"\\MMS\\ZSPL";
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return;
    std::uint32_t value = 0, type = 0, size = sizeof value;
    // The value must be a DWORD, and any nonzero number turns logging on.
    if (RegQueryValueEx(key, u"Logging", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) == 0 &&
        type == REG_DWORD)
        gLogging = value != 0;
    RegCloseKey(key);
}

}  // namespace

CWMPHost* WMP_CurrentHost() { return g_pwmp; }
void WMP_ResetLoggingSwitch() { gLoggingRead = false; }

void WMP_Log(const char* format, ...) {
    // Nothing is logged before the first CreateWMP, because that is where the switch is read.
    if (!gLogging || !format) return;
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Opened and closed for each line, so what was logged before a crash is already in the file.
    std::FILE* f = FileOpen(kWmpLogPath, "a+");
    if (!f) return;
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
}

// The buffer must hold at least 130 units, as the query below is told it may write 260 bytes. On
// failure it is left as an empty string.
std::int32_t WMP_GetMainRegKey(char16_t* buffer) {
    if (!buffer) return 0;
    buffer[0] = 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key) != 0) return 0;
    std::uint32_t type = 0, size = 260;
    const std::int32_t rc = RegQueryValueEx(key, u"MainRegKey", nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer), &size);
    RegCloseKey(key);
    if (rc != 0 || type != REG_SZ) {
        buffer[0] = 0;
        return 0;
    }
    // Registry strings may be stored without a terminator, so one is always written. The size is
    // in bytes: 10 bytes put it at index 5, while a full 260 bytes would give 130, so the last
    // unit, 129, is overwritten instead.
    buffer[size / 2 < 130 ? size / 2 : 129] = 0;
    return 1;
}

std::int32_t InitWMP(void*) {
    // Later calls return at once, so each dialog may call this without setting up COM and the
    // control container again.
    if (gInitialised) return 1;
    gInitialised = true;
    CoInitializeEx(nullptr, 0);
    AtlAxWinInit();
    return 1;
}

// Only logs. InitWMP does its work once, so anything torn down here would be missing for the next
// dialog.
std::int32_t UnLoadWMP() {
    WMP_Log("UnLoadWMP");
    return 1;
}

std::int32_t CreateWMP(HWND parent) {
    // Comes first so that the log calls below already follow the switch.
    ReadLoggingSwitch();
    // A host with a window is freed by OnFinalMessage during DestroyWindow; one without a window
    // never gets that call and is deleted directly. Doing both would free it twice.
    if (g_pwmp) {
        if (g_pwmp->IsWindow()) g_pwmp->DestroyWindow();  // deletes the host
        else delete g_pwmp;
        g_pwmp = nullptr;
    }
    // Must be reset before Create, because OnCreate runs inside that call and may set it.
    gCreateFailed = false;
    g_pwmp = new (std::nothrow) CWMPHost();
    if (!g_pwmp) return 0;
    const Rect empty{0, 0, 0, 0};
    HWND made = g_pwmp->Create(parent, empty, u"WMPAudio");
    // Both tests are needed: the window can exist although the player control inside it could not
    // be set up.
    if (made && !gCreateFailed) {
        EnableWindow(made, false);
        ShowWindow(made, SW_HIDE);
        g_fwmp = false;
        WMP_Log("CreateWMP: created");
        return 1;
    }
    WMP_Log("CreateWMP: failed");
    // The pointer is tested again because a window destroyed during Create has already freed the
    // host and nulled it through OnFinalMessage.
    if (g_pwmp && g_pwmp->IsWindow()) g_pwmp->DestroyWindow();
    else if (g_pwmp) delete g_pwmp;
    g_pwmp = nullptr;
    g_fwmp = false;
    return 0;
}

std::int32_t SetReaderWindowHandle(HWND window) {
    // A null window is refused and the earlier one kept; only DestroyWMP clears the handle.
    if (!window) return 0;
    g_hReaderWnd = window;
    return 1;
}

std::int32_t DestroyWMP() {
    WMP_Log("DestroyWMP");
    // DestroyWindow runs OnDestroy, which lets go of the player, and then OnFinalMessage, which
    // frees the host and nulls g_pwmp.
    if (g_pwmp && g_pwmp->IsWindow()) g_pwmp->DestroyWindow();
    g_fwmp = false;
    g_hReaderWnd = nullptr;
    return 1;
}

std::int32_t Play(const char16_t* file, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    if (!g_pwmp || !g_pwmp->IsWindow()) return 1;
    // Takes corners and turns them into a size. The media dialog passes four zeros, so the window
    // shown below has no area.
    MoveWindow(g_pwmp->m_hWnd, left, top, right - left, bottom - top, true);
    if (!file || !file[0]) return 0;
    ShowWindow(g_pwmp->m_hWnd, SW_SHOWNORMAL);
    WMP_Log("Play: %s", LogName(file).c_str());
    if (!g_pwmp->OnFileOpen(file)) return 0;
    // Set only after the file opened, so a Stop after a failed open skips the player and just
    // notifies.
    g_fwmp = true;
    return 1;
}

std::int32_t PlayMedia(const char16_t* file, std::int32_t left, std::int32_t top, std::int32_t right,
                       std::int32_t bottom) {
    return Play(file, left, top, right, bottom);
}

std::int32_t Stop(std::int32_t notify) {
    if (g_pwmp && g_pwmp->IsWindow() && g_fwmp) {
        // OnFileExit answers 0 for stopped. On any other answer the playing flag stays set and no
        // end message goes out.
        if (g_pwmp->OnFileExit() != 0) {
            WMP_Log("Stop: failed");
            return 0;
        }
        g_pwmp->OnFileClsoe();
        // Cleared before the message is sent: SendMessage runs the reader's handler at once, and a
        // Stop called from there must find nothing playing.
        g_fwmp = false;
        WMP_Log("Stop: stopped");
        if (notify == 1 && g_hReaderWnd) SendMessage(g_hReaderWnd, kMsgMediaPlayEnd, 0, 0);
        return 1;
    }
    // With nothing to stop the reader is still told, so it can reset its display, but the result
    // is 0.
    if (notify == 1 && g_hReaderWnd) SendMessage(g_hReaderWnd, kMsgMediaPlayEnd, 0, 0);
    return 0;
}

std::int32_t StopMedia() { return Stop(1); }

// A thread timer's id is the platform's choice: asking for a fixed id would take over whatever
// thread timer has it now (the player's own among them), so only our running timer is reset.
void StartNextSlideTimer() {
    // Passing the running timer's id restarts its wait: a second error 3 seconds after the first
    // moves the end message to 8 seconds after the first. With id 0 a new timer is made.
    gNextSlideTimer = SetTimer(nullptr, gNextSlideTimer, kNextSlideMs, &WMP_PlayNextSlide);
}

void WMP_PlayNextSlide(HWND, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // Timers repeat until killed, so this makes it fire once.
    KillTimer(nullptr, id);
    // Forgotten so that the next start asks for a new timer rather than for an id that may by then
    // belong to someone else.
    if (id == gNextSlideTimer) gNextSlideTimer = 0;
    WMP_Log("next slide");
    if (g_hReaderWnd) SendMessage(g_hReaderWnd, kMsgMediaPlayEnd, 0, 0);
}

// ---- the host window ------------------------------------------------------------

CWMPHost::~CWMPHost() {
    // After OnDestroy these are all null already; the releases matter for a host deleted without
    // its window having been destroyed.
    ReleaseInto(m_spConnectionPoint);
    ReleaseInto(m_spWMPPlayer);
    ReleaseInto(m_spSettings);
    ReleaseInto(m_spOther);
}

// The host is freed once its window is wholly gone, so no message reaches a freed object.
void CWMPHost::OnFinalMessage(HWND) {
    // CreateWMP may have moved on to another host, so the global is cleared only if it still
    // points to this one.
    if (g_pwmp == this) g_pwmp = nullptr;
    delete this;
}

bool CWMPHost::ProcessWindowMessage(HWND, std::uint32_t message, WPARAM, LPARAM, LRESULT& result) {
    switch (message) {
    case WM_CREATE: result = OnCreate(); return true;
    case WM_DESTROY: result = OnDestroy(); return false;  // on to the default handling
    case WM_SIZE: result = OnSize(); return true;
    default: return false;
    }
}

// Builds the chain from the container window to its host interface, the player control, the event
// connection and the settings. Each step needs the one before; members obtained before a failure
// are released by OnDestroy or the destructor.
LRESULT CWMPHost::OnCreate() {
    // Returns 0 even on failure, so window creation completes and CreateWMP can take the window
    // down the normal way, with OnDestroy cleaning up.
    auto fail = [](const char* step) {
        WMP_Log("OnCreate: %s failed", step);
        gCreateFailed = true;
        return LRESULT(0);
    };
    AtlAxWinInit();
    Rect client{};
    GetClientRect(m_hWnd, &client);
    m_wndView = CreateWindowEx(0, kAxWinClassName, nullptr, kViewStyle, client.left, client.top,
                               client.right - client.left, client.bottom - client.top, m_hWnd, 0, nullptr, nullptr);
    if (!m_wndView) return fail("container");
    IUnknown* unknown = nullptr;
    IAxWinHostWindow* host = nullptr;
    if (Failed(AtlAxGetHost(m_wndView, &unknown))) return fail("host");
    const HRESULT q = unknown->QueryInterface(IID_IAxWinHostWindow, reinterpret_cast<void**>(&host));
    // The queried interface holds its own reference, so this one is dropped before the result is
    // checked and no path leaks it.
    unknown->Release();
    if (Failed(q)) return fail("host");
    const HRESULT made = host->CreateControl(kPlayerClassId, m_wndView, nullptr);
    // The player is asked for only if the control was made. The host interface is then released
    // once, ahead of both failure returns.
    const HRESULT got = Succeeded(made) ? host->QueryControl(IID_IWMPPlayer, reinterpret_cast<void**>(&m_spWMPPlayer))
                                        : made;
    host->Release();
    if (Failed(made)) return fail("control");
    if (Failed(got)) return fail("player");
    CComObject<CWMPEventDispatch>* sink = nullptr;
    if (Failed(CComObject<CWMPEventDispatch>::CreateInstance(&sink))) return fail("sink");
    IUnknown* sinkUnknown = nullptr;
    // CreateInstance hands back an object with no references; this query takes the first one and
    // keeps the sink alive until Advise has added its own.
    sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&sinkUnknown));
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = m_spWMPPlayer->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (Succeeded(hr)) {
        hr = container->FindConnectionPoint(IID_IWMPEvents, &m_spConnectionPoint);
        // If the player does not offer the IWMPEvents connection point, its dispatch events are
        // used instead; those arrive through Invoke.
        if (Failed(hr)) hr = container->FindConnectionPoint(DIID__WMPOCXEvents, &m_spConnectionPoint);
        container->Release();
    }
    if (Succeeded(hr)) hr = m_spConnectionPoint->Advise(sinkUnknown, &m_dwAdviseCookie);
    // From here the connection alone keeps the sink alive. If Advise failed, this release frees
    // it.
    sinkUnknown->Release();
    if (Failed(hr)) return fail("events");
    if (Failed(m_spWMPPlayer->get_settings(&m_spSettings))) return fail("settings");
    BSTR loop = SysAllocString(u"loop");
    // A looping player would start over instead of settling in the ended state that
    // PlayStateChange waits for.
    m_spSettings->setMode(loop, VARIANT_FALSE);
    SysFreeString(loop);
    // The player's own error boxes are turned off because MediaError shows the message itself.
    m_spSettings->put_enableErrorDialogs(VARIANT_FALSE);
    return 0;
}

LRESULT CWMPHost::OnDestroy() {
    if (m_wndView && plat::IsWindow(m_wndView)) plat::DestroyWindow(m_wndView);
    m_wndView = nullptr;
    if (m_spConnectionPoint) {
        // Disconnected before the player is closed, so that closing raises no events in the sink.
        if (m_dwAdviseCookie) m_spConnectionPoint->Unadvise(m_dwAdviseCookie);
        m_dwAdviseCookie = 0;
        ReleaseInto(m_spConnectionPoint);
    }
    if (m_spWMPPlayer) {
        m_spWMPPlayer->close();
        ReleaseInto(m_spWMPPlayer);
    }
    ReleaseInto(m_spSettings);
    ReleaseInto(m_spOther);
    return 0;
}

LRESULT CWMPHost::OnSize() {
    // Sizes can arrive before OnCreate has made the container or after OnDestroy has dropped it.
    if (!m_wndView) return 0;
    Rect client{};
    GetClientRect(m_hWnd, &client);
    HWND bar = SHFindMenuBar(m_hWnd);
    if (bar) {
        Rect barRect{};
        GetWindowRect(bar, &barRect);
        Point corner{0, client.bottom};
        // The bar's rectangle is in screen coordinates, so the client's lower edge is converted
        // before the two are compared.
        ClientToScreen(m_hWnd, &corner);
        if (barRect.top == corner.y) client.bottom -= barRect.bottom - barRect.top;
    }
    MoveWindow(m_wndView, client.left, client.top, client.right - client.left, client.bottom - client.top, true);
    return 0;
}

std::int32_t CWMPHost::OnFileOpen(const char16_t* file) {
    if (!m_spWMPPlayer) return 1;
    BSTR url = SysAllocString(file);
    const HRESULT hr = m_spWMPPlayer->put_URL(url);
    SysFreeString(url);
    if (Failed(hr)) {
        WMP_Log("OnFileOpen: cannot open %s", LogName(file).c_str());
        // A file that cannot be opened produces no end event, so the timer delivers the end
        // message in its place.
        StartNextSlideTimer();
        return 0;
    }
    BSTR mode = SysAllocString(u"none");
    const HRESULT ui = m_spWMPPlayer->put_uiMode(mode);
    SysFreeString(mode);
    return Failed(ui) ? 0 : 1;
}

// Returns 0 when stopped, unlike the neighbouring methods, where 1 means success.
std::int32_t CWMPHost::OnFileExit() {
    if (!m_spWMPPlayer) return 1;
    IWMPControls* controls = nullptr;
    HRESULT result = m_spWMPPlayer->get_controls(&controls);
    if (Failed(result)) return result;
    result = controls->stop();
    if (Failed(result)) {
        // A player with a queued error plays nothing: it counts as stopped.
        IWMPError* error = nullptr;
        // Stays 0 if the error object cannot be had, and the failure of stop() is then reported as
        // it is.
        std::int32_t count = 0;
        if (Succeeded(m_spWMPPlayer->get_Error(&error))) {
            error->get_errorCount(&count);
            error->Release();
        }
        if (count >= 1) result = 0;
    } else {
        // COM success codes other than 0 also count as success, while Stop compares with 0
        // exactly.
        result = 0;
    }
    controls->Release();
    return result;
}

// Only logs; the player stays loaded for another Play and is closed in OnDestroy.
std::int32_t CWMPHost::OnFileClsoe() {
    WMP_Log("OnFileClose");
    return 1;
}

// ---- events -------------------------------------------------------------------------

bool CWMPEventDispatch::InternalQueryInterface(const Guid& iid, void** out) {
    // Each cast picks the base whose method table the caller expects, as the two bases lie at
    // different addresses. IUnknown always gets the same one, since COM compares these pointers
    // for identity. An unknown interface leaves the output untouched.
    if (iid == IID_IUnknown || iid == IID_IWMPEvents) *out = static_cast<IWMPEvents*>(this);
    else if (iid == IID_IDispatch || iid == DIID__WMPOCXEvents) *out = static_cast<IDispatch*>(this);
    else return false;
    return true;
}

// Unpacks late-bound events into the typed methods. An argument of the wrong type or a missing one
// skips the state events, and events not listed are accepted and ignored.
HRESULT CWMPEventDispatch::Invoke(std::int32_t dispId, const VARIANT* args, std::uint32_t count) {
    switch (dispId) {
    case DISPID_WMPCOREEVENT_OPENSTATECHANGE:
        if (count >= 1 && args[0].vt == VT_I4) OpenStateChange(args[0].lVal);
        return S_OK;
    case DISPID_WMPCOREEVENT_PLAYSTATECHANGE:
        if (count >= 1 && args[0].vt == VT_I4) PlayStateChange(args[0].lVal);
        return S_OK;
    case DISPID_WMPCOREEVENT_MEDIAERROR: {
        IDispatch* media = nullptr;
        if (count >= 1 && args[0].vt == VT_UNKNOWN && args[0].punkVal)
            args[0].punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&media));
        // Called even when no media object came along, because MediaError must start the timer in
        // that case too.
        MediaError(media);
        if (media) media->Release();
        return S_OK;
    }
    default:
        return S_OK;
    }
}

void CWMPEventDispatch::PlayStateChange(std::int32_t newState) {
    WMP_Log("PlayStateChange: %d", int(newState));
    // Only the natural end is reported here. A user's stop is announced by Stop itself, so
    // reporting other states would notify twice.
    if (newState == wmppsMediaEnded && g_hReaderWnd) SendMessage(g_hReaderWnd, kMsgMediaPlayEnd, 0, 0);
}

void CWMPEventDispatch::MediaError(IDispatch* media) {
    WMP_Log("MediaError");
    IWMPMedia2* media2 = nullptr;
    if (media && Succeeded(media->QueryInterface(IID_IWMPMedia2, reinterpret_cast<void**>(&media2)))) {
        IWMPErrorItem* item = nullptr;
        if (Succeeded(media2->get_error(&item))) {
            BSTR text = nullptr;
            if (Succeeded(item->get_errorDescription(&text)) && text)
                MessageBox(GetForegroundWindow(), text, u"MMS", MB_OK);
            SysFreeString(text);
            item->Release();
        }
        media2->Release();
    }
    // Runs on each path, with or without a description. The message box above is modal, so the
    // five seconds begin after the user has closed it.
    StartNextSlideTimer();
}
