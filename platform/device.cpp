// The device model behind the stand-ins: boot, the host's input, the screen as seen, the clock.
#include "platform/device.h"

#include "platform/crt.h"
#include "platform/internal.h"
#include "platform/screenmem.h"

namespace device {
namespace {

using internal::state;

std::function<void(int)>& exitHook() {
  static std::function<void(int)> hook;
  return hook;
}

// Posts one input message to the window; pen positions turn from screen into client coordinates.
void postTo(WindowRecord* target, UINT message, WPARAM wParam, bool pen, int x, int y) {
  LPARAM lp = pen ? MAKELPARAM(x - target->rect.left, y - target->rect.top) : 0;
  PostMessageW(target, message, wParam, lp);
}

void postToWindow(UINT message, WPARAM wParam, bool pen, int x, int y) {
  WindowRecord* target = internal::inputWindow();
  if (!target) {
    state().pending.push_back({message, wParam, x, y, pen});
    return;
  }
  postTo(target, message, wParam, pen, x, y);
}

}  // namespace

namespace internal {

State& state() {
  static State s;
  return s;
}

void deliverPendingInput() {
  auto& st = state();
  if (st.pending.empty()) return;
  WindowRecord* target = inputWindow();
  if (!target) return;
  for (auto& p : st.pending) postTo(target, p.message, p.wParam, p.pen, p.x, p.y);
  st.pending.clear();
}

// The frame rule of Host::onFrame: the first peek after one that found the queue empty.
// Kept: a drain counts whether or not the game presented before it (the device cannot see every
// presentation); the game's pump always presents first.
void peekBegins() {
  auto& st = state();
  if (st.lastPeekEmpty) {
    st.lastPeekEmpty = false;
    ++st.frames;
    if (st.clock) st.clock->frame();
    if (st.host) st.host->onFrame(st.frames);
  }
  deliverPendingInput();
}

void drainEnds() { state().lastPeekEmpty = true; }

}  // namespace internal

void boot(const Config& config) {
  auto& st = state();
  internal::closeEndpoint();
  internal::clearRemoteWindows();
  st.windows.clear();
  st.classes.clear();
  st.queue.clear();
  st.pending.clear();
  st.lastPeekEmpty = true;
  st.frames = 0;
  st.displayOpen = false;
  st.inDraw = false;
  st.exitNotified = false;
  st.serviceLog.clear();
  st.config = config;
  if (st.config.oemInfo.empty()) st.config.oemInfo = internal::profileRow(config.profile).oem;
  st.display.assign(internal::profileRow(config.profile).displayBytes, 0);
  st.screen.assign(kH3800ScreenBytes, 0);
  internal::resetRuntime();
  resetSound();
  // The shell's taskbar, along the top edge of the screen, shown.
  auto bar = std::make_unique<WindowRecord>();
  bar->className = u"HHTaskbar";
  bar->rect = {0, 0, 240, 26};
  bar->visible = true;
  st.windows.push_back(std::move(bar));
}

const Config& config() { return state().config; }
void setClock(Clock* clock) { state().clock = clock; }
void setHost(Host* host) { state().host = host; }

void postKeyDown(int code) {
  postToWindow(WM_KEYDOWN, static_cast<WPARAM>(code & 0xFFFF), false, 0, 0);
}
void postKeyUp(int code) {
  postToWindow(WM_KEYUP, static_cast<WPARAM>(code & 0xFFFF), false, 0, 0);
}
void postPenDown(int x, int y) { postToWindow(WM_LBUTTONDOWN, 1, true, x, y); }
void postPenMove(int x, int y) { postToWindow(WM_MOUSEMOVE, 0, true, x, y); }
void postPenUp() { postToWindow(WM_LBUTTONUP, 0, false, 0, 0); }
void postSettingChange() {
  for (auto& w : state().windows)
    if (w->alive && !w->remote && w->proc) PostMessageW(w.get(), WM_SETTINGCHANGE, 0, 0);
}

void pressCloseButton() {
  for (auto& w : state().windows)
    if (w->alive && w->className == u"ZYRN") {
      SendMessageW(w.get(), WM_CLOSE, 0, 0);
      break;
    }
  ce::exit(0);
}

void decodeScreen(uint16_t* out) {
  auto& st = state();
  internal::profileRow(st.config.profile).decode(st.display.data(), st.screen.data(), out);
}

uint64_t framesPresented() { return state().frames; }

unsigned char* displayMemory(size_t* bytes) {
  if (bytes) *bytes = state().display.size();
  return state().display.data();
}
unsigned char* screenMemory() { return state().screen.data(); }

WindowInfo mainWindowInfo() {
  for (auto& w : state().windows)
    if (w->alive && !w->remote && w->className == u"ZYRN")
      return {true,
              w->visible,
              w->rect.left,
              w->rect.top,
              w->rect.right,
              w->rect.bottom,
              (w->fullScreenState & 0x2A) == 0x2A};
  return {false, false, 0, 0, 0, 0, false};
}

bool taskbarVisible() {
  WindowRecord* t = internal::taskbar();
  return t && t->visible;
}

void setExitHook(std::function<void(int)> hook) { exitHook() = std::move(hook); }

void internal::runExitHook(int code) {
  if (exitHook()) exitHook()(code);
}

void notifyExit(int code) {
  auto& st = state();
  if (st.exitNotified) return;
  st.exitNotified = true;
  internal::closeEndpoint();
  if (st.host) st.host->onExit(code);
}

const std::vector<std::string>& serviceLog() { return state().serviceLog; }
void logService(const std::string& line) {
  auto& log = state().serviceLog;
  if (log.size() < 10000) log.push_back(line);
}

void trace(const std::string& line) {
  if (state().host) state().host->onTrace(line);
}

}  // namespace device
