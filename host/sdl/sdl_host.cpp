// The desktop host over SDL2: a window with the device's screen, the keyboard and the mouse as the
// device's buttons and stylus, the mix on the sound card, frames paced by the host.
//
// Choices made here:
// - The keys are taken by their position (scancodes): W/S/A/D are the buttons wherever a layout
//   puts those letters (Z/S/Q/D on a French keyboard), as a player of a four-button pad expects.
// - The stylus is the left mouse button; moves count only while it is held (a stylus that does
//   not touch the screen is not seen). Other buttons are ignored.
// - Window resizes keep the largest integer scale that fits (at least 1), letterboxed in black.
// - The picture goes to a 32-bit texture, widened by us by bit replication (as in the PNG dumps):
//   a 16-bit texture made the software renderer convert every pixel at the scaled size, which
//   cost a whole core under Xvfb; widening 76,800 pixels here costs almost nothing.
// - When the game falls more than 100 ms behind the frame deadlines (a long load, a stall) the
//   pacing starts again from now instead of rushing frames to catch up.
#include "host/sdl/sdl_host.h"
#include "platform/crt.h"
#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace sdlhost {
namespace {
using Steady = std::chrono::steady_clock;

constexpr int kWidth = 240, kHeight = 320;

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Whether the renderer is OpenGL rasterised on the processor.
bool softwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned kGlRenderer = 0x1F01;
  const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
  return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                  std::strstr(name, "Software Rasterizer"));
}

}  // namespace

