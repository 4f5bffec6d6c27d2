// Save As: the finished download is moved where the user chooses, or deleted when the user
// cancels; a move that fails asks again.
#include <string>

#include "app_download.h"
#include "app_shell.h"
#include "plat/commdlg.h"
#include "plat/dialog.h"
#include "plat/process.h"
#include "plat/resource.h"
#include "zdd_file.h"

namespace {

// Loops over asking for a destination and moving the file there until the move succeeds or the
// dialog returns false. One path buffer serves all rounds: it proposes the download's name first,
// and after a failed move the name the user last chose. Dl_SaveAs returns 0 once the file is moved
// and 1 when there is no name or the dialog gives no destination. After a move the user may open
// the file at once.
constexpr std::int32_t kOpenShowMode = 5;

std::u16string Str(void* module, std::uint32_t id) {
    char16_t buf[512] = {};
    plat::LoadString(static_cast<plat::HMODULE>(module), id, buf, 512);
    return buf;
}

// Each "%s" of the format takes the next text.
std::u16string Format(const std::u16string& format, const std::u16string& a, const std::u16string& b) {
    std::u16string out;
    int used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // At most two markers are filled, a first and b second; a third "%s" is copied as it
        // stands.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's' && used < 2) {
            out += used++ == 0 ? a : b;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::u16string BaseOf(const std::u16string& path) {
    const std::size_t cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

void Propose(char16_t* buffer, const std::u16string& name) {
    std::size_t n = 0;
    // Stops one unit short of the buffer so that the ending zero fits; a longer name is cut.
    for (; n < name.size() && n + 1 < kDlSaveAsUnits; ++n) buffer[n] = name[n];
    buffer[n] = 0;
}

}  // namespace

std::int32_t Dl_SaveAs(plat::HWND owner, void* resourceModule, BeInstance*, const char16_t* name) {
    if (!name) return 1;
    // Dl_IsInTemp has to match the folder the writer used, or the move and the delete look for the
    // wrong file.
    const std::u16string source = (Dl_IsInTemp() ? u"\\Temp\\" : u"\\") + std::u16string(name);
    const std::u16string title = Str(resourceModule, IDS_SAVE_AS_TITLE);
    auto main = App_GetMainWindow();
    char16_t file[kDlSaveAsUnits] = {};
    Propose(file, name);
    for (;;) {
        plat::OPENFILENAME ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrFile = file;
        ofn.nMaxFile = kDlSaveAsUnits - 1;
        ofn.lpstrTitle = title.c_str();
        zdd_FileSystem fs = 0;
        if (!plat::GetSaveFileName(&ofn)) {
            zdd_FileSystemInit(&fs);
            zdd_FileDelete(fs, source.c_str());
            zdd_FileSystemRelease(fs);
            return 1;
        }
        const std::u16string destination = file;
        // One rename puts the download in place of a file the user chose to replace, so a move
        // that fails leaves that file as it was.
        zdd_FileSystemInit(&fs);
        const std::int32_t moved = zdd_FileReplace(fs, source.c_str(), destination.c_str());
        zdd_FileSystemRelease(fs);
        if (moved != 0) {
            plat::MessageBox(main, Str(resourceModule, IDS_MOVE_FAILED).c_str(), name, plat::MB_ICONEXCLAMATION);
            // Only the base name is offered again: after "\Docs\a.jpg" fails, the dialog proposes
            // "a.jpg".
            Propose(file, BaseOf(destination));
            continue;
        }
        const std::u16string text = Format(Str(resourceModule, IDS_SAVED_OPEN), BaseOf(destination), destination);
        if (plat::MessageBox(main, text.c_str(), Str(resourceModule, IDS_SAVED_CAPTION).c_str(),
                             plat::MB_YESNO | plat::MB_ICONASTERISK) == plat::IDYES) {
            plat::ShellExecuteInfo info;
            info.window = main;
            info.verb = u"Open";
            info.file = destination.c_str();
            info.show = kOpenShowMode;
            plat::ShellExecuteEx(&info);
        }
        return 0;
    }
}
