// The title sequence and the main menu. The menu is the main loop of the game: it never returns,
// a game mode runs inside one of its frames, and EXIT ends the process.
#include "game/menu.h"

#include <cmath>

#include "game/modes.h"
#include "game/sound.h"
#include "gfx/font.h"
#include "gfx/tga.h"
#include "shell/input.h"
#include "shell/shell.h"

int effectsVolume = 40;
int musicVolume = 40;

MenuState menuState = {nullptr, nullptr, nullptr, {}, kMenuOrbitStart, 0};

namespace {

constexpr int kLogoW = 228, kLogoH = 74;
constexpr int kOrbitW = 77, kOrbitH = 102;
constexpr int kSlideFrames = 104;
constexpr int kTextColour = 31;       // pure blue
constexpr int kSliderColour = 30000;  // 0x7530

// The two picture buffers live for the whole process (the menu never ends); they are static so
// they cannot fail to be there.
Rgb565 logoPixels[kLogoW * kLogoH];
Rgb565 orbitPixels[kOrbitW * kOrbitH];

// 3.141592 / 180 from the constant the game has always used, not from pi.
constexpr double kDegrees = 3.141592 / 180;

// A record is released before it is made again, so a frame cut short never leaves a table behind.
void makeMenuSprite(int width, int height, Rgb565* pixels) {
  Sprite* s = &menuState.sprite;
  if (s->rowSkip) releaseSprite(s);
  makeSprite(s, width, height, width, pixels);
}

// Kept: each slider has two levels only, 18 (left) and 128 (right); the 40 the game starts at
// cannot be had again in the run.
void menuItemAction(int item) {
  switch (item) {
    case MenuEffectsLow:
      effectsVolume = 18;
      drawText("VolFX:  <-V---------->", 34, 289, kSliderColour);
      FSOUND_SetSFXMasterVolume(18);
      break;
    case MenuEffectsHigh:
      effectsVolume = 128;
      drawText("VolFX:  <----------V->", 34, 289, kSliderColour);
      FSOUND_SetSFXMasterVolume(128);
      break;
    case MenuMusicLow:
      musicVolume = 18;
      drawText("VolMU:  <-V---------->", 34, 260, kSliderColour);
      FMUSIC_SetMasterVolume(menuState.menuSong, 18);
      break;
    case MenuMusicHigh:
      musicVolume = 128;
      drawText("VolMU:  <----------V->", 34, 260, kSliderColour);
      FMUSIC_SetMasterVolume(menuState.menuSong, 128);
      break;
    case MenuTraining:
      runTraining();
      break;
    case MenuVersusComputer:
      runVersusComputer();
      break;
    case MenuTwoPlayers:
      runTwoPlayers();
      break;
    case MenuExit:
      FSOUND_Close();
      shutdownAndExit();
    default:
      break;
  }
}

}  // namespace

const MenuRect kMenuRects[MenuItemCount] = {
    {110, 150, 289, 299},  // effects low
    {152, 200, 289, 299},  // effects high
    {110, 150, 260, 275},  // music low
    {152, 200, 260, 275},  // music high
    {70, 200, 40, 58},     // "Entrainement"
    {70, 200, 60, 75},     // "1 JOUEUR vs IA"
    {70, 200, 80, 88},     // "2 JOUEURS Mutants"
    {70, 200, 90, 110},    // "EXIT"
};

bool insideMenuRect(const MenuRect& r, int x, int y) {
  return r.left < x && x < r.right && r.top < y && y < r.bottom;
}

int menuItemAt(int x, int y) {
  for (int i = 0; i < MenuItemCount; ++i)
    if (insideMenuRect(kMenuRects[i], x, y)) return i;
  return -1;
}

MenuPoint orbitPosition(const MenuOrbit& orbit) {
  double w = std::sin(orbit.wobbleAngle * kDegrees);
  double s = std::sin(orbit.orbitAngle * kDegrees);
  double c = std::cos(orbit.orbitAngle * kDegrees);
  double scale = orbit.orbitScale;
  int x = 104 + static_cast<int>(std::trunc(((15 * w + 120) * scale) * s));
  int y = 144 + static_cast<int>(std::trunc(((20 * w + 160) * scale) * c));
  return {x, y};
}

bool orbitShrinking(const MenuOrbit& orbit) { return orbit.orbitScale > -1.0; }

