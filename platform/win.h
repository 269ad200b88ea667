// The handheld's window system, as the game calls it. Our own stand-in: the names, messages and
// constants are the published ones; the working is a small emulated window system (rectangles, a
// message queue, window procedures). Like the device's own header it brings the system services
// (system.h) and the simple sound player (mmsystem.h) along.
// The game never calls DestroyWindow, PostMessageW or SendMessageW: the device uses them (input,
// the close button, DefWindowProcW on WM_CLOSE).
#pragma once
#include <cstdint>

#include "platform/mmsystem.h"
#include "platform/system.h"
#include "platform/windef.h"

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// Messages
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;

// ShowWindow commands
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// Window styles
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr int BLACK_BRUSH = 4;

// Virtual key codes the host maps its keys onto (the direction pad and the application buttons).
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_F23 = 0x86;

inline LPCWSTR MAKEINTRESOURCEW(int id) {
  return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id));
}
inline LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}

// Registers a class; returns its atom, 0 when the class name is empty or already registered.
ATOM RegisterClassW(const WNDCLASSW* wc);
// Creates a window of a registered class and sends it WM_CREATE before returning; null on failure
// (unknown class). Positions are screen coordinates.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     PVOID param);
// Finds a window by class (title null = any). A "ZYRN" window of another process of this user is
// found too: the result then stands for that copy, and ShowWindow on it asks it to show itself.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
// Shows or hides a window; returns whether it was visible before. Null: does nothing, returns 0.
BOOL ShowWindow(HWND hwnd, int command);
// Returns TRUE for a live window; no painting is needed in this system.
BOOL UpdateWindow(HWND hwnd);
// Fills the window's rectangle in screen coordinates; FALSE (rect untouched) for a null window.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// Moves and sizes a window; FALSE for a null window.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Destroys a window, sending it WM_DESTROY.
BOOL DestroyWindow(HWND hwnd);
// The default handling: WM_CLOSE destroys the window; everything else returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the queue.
void PostQuitMessage(int exitCode);
// Adds a message at the end of the queue.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure at once and returns its result.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Returns 1 and copies the first queued message when there is one (removing it with PM_REMOVE),
// else 0. Never blocks.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Takes the first queued message; 0 when it is WM_QUIT, else 1. Waits for input when the queue is
// empty.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Key messages need no translation here; returns FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window and returns its result; 0 for thread messages.
LRESULT DispatchMessageW(const MSG* msg);

// The icon with the given identifier from the executable's resources (one 32x32 icon, id 1).
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HGDIOBJ GetStockObject(int object);
