// Playing a downloaded media preview: the dialog that shows it and the flat player functions
// over a hidden window that hosts the platform's media player control. The end of playback
// reaches the reader window as kMsgMediaPlayEnd. All on the UI thread.
#pragma once

#include <cstdint>

#include "plat/dialog.h"
#include "plat/mediaplayer.h"

constexpr std::uint32_t kMsgMediaPlayEnd = 2258;

// Resources of the dialog.
constexpr std::int32_t kMediaDialog = 181;
constexpr std::uint32_t kMediaBar = 182;
constexpr std::int32_t kMediaTitle = 1201;
constexpr std::int32_t kMediaStatus = 1202;
constexpr std::uint32_t kCmdMediaPlayStop = 50245;
constexpr std::uint32_t kCmdMediaClose = 50246;
constexpr std::uint32_t IDS_MEDIA_PLAYING = 101;
constexpr std::uint32_t IDS_MEDIA_PLAY = 103;
constexpr std::uint32_t IDS_MEDIA_PLAY_AGAIN = 108;
constexpr std::uint32_t IDS_MEDIA_STOP = 40029;
constexpr std::int32_t kMediaNameUnits = 260;

// The dialog's record (its user data).
struct MediaPlayRecord {
    char16_t fileName[kMediaNameUnits];
    std::int32_t playing;
    std::int32_t inTemp;  // 1: the file lies in "\Temp\"
};

// Runs dialog 181 for the file; 1.
std::int32_t MediaPlayer_Show(plat::HWND owner, const char16_t* fileName, std::int32_t inTemp);
std::intptr_t MediaPlayer_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// The download hand-off's preview: the file lies in the root folder.
void MediaPlayer_PlayDownload(plat::HWND main, const char16_t* fileName);

// ---- player functions --------------------------------------------------------
std::int32_t InitWMP(void* module);
std::int32_t UnLoadWMP();
std::int32_t CreateWMP(plat::HWND parent);
std::int32_t SetReaderWindowHandle(plat::HWND window);
std::int32_t DestroyWMP();
std::int32_t Play(const char16_t* file, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
std::int32_t PlayMedia(const char16_t* file, std::int32_t left, std::int32_t top, std::int32_t right,
                       std::int32_t bottom);
std::int32_t Stop(std::int32_t notify);
std::int32_t StopMedia();
void StartNextSlideTimer();
void WMP_PlayNextSlide(plat::HWND window, std::uint32_t message, std::uintptr_t id, std::uint32_t tick);
void WMP_Log(const char* format, ...);
std::int32_t WMP_GetMainRegKey(char16_t* buffer);

// The host window of the player control.
class CWMPHost : public plat::WindowBase {
public:
    plat::HWND m_wndView = nullptr;
    plat::IWMPPlayer* m_spWMPPlayer = nullptr;
    plat::IConnectionPoint* m_spConnectionPoint = nullptr;
    std::uint32_t m_dwAdviseCookie = 0;
    plat::IWMPSettings* m_spSettings = nullptr;
    plat::IUnknown* m_spOther = nullptr;

    bool ProcessWindowMessage(plat::HWND window, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                              plat::LRESULT& result) override;
    ~CWMPHost() override;
    void OnFinalMessage(plat::HWND window) override;

    plat::LRESULT OnCreate();
    plat::LRESULT OnDestroy();
    plat::LRESULT OnSize();
    std::int32_t OnFileOpen(const char16_t* file);
    std::int32_t OnFileExit();
    std::int32_t OnFileClsoe();
};

// The sink of the player's events: the play state's end and media errors act.
class CWMPEventDispatch : public plat::IWMPEvents, public plat::IDispatch {
public:
    plat::HRESULT Invoke(std::int32_t dispId, const plat::VARIANT* args, std::uint32_t count) override;
    void OpenStateChange(std::int32_t) override {}
    void PlayStateChange(std::int32_t newState) override;
    void MediaError(plat::IDispatch* media) override;
    bool InternalQueryInterface(const plat::Guid& iid, void** out);
    virtual ~CWMPEventDispatch() = default;
};

// For tests: the host now (null when none), the log file's device path.
CWMPHost* WMP_CurrentHost();
inline constexpr char kWmpLogPath[] = "\\WMPLogs.txt";
// Forgets the read logging switch, so the next CreateWMP reads it again (tests).
void WMP_ResetLoggingSwitch();
