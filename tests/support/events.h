// Input events as the tests of the network session build them (what a script line would post).
#pragma once
#include "host/common/script.h"

namespace testevents {

inline automation::Event key(automation::Event::Kind kind, int code) {
  automation::Event e;
  e.kind = kind;
  e.code = code;
  return e;
}

inline automation::Event tap(int x, int y) {
  automation::Event e;
  e.kind = automation::Event::Tap;
  e.x = x;
  e.y = y;
  return e;
}

}  // namespace testevents
