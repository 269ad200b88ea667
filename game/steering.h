// The computer's cycle in the match against the computer: how it moves, where it leaves the
// arena and how it steers. The rule looks only at its own position and at the heading of the
// player's current phase: never at the trails, never at random.
#pragma once
#include "game/arena.h"

// The computer has left the arena (the player wins) at this position after its step.
inline bool computerOutside(int x, int y) { return x > 240 || x < 0 || y > 310 || y < 1; }

// The heading after the steering rule, from the computer's position after its step, its
// heading and the player's phase. Zones 1, 2 and 3 are tested in that order and each one that
// holds sets the heading of its column for the phase, so the last zone that holds decides; when
// none holds, or the phase is no heading, the heading stays.
inline int steerComputer(int x, int y, int heading, int playerPhase) {
  // Rows: the player's phase (left, right, up, down); columns: zones 1, 2, 3.
  static constexpr int kZoneHeading[4][3] = {
      {HeadingDown, HeadingRight, HeadingRight},
      {HeadingDown, HeadingRight, HeadingUp},
      {HeadingLeft, HeadingUp, HeadingRight},
      {HeadingUp, HeadingDown, HeadingRight},
  };
  if (playerPhase < HeadingLeft || playerPhase > HeadingDown) return heading;
  const int* zone = kZoneHeading[playerPhase - 1];
  if (x > 210 || x < 10 || y > 280 || y < 10) heading = zone[0];
  if (x > 220 || x < 5 || y > 290 || y < 5) heading = zone[1];
  if (x > 225 || x < 3 || y > 295 || y < 4) heading = zone[2];
  return heading;
}
