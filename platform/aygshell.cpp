// The shell's full-screen switch: the window remembers the flags; the taskbar is a window.
#include "platform/aygshell.h"

#include <cstdio>
#include <string>

#include "platform/internal.h"

BOOL SHFullScreen(HWND hwnd, DWORD flags) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02lX", static_cast<unsigned long>(flags));
  device::logService("SHFullScreen " + device::internal::windowName(hwnd) + " " + hex);
  if (!device::internal::isLocalWindow(hwnd)) return FALSE;
  hwnd->fullScreenState = flags;
  return TRUE;
}
