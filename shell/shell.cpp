// Start-up, shutdown, the frame pump, the ticker and the window procedure.
#include "shell/shell.h"

#include <cstdio>
#include <new>

#include "game/menu.h"
#include "gfx/backbuffer.h"
#include "gfx/font.h"
#include "platform/aygshell.h"
#include "platform/crt.h"
#include "platform/gx.h"
#include "shell/input.h"
#include "shell/present.h"

HWND mainWindow = nullptr;
DisplayInfo displayInfo = {0, 0, 0};
uint8_t isH3800 = 0;

namespace {
uint32_t tickerStart = 0;
const WCHAR kClassName[] = u"ZYRN";
}  // namespace

uint32_t resetTicker() {
  tickerStart = static_cast<uint32_t>(GetTickCount());
  return tickerStart;
}

uint32_t tickerNow() { return static_cast<uint32_t>(GetTickCount()); }

int32_t tickerElapsed() {
  return static_cast<int32_t>(static_cast<uint32_t>(GetTickCount()) - tickerStart);
}

void waitTicker(int32_t ms) {
  while (tickerElapsed() < ms) {
  }
}

void showTaskbar(bool show) {
  RECT r{0, 0, 0, 0};
  GetWindowRect(mainWindow, &r);
  HWND bar = FindWindowW(u"HHTaskbar", nullptr);
  if (show) {
    SHFullScreen(mainWindow, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
    ShowWindow(bar, SW_SHOW);
    // Kept: width and height are the rectangle's right and bottom edges, adjusted, not
    // right - left: a window that covered the screen ends up 26 pixels short at both ends.
    MoveWindow(mainWindow, r.left, r.top + 26, r.right, r.bottom - 52, TRUE);
  } else {
    SHFullScreen(mainWindow, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_HIDESTARTICON);
    ShowWindow(bar, SW_HIDE);
    MoveWindow(mainWindow, r.left, r.top - 26, r.right, r.bottom + 26, TRUE);
  }
}

LRESULT mainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
    case WM_SETTINGCHANGE:
      // Kept: every settings change hides the taskbar again and moves the window up another 26.
      showTaskbar(false);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
    case WM_ENABLE:
      return 0;
    default:
      if (handleInputMessage(message, wParam, lParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

ATOM registerMainClass(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = mainWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = nullptr;
  wc.hbrBackground = static_cast<HBRUSH>(static_cast<void*>(GetStockObject(BLACK_BRUSH)));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kClassName;
  return RegisterClassW(&wc);
}

bool createMainWindow(HINSTANCE instance, int showCommand) {
  HWND w = CreateWindowExW(WS_EX_TOPMOST, kClassName, u"ZYRN", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                           nullptr, instance, nullptr);
  mainWindow = w;
  if (!w) return false;
  ShowWindow(w, showCommand);
  UpdateWindow(w);
  return true;
}

void pumpFrame(bool present) {
  if (present) presentFrame();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) == 1) {
    // Kept: a quit message is taken and dispatched like any other: it does not end the game.
    GetMessageW(&msg, nullptr, 0, 0);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void recogniseH3800() {
  isH3800 = 0;
  WCHAR oem[100] = {};
  if (!SystemParametersInfoW(SPI_GETOEMINFO, 200, oem, 0)) return;
  // Kept: only characters 12 to 14 are looked at, whoever made the device. A string that ends
  // before them does not match.
  for (int i = 0; i <= 14; ++i)
    if (oem[i] == 0) return;
  if (oem[12] == u'H' && oem[13] == u'3' && oem[14] == u'8') isH3800 = 1;
}

bool startUp(HINSTANCE instance, int showCommand) {
  mainWindow = nullptr;
  HWND other = FindWindowW(kClassName, nullptr);
  if (other) {
    ShowWindow(other, SW_SHOW);
    return false;
  }
  backBuffer = new (std::nothrow) Rgb565[kScreenPixels];
  if (!backBuffer) {
    // Mended: nothing can be drawn without it: say so and end, rather than crash on the first
    // frame.
    std::fprintf(stderr, "zyrn: cannot allocate the back buffer (%d bytes)\n", kScreenBytes);
    ce::exit(1);
  }
  setDrawTarget(backBuffer);
  GXOpenDisplay(nullptr, GX_FULLSCREEN);
  GXOpenInput();
  initInput();
  GXDisplayProperties props = GXGetDisplayProperties();
  displayInfo.bitsPerPixel = static_cast<int32_t>(props.cBPP);
  displayInfo.xPitch = static_cast<int32_t>(props.cbxPitch);
  displayInfo.yPitch = static_cast<int32_t>(props.cbyPitch);
  buildGlyphFont();
  textCursor = {2, 2};
  showTaskbar(false);
  resetTicker();
  if (registerMainClass(instance) == 0) return false;
  if (!createMainWindow(instance, showCommand)) return false;
  ce::srand(static_cast<unsigned>(GetTickCount()));
  recogniseH3800();
  return true;
}

void releaseAll() {
  showTaskbar(true);
  GXCloseInput();
  GXCloseDisplay();
  Rgb565* target = drawTarget();
  delete[] target;
  if (target == backBuffer) backBuffer = nullptr;
  setDrawTarget(nullptr);
  freeGlyphFont();
}

void shutdownAndExit() {
  releaseAll();
  ce::exit(0);
}

int zyrnMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
  // Reset what a previous run in this process left (tests run the program more than once).
  mainWindow = nullptr;
  isH3800 = 0;
  if (!startUp(instance, showCommand)) return 0;
  runMainMenu();
}
