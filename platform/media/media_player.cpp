// The media player control: opens a device file, reports play states and errors to its sinks
// from thread timers, and journals its calls.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "com/com_classes.h"
#include "plat/device.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "plat/mediaplayer.h"
#include "plat/sound.h"
#include "plat/thread.h"
#include "plat/timer.h"

namespace plat {

// In text form this is {6BF52A52-394A-11D3-B153-00C04F79FAA6}, which a container window accepts as
// its title or as the name given to CreateControl.
const Guid CLSID_MediaPlayer = {0x6BF52A52, 0x394A, 0x11D3, {0xB1, 0x53, 0x00, 0xC0, 0x4F, 0x79, 0xFA, 0xA6}};
// Interface ids of the stand-in.
const Guid IID_IDispatch = {0x4B1E0100, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
// The interface ids differ only in data1, which runs from 0x4B1E0100 to 0x4B1E010C. A further
// interface needs a value outside those in use, or QueryInterface would confuse the two.
const Guid IID_IWMPPlayer = {0x4B1E0101, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPControls = {0x4B1E0102, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPSettings = {0x4B1E0103, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPError = {0x4B1E0104, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPMedia = {0x4B1E0105, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPMedia2 = {0x4B1E0106, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPErrorItem = {0x4B1E0107, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IWMPEvents = {0x4B1E0108, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid DIID__WMPOCXEvents = {0x4B1E0109, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IConnectionPointContainer = {0x4B1E010A, 0x6D2A, 0x4C1F,
                                            {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IConnectionPoint = {0x4B1E010B, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};
const Guid IID_IAxWinHostWindow = {0x4B1E010C, 0x6D2A, 0x4C1F, {0x9A, 0x10, 0x4B, 0x49, 0x56, 0x4F, 0x00, 0x01}};

namespace {

constexpr std::uint32_t kDefaultDurationMs = 3000;
constexpr char16_t kDamagedText[] = u"The file cannot be played: it is damaged or not of its kind.";

// lock guards the journal, the fault and the default duration. live is atomic and is changed
// without the lock.
struct MediaGlobals {
    std::mutex lock;
    std::vector<std::string> journal;
    MediaFault fault = MediaFault::None;
    std::uint32_t defaultDurationMs = kDefaultDurationMs;
    std::atomic<std::int32_t> live{0};
};
MediaGlobals& G() {
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static MediaGlobals g;
    return g;
}

void Journal(std::string line) {
    // The mutex is not recursive: calling Journal or Fault while holding G().lock would deadlock.
    std::lock_guard<std::mutex> hold(G().lock);
    G().journal.push_back(std::move(line));
}
MediaFault Fault() {
    std::lock_guard<std::mutex> hold(G().lock);
    return G().fault;
}

// Reads the number lowest byte first: 44 AC 00 00 is 0xAC44, or 44100. The top byte is widened
// before its shift so that a value of 0x80 or more does not overflow int.
std::uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// What a file holds for the player: missing (cannot open), damaged, or playable for ms.
enum class Probe { Missing, Damaged, Playable };

bool EndsWithWav(const std::u16string& name) {
    if (name.size() < 4) return false;
    std::u16string tail = name.substr(name.size() - 4);
    // Only ASCII capitals are folded, so ".WAV" and ".Wav" both match.
    for (char16_t& c : tail)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return tail == u".wav";
}

// A WAV's duration: the data chunk's size (as much of it as the file holds) over the format's
// byte rate. Anything else in a file named .wav, or in a RIFF WAVE file, is damage.
Probe ProbeFile(const std::u16string& path, std::uint64_t* ms) {
    // Only paths of the device: an address or a relative name is not opened.
    if (path.empty() || path[0] != u'\\' || path.find(u':') != std::u16string::npos) return Probe::Missing;
    std::FILE* f = FileOpenW(path.c_str(), "rb");
    if (!f) return Probe::Missing;
    unsigned char head[12];
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    // A file shorter than 12 bytes cannot count as RIFF, and the check on got keeps unread bytes
    // of head from being compared.
    const bool riff = got == 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "WAVE", 4);
    if (!riff) {
        std::fclose(f);
        // An empty file is damaged whatever its name. A non-empty file of another kind is taken as
        // playable for the default duration, without a look at its contents.
        if (EndsWithWav(path) || got == 0) return Probe::Damaged;
        std::lock_guard<std::mutex> hold(G().lock);
        *ms = G().defaultDurationMs;
        return Probe::Playable;
    }
    std::uint32_t byteRate = 0;
    bool haveFormat = false;
    // Walks the chunks in file order. Each break leads to the close and the Damaged result below
    // the loop, including reaching the end without a data chunk.
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, f) != 8) break;
        const std::uint32_t size = U32(chunk + 4);
        if (!std::memcmp(chunk, "fmt ", 4)) {
            unsigned char fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f) != 16) break;
            // The byte rate sits at offset 8 of the format record; 16-bit stereo at 44100 Hz has
            // 176400.
            byteRate = U32(fmt + 8);
            haveFormat = true;
            // Skips what is left of the format chunk, plus the pad byte that follows an odd size.
            // A size of 18 leaves 2 bytes to skip.
            if (std::fseek(f, long(size - 16 + (size & 1)), SEEK_CUR) != 0) break;
        } else if (!std::memcmp(chunk, "data", 4)) {
            // The format must come before the data, and a zero rate is refused here because the
            // duration divides by it.
            if (!haveFormat || byteRate == 0) break;
            const long at = std::ftell(f);
            std::fseek(f, 0, SEEK_END);
            const long end = std::ftell(f);
            std::fclose(f);
            const std::uint64_t present = end > at ? std::uint64_t(end - at) : 0;
            // A truncated file counts for what it holds: a header claiming 352800 bytes with
            // 176400 present, at a rate of 176400, gives 1000 ms. The 64-bit type keeps the
            // multiplication by 1000 from overflowing.
            const std::uint64_t bytes = present < size ? present : size;
            if (bytes == 0) return Probe::Damaged;
            *ms = bytes * 1000 / byteRate;
            return Probe::Playable;
        } else if (std::fseek(f, long(size) + (size & 1), SEEK_CUR) != 0) {
            break;
        }
    }
    std::fclose(f);
    return Probe::Damaged;
}

// The media of a failed open: its source and the error item with the description.
class MediaItem : public IWMPMedia2, public IWMPErrorItem {
public:
    // The object starts with one reference, which belongs to whoever creates it.
    MediaItem(std::u16string url, HRESULT code) : url_(std::move(url)), code_(code) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The media and the error item are separate bases at different addresses, so each id needs
        // its own cast. IUnknown goes through one fixed base, which keeps the object's identity
        // the same for each query.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWMPMedia || iid == IID_IWMPMedia2)
            *out = static_cast<IWMPMedia2*>(this);
        else if (iid == IID_IWMPErrorItem)
            *out = static_cast<IWMPErrorItem*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // No member can be reached by dispatch id; the item offers IDispatch so that it can be handed
    // to MediaError.
    HRESULT Invoke(std::int32_t, const VARIANT*, std::uint32_t) override { return E_NOTFOUND; }
    HRESULT get_sourceURL(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocString(url_.c_str());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_duration(double* seconds) override {
        if (!seconds) return E_POINTER;
        *seconds = 0;
        return S_OK;
    }
    HRESULT get_error(IWMPErrorItem** out) override {
        if (!out) return E_POINTER;
        // The item is its own error item, so the caller gets another reference to the same object.
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT get_errorCode(std::int32_t* out) override {
        if (!out) return E_POINTER;
        *out = code_;
        return S_OK;
    }
    HRESULT get_errorDescription(BSTR* out) override {
        // The text is the same for each error code. The caller owns the returned string and frees
        // it.
        if (!out) return E_POINTER;
        *out = SysAllocString(kDamagedText);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    virtual ~MediaItem() = default;
    std::atomic<std::uint32_t> refs_{1};
    std::u16string url_;
    HRESULT code_;
};

class Player;
// Running players by their timer id, for the timer procedure (UI thread).
std::mutex gTimerLock;
// The pointers hold no reference. The player's destructor calls Halt, which removes its entry
// before the object is gone.
std::vector<std::pair<std::uintptr_t, Player*>> gTimers;

// One object stands behind the player, controls, settings, error and connection interfaces, with
// one shared reference count. Opening a playable file starts it, and a timer later reports its
// end; a damaged file uses the same timer to report its error. Apart from the count, its fields
// have no lock, so calls belong on the thread that runs the timer.
class Player final : public IWMPPlayer,
                     public IWMPControls,
                     public IWMPSettings,
                     public IWMPError,
                     public IConnectionPointContainer,
                     public IConnectionPoint {
public:
    Player() { ++G().live; }

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Controls, settings and the error queue are not offered here; they are reached through
        // the get_ methods. The QueryPlayer fault blocks the player's own id but still lets
        // IUnknown through.
        if (iid == IID_IUnknown)
            *out = static_cast<IWMPPlayer*>(this);
        else if (iid == IID_IWMPPlayer && Fault() != MediaFault::QueryPlayer)
            *out = static_cast<IWMPPlayer*>(this);
        else if (iid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) {
            // Written before the delete, so the journal shows the moment the last reference went.
            Journal("release");
            delete this;
        }
        return left;
    }

    // ---- player
    HRESULT close() override {
        Journal("close");
        // The pending timer is dropped and the sinks hear nothing. With the address cleared,
        // play() refuses until another file is opened.
        Halt();
        url_.clear();
        return S_OK;
    }
    HRESULT get_URL(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocString(url_.c_str());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_URL(BSTR url) override {
        // The timer of the previous file must not fire for the new one.
        Halt();
        url_ = url ? std::u16string(url, SysStringLen(url)) : std::u16string();
        Journal("open " + NarrowDevicePathForJournal(url_));
        if (url_.empty()) return S_OK;  // an empty address only closes
        std::uint64_t ms = 0;
        const Probe probe = ProbeFile(url_, &ms);
        // A missing file is reported through the return value alone: no event is sent, and the
        // address is forgotten.
        if (probe == Probe::Missing) {
            url_.clear();
            return NS_E_FILE_NOT_FOUND;
        }
        Fire(DISPID_WMPCOREEVENT_OPENSTATECHANGE, wmposMediaOpen);
        if (probe == Probe::Damaged) {
            damaged_ = true;
            Arm(0);  // the error reaches the sinks once the call has returned
            return S_OK;
        }
        // Opening also plays, so a sink hears the open state first and then the playing state.
        return Start(ms);
    }
    HRESULT get_playState(std::int32_t* out) override {
        if (!out) return E_POINTER;
        *out = state_;
        return S_OK;
    }
    HRESULT get_controls(IWMPControls** out) override { return Give<IWMPControls>(out); }
    HRESULT get_settings(IWMPSettings** out) override {
        if (Fault() == MediaFault::Settings) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return Give<IWMPSettings>(out);
    }
    HRESULT get_Error(IWMPError** out) override { return Give<IWMPError>(out); }
    HRESULT put_uiMode(BSTR mode) override {
        uiMode_ = mode ? std::u16string(mode) : std::u16string();
        return S_OK;
    }

    // ---- controls
    HRESULT play() override {
        // Refused without an address, and while the error of a damaged file is still waiting to be
        // reported.
        if (url_.empty() || damaged_) return E_UNEXPECTED;
        std::uint64_t ms = 0;
        // The file is probed again because it may have been changed or removed since it was
        // opened.
        if (ProbeFile(url_, &ms) != Probe::Playable) return NS_E_FILE_NOT_FOUND;
        return Start(ms);
    }
    HRESULT stop() override {
        // Journaled before the fault check, so a stop that is made to fail is recorded too.
        Journal("stop");
        if (Fault() == MediaFault::Stop) return E_FAIL;
        // The sinks are told only if something was playing, so a second stop succeeds without
        // another event.
        const bool was = state_ == wmppsPlaying;
        Halt();
        if (was) {
            state_ = wmppsStopped;
            Fire(DISPID_WMPCOREEVENT_PLAYSTATECHANGE, wmppsStopped);
        }
        return S_OK;
    }

    // ---- settings
    HRESULT setMode(BSTR mode, VARIANT_BOOL value) override {
        if (!mode) return E_INVALIDARG;
        // Other mode names are accepted without effect, and getMode reports them as false.
        if (std::u16string(mode) == u"loop") loop_ = value != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT getMode(BSTR mode, VARIANT_BOOL* value) override {
        if (!mode || !value) return E_INVALIDARG;
        *value = std::u16string(mode) == u"loop" && loop_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_enableErrorDialogs(VARIANT_BOOL value) override {
        errorDialogs_ = value != VARIANT_FALSE;
        return S_OK;
    }

    // ---- error queue
    HRESULT get_errorCount(std::int32_t* out) override {
        if (!out) return E_POINTER;
        *out = errors_;
        return S_OK;
    }
    HRESULT clearErrorQueue() override {
        errors_ = 0;
        return S_OK;
    }

    // ---- events
    HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both event ids lead to this one connection point; FireArgs finds out later which
        // interface a sink speaks.
        if (Fault() == MediaFault::ConnectionPoint || !(iid == IID_IWMPEvents || iid == DIID__WMPOCXEvents))
            return CONNECT_E_NOCONNECTION;
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        if (Fault() == MediaFault::Advise) return E_FAIL;
        // This reference is kept until Unadvise or the player's destructor.
        sink->AddRef();
        // Cookies count up from 1, which leaves the 0 stored above to mean that no connection was
        // made.
        sinks_.push_back({++lastCookie_, sink});
        *cookie = lastCookie_;
        return S_OK;
    }
    HRESULT Unadvise(std::uint32_t cookie) override {
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first != cookie) continue;
            IUnknown* sink = it->second;
            // The entry is removed before the release, because the release can run the sink's own
            // code, which may call back into this list.
            sinks_.erase(it);
            sink->Release();
            return S_OK;
        }
        return CONNECT_E_NOCONNECTION;
    }

    // The timer: the damaged file's error, or the end of the media.
    void OnTimer() {
        // A thread timer repeats until it is killed, so it is stopped first to report once.
        Halt();
        if (damaged_) {
            damaged_ = false;
            // Counted before the event goes out, so a sink that reads get_errorCount while
            // handling it already sees this error.
            ++errors_;
            Journal("error " + Utf16ToUtf8(kDamagedText));
            VARIANT arg;
            arg.vt = VT_UNKNOWN;
            arg.punkVal = static_cast<IWMPMedia2*>(new (std::nothrow) MediaItem(url_, NS_E_INVALID_DATA));
            // The variant owns the item's first reference and VariantClear gives it back, so a
            // sink that keeps the item must add its own. If the allocation failed, the error is
            // still counted and journaled, but no event is sent.
            if (arg.punkVal) FireArgs(DISPID_WMPCOREEVENT_MEDIAERROR, &arg, 1);
            VariantClear(&arg);
            return;
        }
        state_ = wmppsMediaEnded;
        // The state is set before the event, so a sink that asks get_playState while handling it
        // reads wmppsMediaEnded.
        Fire(DISPID_WMPCOREEVENT_PLAYSTATECHANGE, wmppsMediaEnded);
        state_ = wmppsStopped;
    }

    static void TimerProc(HWND, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        Player* player = nullptr;
        {
            // The lock covers the search alone. OnTimer calls Halt, which takes the same
            // non-recursive mutex and would deadlock if it were still held.
            std::lock_guard<std::mutex> hold(gTimerLock);
            for (auto& t : gTimers)
                if (t.first == id) player = t.second;
        }
        // The timer has no player in the list any more, so it is killed here to stop it from
        // firing again.
        if (!player) {
            KillTimer(nullptr, id);
            return;
        }
        player->AddRef();  // a sink may release the player while it is told
        player->OnTimer();
        player->Release();
    }

private:
    ~Player() {
        // Comes first so that gTimers holds no pointer to a destroyed player.
        Halt();
        for (auto& s : sinks_) s.second->Release();
        --G().live;
    }

    static std::string NarrowDevicePathForJournal(const std::u16string& url) { return Utf16ToUtf8(url); }

    // Hands out one of the player's own interfaces. The cast picks the right base address, and the
    // added reference means that holding the controls or the settings keeps the whole player
    // alive.
    template <class I>
    HRESULT Give(I** out) {
        if (!out) return E_POINTER;
        AddRef();
        *out = static_cast<I*>(this);
        return S_OK;
    }

    HRESULT Start(std::uint64_t ms) {
        Journal("play");
        // The sound plays in the background and this returns at once. Its end is not observed; the
        // timer below stands for it, set to the duration that was probed.
        PlaySound(url_.c_str(), nullptr, SND_ASYNC | SND_FILENAME);
        state_ = wmppsPlaying;
        Fire(DISPID_WMPCOREEVENT_PLAYSTATECHANGE, wmppsPlaying);
        // The timer takes 32 bits, so longer durations are cut to 0xFFFFFFF0 ms, about 49.7 days:
        // 5000000000 becomes 4294967280.
        Arm(ms > 0xFFFFFFF0u ? 0xFFFFFFF0u : std::uint32_t(ms));
        return S_OK;
    }

    void Arm(std::uint32_t ms) {
        // Keeps each player to one timer and one entry in gTimers, which Halt relies on when it
        // stops at the first match.
        Halt();
        // With no window and an id of 0 the system picks the id, and the callback runs from this
        // thread's message loop. The thread must pump messages or neither the end nor the error is
        // reported.
        timer_ = SetTimer(nullptr, 0, ms, &Player::TimerProc);
        if (!timer_) return;
        std::lock_guard<std::mutex> hold(gTimerLock);
        gTimers.push_back({timer_, this});
    }

    void Halt() {
        // Makes repeated calls harmless; close, stop, OnTimer and the destructor call this without
        // checking for a timer.
        if (!timer_) return;
        KillTimer(nullptr, timer_);
        std::lock_guard<std::mutex> hold(gTimerLock);
        for (auto it = gTimers.begin(); it != gTimers.end(); ++it) {
            if (it->second == this) {
                gTimers.erase(it);
                break;
            }
        }
        timer_ = 0;
    }

    void Fire(std::int32_t dispId, std::int32_t value) {
        VARIANT arg;
        // An integer variant owns nothing, so it needs no clearing afterwards.
        arg.vt = VT_I4;
        arg.lVal = value;
        FireArgs(dispId, &arg, 1);
    }

    // Each sink hears the event through its dispatch interface, or else as a direct call.
    void FireArgs(std::int32_t dispId, const VARIANT* args, std::uint32_t count) {
        // Works on a copy because a sink may advise or unadvise while it is told. One removed
        // meanwhile still hears this event, and one added meanwhile does not.
        const auto sinks = sinks_;
        // The extra reference keeps a sink alive through the loop even if it is unadvised; the
        // last loop gives it back.
        for (auto& s : sinks) s.second->AddRef();
        for (auto& s : sinks) {
            IDispatch* dispatch = nullptr;
            if (Succeeded(s.second->QueryInterface(DIID__WMPOCXEvents, reinterpret_cast<void**>(&dispatch)))) {
                dispatch->Invoke(dispId, args, count);
                dispatch->Release();
                // A sink that offers both interfaces is told once, through dispatch.
                continue;
            }
            IWMPEvents* events = nullptr;
            // A sink with neither interface is passed over, and the rest are still told.
            if (Failed(s.second->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events)))) continue;
            if (dispId == DISPID_WMPCOREEVENT_PLAYSTATECHANGE) events->PlayStateChange(args[0].lVal);
            if (dispId == DISPID_WMPCOREEVENT_OPENSTATECHANGE) events->OpenStateChange(args[0].lVal);
            if (dispId == DISPID_WMPCOREEVENT_MEDIAERROR) {
                // Stays null when the argument carries no object; MediaError is called even so.
                IDispatch* media = nullptr;
                if (args[0].vt == VT_UNKNOWN && args[0].punkVal)
                    args[0].punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&media));
                events->MediaError(media);
                if (media) media->Release();
            }
            events->Release();
        }
        for (auto& s : sinks) s.second->Release();
    }

    std::atomic<std::uint32_t> refs_{1};
    std::u16string url_, uiMode_;
    // One of the wmpps values, or 0 until something has been played.
    std::int32_t state_ = 0;
    std::int32_t errors_ = 0;
    bool damaged_ = false, loop_ = false, errorDialogs_ = true;
    std::uintptr_t timer_ = 0;
    std::uint32_t lastCookie_ = 0;
    // Cookie and sink, in the order they were advised, which is also the order they are told. Each
    // entry holds one reference.
    std::vector<std::pair<std::uint32_t, IUnknown*>> sinks_;
};

}  // namespace

// Gives the container host its view of the fault, since G() is private to this file.
MediaFault MediaPlayer_CurrentFault() { return Fault(); }

HRESULT MediaPlayer_Create(const Guid& iid, void** out) {
    auto* player = new (std::nothrow) Player();
    if (!player) return E_OUTOFMEMORY;
    const HRESULT hr = player->QueryInterface(iid, out);
    // Drops the creation reference. On success the caller's reference from QueryInterface remains;
    // on failure this deletes the player, which also journals "release".
    player->Release();
    return hr;
}

void MediaPlayerSetFault(MediaFault fault) {
    std::lock_guard<std::mutex> hold(G().lock);
    // The fault stays in force until it is set again or reset, and existing players see it on
    // their next call.
    G().fault = fault;
}

void MediaPlayerSetDefaultDuration(std::uint32_t ms) {
    std::lock_guard<std::mutex> hold(G().lock);
    // Applies to files probed from now on; a timer already running keeps its duration.
    G().defaultDurationMs = ms;
}

std::vector<std::string> MediaPlayerJournal() {
    std::lock_guard<std::mutex> hold(G().lock);
    // The copy is made under the lock, so the caller can read it while players go on writing.
    return G().journal;
}

void MediaPlayerReset() {
    // The live count is left alone because it follows objects that still exist. Players and their
    // timers carry on too.
    std::lock_guard<std::mutex> hold(G().lock);
    G().journal.clear();
    G().fault = MediaFault::None;
    G().defaultDurationMs = kDefaultDurationMs;
}

// Raised by the constructor and lowered by the destructor, so a value above 0 means that someone
// still holds a player.
std::int32_t MediaPlayerLiveCount() { return G().live.load(); }

}  // namespace plat
