// The shell's process-wide handles and text helpers that lower layers call up into.
//
// The handle record is filled by the shell as it starts (program module in its entry, resource
// library and main window as the main window is made) and cleared as it ends; every getter
// answers null before that. The record is read from the transport task too (the data
// connection names the main window to the connection manager), so its words are atomic.
#pragma once

#include <string>

#include <cstdint>

#include "plat/types.h"

// Module handles of the platform (plat/resource.h declares the same alias with the loader).
namespace plat {
struct ModuleObject;
using HMODULE = ModuleObject*;
}  // namespace plat
using AppModule = plat::HMODULE;

plat::HWND App_GetMainWindow();
AppModule App_GetResourceModule();
// A text of the resource module (at most 511 units); empty when the module has none of that id.
std::u16string App_LoadText(std::uint32_t id);
AppModule App_GetInstance();

void App_SetMainWindow(plat::HWND window);
void App_SetResourceModule(AppModule module);
void App_SetInstance(AppModule instance);

// The full-screen dialog on top, which a request from another program to end the open dialogs
// starts from (null while none is open). Every full-screen dialog sets itself as it starts and
// clears the record as it goes.
void App_SetTopDialog(plat::HWND dialog);
plat::HWND App_GetTopDialog();
// What the settings screens ask of the main window (its procedure answers them).
constexpr std::uint32_t kAppMsgClearCookies = 6025;
constexpr std::uint32_t kAppMsgClearCaches = 6026;
constexpr std::uint32_t kAppMsgSettingsApplied = 6027;
constexpr std::uint32_t kAppMsgFormPassword = 6028;

// Occurrences of `ch` in the zero-terminated text (0 for a null text).
std::int32_t Text_CountChar(const char16_t* text, char16_t ch);
