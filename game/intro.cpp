// The match intro that opens every match: the splash with the game's name, then the arena's grid
// turning and zooming out in software for 1.9 seconds, then the grid picture at rest.
#include "game/intro.h"
#include <cmath>
#include "gfx/font.h"
#include "gfx/tga.h"
#include "shell/input.h"
#include "shell/shell.h"

IntroAnimation introAnimation = kIntroStart;

namespace {
// The texture buffer is kept between matches (static storage, so it is always there); the
// picture is read into it again at every intro all the same.
Rgb565 gridTexture[kGridTexels];

// 3.141592 / 180 rounded to float.
constexpr float kDegreesF = static_cast<float>(3.141592 / 180);
}  // namespace

void advanceIntro(IntroAnimation* a) {
  a->gridAngle += 1.0f;
  if (a->gridAngle == 360.0f) a->gridAngle = 0.0f;
  a->gridZoom = a->zoomStep + a->gridZoom;
  if (a->gridZoom == 10.0f || a->gridZoom == 300.0f) a->zoomStep = -a->zoomStep;
}

IntroMapping introMapping(float gridAngle, float gridZoom) {
  float radiansF = gridAngle * kDegreesF;
  double theta = radiansF;
  float sz = static_cast<float>(std::sin(theta) * static_cast<double>(gridZoom));
  float cz = static_cast<float>(std::cos(theta) * static_cast<double>(gridZoom));
  IntroMapping m;
  m.uTop = static_cast<int32_t>(((128.0f - sz) + cz) * 1024.0f);
  m.vTop = static_cast<int32_t>(((128.0f - cz) - sz) * 1024.0f);
  m.uBottom = static_cast<int32_t>(((cz + sz) + 128.0f) * 1024.0f);
  m.vBottom = static_cast<int32_t>(((cz + 128.0f) - sz) * 1024.0f);
  m.columnStepU = (m.vTop - m.vBottom) / 240;
  m.columnStepV = (m.uBottom - m.uTop) / 240;
  m.rowStepU = (m.uBottom - m.uTop) / 320;
  m.rowStepV = (m.vBottom - m.vTop) / 320;
  return m;
}

void drawIntroFrame(const IntroMapping& m, const Rgb565* texture, Rgb565* destination) {
  Rgb565* out = destination;
  int32_t rowU = m.uTop, rowV = m.vTop;
  for (int y = 0; y < kScreenH; ++y) {
    int32_t u = rowU, v = rowV;
    for (int x = 0; x < kScreenW; ++x) {
      // The mask keeps every read inside the texture: rows wrap, and a u outside 0 to 255 runs
      // into the neighbouring row.
      *out++ = texture[(((v >> 10) << 8) + (u >> 10)) & 0xFFFF];
      u += m.columnStepU;
      v += m.columnStepV;
    }
    rowU += m.rowStepU;
    rowV += m.rowStepV;
  }
}

void playMatchIntro() {
  loadTga("Qel.tga", kScreenW, kScreenH, backBuffer);
  pumpFrame(true);

  resetTicker();
  while (tickerElapsed() < 500) drawText("ZYRN.", 10, 10, 31);
  pumpFrame(true);
  resetTicker();
  waitTicker(1000);

  loadTga("grid.tga", kGridTextureSide, kGridTextureSide, gridTexture);
  introAnimation = kIntroStart;
  // Kept: the only reset of the ticker for the whole animation, so only a first frame quicker
  // than 30 ms waits, and the animation lasts 1.9 s however many frames that makes.
  resetTicker();
  while (tickerElapsed() < 1900) {
    drawIntroFrame(introMapping(introAnimation.gridAngle, introAnimation.gridZoom), gridTexture,
                   drawTarget());
    pumpFrame(true);
    waitTicker(30);
    advanceIntro(&introAnimation);
  }

  loadTga("grid.tga", kScreenW, kScreenH, backBuffer);
  // Kept: a tap made during the intro (the one that chose the mode included) is taken here and
  // holds the grid picture one second longer; it never ends the match.
  if (takeTap()) {
    pumpFrame(true);
    resetTicker();
    waitTicker(1000);
  }
  pumpFrame(true);
  resetTicker();
}
