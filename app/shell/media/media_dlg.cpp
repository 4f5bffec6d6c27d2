// The media dialog: the preview's title, play/stop and close on the soft keys, and the end of
// playback from the player host.
#include <cstring>
#include <new>
#include <string>

#include "app_dialogs.h"
#include "app_media.h"
#include "app_services.h"
#include "plat/controls.h"
#include "plat/resource.h"
#include "settings_util.h"

using namespace plat;

namespace {

constexpr char16_t kTempFolder[] = u"\\Temp\\";
// Shared by the title and status controls. WM_SETFONT does not hand over ownership, so the font
// has to outlive both controls; MediaPlayer_Show deletes it once the dialog is over.
HFONT gBold = nullptr;

// The name after its first "pre-"; the whole name when there is none.
std::u16string Title(const MediaPlayRecord* record) {
    const std::u16string name = record->fileName;
    // Only the first "pre-" counts and everything up to its end is cut: "pre-song.mp3" is found at
    // 0 and gives "song.mp3".
    const std::size_t at = name.find(u"pre-");
    return at == std::u16string::npos ? name : name.substr(at + 4);
}

// Device paths skip empty components, so the doubled separator of "\Temp\" + "\" is one. A
// file outside the temporary folder lies in the root folder.
std::u16string PathOf(const MediaPlayRecord* record) {
    std::u16string path = record->inTemp ? std::u16string(kTempFolder) + u"\\" + record->fileName
                                         : u"\\" + std::u16string(record->fileName);
    std::u16string out;
    // A backslash is dropped only when the output already ends in one, so the leading one stays:
    // with inTemp set, "a.mp3" becomes "\Temp\a.mp3", otherwise "\a.mp3".
    for (char16_t c : path)
        if (!(c == u'\\' && !out.empty() && out.back() == u'\\')) out += c;
    return out;
}

// A name that would leave the root folder (a path, a drive, a climb) is not played.
bool NameIsPlain(const char16_t* name) {
    const std::u16string n = name;
    return !n.empty() && n.find_first_of(u"\\/:") == std::u16string::npos && n != u"." && n != u"..";
}

void ShowPlaying(HWND dialog, const MediaPlayRecord* record) {
    const std::u16string text = App_LoadText(IDS_MEDIA_PLAYING) + u" " + Title(record);
    SetDlgItemText(dialog, kMediaTitle, text.c_str());
}

void ShowTitle(HWND dialog, const MediaPlayRecord* record) {
    SetDlgItemText(dialog, kMediaTitle, Title(record).c_str());
}

// A refused name returns 0 at once, yet kMsgMediaPlayEnd still reaches the dialog when the timer
// fires, so both kinds of failure end the same way for the user.
std::int32_t PlayRecord(MediaPlayRecord* record) {
    if (!NameIsPlain(record->fileName)) {
        // Told as a file the player cannot open: the end follows after the usual wait.
        StartNextSlideTimer();
        return 0;
    }
    return PlayMedia(PathOf(record).c_str(), 0, 0, 0, 0);
}

// Only the label changes. The key keeps sending kCmdMediaPlayStop, and OnCommand decides from
// record->playing whether that means play or stop.
void SetSoftKey(HWND dialog, std::uint32_t stringId) {
    SoftKey_SetButtonText(dialog, App_LoadText(stringId).c_str(), kCmdMediaPlayStop);
}

// Null until OnInitDialog has stored the record, so callers must check before using it.
MediaPlayRecord* RecordOf(HWND dialog) {
    return reinterpret_cast<MediaPlayRecord*>(GetWindowLongPtr(dialog, DWL_USER));
}

std::intptr_t OnInitDialog(HWND dialog, MediaPlayRecord* record) {
    if (!Dlg_InitFullScreen(dialog) || !SoftKey_CreateBar(dialog, kMediaBar)) {
        EndDialog(dialog, -1);
        return 0;
    }
    // Stored before the player exists, because the player's end message looks the record up here.
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(record));
    App_SetTopDialog(dialog);
    CreateWMP(dialog);
    // DestroyWMP clears this handle, so each new dialog has to register itself again to hear about
    // the end of playback.
    SetReaderWindowHandle(dialog);
    Rect client{};
    GetClientRect(dialog, &client);
    const std::int32_t left = Ui_ScaleX(5), top = Ui_ScaleY(2), line = Ui_ScaleY(20);
    const std::int32_t width = client.right - client.left;
    HWND title = GetDlgItem(dialog, kMediaTitle);
    HWND status = GetDlgItem(dialog, kMediaStatus);
    // The title gets three lines and the status the line below: unscaled, the title covers 2 to 62
    // and the status 62 to 82.
    MoveWindow(title, left, top, width, 3 * line, true);
    MoveWindow(status, left, top + 3 * line, width, line, true);
    ShowWindow(status, SW_HIDE);
    if (gBold) DeleteObject(gBold);
    gBold = Dlg_CreateBoldFont(dialog);
    if (gBold) {
        SendMessage(title, WM_SETFONT, reinterpret_cast<WPARAM>(gBold), 1);
        SendMessage(status, WM_SETFONT, reinterpret_cast<WPARAM>(gBold), 1);
    }
    SetWindowText(dialog, Title(record).c_str());
    ShowPlaying(dialog, record);
    // A start that returned 0 leaves playing at 0, so the next press of the key tries again
    // instead of stopping.
    if (PlayRecord(record)) record->playing = 1;
    return 1;
}

