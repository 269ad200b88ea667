// Training ("Entrainement"): one yellow cycle alone on the arena, steered with the direction
// keys, one point per step driven, until it runs into its own trail, leaves the arena or the
// player taps; then the explosion, held until a tap.
#include <cstring>

#include "game/arena.h"
#include "game/intro.h"
#include "game/modes.h"
#include "game/sound.h"
#include "gfx/effects.h"
#include "gfx/font.h"
#include "gfx/sprite.h"
#include "shell/input.h"
#include "shell/shell.h"

namespace {

// One direction of training: its test, its probe offset from the position before the move, and
// the bounds that end its run, tested after the move. The up and down probes are training's
// own; the down probe lies 34 rows below the cycle and so below the map once y >= 286: it then
// reads as free (probeTrail), and the run's own bound y > 310 ends it. Kept: every probe lies
// beside the trail the cycle has just laid, so it may turn straight back over its own trail.
struct Direction {
  int heading;
  bool (*held)();
  int probeDx, probeDy;
  bool (*pastBounds)(int x, int y);
};

// In the order in which every pass tests them.
const Direction kDirections[4] = {
    {HeadingLeft, isHeldLeft, -1, 0, pastSideBounds},
    {HeadingRight, isHeldRight, 34, 6, pastSideBounds},
    {HeadingUp, isHeldUp, 3, -1, pastUpBounds},
    {HeadingDown, isHeldDown, 3, 34, pastDownBounds},
};

struct Training {
  Rgb565* map = nullptr;
  int x = 10, y = 10;
  int score = 0;
};

// One run in direction d; true when the cycle crashed (the match goes to its end).
bool run(Training& t, int d) {
  const Direction& dir = kDirections[d];
  int w = 0, h = 0;
  const char* name = yellowImage(dir.heading, &w, &h);
  CyclePicture picture;
  loadCyclePicture(&picture, name, w, h);
  FSOUND_PlaySound(FSOUND_FREE, currentSample);
  for (;;) {
    if (otherDirectionsAllHeld(d)) break;
    if (probeHits(t.map, t.x, t.y, dir.probeDx, dir.probeDy)) {
      if (dir.heading == HeadingDown) crashFlash(t.x, t.y);
      releaseCyclePicture(&picture);
      return true;
    }
    stepCycle(dir.heading, &t.x, &t.y);
    ++t.score;
    // Kept: a step that ends the run here is moved and counted but neither stamped nor drawn.
    if (dir.pastBounds(t.x, t.y)) break;
    if (anyOtherDirectionHeld(d)) break;
    stampYellowTrail(dir.heading, t.x, t.y, t.map);
    std::memcpy(backBuffer, t.map, kScreenBytes);
    drawCyclePicture(&picture, t.x, t.y);
    drawText("Score :", 20, 2, 31);
    drawScore(t.score, 100, 2);
    pumpFrame(true);
    resetTicker();
  }
  releaseCyclePicture(&picture);
  return false;
}

}  // namespace

void runTraining() {
  playMatchIntro();
  currentSample = loadSample(kCycleSound);
  FSOUND_PlaySound(FSOUND_FREE, currentSample);
  Training t;
  t.map = newTrailMap();
  if (!t.map) return;  // no memory for the arena: back to the menu

  // The start picture: the cycle at (10, 10) on the arena; its sprite lives until the end.
  CyclePicture start;
  loadCyclePicture(&start, "kivright.tga", 32, 20);
  SpriteDest = backBuffer;
  drawCyclePicture(&start, 10, 10);
  pumpFrame(true);
  resetTicker();
  pumpFrame(true);
  resetTicker();
  waitTicker(300);
  t.score = 0;
  t.x = 10;
  t.y = 10;

  for (;;) {
    if (takeTap()) break;
    if (yellowOutside(t.x, t.y)) break;
    // Kept: loaded again on every pass, also while no key is held; the library hands back one
    // handle.
    currentSample = loadSample(kTurnSound);
    bool crashed = false;
    for (int d = 0; d < 4 && !crashed; ++d)
      if (kDirections[d].held()) crashed = run(t, d);
    if (crashed) break;
    pumpFrame(true);
    resetTicker();
  }

  // The end: the explosion over the last frame, which is not redrawn, until a tap.
  ParticleBurst* burst = newCycleBurst(t.x, t.y, kYellowTrail);
  currentSample = loadSample(kDeadSound);
  FSOUND_PlaySound(FSOUND_FREE, currentSample);
  explodeUntilTap(burst);
  releaseCyclePicture(&start);
  freeTrailMap(t.map);
}
