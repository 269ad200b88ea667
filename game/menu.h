// The title sequence and the main menu: the game's main loop.
#pragma once
#include "gfx/backbuffer.h"
#include "gfx/sprite.h"
#include "platform/fmod.h"

extern int effectsVolume;  // 40 at start; 18 or 128 from the menu
extern int musicVolume;

// Never returns: EXIT closes the sound library and shuts down.
[[noreturn]] void runMainMenu();

// The orbiting picture's course: angles in degrees and a scale, all float.
struct MenuOrbit {
  float orbitAngle;
  float wobbleAngle;
  float orbitScale;
};
constexpr MenuOrbit kMenuOrbitStart = {0.0f, 0.0f, 1.1f};

struct MenuPoint {
  int x, y;
};
// Top-left corner of the orbiting picture for this state (double precision, truncated).
MenuPoint orbitPosition(const MenuOrbit& orbit);
// One frame's advance of the angles and the scale. Once the scale has reached -1.0 it stays
// where it is while the angles go on turning.
void advanceOrbit(MenuOrbit* orbit);
// True while the scale still shrinks (greater than -1.0).
bool orbitShrinking(const MenuOrbit& orbit);

// The menu's items, in the order of their hit tests.
enum MenuItem : int {
  MenuEffectsLow,
  MenuEffectsHigh,
  MenuMusicLow,
  MenuMusicHigh,
  MenuTraining,
  MenuVersusComputer,
  MenuTwoPlayers,
  MenuExit,
  MenuItemCount
};
// An item's rectangle: hit when left < x < right and top < y < bottom (edges hit nothing).
struct MenuRect {
  int left, right, top, bottom;
};
extern const MenuRect kMenuRects[MenuItemCount];
bool insideMenuRect(const MenuRect& rect, int x, int y);
// The first item whose rectangle holds (x, y), or -1.
int menuItemAt(int x, int y);

// The menu's state for the whole run.
struct MenuState {
  FMUSIC_MODULE* menuSong;
  Rgb565* logo;          // "zyrn1.tga", 228 x 74
  Rgb565* orbitPicture;  // "pub.tga", 77 x 102
  Sprite sprite;         // made over the logo or the orbiting picture for one frame
  MenuOrbit orbit;
  unsigned long framesDrawn;  // menu frames since the menu loop began
};
extern MenuState menuState;

// The title picture, the sound start-up, the logo's slide-in and the start sound; leaves
// menuState ready for the first menu frame.
void playTitleSequence();
// One menu frame: backdrop, box, texts, hit tests (a mode runs inside), the orbiting picture,
// presentation, the orbit's advance.
void drawMenuFrame();
