// One player against the computer ("1 JOUEUR vs IA"): the player's yellow cycle, steered with
// held direction keys in heading phases, against the computer's blue cycle, which steers by its
// zone rule. The player loses on an occupied probe pixel, outside the arena or on a tap; the
// player wins ("GAGNER!") when the computer leaves the arena.
#include <cstring>

#include "game/arena.h"
#include "game/modes.h"
#include "game/sound.h"
#include "game/steering.h"
#include "gfx/font.h"
#include "gfx/sprite.h"
#include "shell/input.h"
#include "shell/shell.h"

namespace {

// A heading phase of the player: its key, its probe offset from the position before the step,
// the bounds that end the phase (tested after the step) and where "GAGNER!" is written when the
// computer leaves the arena during it. The down probe lies below the map once y > 287 and the
// phase goes on to y = 310: such a probe reads as free (probeTrail), the bounds decide. Kept:
// the left and right probes lie beside the trail just laid, so the cycle may turn straight back
// sideways over its own trail.
struct Phase {
  int heading;
  bool (*held)();
  int probeDx, probeDy;
  bool (*pastBounds)(int x, int y);
  int textX, textY;
};

// In the order in which every pass tests them.
const Phase kPhases[4] = {
    {HeadingLeft, isHeldLeft, -1, 0, pastSideBounds, 70, 50},
    {HeadingRight, isHeldRight, 34, 6, pastSideBounds, 30, 60},
    {HeadingUp, isHeldUp, 10, -1, pastUpBounds, 40, 90},
    {HeadingDown, isHeldDown, 10, 32, pastDownBounds, 40, 40},
};

enum class Outcome { Running, PlayerCrashed, ComputerCrashed };

struct Match {
  Rgb565* map = nullptr;
  int x = 10, y = 10;     // the player
  int cx = 30, cy = 200;  // the computer
  int computerHeading = HeadingRight;
  int score = 0;
  FSOUND_SAMPLE* turnSample = nullptr;
  CyclePicture phasePicture;  // loaded while a phase runs
  int textX = 0, textY = 0;   // "GAGNER!" when the computer crashed
};

Outcome runPhase(Match& m, int p) {
  const Phase& ph = kPhases[p];
  int w = 0, h = 0;
  const char* name = yellowImage(ph.heading, &w, &h);
  loadCyclePicture(&m.phasePicture, name, w, h);
  FSOUND_PlaySound(FSOUND_FREE, m.turnSample);
  for (;;) {
    if (otherDirectionsAllHeld(p)) break;
    if (probeHits(m.map, m.x, m.y, ph.probeDx, ph.probeDy)) {
      releaseCyclePicture(&m.phasePicture);
      return Outcome::PlayerCrashed;
    }
    stepCycle(m.computerHeading, &m.cx, &m.cy);
    ++m.score;
    stepCycle(ph.heading, &m.x, &m.y);
    m.computerHeading = steerComputer(m.cx, m.cy, m.computerHeading, ph.heading);
    // Kept: a step that ends the phase here has moved both cycles and counted, and draws nothing.
    if (ph.pastBounds(m.x, m.y)) break;
    if (computerOutside(m.cx, m.cy)) {
      m.textX = ph.textX;
      m.textY = ph.textY;
      return Outcome::ComputerCrashed;  // the phase picture is released at the end
    }
    if (anyOtherDirectionHeld(p)) break;
    stampYellowTrail(ph.heading, m.x, m.y, m.map);
    std::memcpy(backBuffer, m.map, kScreenBytes);
    drawCyclePicture(&m.phasePicture, m.x, m.y);
    stampAndDrawBlueCycle(m.computerHeading, m.cx, m.cy, m.map);
    drawText("Score :", 20, 2, 31);
    drawScore(m.score, 100, 2);
    pumpFrame(true);
  }
  releaseCyclePicture(&m.phasePicture);
  return Outcome::Running;
}

}  // namespace

void runVersusComputer() {
  Match m;
  CyclePicture opening, openingComputer;
  m.map = beginTwoCycleMatch(&opening, &openingComputer, 30, 200);
  if (!m.map) return;  // no memory for the arena: back to the menu
  pumpFrame(true);
  resetTicker();
  pumpFrame(true);
  resetTicker();
  waitTicker(300);
  m.score = 0;

  Outcome outcome = Outcome::Running;
  while (outcome == Outcome::Running) {
    if (takeTap()) {
      outcome = Outcome::PlayerCrashed;
      break;
    }
    if (yellowOutside(m.x, m.y)) {
      outcome = Outcome::PlayerCrashed;
      break;
    }
    m.turnSample = loadSample(kTurnSound);
    for (int p = 0; p < 4 && outcome == Outcome::Running; ++p)
      if (kPhases[p].held()) outcome = runPhase(m, p);
    if (outcome != Outcome::Running) break;
    pumpFrame(true);
  }

  ParticleBurst* burst = nullptr;
  if (outcome == Outcome::PlayerCrashed) {
    // No text: the explosion alone says it.
    burst = newCycleBurst(m.x, m.y, kYellowTrail);
  } else {
    drawText("GAGNER!", m.textX, m.textY, 63488);
    burst = newCycleBurst(m.cx, m.cy, kBlueTrail);
  }

  // The end screen: the last frame stays and the burst draws over it until a tap.
  playSampleFile(kDeadSound);
  explodeUntilTap(burst);
  releaseCyclePicture(&m.phasePicture);
  releaseCyclePicture(&openingComputer);
  releaseCyclePicture(&opening);
  freeTrailMap(m.map);
}
