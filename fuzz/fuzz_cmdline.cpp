// The browser's command line: any UTF-16 text through CmdLine_Parse, then CmdLine_Execute on a
// main window whose record has no engine (so every switch is read to its end, nothing fetched).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app_shell.h"
#include "plat/window.h"

namespace {

plat::HWND Window() {
    static plat::HWND window = [] {
        plat::WindowClass wc;
        wc.proc = plat::DefWindowProc;
        wc.className = u"FuzzCmdLine";
        plat::RegisterClass(wc);
        plat::HWND w = plat::CreateWindowEx(0, u"FuzzCmdLine", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
        auto* app = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
        app->mainWindow = w;
        plat::SetWindowLongPtr(w, plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(app));
        return w;
    }();
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char16_t> line(size / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < size; i += 2) line[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    CmdLine_Parse(line.data());
    CmdLine_Execute(Window(), line.data());
    App_SetOtherAppMode(0);
    return 0;
}
