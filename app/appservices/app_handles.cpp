/*
 * Holds process-wide handles in atomics, each null until its setter runs, next to two small text
 * helpers. A setter's release store pairs with the getter's acquire load, so a thread that sees a
 * new handle also sees what the setting thread wrote before it.
 */
#include <atomic>

#include "app_services.h"
#include "plat/resource.h"

namespace {

std::atomic<plat::HWND> g_mainWindow{nullptr};
std::atomic<AppModule> g_resourceModule{nullptr};
std::atomic<AppModule> g_instance{nullptr};
std::atomic<plat::HWND> g_topDialog{nullptr};

}  // namespace

plat::HWND App_GetMainWindow() { return g_mainWindow.load(std::memory_order_acquire); }
AppModule App_GetResourceModule() { return g_resourceModule.load(std::memory_order_acquire); }
AppModule App_GetInstance() { return g_instance.load(std::memory_order_acquire); }

std::u16string App_LoadText(std::uint32_t id) {
    char16_t text[512] = {};
    // The zeroed buffer gives an empty string when the load writes nothing.
    plat::LoadString(App_GetResourceModule(), id, text, 512);
    return text;
}

void App_SetMainWindow(plat::HWND window) { g_mainWindow.store(window, std::memory_order_release); }
void App_SetResourceModule(AppModule module) { g_resourceModule.store(module, std::memory_order_release); }
void App_SetInstance(AppModule instance) { g_instance.store(instance, std::memory_order_release); }

plat::HWND App_GetTopDialog() { return g_topDialog.load(std::memory_order_acquire); }
void App_SetTopDialog(plat::HWND dialog) { g_topDialog.store(dialog, std::memory_order_release); }

// Null text counts as empty and gives 0.
std::int32_t Text_CountChar(const char16_t* text, char16_t ch) {
    if (text == nullptr) return 0;
    std::int32_t n = 0;
    for (; *text != 0; ++text) {
        if (*text == ch) ++n;
    }
    return n;
}