void advanceOrbit(MenuOrbit* orbit) {
  orbit->orbitAngle += 1.0f;
  if (orbit->orbitAngle == 360.0f) orbit->orbitAngle = 0.0f;
  orbit->wobbleAngle += 7.1f;
  if (orbit->wobbleAngle > 360.0f) orbit->wobbleAngle -= 360.0f;
  // The scale shrinks for 12,332 frames, mirroring the orbit through its centre on the way, and
  // then stays at the last value it reached (just at or below -1.0). Mended: the menu stopped
  // drawing there (and so stopped answering); now the picture keeps circling the menu at full
  // size, still wobbling, and every frame is drawn, presented and answers taps.
  if (!orbitShrinking(*orbit)) return;
  if (static_cast<double>(orbit->orbitScale) > -0.2)
    orbit->orbitScale -= 0.0003f;
  else
    orbit->orbitScale -= 0.0001f;
}

// Kept: nothing here reads input, so the title and the logo's slide-in cannot be skipped; a tap
// made meanwhile is the stylus position the menu's first frame tests.
void playTitleSequence() {
  // Every run starts at the same volumes (a process may run the program more than once).
  effectsVolume = 40;
  musicVolume = 40;
  // The title picture is on screen while the sound starts.
  loadTga("zyrn.tga", kScreenW, kScreenH, backBuffer);
  pumpFrame(true);

  FSOUND_Init(22050, 32, 2);
  menuState.menuSong = FMUSIC_LoadSong(kMusicPath);
  FMUSIC_SetMasterVolume(menuState.menuSong, 40);
  FMUSIC_PlaySong(menuState.menuSong);
  FSOUND_SetSFXMasterVolume(effectsVolume);

  menuState.orbitPicture = orbitPixels;
  loadTga("pub.tga", kOrbitW, kOrbitH, menuState.orbitPicture);
  menuState.logo = logoPixels;
  loadTga("zyrn1.tga", kLogoW, kLogoH, menuState.logo);

  // One pixel per frame, as fast as frames come; the logo's top edge ends at row 103.
  for (int i = 0; i < kSlideFrames; ++i) {
    SpriteDest = backBuffer;
    makeMenuSprite(kLogoW, kLogoH, menuState.logo);
    menuState.sprite.x = 5;
    menuState.sprite.y = i;
    loadTga("zyrn.tga", kScreenW, kScreenH, backBuffer);
    drawSprite(&menuState.sprite);
    pumpFrame(true);
    releaseSprite(&menuState.sprite);
  }

  playSampleFile(kCycleSound);
  menuState.orbit = kMenuOrbitStart;
  menuState.framesDrawn = 0;
}

void drawMenuFrame() {
  // Past the scale's last step the frame is drawn all the same (see advanceOrbit).
  MenuPoint at = orbitPosition(menuState.orbit);
  SpriteDest = backBuffer;
  makeMenuSprite(kOrbitW, kOrbitH, menuState.orbitPicture);
  menuState.sprite.x = at.x;
  menuState.sprite.y = at.y;

  loadTga("zyrn2.tga", kScreenW, kScreenH, backBuffer);
  fillRect(50, 20, 210, 100, 0);
  drawText("MENU", 90, 20, kTextColour);
  drawText("Entrainement", 70, 40, kTextColour);
  drawText("1 JOUEUR vs IA", 70, 60, kTextColour);
  drawText("2 JOUEURS Mutants", 70, 80, kTextColour);
  drawText("EXIT", 90, 90, kTextColour);
  drawText("VolFX:  <------------>", 34, 289, kSliderColour);
  drawText("VolMU:  <------------>", 34, 260, kSliderColour);

  // Each test reads the last stylus-down afresh: a mode that returns may have moved it. The tap
  // itself is never taken here; the match intro takes it. Kept: a mode returns with the position
  // of the tap that left its end screen, so that tap also counts here: on an item it starts the
  // item again (a mode at once or next frame, EXIT quits); on a slider it sets the volume.
  for (int item = 0; item < MenuItemCount; ++item)
    if (insideMenuRect(kMenuRects[item], tapX(), tapY())) menuItemAction(item);

  drawSprite(&menuState.sprite);
  pumpFrame(true);
  advanceOrbit(&menuState.orbit);
  ++menuState.framesDrawn;
  releaseSprite(&menuState.sprite);
}

void runMainMenu() {
  playTitleSequence();
  for (;;) drawMenuFrame();
}
