// The choice between the two presenters.
//
// Choices made here:
// - Where OpenGL would be drawn by the processor (no GPU: a VM, Xvfb, LIBGL_ALWAYS_SOFTWARE) the
//   host makes no renderer at all and takes the surface presenter. The choice is made before any
//   renderer exists, so no OpenGL context (its threads, its tens of megabytes) is started to be
//   thrown away. SDL_RENDER_DRIVER still wins: "software" is the surface presenter (the same
//   pixels), any other a renderer.
#include "host/sdl/presenter.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sdlhost {
namespace {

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

// Whether SDL's OpenGL would be drawn by the processor here, told without starting it: asked for
// (LIBGL_ALWAYS_SOFTWARE), a windowless driver, or no GPU device to draw with (Mesa draws on a
// GPU through a DRI render node, NVIDIA's own driver through /dev/nvidia*). A GPU device that is
// there but unused (Xvfb on a machine with a GPU) is caught after the renderer is made.
bool processorDrawnGl() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && forced[0] && std::strcmp(forced, "0") != 0 && strcasecmp(forced, "false") != 0)
    return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
    return true;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/dev/dri", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  return !std::filesystem::exists("/dev/nvidia0", ec);
}

}  // namespace

std::unique_ptr<Presenter> openPresentation(int w, int h, Uint32 flags, SDL_Window** window) {
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  bool chosen = asked && asked[0];
  bool surface = chosen ? strcasecmp(asked, "software") == 0 : processorDrawnGl();
  auto make = [&] {
    *window = SDL_CreateWindow("ZYRN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    return *window != nullptr;
  };
  if (!make()) return nullptr;
  auto p = surface ? makeSurfacePresenter(*window) : makeRendererPresenter(*window);
  // OpenGL drawn by the processor all the same (Xvfb on a machine with a GPU): it spreads each
  // frame over every core and costs several times the surface path; take that one instead.
  if (p && !surface && !chosen && softwareOpenGl(SDL_GetRenderer(*window))) {
    p.reset();
    SDL_DestroyWindow(*window);
    if (!make()) return nullptr;
    p = makeSurfacePresenter(*window);
  }
  if (!p) {
    SDL_DestroyWindow(*window);
    *window = nullptr;
  }
  return p;
}

}  // namespace sdlhost
