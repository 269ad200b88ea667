// Start-up, shutdown, the frame pump and the ticker: the program's spine.
#pragma once
#include <cstdint>

#include "platform/win.h"

// What start-up keeps of the display's properties.
struct DisplayInfo {
  int32_t bitsPerPixel;
  int32_t xPitch;
  int32_t yPitch;
};

extern HWND mainWindow;  // null until createMainWindow has returned
extern DisplayInfo displayInfo;
extern uint8_t isH3800;  // 1 when the OEM string names an iPAQ H3800

// The program's entry point: start-up in its fixed order, then the main menu. Returns 0.
int zyrnMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
// Shows the taskbar, closes the display-and-input library, frees the back buffer and the font,
// and ends the process with code 0. Does not return.
[[noreturn]] void shutdownAndExit();
// false: full screen (taskbar hidden, window moved up 26); true: normal mode.
void showTaskbar(bool show);
// Registers the "ZYRN" class; its atom, 0 on failure.
ATOM registerMainClass(HINSTANCE instance);
// Creates, shows and updates the main window; false when creation fails.
bool createMainWindow(HINSTANCE instance, int showCommand);
LRESULT mainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Presents the back buffer when asked, then dispatches every pending message. Never blocks.
void pumpFrame(bool present);
// Stores GetTickCount() as the reset point and returns it.
uint32_t resetTicker();
// GetTickCount() now. Nothing in the game calls it.
uint32_t tickerNow();
// Milliseconds since the last reset, modulo 2^32, as a signed number.
int32_t tickerElapsed();
// Spins on the ticker until at least `ms` have passed since its last reset.
void waitTicker(int32_t ms);

// Start-up up to the hand-over to the menu; false when the process must end instead (another
// copy runs, the class or the window could not be made). zyrnMain is startUp, then the menu.
bool startUp(HINSTANCE instance, int showCommand);
// The OEM check of start-up: sets isH3800 from the OEM information string.
void recogniseH3800();
// Shutdown's releases (taskbar, library, back buffer, font) without ending the process.
void releaseAll();