struct SdlHost::Impl : device::Clock {
  Options options;
  automation::Session session;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_AudioDeviceID audio = 0;
  bool sdlStarted = false;
  bool exited = false;
  bool pumping = false;
  uint64_t lastFrame = 0;             // the last presented frame: recorded input is stamped so
  std::vector<uint16_t> picture = std::vector<uint16_t>(kWidth * kHeight);
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);
  std::vector<std::function<void()>> exitActions;
  // The clock.
  Steady::time_point start = Steady::now();
  uint32_t lastRead = 0;
  bool readOnce = false;
  uint32_t lastPump = 0;
  // Pacing.
  Steady::time_point paceStart;
  uint64_t paceFrame = 0;
  bool paced = false;

  explicit Impl(Options o) : options(std::move(o)), session(options.session) {}

  uint32_t now() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
  }

  // The real millisecond counter. A read in the same millisecond as the previous one gives up the
  // processor for a moment, so the game's spins on the counter do not hold a core; and so the
  // close button answers during the game's long waits, events are pumped every 10 ms from here.
  uint32_t read() override {
    uint32_t t = now();
    if (readOnce && t == lastRead) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      t = now();
    }
    readOnce = true;
    lastRead = t;
    if (static_cast<uint32_t>(t - lastPump) >= 10) pump();
    return t;
  }

  SDL_Rect screenRect(int w, int h) const {
    int s = std::max(1, std::min(w / kWidth, h / kHeight));
    return SDL_Rect{(w - kWidth * s) / 2, (h - kHeight * s) / 2, kWidth * s, kHeight * s};
  }

  // A window position in device-screen coordinates, whatever the scale and the letterbox.
  void toDevice(int wx, int wy, int* x, int* y) const {
    int w = kWidth, h = kHeight;
    SDL_GetWindowSize(window, &w, &h);
    SDL_Rect r = screenRect(w, h);
    int s = r.w / kWidth;
    *x = floorDiv(wx - r.x, s);
    *y = floorDiv(wy - r.y, s);
  }

  void input(const automation::Event& e) {
    automation::Event stamped = e;
    stamped.frame = lastFrame;
    session.recordInput(stamped);   // before posting: a quit ends the process
    automation::postEvent(stamped);
  }

  static int keyCode(SDL_Scancode sc) {
    switch (sc) {
      case SDL_SCANCODE_UP: return device::kKeyUp;
      case SDL_SCANCODE_DOWN: return device::kKeyDown;
      case SDL_SCANCODE_LEFT: return device::kKeyLeft;
      case SDL_SCANCODE_RIGHT: return device::kKeyRight;
      case SDL_SCANCODE_W: return device::kButton1;
      case SDL_SCANCODE_S: return device::kButton2;
      case SDL_SCANCODE_A: return device::kButton3;
      case SDL_SCANCODE_D: return device::kButton4;
      default: return 0;
    }
  }

  void toggleFullscreen() {
    bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  void handle(const SDL_Event& ev) {
    using automation::Event;
    Event e;
    switch (ev.type) {
      case SDL_QUIT:
        e.kind = Event::Quit;
        input(e);
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
          e.kind = Event::Quit;
          input(e);
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_Keysym& k = ev.key.keysym;
        bool down = ev.type == SDL_KEYDOWN;
        bool enterWithAlt = (k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) &&
                            (k.mod & KMOD_ALT);
        if (k.scancode == SDL_SCANCODE_F11 || enterWithAlt) {
          if (down && !ev.key.repeat) toggleFullscreen();
          break;
        }
        int code = keyCode(k.scancode);
        if (!code) break;
        e.kind = down ? Event::KeyDown : Event::KeyUp;   // auto-repeat: key-down again
        e.code = code;
        input(e);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (ev.button.button != SDL_BUTTON_LEFT) break;
        if (ev.type == SDL_MOUSEBUTTONDOWN) {
          e.kind = Event::PenDown;
          toDevice(ev.button.x, ev.button.y, &e.x, &e.y);
        } else {
          e.kind = Event::PenUp;
        }
        input(e);
        break;
      case SDL_MOUSEMOTION:
        if (!(ev.motion.state & SDL_BUTTON_LMASK)) break;
        e.kind = Event::PenMove;
        toDevice(ev.motion.x, ev.motion.y, &e.x, &e.y);
        input(e);
        break;
      default:
        break;
    }
  }

  void pump() {
    if (pumping || !sdlStarted) return;
    pumping = true;
    lastPump = now();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle(ev);
    pumping = false;
  }

  void pace(uint64_t n) {
    if (options.fps <= 0) return;
    auto t = Steady::now();
    auto due = [&]() {
      return paceStart + std::chrono::nanoseconds((n - paceFrame) * 1000000000ull /
                                                  static_cast<uint64_t>(options.fps));
    };
    if (!paced || t > due() + std::chrono::milliseconds(100)) {
      paced = true;
      paceStart = t;
      paceFrame = n;
      return;
    }
    std::this_thread::sleep_until(due());
  }

  void show() {
    device::decodeScreen(picture.data());
    // Widened here, by bit replication as in the PNG dumps, so the window shows exactly the
    // dumped colours and a software renderer only has to stretch, not convert, at the scaled size.
    for (int i = 0; i < kWidth * kHeight; ++i) {
      uint32_t c = picture[i], r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
      pixels[i] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    SDL_UpdateTexture(texture, nullptr, pixels.data(), kWidth * 4);
    int w = kWidth, h = kHeight;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    SDL_Rect dst = screenRect(w, h);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
    SDL_RenderPresent(renderer);
  }

  static void audioCallback(void*, Uint8* stream, int len) {
    device::renderAudio(reinterpret_cast<int16_t*>(stream), len / 4);
  }

  void release() {
    if (audio) SDL_CloseAudioDevice(audio);
    audio = 0;
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    if (sdlStarted) SDL_Quit();
    sdlStarted = false;
  }
};

SdlHost::SdlHost(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SdlHost::~SdlHost() { impl_->release(); }

bool SdlHost::open(std::string* error) {
  Impl& m = *impl_;
  if (!m.session.open(error)) return false;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");   // nearest neighbour
  // The software renderer (SDL_RENDER_DRIVER=software, for exact screenshots) otherwise presents
  // through an OpenGL texture on X11; straight to the window it costs far less. The environment
  // variable of the same name still overrides this.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    if (error) *error = std::string("cannot open the window: ") + SDL_GetError() + " (try --headless)";
    return false;
  }
  m.sdlStarted = true;
  int scale = m.options.scale;
  if (scale <= 0) {
    SDL_Rect usable{0, 0, kWidth, kHeight};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    scale = std::max(1, std::min(usable.w / kWidth, usable.h / kHeight));
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | (m.options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  auto makeWindow = [&] {
    m.window = SDL_CreateWindow("ZYRN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                kWidth * scale, kHeight * scale, flags);
    if (m.window) m.renderer = SDL_CreateRenderer(m.window, -1, 0);   // no vsync: the host paces
  };
  makeWindow();
  // OpenGL drawn by the processor (Mesa's llvmpipe: no GPU, a VM, Xvfb) spreads each frame over
  // every core and costs several times what SDL's own software renderer does for this small
  // picture; take that one instead, unless SDL_RENDER_DRIVER chose.
  if (m.renderer && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && softwareOpenGl(m.renderer)) {
    SDL_DestroyRenderer(m.renderer);
    SDL_DestroyWindow(m.window);
    m.renderer = nullptr;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    makeWindow();
  }
  if (m.renderer)
    m.texture = SDL_CreateTexture(m.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  kWidth, kHeight);
  if (!m.texture) {
    if (error) *error = std::string("cannot open the window: ") + SDL_GetError();
    m.release();
    return false;
  }
  SDL_SetWindowMinimumSize(m.window, kWidth, kHeight);
  // The device's screen starts black, not with whatever the window held.
  SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
  SDL_RenderClear(m.renderer);
  SDL_RenderPresent(m.renderer);
  if (!m.options.mute) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "zyrn: no sound: %s\n", SDL_GetError());
    } else {
      SDL_AudioSpec want{}, have{};
      want.freq = device::kAudioRate;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = 1024;
      want.callback = &Impl::audioCallback;
      m.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);   // SDL converts if it must
      if (!m.audio) std::fprintf(stderr, "zyrn: no sound: %s\n", SDL_GetError());
      else SDL_PauseAudioDevice(m.audio, 0);
    }
  }
  return true;
}

