// The emulated window system: classes, windows with real rectangles, one message queue.
#include "platform/win.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/internal.h"

using device::internal::state;

namespace {

using device::internal::ascii;
using device::internal::isLocalWindow;
using device::internal::windowName;

std::u16string wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Remote windows found by FindWindowW live here until the next boot.
std::vector<std::unique_ptr<WindowRecord>>& remotes() {
  static std::vector<std::unique_ptr<WindowRecord>> r;
  return r;
}

}  // namespace

namespace device::internal {

std::string ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::string windowName(HWND hwnd) { return hwnd ? ascii(hwnd->className) : std::string("null"); }

// Mended: a handle that is not a live window of this process (destroyed, or made up) is refused
// by every service rather than used.
bool isLocalWindow(HWND hwnd) {
  if (!hwnd) return false;
  for (auto& w : state().windows)
    if (w.get() == hwnd) return w->alive && !w->remote;
  return false;
}

WindowRecord* taskbar() {
  for (auto& w : state().windows)
    if (w->alive && w->className == u"HHTaskbar") return w.get();
  return nullptr;
}

WindowRecord* inputWindow() {
  auto& ws = state().windows;
  for (auto it = ws.rbegin(); it != ws.rend(); ++it)
    if ((*it)->alive && (*it)->visible && (*it)->className != u"HHTaskbar") return it->get();
  return nullptr;
}

void clearRemoteWindows() { remotes().clear(); }

}  // namespace device::internal

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpszClassName[0]) return 0;
  auto& classes = state().classes;
  std::u16string name = wc->lpszClassName;
  for (auto& c : classes)
    if (c.name == name) return 0;
  classes.push_back({name, wc->lpfnWndProc});
  device::logService("RegisterClassW " + ascii(name));
  return static_cast<ATOM>(0xC000 + classes.size());
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE, PVOID) {
  std::u16string name = wide(className);
  WNDPROC proc = nullptr;
  bool found = false;
  for (auto& c : state().classes)
    if (c.name == name) {
      proc = c.proc;
      found = true;
    }
  if (!found) return nullptr;
  auto rec = std::make_unique<WindowRecord>();
  rec->className = name;
  rec->title = wide(title);
  rec->proc = proc;
  rec->rect = {x, y, x + width, y + height};
  rec->visible = (style & WS_VISIBLE) != 0;
  HWND hwnd = rec.get();
  state().windows.push_back(std::move(rec));
  device::logService("CreateWindowExW " + ascii(name));
  if (proc && proc(hwnd, WM_CREATE, 0, 0) == -1) {
    hwnd->alive = false;
    return nullptr;
  }
  device::internal::publishWindow(name);
  return hwnd;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  std::u16string name = wide(className);
  device::logService("FindWindowW " + ascii(name));
  for (auto& w : state().windows) {
    if (!w->alive) continue;
    if (className && w->className != name) continue;
    if (title && w->title != title) continue;
    return w.get();
  }
  if (!className) return nullptr;
  auto remote = device::internal::findRemoteWindow(name);
  if (!remote) return nullptr;
  remotes().push_back(std::move(remote));
  return remotes().back().get();
}

BOOL ShowWindow(HWND hwnd, int command) {
  device::logService("ShowWindow " + windowName(hwnd) + " " + std::to_string(command));
  if (!hwnd) return FALSE;
  if (hwnd->remote) {
    if (command != SW_HIDE) device::internal::sendShowRequest(*hwnd);
    return TRUE;
  }
  if (!isLocalWindow(hwnd)) return FALSE;
  BOOL was = hwnd->visible;
  hwnd->visible = command != SW_HIDE;
  return was;
}

BOOL UpdateWindow(HWND hwnd) { return isLocalWindow(hwnd) ? TRUE : FALSE; }

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!isLocalWindow(hwnd) || !rect) return FALSE;
  *rect = hwnd->rect;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  if (!isLocalWindow(hwnd)) return FALSE;
  device::logService("MoveWindow " + windowName(hwnd) + " " + std::to_string(x) + " " +
                     std::to_string(y) + " " + std::to_string(width) + " " +
                     std::to_string(height));
  hwnd->rect = {x, y, x + width, y + height};
  return TRUE;
}

BOOL DestroyWindow(HWND hwnd) {
  if (!isLocalWindow(hwnd)) return FALSE;
  if (hwnd->proc) hwnd->proc(hwnd, WM_DESTROY, 0, 0);
  hwnd->alive = false;
  hwnd->visible = false;
  auto& q = state().queue;
  q.erase(std::remove_if(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
          q.end());
  return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

void PostQuitMessage(int exitCode) {
  MSG m{};
  m.message = WM_QUIT;
  m.wParam = static_cast<WPARAM>(exitCode);
  state().queue.push_back(m);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd && !isLocalWindow(hwnd)) return FALSE;
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = 0;
  state().queue.push_back(m);
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!isLocalWindow(hwnd)) return 0;
  if (hwnd->proc) return hwnd->proc(hwnd, message, wParam, lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL PeekMessageW(MSG* msg, HWND, UINT, UINT, UINT removeFlags) {
  auto& st = state();
  device::internal::peekBegins();
  if (st.queue.empty()) {
    device::internal::drainEnds();
    return FALSE;
  }
  if (msg) *msg = st.queue.front();
  if (removeFlags & PM_REMOVE) st.queue.pop_front();
  return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
  auto& st = state();
  device::internal::deliverPendingInput();
  // Mended: the device would wait here for input; our queue is filled only between frames, so a
  // wait would never end: an empty queue gives a null message at once.
  if (st.queue.empty()) {
    if (msg) *msg = MSG{};
    return TRUE;
  }
  MSG m = st.queue.front();
  st.queue.pop_front();
  if (msg) *msg = m;
  return m.message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd || !isLocalWindow(msg->hwnd)) return 0;
  if (msg->hwnd->proc) return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  return DefWindowProcW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  // The executable's resources hold one icon, identifier 1.
  static int icon;
  return reinterpret_cast<uintptr_t>(name) == 1 ? reinterpret_cast<HICON>(&icon) : nullptr;
}

HGDIOBJ GetStockObject(int object) {
  static int objects[8];
  return (object >= 0 && object < 8) ? reinterpret_cast<HGDIOBJ>(&objects[object]) : nullptr;
}
