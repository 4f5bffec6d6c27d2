// The save-file dialog, built at run time from a template of the dialog manager.
#include "plat/commdlg.h"

#include <cstring>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/file.h"
#include "plat/gdi.h"
#include "plat/softkey.h"

namespace plat {
namespace {

// These are used as they stand, because DialogBoxIndirectParam passes RunModal a scale of 1.0.
constexpr std::int16_t kRow = 14;
constexpr std::int16_t kGap = 4;
constexpr std::int16_t kWidth = 200;

// Lives on GetSaveFileName's stack while the modal loop runs, and SaveProc reaches it through
// GWL_USERDATA. The order of folders must match the list box rows, since Finish uses the selected
// row as an index.
struct SaveState {
    OPENFILENAME* ofn = nullptr;
    std::vector<std::u16string> folders;
};

// Separators are refused, so the name Finish appends stays a single path component; the last test
// also stops "." and "..".
bool NameAllowed(const std::u16string& name) {
    if (name.empty()) return false;
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
    // Nothing but dots and blanks is no name.
    return name.find_first_not_of(u". ") != std::u16string::npos;
}

std::vector<std::uint8_t> Template(const char16_t* title) {
    std::vector<DlgItemDesc> items;
    auto add = [&](std::uint16_t id, std::uint16_t atom, const char16_t* cls, const char16_t* text,
                   std::uint32_t style, std::int16_t y, std::int16_t cx) {
        DlgItemDesc d;
        d.id = id;
        // A nonzero atom makes DlgTemplateBuild write the ordinal and ignore className; AtomClass
        // turns it back into a class when the template is read.
        d.atom = atom;
        if (cls) d.className = cls;
        d.text = text;
        d.style = WS_CHILD | WS_VISIBLE | style;
        d.x = kGap;
        d.y = y;
        d.cx = cx;
        d.cy = kRow;
        items.push_back(d);
    };
    // The rows fall at y = 4, 18, 40 and 54: each label touches its field, with 8 left between the
    // two pairs.
    add(kSaveNameLabel, 0x82, nullptr, u"Name:", 0, kGap, kWidth);
    add(kSaveNameEdit, 0x81, nullptr, u"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kGap + kRow, kWidth);
    add(kSaveFolderLabel, 0x82, nullptr, u"Folder:", 0, 2 * (kGap + kRow) + kGap, kWidth);
    add(kSaveFolderList, 0x83, nullptr, u"", WS_BORDER | WS_TABSTOP, 3 * (kGap + kRow), kWidth - 12);
    DlgItemDesc spin;
    spin.id = kSaveFolderSpin;
    spin.className = kUpDownClass;
    spin.style = WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_HORZ | UDS_WRAP;
    // The list starts at 4 and is 188 wide, so the spinner begins at 192, right where it ends.
    spin.x = kGap + kWidth - 12;
    spin.y = 3 * (kGap + kRow);
    spin.cx = 12;
    spin.cy = kRow;
    items.push_back(spin);
    return DlgTemplateBuild(WS_POPUP | WS_CAPTION, title ? title : u"Save as", 0, 0, 240, 160, items);
}

// Widens an item to the given width, where it stands.
void Widen(HWND dialog, std::uint16_t id, std::int32_t width) {
    HWND item = GetDlgItem(dialog, id);
    Rect r{};
    if (!item || !GetWindowRect(item, &r)) return;
    // GetWindowRect answers in screen coordinates, but MoveWindow places a child in its parent's
    // client area, so the corner is converted first.
    Point p{r.left, r.top};
    ScreenToClient(dialog, &p);
    MoveWindow(item, p.x, p.y, width, r.bottom - r.top, false);
}

// Returns false, leaving the dialog open, if the name or the path's length is refused.
bool Finish(HWND dialog, SaveState* s) {
    char16_t name[1024] = {};
    GetDlgItemText(dialog, kSaveNameEdit, name, 1024);
    const std::u16string chosen = name;
    if (!NameAllowed(chosen)) return false;
    const LRESULT at = SendDlgItemMessage(dialog, kSaveFolderList, LB_GETCURSEL, 0, 0);
    // No selection gives a negative answer, which falls back to entry 0; that entry exists because
    // SaveFileFolders starts with kMyDocuments.
    const std::size_t index = at >= 0 && static_cast<std::size_t>(at) < s->folders.size() ? std::size_t(at) : 0;
    const std::u16string path = s->folders[index] + u"\\" + chosen;
    if (path.size() > s->ofn->nMaxFile) return false;
    std::memcpy(s->ofn->lpstrFile, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    return true;
}

std::intptr_t SaveProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores it, so messages sent while the controls are being made find
    // no state.
    auto* s = reinterpret_cast<SaveState*>(GetWindowLongPtr(dialog, GWL_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<SaveState*>(lParam);
            SetWindowLongPtr(dialog, GWL_USERDATA, lParam);
            SHINITDLGINFO info;
            info.dwMask = SHIDIM_FLAGS;
            info.hDlg = dialog;
            info.dwFlags = SHIDIF_SIZEDLGFULLSCREEN;
            // Resizes the dialog to the screen, so it must come before GetClientRect; otherwise
            // the widths would follow the template's 240.
            SHInitDialog(&info);
            SoftKeyButton ok{static_cast<std::uint32_t>(IDOK), u"OK", nullptr};
            SoftKeyButton cancel{static_cast<std::uint32_t>(IDCANCEL), u"Cancel", nullptr};
            SoftKeyBarCreate(dialog, ok, cancel);
            Rect client{};
            GetClientRect(dialog, &client);
            const std::int32_t width = client.right - 2 * kGap;
            for (std::uint16_t id : {kSaveNameLabel, kSaveNameEdit, kSaveFolderLabel}) Widen(dialog, id, width);
            HWND list = GetDlgItem(dialog, kSaveFolderList);
            HWND spinner = GetDlgItem(dialog, kSaveFolderSpin);
            // Rows are added in folder order to a list without a sort style, which keeps row and
            // index equal.
            for (const std::u16string& f : s->folders)
                SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
            SendMessage(list, LB_SETCURSEL, 0, 0);
            // Done before UDM_SETBUDDY, because a UDS_ALIGNRIGHT spinner lines up with its buddy's
            // right edge and needs the final width.
            Widen(dialog, kSaveFolderList, width);
            SendMessage(spinner, UDM_SETBUDDY, reinterpret_cast<WPARAM>(list), 0);
            // The range is inclusive: three folders give 0 to 2.
            SendMessage(spinner, UDM_SETRANGE32, 0, static_cast<LPARAM>(s->folders.size()) - 1);
            SendMessage(spinner, UDM_SETPOS32, 0, 0);
            HWND edit = GetDlgItem(dialog, kSaveNameEdit);
            SendMessage(edit, EM_LIMITTEXT, s->ofn->nMaxFile, 0);
            SetWindowText(edit, s->ofn->lpstrFile);
            // Selects the whole suggested name, so typing replaces it.
            SendMessage(edit, EM_SETSEL, 0, -1);
            SetFocus(edit);
            // Zero because the focus is already set; a nonzero answer would let RunModal focus the
            // first tab stop.
            return 0;
        }
        case WM_COMMAND:
            switch (wParam & 0xFFFF) {
                // Enter arrives here too, sent by IsDialogMessage when the focused control does
                // not claim it.
                case IDOK:
                    if (s && Finish(dialog, s)) EndDialog(dialog, IDOK);
                    return 1;
                case IDCANCEL: EndDialog(dialog, IDCANCEL); return 1;
                default: return 0;
            }
        default: return 0;
    }
}

}  // namespace

// A card named "Card" becomes "\Card", without a trailing separator, as Finish adds one before the
// name.
std::vector<std::u16string> SaveFileFolders() {
    std::vector<std::u16string> folders{kMyDocuments};
    FindData card;
    HFIND find = FindFirstFlashCard(&card);
    for (bool more = find != nullptr; more; more = FindNextFlashCard(find, &card))
        folders.push_back(u"\\" + std::u16string(card.fileName));
    if (find) FindClose(find);
    return folders;
}

// Returns true only when the dialog ends with IDOK; Finish has then written the full path over the
// suggestion in lpstrFile. Cancelling leaves that buffer as it was.
bool GetSaveFileName(OPENFILENAME* ofn) {
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAME) || !ofn->lpstrFile || ofn->nMaxFile == 0) return false;
    SaveState state;
    state.ofn = ofn;
    state.folders = SaveFileFolders();
    const std::vector<std::uint8_t> tpl = Template(ofn->lpstrTitle);
    return DialogBoxIndirectParam(nullptr, tpl.data(), tpl.size(), ofn->hwndOwner, SaveProc,
                                  reinterpret_cast<LPARAM>(&state)) == IDOK;
}

}  // namespace plat
