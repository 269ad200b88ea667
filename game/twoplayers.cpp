// Two players ("2 JOUEURS Mutants"): the blue cycle on the four application buttons, the yellow
// one on the direction pad. A command starts a phase in which both cycles step together until
// the next key-down of any key; whoever crashes or leaves the bounds loses.
#include <cstring>

#include "game/arena.h"
#include "game/modes.h"
#include "game/sound.h"
#include "gfx/font.h"
#include "gfx/sprite.h"
#include "shell/input.h"
#include "shell/shell.h"

namespace {

enum class Outcome { Running, YellowCrashed, BlueCrashed };

// The eight commands in the order in which every pass tests them. The blue tests take the
// button press (read and clear); the yellow tests only read whether the direction is held.
struct Command {
  bool blue;
  bool (*test)();
  int heading;
};
const Command kCommands[8] = {
    {true, takeC, HeadingLeft},       {true, takeStart, HeadingRight},
    {true, takeA, HeadingUp},         {true, takeB, HeadingDown},
    {false, isHeldLeft, HeadingLeft}, {false, isHeldRight, HeadingRight},
    {false, isHeldUp, HeadingUp},     {false, isHeldDown, HeadingDown},
};

// Probe offsets per heading (left, right, up, down) from the position before the step. The
// down probes lie below the map once y > 287 and the blue up probe above it past the top edge:
// such probes read as free (probeTrail), and the bounds below decide.
struct Offset {
  int dx, dy;
};
constexpr Offset kBlueProbe[4] = {{-1, 0}, {34, 6}, {0, 0}, {10, 32}};
constexpr Offset kYellowProbe[4] = {{-1, 0}, {34, 6}, {1, -1}, {1, 32}};

bool blueOutside(int x, int y) { return x > 240 || x < 4 || y > 310 || y < 1; }
// In the blue player's left and right phases only the columns are bounded.
bool blueOutsideSideways(int x) { return x > 240 || x < 4; }

struct Match {
  Rgb565* map = nullptr;
  int yx = 10, yy = 10, yHeading = HeadingRight;
  int bx = 10, by = 200, bHeading = HeadingRight;
  FSOUND_SAMPLE* turnSample = nullptr;
};

bool probeHitsFor(const Rgb565* map, const Offset* table, int heading, int x, int y) {
  const Offset& o = table[heading - 1];
  return probeHits(map, x, y, o.dx, o.dy);
}

// Phase `index` (0 to 7, the command order); runs while no key-down is waiting. Kept: a phase
// started while a key-down's code is still waiting ends at once with only the turn sound, so a
// blue button pressed while no phase runs (blue's first press of a race, say) is used up without
// turning the cycle, and a yellow direction held at the start waits one pass.
Outcome runPhase(Match& m, int index) {
  const Command& c = kCommands[index];
  while (getLastKey() == 0) {
    // Each cycle is probed for the heading it is about to step in.
    int yellowNext = c.blue ? m.yHeading : c.heading;
    int blueNext = c.blue ? c.heading : m.bHeading;
    if (probeHitsFor(m.map, kYellowProbe, yellowNext, m.yx, m.yy)) return Outcome::YellowCrashed;
    if (probeHitsFor(m.map, kBlueProbe, blueNext, m.bx, m.by)) return Outcome::BlueCrashed;
    if (yellowOutside(m.yx, m.yy)) return Outcome::YellowCrashed;
    bool blueOut = index < 2 ? blueOutsideSideways(m.bx) : blueOutside(m.bx, m.by);
    if (blueOut) return Outcome::BlueCrashed;
    if (c.blue) {
      stepCycle(m.yHeading, &m.yx, &m.yy);
      m.bHeading = c.heading;
      stepCycle(m.bHeading, &m.bx, &m.by);
    } else {
      stepCycle(m.bHeading, &m.bx, &m.by);
      m.yHeading = c.heading;
      stepCycle(m.yHeading, &m.yx, &m.yy);
    }
    std::memcpy(backBuffer, m.map, kScreenBytes);
    stampAndDrawBlueCycle(m.bHeading, m.bx, m.by, m.map);
    stampAndDrawYellowCycle(m.yHeading, m.yx, m.yy, m.map);
    pumpFrame(true);
  }
  FSOUND_PlaySound(FSOUND_FREE, m.turnSample);
  clearLastKey();
  return Outcome::Running;
}

Outcome race(Match& m) {
  if (takeTap()) return Outcome::YellowCrashed;
  for (;;) {
    pumpFrame(true);
    if (yellowOutside(m.yx, m.yy)) return Outcome::YellowCrashed;
    if (blueOutside(m.bx, m.by)) return Outcome::BlueCrashed;
    for (int i = 0; i < 8; ++i)
      if (kCommands[i].test()) {
        Outcome o = runPhase(m, i);
        if (o != Outcome::Running) return o;
      }
    if (takeTap()) return Outcome::YellowCrashed;
  }
}

}  // namespace

void runTwoPlayers() {
  // Kept: the bindings stay after the match; only this mode polls the action slots.
  setKeyA(193);
  setKeyB(194);
  setKeyC(195);
  setKeyStart(196);
  setKeyExtra(134);
  Match m;
  CyclePicture opening, openingBlue;
  m.map = beginTwoCycleMatch(&opening, &openingBlue, 10, 200);
  if (!m.map) return;  // no memory for the arena: back to the menu

  // The instruction screen, over the opening picture.
  pumpFrame(true);
  resetTicker();
  drawText("--------------", 10, 100, 31);
  waitTicker(100);
  pumpFrame(true);
  resetTicker();
  waitTicker(100);
  drawText("Mode 2 joueurs ", 10, 110, 31);
  pumpFrame(true);
  resetTicker();
  waitTicker(100);
  drawText("--------------", 10, 120, 31);
  drawText(" Joueur bleu direction", 10, 150, 31);
  drawText(" avec boutons du PocketPC", 10, 170, 31);
  pumpFrame(true);
  resetTicker();
  waitTicker(800);

  m.turnSample = loadSample(kTurnSound);
  Outcome outcome = race(m);

  ParticleBurst* burst = nullptr;
  if (outcome == Outcome::YellowCrashed) {
    drawText("Joueur bleu GAGNE!", 40, 40, 63488);
    burst = newCycleBurst(m.yx, m.yy, kYellowTrail);
  } else {
    drawText("Joueur jaune GAGNE!", 40, 40, 63488);
    burst = newCycleBurst(m.bx, m.by, kBlueTrail);
  }
  playSampleFile(kDeadSound);
  explodeUntilTap(burst);
  releaseCyclePicture(&openingBlue);
  releaseCyclePicture(&opening);
  freeTrailMap(m.map);
}
