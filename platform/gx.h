// The Game API display-and-input library (gx.dll), over the display memory of the device profile.
#pragma once
#include "platform/win.h"

constexpr DWORD GX_FULLSCREEN = 0x01;
constexpr DWORD GX_NORMALKEYS = 0x02;
constexpr DWORD GX_LANDSCAPEKEYS = 0x03;

constexpr DWORD kfLandscape = 0x8;
constexpr DWORD kfPalette = 0x10;
constexpr DWORD kfDirect = 0x20;
constexpr DWORD kfDirect555 = 0x40;
constexpr DWORD kfDirect565 = 0x80;
constexpr DWORD kfDirect888 = 0x100;
constexpr DWORD kfDirect444 = 0x200;
constexpr DWORD kfDirectInverted = 0x400;

struct GXDisplayProperties {
  DWORD cxWidth;
  DWORD cyHeight;
  long cbxPitch;  // bytes to the next pixel to the right (may be negative)
  long cbyPitch;  // bytes to the pixel below (may be negative)
  long cBPP;
  DWORD ffFormat;
};

struct GXKeyList {
  short vkUp, vkDown, vkLeft, vkRight;
  short vkA, vkB, vkC, vkStart;
  POINT ptUp, ptDown, ptLeft, ptRight, ptA, ptB, ptC, ptStart;
};

// Opens the display for full-screen drawing; 1 on success (always, on this device).
int GXOpenDisplay(HWND hwnd, DWORD flags);
// Closes the display; 1.
int GXCloseDisplay();
// Returns the display memory to draw into (the address of pixel (0, 0)), null when the display
// is not open.
void* GXBeginDraw();
// Ends a draw; 1 after a GXBeginDraw, else 0.
int GXEndDraw();
// Takes the hardware buttons for the game; 1.
int GXOpenInput();
// Gives the buttons back; 1.
int GXCloseInput();
// The layout of the display memory of the device profile.
GXDisplayProperties GXGetDisplayProperties();
// The device's button codes for the portrait (GX_NORMALKEYS) or landscape layout.
GXKeyList GXGetDefaultKeys(int options);
