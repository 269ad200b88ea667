// The menu picture's orbit after a number of frames, for the menu's tests.
#pragma once
#include "game/menu.h"

inline MenuOrbit orbitAfter(long frames) {
  MenuOrbit o = kMenuOrbitStart;
  for (long i = 0; i < frames; ++i) advanceOrbit(&o);
  return o;
}
