// The Pocket PC shell's full-screen switch.
#pragma once
#include "platform/win.h"

constexpr DWORD SHFS_SHOWTASKBAR = 0x0001;
constexpr DWORD SHFS_HIDETASKBAR = 0x0002;
constexpr DWORD SHFS_SHOWSIPBUTTON = 0x0004;
constexpr DWORD SHFS_HIDESIPBUTTON = 0x0008;
constexpr DWORD SHFS_SHOWSTARTICON = 0x0010;
constexpr DWORD SHFS_HIDESTARTICON = 0x0020;

// Records the window's full-screen state; FALSE for a null window. The taskbar itself is the
// window of class "HHTaskbar", shown and hidden with ShowWindow.
BOOL SHFullScreen(HWND hwnd, DWORD state);
