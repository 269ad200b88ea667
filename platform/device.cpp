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

std::u16string defaultOem(Profile p) {
  switch (p) {
    case Profile::H3800: return u"Compaq iPAQ H3870";
    case Profile::Rotated16: return u"Compaq iPAQ H3630";
    case Profile::Grey4: return u"Casio E-105 greyscale";
    case Profile::Other8: return u"Generic PPC 8-bit";
    case Profile::Wide16: return u"Generic PPC wide";
    case Profile::Portrait16: break;
  }
  return u"ZYRN Pocket PC";
}

size_t displayBytes(Profile p) {
  switch (p) {
    case Profile::Wide16: return 512u * 320u;
    case Profile::Rotated16: return 640u * 240u;
    case Profile::Grey4: return 160u * 240u;
    case Profile::Other8: return 240u * 320u;
    case Profile::Portrait16:
    case Profile::H3800: break;
  }
  return 480u * 320u;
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

uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

namespace internal {

State& state() {
  static State s;
  return s;
}

GXDisplayProperties displayProperties(Profile p) {
  GXDisplayProperties d{};
  d.cxWidth = 240;
  d.cyHeight = 320;
  switch (p) {
    case Profile::Portrait16:
    case Profile::H3800:
      d.cbxPitch = 2; d.cbyPitch = 480; d.cBPP = 16; d.ffFormat = kfDirect | kfDirect565;
      break;
    case Profile::Wide16:
      d.cbxPitch = 2; d.cbyPitch = 512; d.cBPP = 16; d.ffFormat = kfDirect | kfDirect565;
      break;
    case Profile::Rotated16:
      d.cbxPitch = -640; d.cbyPitch = 2; d.cBPP = 16; d.ffFormat = kfDirect | kfDirect565 | kfLandscape;
      break;
    case Profile::Grey4:
      d.cbxPitch = 160; d.cbyPitch = -1; d.cBPP = 4; d.ffFormat = kfDirect | kfDirectInverted | kfLandscape;
      break;
    case Profile::Other8:
      d.cbxPitch = 1; d.cbyPitch = 240; d.cBPP = 8; d.ffFormat = kfPalette;
      break;
  }
  return d;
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

bool parseProfile(const std::string& name, Profile* out) {
  static const struct { const char* n; Profile p; } table[] = {
      {"portrait16", Profile::Portrait16}, {"wide16", Profile::Wide16},
      {"rotated16", Profile::Rotated16},   {"grey4", Profile::Grey4},
      {"h3800", Profile::H3800},           {"other8", Profile::Other8}};
  for (auto& e : table)
    if (name == e.n) { *out = e.p; return true; }
  return false;
}

const char* profileName(Profile p) {
  switch (p) {
    case Profile::Portrait16: return "portrait16";
    case Profile::Wide16: return "wide16";
    case Profile::Rotated16: return "rotated16";
    case Profile::Grey4: return "grey4";
    case Profile::H3800: return "h3800";
    case Profile::Other8: return "other8";
  }
  return "?";
}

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
  if (st.config.oemInfo.empty()) st.config.oemInfo = defaultOem(config.profile);
  st.display.assign(displayBytes(config.profile), 0);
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

void postKeyDown(int code) { postToWindow(WM_KEYDOWN, static_cast<WPARAM>(code & 0xFFFF), false, 0, 0); }
void postKeyUp(int code) { postToWindow(WM_KEYUP, static_cast<WPARAM>(code & 0xFFFF), false, 0, 0); }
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
  const unsigned char* m = st.display.data();
  switch (st.config.profile) {
    case Profile::Portrait16:
      for (int i = 0; i < 240 * 320; ++i) out[i] = rd16(m + 2 * i);
      break;
    case Profile::Wide16:
      for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x) out[y * 240 + x] = rd16(m + y * 512 + 2 * x);
      break;
    case Profile::Rotated16:
      // Pixel (x, y) of the portrait picture lies at 239 * 640 + 2y - 640x.
      for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x) out[y * 240 + x] = rd16(m + 239 * 640 + 2 * y - 640 * x);
      break;
    case Profile::Grey4:
      // Row r is source column r; byte j holds rows 319 - 2j (high nibble) and 318 - 2j (low).
      for (int r = 0; r < 240; ++r)
        for (int j = 0; j < 160; ++j) {
          unsigned char b = m[160 * r + j];
          auto grey = [](int g) -> uint16_t {
            int v8 = g * 17;  // 0..255
            return static_cast<uint16_t>(((v8 >> 3) << 11) | ((v8 >> 2) << 5) | (v8 >> 3));
          };
          out[(319 - 2 * j) * 240 + r] = grey(b >> 4);
          out[(318 - 2 * j) * 240 + r] = grey(b & 15);
        }
      break;
    case Profile::H3800: {
      const unsigned char* s = st.screen.data();
      // Portrait pixel (x, y) is row 239 - x, column y of the landscape screen memory.
      for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x) out[y * 240 + x] = rd16(s + (239 - x) * 640 + 2 * y);
      break;
    }
    case Profile::Other8:
      // Kept: the game has no presentation for an 8-bit display, so this screen stays black.
      for (int i = 0; i < 240 * 320; ++i) out[i] = 0;
      break;
  }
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
      return {true, w->visible, w->rect.left, w->rect.top, w->rect.right, w->rect.bottom,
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
