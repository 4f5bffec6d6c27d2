// The about box: the program's picture, its version, two texts and two links, built at run
// time. Enter on a link closes the box and has the main window load that link's address.
#pragma once

#include <cstdint>

#include "app_services.h"
#include "plat/dialog.h"
#include "plat/font.h"

constexpr std::uint32_t kAboutTitleUnits = 32;
constexpr std::uint32_t kAboutTextUnits = 260;
constexpr std::uint32_t kAboutBar = 149;
constexpr std::uint32_t kCmdAboutClose = 3000;
constexpr int kAboutPicture = 242;
constexpr std::uint16_t kAboutFirstText = 2001, kAboutSecondText = 2002, kAboutPictureItem = 2003,
                        kAboutVersion = 2004, kAboutFirstLink = 2005, kAboutSecondLink = 2006;

// What the box shows, filled by App_ShowAbout.
struct AboutTexts {
    char16_t title[kAboutTitleUnits];
    char16_t firstText[kAboutTextUnits];
    char16_t secondText[kAboutTextUnits];
    std::uint32_t barId;
    char16_t softKeyText[kAboutTitleUnits];
    std::uint16_t picture;
    char16_t version[kAboutTitleUnits];
    char16_t firstLink[kAboutTitleUnits];
    char16_t secondLink[kAboutTitleUnits];
};

void App_ShowAbout(plat::HWND window, AppModule resources);
// 1 once the box has run, 0 without texts.
std::int32_t About_Show(plat::HWND owner, AppModule resources, const AboutTexts* texts);
std::intptr_t About_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
void About_Layout(plat::HWND dialog);
void About_Paint(plat::HWND dialog);
plat::HFONT About_CreateSemiboldFont(plat::HWND window);
// The link buttons' procedures: A for the second link (2006), B for the first (2005).
plat::LRESULT About_LinkProcA(plat::HWND button, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT About_LinkProcB(plat::HWND button, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
