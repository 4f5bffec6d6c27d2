// The windowed form controls of the native control interface: edits (type 1), lists (5) and
// spin lists (6), push buttons (2), check boxes (3) and radio buttons (4), and the window-less
// focus areas (13). Their rows of the dispatch table, the colour answers and the edit entries
// the application shell calls, and the subclass procedures. UI thread only.
#pragma once

#include <cstdint>

#include "plat/gdi.h"
#include "plat/window.h"
#include "zdd_mmirecords.h"

// Sent to an edit to resume edit mode when the browser comes back to the foreground (the same
// number as the porting layer's event message; to an edit it is an ordinary message).
constexpr uint32_t kZddResumeEditMode = 1124;
constexpr int32_t kZddInputModeNumbers = 2;
// Edit input kinds of the description.
constexpr int32_t kZddEditSingleLine = 0;
constexpr int32_t kZddEditPassword = 1;
constexpr int32_t kZddEditTextArea = 2;

struct zdd_EditControl {
  int32_t type;  // 1
  const char16_t* mask;  // the description's, kept alive by the display engine
  zdd_MMIBox rect;
  plat::HWND window;
  uint32_t background;
  uint32_t textColour;
  plat::HBRUSH brush;
  plat::WNDPROC previousProc;
  int32_t focused;
  plat::HFONT font;
  int32_t inputMode;
  int32_t maxLength;
  plat::HWND upDown;
  int32_t required;
  int32_t fontOwned;
};

struct zdd_ListControl {
  int32_t type;  // 5
  plat::HBRUSH brush;
  plat::HFONT font;
  int32_t fontOwned;
  plat::HWND mainWindow;
  plat::HWND list;
  plat::HWND upDown;
  uint32_t background;
  uint32_t textColour;
  int32_t multiple;
  plat::WNDPROC previousProc;
  int32_t focused;
};

struct zdd_SpinListControl {
  int32_t type;  // 6
  plat::HBRUSH brush;
  plat::HFONT font;
  int32_t fontOwned;
  plat::HWND mainWindow;
  plat::HWND list;
  plat::HWND upDown;
  uint32_t background;
  uint32_t textColour;
  plat::WNDPROC previousProc;
  int32_t focused;
};

struct zdd_PushButton {
  int32_t type;  // 2
  plat::HWND mainWindow;
  zdd_MMIBox rect;
  plat::HWND window;
  uint32_t background;
  uint32_t textColour;
  plat::HBRUSH brush;
  int32_t focused;
  plat::HFONT font;  // only when made for this button
  int32_t fontOwned;
};

struct zdd_CheckBox {
  int32_t type;  // 3
  plat::HWND mainWindow;
  zdd_MMIBox rect;
  plat::HWND window;
  uint32_t background;
  uint32_t textColour;
  int32_t focused;
};

struct zdd_RadioButton {
  int32_t type;  // 4
  plat::HWND mainWindow;
  zdd_MMIBox rect;
  plat::HWND window;
  uint32_t background;
  uint32_t textColour;
  int32_t group;
  int32_t focused;
};

constexpr int32_t kZddAreaBlockBytes = 48;
struct zdd_MMIArea {
  int32_t type;  // 13
  zdd_MMIHandle owner;
  zdd_MMIBox rect;
  uint8_t block[kZddAreaBlockBytes];
};

// Rows of the dispatch table.
extern const zdd_MMIControlOps zdd_MMIEditOps;
extern const zdd_MMIControlOps zdd_MMIListOps;
extern const zdd_MMIControlOps zdd_MMISpinListOps;
extern const zdd_MMIControlOps zdd_MMIPushButtonOps;
extern const zdd_MMIControlOps zdd_MMICheckBoxOps;
extern const zdd_MMIControlOps zdd_MMIRadioButtonOps;
extern const zdd_MMIControlOps zdd_MMIAreaOps;

// Creators.
zdd_MMIControl* zdd_MMICreateEdit(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                  const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateList(plat::HWND mainWindow, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateSpinList(plat::HWND mainWindow, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreatePushButton(plat::HWND mainWindow, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateCheckBox(plat::HWND mainWindow, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateRadioButton(plat::HWND mainWindow, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect);
zdd_MMIControl* zdd_MMICreateArea(plat::HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* desc,
                                  const zdd_MMIRect* rect);

// Entries for the application shell's main window.
plat::HBRUSH zdd_MMIEditCtlColor(plat::HWND edit, plat::HDC dc);                          // WM_CTLCOLOREDIT
plat::HBRUSH zdd_MMIListCtlColor(plat::HWND mainWindow, plat::HDC dc, plat::HWND list);   // WM_CTLCOLORLISTBOX
plat::HBRUSH zdd_MMIButtonCtlColor(plat::HWND button, plat::HDC dc);                      // WM_CTLCOLORBTN
int32_t zdd_MMIEditCheckMask(plat::HWND edit);                                             // EN_UPDATE
int32_t zdd_MMIOnActivate(uint32_t flag);                                                  // WM_ACTIVATE

// Subclass procedures.
plat::LRESULT zdd_MMIEditProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT zdd_MMIListProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT zdd_MMISpinListProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT zdd_MMIPushButtonProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT zdd_MMICheckBoxProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT zdd_MMIRadioButtonProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);

// The shared edit state, for tests and the shell: 1 while the focused edit takes typing.
int32_t zdd_MMIEditModeActive();
// Forgets the shared state of edits, spin lists and radio groups (the start of a new run).
void zdd_MMIFormsReset();
// The focus frame the toolkit draws into the back buffer around a focused windowed control.
void zdd_MMIDrawFocusFrame(plat::HWND window);
