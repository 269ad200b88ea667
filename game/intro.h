// The match intro: splash, "ZYRN.", the rotating and zooming grid, the arena at rest.
#pragma once
#include <cstdint>

#include "gfx/backbuffer.h"

void playMatchIntro();

// The animation's state, floats: the grid's angle in degrees, its zoom and the zoom's step.
struct IntroAnimation {
  float gridAngle;
  float gridZoom;
  float zoomStep;
};
constexpr IntroAnimation kIntroStart = {2.0f, 30.0f, 1.0f};
// The live state of the intro now running (or of the last one).
extern IntroAnimation introAnimation;
// After a frame: the angle turns by one degree (360 becomes 0), the zoom moves by its step, and
// the step changes sign when the zoom meets 10 or 300 exactly.
void advanceIntro(IntroAnimation* animation);

// One animation frame's mapping into the 256 x 256 texture, in 22.10 fixed point: where the
// screen's top-left and bottom-left corners fall, and the steps along a row and down a column.
struct IntroMapping {
  int32_t uTop, vTop, uBottom, vBottom;
  int32_t columnStepU, columnStepV;
  int32_t rowStepU, rowStepV;
};
IntroMapping introMapping(float gridAngle, float gridZoom);
// Fills all 240 x 320 pixels of destination from the 65,536 texels, the texture wrapping.
// Takes the processor's vector path where it has one; every pixel as drawIntroFramePlain.
void drawIntroFrame(const IntroMapping& mapping, const Rgb565* texture, Rgb565* destination);
// The same, one pixel at a time: the walk every faster path must match.
void drawIntroFramePlain(const IntroMapping& mapping, const Rgb565* texture, Rgb565* destination);

constexpr int kGridTextureSide = 256;
constexpr int kGridTexels = kGridTextureSide * kGridTextureSide;
