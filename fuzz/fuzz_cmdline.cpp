// The browser's command line: any UTF-16 text through CmdLine_Parse, then CmdLine_Execute on a
// main window whose record has no engine (so every switch is read to its end, nothing fetched).
// The line's tokens, read one after another, must be the line itself: joined by the spaces
// between them they give it back (less a space that ends it), none holds a space, and a quoted
// token is the text up to the next quote.
#include <cstdint>
#include <cstdlib>
#include <string>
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

void CheckTokens(const char16_t* line) {
    const std::u16string text(line);
    std::u16string joined;
    std::size_t at = 0;
    for (int count = 0; at < text.size(); ++count) {
        if (count > 0) joined += u' ';
        char16_t* token = nullptr;
        const std::size_t next = CmdLine_NextToken(line, &token, at);
        if (next <= at || next > text.size() || !token) std::abort();
        const std::u16string t(token);
        std::free(token);
        if (t.find(u' ') != std::u16string::npos || text.compare(at, t.size(), t) != 0) std::abort();
        joined += t;
        at = next;
    }
    if (joined != text && joined + u' ' != text) std::abort();
    // A quoted token from every quote.
    for (std::size_t q = text.find(u'"'); q != std::u16string::npos; q = text.find(u'"', q + 1)) {
        char16_t* token = nullptr;
        const std::size_t end = CmdLine_NextQuotedToken(line, &token, q);
        const std::size_t close = text.find(u'"', q + 1);
        const std::size_t want = close == std::u16string::npos ? text.size() : close;
        if (end != want || !token || text.compare(q + 1, want - q - 1, token) != 0 ||
            std::u16string(token).size() != want - q - 1)
            std::abort();
        std::free(token);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char16_t> line(size / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < size; i += 2) line[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    CheckTokens(line.data());
    CmdLine_Parse(line.data());
    CmdLine_Execute(Window(), line.data());
    App_SetOtherAppMode(0);
    return 0;
}
