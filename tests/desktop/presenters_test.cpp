// The desktop's two presenters and its overlay, in-process under SDL's dummy video driver: both
// presenters show the same pixels, the overlay blended over them; the overlay's font has every
// character the help shows; the replay viewer's help lists its keys.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/common/host_keys.h"
#include "host/common/picture.h"
#include "host/sdl/overlay.h"
#include "host/sdl/presenter.h"
#include "support/device_fixture.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;

// Both presenters show the same pixels: the picture widened by bit replication and scaled, the
// letterbox black, the overlay (the key help over the pause marker: every alpha the overlay uses)
// blended over it as a renderer blends it. The renderer presenter runs on SDL's software renderer
// into the same kind of window, so what reaches each window's surface can be compared; SDL's
// software blend approximates the division by 255, so its blended pixels may be two steps apart
// (a GPU's are closer); everything else is exact. An overlay shown before any picture is drawn
// over black (the surface path once drew nothing at all until the first picture).
TEST(DesktopPresenters, BothShowTheSamePicture) {
  useDummyDrivers();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  std::vector<uint16_t> picture(picture::kPixels);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 7919u);
  std::vector<uint32_t> overlay(picture::kPixels);
  sdlhost::drawOverlay(overlay.data(), true, true, sdlhost::defaultHelpRows());
  const int w = 520, h = 660, s = 2, left = 20, top = 10;  // scale 2, letterboxed
  for (int renderer = 0; renderer < 2; ++renderer) {
    // `first`: no picture shown yet, only the overlay the host draws before the device boots (the
    // network's waiting screen), over black.
    for (auto [over, first] : {std::pair{false, false}, {true, false}, {true, true}}) {
      SCOPED_TRACE(std::string(renderer ? "renderer" : "surface") + (over ? ", overlay" : "") +
                   (first ? ", before the first picture" : ""));
      SDL_Window* window = SDL_CreateWindow("t", 0, 0, w, h, 0);
      ASSERT_NE(window, nullptr) << SDL_GetError();
      auto p =
          renderer ? sdlhost::makeRendererPresenter(window) : sdlhost::makeSurfacePresenter(window);
      ASSERT_NE(p, nullptr) << SDL_GetError();
      EXPECT_EQ(p->drawsToSurface(), !renderer);
      p->setOverlay(over ? overlay.data() : nullptr);
      if (first)
        p->redraw();
      else
        p->show(picture.data());
      SDL_Surface* surface = SDL_GetWindowSurface(window);
      ASSERT_NE(surface, nullptr);
      ASSERT_EQ(surface->w, w);
      size_t wrong = 0, off = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          Uint32 v = static_cast<Uint32*>(surface->pixels)[y * surface->pitch / 4 + x];
          Uint8 r, g, b;
          SDL_GetRGB(v, surface->format, &r, &g, &b);
          int dx = (x - left) / s, dy = (y - top) / s;
          picture::Rgb want{0, 0, 0};
          bool inside = x >= left && y >= top && dx < picture::kWidth && dy < picture::kHeight;
          if (inside) {
            size_t i = static_cast<size_t>(dy) * picture::kWidth + dx;
            want = first ? picture::Rgb{0, 0, 0} : picture::widen(picture[i]);
            if (over && overlay[i] >> 24) want = sdlhost::blendOver(overlay[i], want);
          }
          int apart = std::max({std::abs(r - want.r), std::abs(g - want.g), std::abs(b - want.b)});
          bool blended =
              inside && over && (overlay[static_cast<size_t>(dy) * picture::kWidth + dx] >> 24);
          wrong += apart > (renderer && blended ? 2 : 0);
          off += apart != 0;
        }
      EXPECT_EQ(wrong, 0u) << off << " pixels not exact";
      p.reset();
      SDL_DestroyWindow(window);
    }
  }
  SDL_Quit();
}

// Every character of the help has a glyph (a missing one would draw as a blank), and a key name
// the bindings may bring in (letters of either case, digits, the usual punctuation) too.
TEST(DesktopOverlay, EveryCharacterTheHelpShowsHasAGlyph) {
  std::string text = "abcdefghijklmnopqrstuvwxyz0123456789()/-:.,+=<>?[]";
  for (const sdlhost::HelpRow& r : sdlhost::defaultHelpRows()) {
    text += r.control;
    for (const std::string& k : r.keys) text += k;
  }
  for (const automation::HostKey& k : automation::hostKeys())
    text += automation::keyLabel(k) + k.help;
  // A network session's rows (its loss is a percentage).
  for (const sdlhost::HelpRow& r :
       sdlhost::sessionHelpRows("guest, peer 192.0.2.7:7466; round trip 40 ms, D 3, loss 0.5 %")) {
    text += r.control;
    for (const std::string& k : r.keys) text += k;
  }
  std::vector<uint32_t> argb(240 * 320);
  for (char c : text) {
    if (c == ' ') continue;
    std::fill(argb.begin(), argb.end(), 0);
    char one[2] = {c, 0};
    EXPECT_EQ(sdlhost::drawText(argb.data(), 0, 0, one, 0xFFFFFFFF), 6);
    EXPECT_NE(std::count(argb.begin(), argb.end(), 0xFFFFFFFFu), 0) << "no glyph for '" << c << "'";
  }
}

// The replay viewer's key help: its own keys from the host's table (without the "replay viewer: "
// of --help), the session's that act there too, the bar's click; every line fits the panel. A
// session's help lists none of the viewer's keys.
TEST(DesktopOverlay, TheViewersHelpListsItsKeysAndTheSessionsDoesNot) {
  size_t hostFrom = 0;
  auto viewer = sdlhost::layoutHelp({{"SEEK", {"CLICK ON THE BAR"}}}, &hostFrom,
                                    automation::KeyPlace::Viewer);
  auto session = sdlhost::layoutHelp(sdlhost::defaultHelpRows(), nullptr);
  EXPECT_LE(viewer.size(), size_t{sdlhost::kHelpMaxLines});
  auto has = [](const std::vector<sdlhost::HelpLine>& lines, const std::string& left,
                const std::string& right) {
    return std::any_of(lines.begin(), lines.end(), [&](const sdlhost::HelpLine& l) {
      return l.left == left && (right.empty() || l.right == right);
    });
  };
  const std::pair<const char*, const char*> shown[] = {{"play / pause", "Space OR K"},
                                                       {"one frame on", "."},
                                                       {"one frame back", ","},
                                                       {"half speed", "["},
                                                       {"double speed", "]"},
                                                       {"5 s back", "Left"},
                                                       {"5 s on", "Right"},
                                                       {"to the start", "Home"},
                                                       {"clip of the last 20 s", "F9"},
                                                       {"pause / resume", "P"},
                                                       {"key help on/off", "F1"},
                                                       {"screenshot", "F12"},
                                                       {"SEEK", "CLICK ON THE BAR"}};
  for (const auto& [left, right] : shown) EXPECT_TRUE(has(viewer, left, right)) << left;
  for (const auto& l : viewer)
    EXPECT_LE(l.left.size() + (l.left.empty() ? 0 : 2) + l.right.size(),
              size_t(l.indented ? sdlhost::kHelpIndentedChars : sdlhost::kHelpLineChars))
        << l.left << " " << l.right;
  EXPECT_TRUE(has(session, "clip of the last 20 s", "F9"));
  for (const auto& l : session) EXPECT_EQ(l.left.find("viewer"), std::string::npos) << l.left;
  EXPECT_FALSE(has(session, "play / pause", ""));
  EXPECT_FALSE(has(viewer, "a stylus tap", ""));
}

}  // namespace