void OnCommand(HWND dialog, MediaPlayRecord* record, std::uint32_t id) {
    if (!record) return;
    if (id == 1 || id == kCmdMediaPlayStop) {
        if (record->playing) {
            // StopMedia sends kMsgMediaPlayEnd to this dialog before it returns, and that handler
            // labels the key "play again". The label must therefore be set after the call, or the
            // handler's text would stay.
            StopMedia();
            SetSoftKey(dialog, IDS_MEDIA_PLAY);
            record->playing = 0;
            ShowTitle(dialog, record);
        } else {
            ShowPlaying(dialog, record);
            if (PlayRecord(record)) {
                record->playing = 1;
                SetSoftKey(dialog, IDS_MEDIA_STOP);
            }
        }
    } else if (id == kCmdMediaClose) {
        if (record->playing) StopMedia();
        record->playing = 0;
        // Also clears the reader handle, so a next-slide timer that fires afterwards finds no
        // window to notify.
        DestroyWMP();
        EndDialog(dialog, 0);
    }
}

}  // namespace

std::intptr_t MediaPlayer_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog, reinterpret_cast<MediaPlayRecord*>(lParam));
    case WM_COMMAND:
        // The low word of wParam is the command id; the high word carries the notification code
        // and is dropped.
        OnCommand(dialog, RecordOf(dialog), static_cast<std::uint32_t>(wParam & 0xFFFF));
        return 1;
    case kMsgMediaPlayEnd:
        if (MediaPlayRecord* record = RecordOf(dialog)) {
            SetSoftKey(dialog, IDS_MEDIA_PLAY_AGAIN);
            record->playing = 0;
            ShowTitle(dialog, record);
        }
        return 1;
    default:
        return 0;
    }
}

std::int32_t MediaPlayer_Show(HWND owner, const char16_t* fileName, std::int32_t inTemp) {
    auto* record = new (std::nothrow) MediaPlayRecord{};
    if (!record) return 1;
    if (fileName) {
        std::size_t n = 0;
        // Copies at most 259 units. The record was zeroed when allocated, so a longer name is cut
        // and still ends in a null.
        while (fileName[n] && n + 1 < std::size_t(kMediaNameUnits)) {
            record->fileName[n] = fileName[n];
            ++n;
        }
    }
    record->inTemp = inTemp;
    InitWMP(App_GetResourceModule());
    // Modal: the call returns only after the dialog has ended, so the record can be deleted below.
    const std::intptr_t result =
        DialogBoxParam(App_GetResourceModule(), kMediaDialog, owner, &MediaPlayer_DlgProc, reinterpret_cast<LPARAM>(record));
    if (result == -1) UnLoadWMP();
    // The dialog may have ended without its close command: no host outlives it.
    if (WMP_CurrentHost()) DestroyWMP();
    if (gBold) DeleteObject(gBold);
    gBold = nullptr;
    delete record;
    return 1;
}

void MediaPlayer_PlayDownload(HWND main, const char16_t* fileName) { MediaPlayer_Show(main, fileName, 0); }
