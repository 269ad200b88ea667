// The display-and-input library over the display memory of the device profile.
#include "platform/gx.h"

#include "platform/internal.h"

int GXOpenDisplay(HWND, DWORD) {
  device::logService("GXOpenDisplay");
  device::internal::state().displayOpen = true;
  return 1;
}
int GXCloseDisplay() {
  device::logService("GXCloseDisplay");
  device::internal::state().displayOpen = false;
  return 1;
}

void* GXBeginDraw() {
  auto& st = device::internal::state();
  if (!st.displayOpen) return nullptr;
  st.inDraw = true;
  unsigned char* m = st.display.data();
  // A rotated memory's pixel (0, 0) is at the start of its last row.
  if (st.config.profile == device::Profile::Rotated16) return m + 239 * 640;
  return m;
}

int GXEndDraw() {
  auto& st = device::internal::state();
  if (!st.inDraw) return 0;
  st.inDraw = false;
  return 1;
}

int GXOpenInput() {
  device::logService("GXOpenInput");
  return 1;
}
int GXCloseInput() {
  device::logService("GXCloseInput");
  return 1;
}

GXDisplayProperties GXGetDisplayProperties() {
  return device::internal::displayProperties(device::internal::state().config.profile);
}

GXKeyList GXGetDefaultKeys(int options) {
  GXKeyList k{};
  if (options == static_cast<int>(GX_LANDSCAPEKEYS)) {
    // Turned a quarter: the pad's up is the screen's left.
    k.vkUp = device::kKeyLeft;
    k.vkDown = device::kKeyRight;
    k.vkLeft = device::kKeyDown;
    k.vkRight = device::kKeyUp;
  } else {
    k.vkUp = device::kKeyUp;
    k.vkDown = device::kKeyDown;
    k.vkLeft = device::kKeyLeft;
    k.vkRight = device::kKeyRight;
  }
  k.vkA = device::kButton1;
  k.vkB = device::kButton2;
  k.vkC = device::kButton3;
  k.vkStart = device::kButton4;
  return k;
}
