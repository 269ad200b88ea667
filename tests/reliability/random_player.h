// A seeded random player: a script of keys, buttons, taps anywhere, stylus strokes, setting
// changes and (when allowed) quits, the same for the same seed.
#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace randomplayer {

// EXIT in the menu ends the program at a stylus-down inside 70 < x < 200, 90 < y < 110 of the
// window; a player that must not quit never puts the stylus down there.
inline bool onExit(int x, int windowY) {
  return x > 68 && x < 202 && windowY > 88 && windowY < 112;
}

// Events up to `frames`, one every 1 to 40 frames.
inline std::string script(uint32_t seed, uint64_t frames, bool mayQuit) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const keys[] = {"up",      "down",    "left",    "right", "button1",
                                     "button2", "button3", "button4", "0x41",  "13"};
  std::string s = "# random player, seed " + std::to_string(seed) + "\n";
  bool penDown = false;
  int changes = 0;
  for (uint64_t f = 1 + below(20); f <= frames; f += 1 + below(40)) {
    const std::string at = std::to_string(f) + " ";
    // Points are chosen over the window, which every setting change moves 26 pixels up: the
    // screen point lies that much higher (and the menu's items stay within reach).
    int x = below(300) - 30, windowY = below(380) - 30;
    while (!mayQuit && onExit(x, windowY)) windowY = below(380) - 30;
    const int y = windowY - 26 * changes;
    const int what = below(1000);
    if (penDown) {
      s += at + (what < 700 ? "pen move " + std::to_string(x) + " " + std::to_string(y) : "pen up");
      penDown = what < 700;
    } else if (what < 300) {
      s += at + "key press " + keys[below(10)];
    } else if (what < 450) {
      s += at + (below(2) ? "key down " : "key up ") + keys[below(8)];
    } else if (what < 800) {
      s += at + "tap " + std::to_string(x) + " " + std::to_string(y);
    } else if (what < 950) {
      s += at + "pen down " + std::to_string(x) + " " + std::to_string(y);
      penDown = true;
    } else if (what < 960 && changes < 1000) {
      s += at + "settingchange";
      ++changes;
    } else if (what < 990 || !mayQuit) {
      s += at + "key press " + keys[below(10)];
    } else {
      s += at + "quit";
    }
    s += "\n";
  }
  return s;
}

}  // namespace randomplayer