void SdlHost::install() {
  device::setClock(impl_.get());
  device::setHost(this);
  // The program's icon (the 32x32, 256-colour one of the executable's resources on the device)
  // lies among the device's files, reachable once the device has booted; without it the window
  // keeps the desktop's default.
  const char* iconPath = ce::hostPath("\\Program Files\\Zyrn\\zyrn-icon.bmp");
  if (SDL_Surface* icon = (impl_->window && iconPath[0]) ? SDL_LoadBMP(iconPath) : nullptr) {
    SDL_SetWindowIcon(impl_->window, icon);
    SDL_FreeSurface(icon);
  }
  impl_->session.start();
}

void SdlHost::atExit(std::function<void()> action) { impl_->exitActions.push_back(std::move(action)); }

void SdlHost::onFrame(uint64_t n) {
  Impl& m = *impl_;
  m.lastFrame = n;
  m.pace(n);
  m.show();
  // The frame's trace line comes before any input stamped with it, as in a headless replay.
  m.session.present(n, m.now());
  m.pump();
  m.session.postDue(n);
  m.session.limit(n);
}

void SdlHost::onShowRequest() {
  Impl& m = *impl_;
  if (m.window) {
    SDL_ShowWindow(m.window);
    SDL_RestoreWindow(m.window);
    SDL_RaiseWindow(m.window);
  }
  m.session.trace("show");
}

void SdlHost::onTrace(const std::string& line) { impl_->session.trace(line); }

void SdlHost::onExit(int code) {
  Impl& m = *impl_;
  if (m.exited) return;
  m.exited = true;
  m.release();
  m.session.finish(code);
  for (auto& action : m.exitActions) action();
  m.exitActions.clear();
}

}  // namespace sdlhost
