// The title sequence and the main menu on a booted device: the volume sliders, EXIT's order, and
// what the menu does once its picture has stopped shrinking. The orbit's arithmetic and the hit
// rectangles are menu_geometry_test.cpp's.
#include "game/menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/sound.h"
#include "gfx/font.h"
#include "gfx/sprite.h"
#include "gfx/tga.h"
#include "modes_driver.h"
#include "shell/input.h"
#include "shell/shell.h"
#include "support/device_fixture.h"
#include "tests/game/menu_orbit.h"

namespace {

// ---- the menu on a booted device -----------------------------------------------------------

void tapAt(int x, int y) {
  device::postPenDown(x, y);
  device::postPenUp();
  pumpFrame(true);  // dispatches the tap
}

// The status a call ends the process with; -1 when it returns.
int exitCodeOf(void (*call)()) {
  try {
    call();
  } catch (const ProcessExit& e) {
    return e.code;
  }
  return -1;
}

size_t countCalls(const std::vector<std::string>& calls, const std::string& line) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), line));
}

// A booted device, before the menu.
class MenuTitleTest : public DeviceTest {};

// Title sequence done, the menu loop about to begin.
class MenuTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    playTitleSequence();
  }
};

TEST_F(MenuTitleTest, TitleSequenceStartsTheSoundAfterTheTitleFrameAndSlidesTheLogoIn) {
  uint64_t before = frames();
  playTitleSequence();
  EXPECT_EQ(frames() - before, 105u);  // the title, then 104 slide frames

  const std::vector<std::string> expected = {
      "sound FSOUND_Init 22050 32 2",
      "sound FMUSIC_LoadSong /Program Files/Zyrn/quindo-zyrne.s3m",
      "sound FMUSIC_SetMasterVolume quindo-zyrne.s3m 40",
      "sound FMUSIC_PlaySong quindo-zyrne.s3m",
      "sound FSOUND_SetSFXMasterVolume 40",
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0",
      "sound FSOUND_PlaySound -1 cycle.wav",
  };
  EXPECT_EQ(soundCalls(), expected);

  // The music starts between the title frame and the first slide frame; the start sound comes
  // after the last slide frame.
  const auto& lines = host().traceLines();
  auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           lines.begin();
  };
  std::string first = "frame " + std::to_string(before + 1) + " ";
  std::string second = "frame " + std::to_string(before + 2) + " ";
  std::string last = "frame " + std::to_string(before + 105) + " ";
  EXPECT_LT(at(first), at("sound FSOUND_Init"));
  EXPECT_LT(at("sound FMUSIC_PlaySong"), at(second));
  EXPECT_LT(at(last), at("sound FSOUND_Sample_Load"));

  // The last slide frame: the title picture with the logo's top edge at row 103.
  static Rgb565 logo[228 * 74];
  std::vector<Rgb565> expectedScreen(kScreenPixels);
  loadTga("zyrn.tga", 240, 320, expectedScreen.data());
  loadTga("zyrn1.tga", 228, 74, logo);
  Sprite s{};
  Rgb565* savedDest = SpriteDest;
  SpriteDest = expectedScreen.data();
  makeSprite(&s, 228, 74, 228, logo);
  s.x = 5;
  s.y = 103;
  drawSprite(&s);
  releaseSprite(&s);
  SpriteDest = savedDest;
  EXPECT_TRUE(screen() == expectedScreen);
}

TEST_F(MenuTest, BeforeAnyStylusDownNothingIsHit) {
  ASSERT_EQ(tapX(), 0);
  ASSERT_EQ(tapY(), 0);
  size_t calls = soundCalls().size();
  for (int i = 0; i < 3; ++i) drawMenuFrame();
  EXPECT_EQ(soundCalls().size(), calls);
  EXPECT_EQ(effectsVolume, 40);
  EXPECT_EQ(musicVolume, 40);
}

TEST_F(MenuTest, EachFramePlacesThePictureOnItsOrbitAndAdvancesIt) {
  const MenuPoint expected[] = {{104, 320}, {106, 322}, {108, 325}, {111, 327}};
  for (const MenuPoint& p : expected) {
    uint64_t before = frames();
    drawMenuFrame();
    EXPECT_EQ(frames(), before + 1);
    EXPECT_EQ(menuState.sprite.x, p.x);
    EXPECT_EQ(menuState.sprite.y, p.y);
    EXPECT_EQ(menuState.sprite.rowSkip, nullptr);  // released at the end of the frame
  }
  EXPECT_EQ(menuState.framesDrawn, 4u);
  EXPECT_EQ(menuState.orbit.orbitAngle, 4.0f);
}

TEST_F(MenuTest, TheTapIsReadButNeverTaken) {
  tapAt(100, 300);  // on no rectangle
  drawMenuFrame();
  drawMenuFrame();
  EXPECT_TRUE(takeTap());
}

// The menu tests the last stylus-down, and a mode returns with it at the tap that left its end
// screen: that tap also counts on the menu. Training chosen, its match and its end screen each
// ended by a tap on EXIT: the frame that ran the mode goes on to EXIT's test and quits.
TEST_F(MenuTest, TheTapThatLeavesAMatchAlsoCountsOnTheMenu) {
  {
    ModeDriver drive(&host(), false);
    drive.setEndTap(0);
    drive.tap(5);    // at (100, 100), on EXIT: ends the match
    drive.tap(10);   // the same place: leaves the end screen
    tapAt(100, 50);  // "Entrainement"
    int code = exitCodeOf(drawMenuFrame);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(drive.end(), 5);
  }
  const auto& lines = host().traceLines();
  auto dead = std::find(lines.begin(), lines.end(),
                        "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0");
  auto close = std::find(lines.begin(), lines.end(), "sound FSOUND_Close");
  EXPECT_LT(dead, close);
  EXPECT_NE(close, lines.end());
}

// The pixels that the marker text adds to the plain slider text.
std::vector<int> markerOnlyPixels(const char* plain, const char* marker, int y) {
  std::vector<Rgb565> a(kScreenPixels, 0), b(kScreenPixels, 0);
  drawTextInto(plain, 34, y, 1, a.data(), 240);
  drawTextInto(marker, 34, y, 1, b.data(), 240);
  std::vector<int> out;
  for (int i = 0; i < kScreenPixels; ++i)
    if (b[i] && !a[i]) out.push_back(i);
  return out;
}

bool allHaveColour(const std::vector<uint16_t>& screen, const std::vector<int>& pixels, int c) {
  for (int i : pixels)
    if (screen[i] != c) return false;
  return true;
}

struct VolumeCase {
  int x, y;
  int* setting;
  int value;
  const char* call;
  const char* plain;
  const char* marker;
  int textY;
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << "tap (" << c.x << ", " << c.y << ")"; }

class MenuVolumeTest : public MenuTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(MenuVolumeTest, ShowsItsMarkerAndCallsTheLibraryEveryFrameItIsHit) {
  const VolumeCase& c = GetParam();
  std::vector<int> marker = markerOnlyPixels(c.plain, c.marker, c.textY);
  ASSERT_FALSE(marker.empty());

  drawMenuFrame();
  EXPECT_FALSE(allHaveColour(screen(), marker, 30000)) << "marker shown before the tap";

  tapAt(c.x, c.y);
  for (int i = 0; i < 3; ++i) {
    drawMenuFrame();
    EXPECT_TRUE(allHaveColour(screen(), marker, 30000)) << "frame " << i << " after the tap";
  }
  EXPECT_EQ(*c.setting, c.value);
  EXPECT_EQ(countCalls(soundCalls(), c.call), 3u);

  tapAt(20, 200);  // elsewhere: the marker goes, the calls stop, the setting stays
  drawMenuFrame();
  EXPECT_FALSE(allHaveColour(screen(), marker, 30000));
  EXPECT_EQ(countCalls(soundCalls(), c.call), 3u);
  EXPECT_EQ(*c.setting, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Sliders, MenuVolumeTest,
    ::testing::Values(
        VolumeCase{130, 295, &effectsVolume, 18, "sound FSOUND_SetSFXMasterVolume 18",
                   "VolFX:  <------------>", "VolFX:  <-V---------->", 289},
        VolumeCase{170, 290, &effectsVolume, 128, "sound FSOUND_SetSFXMasterVolume 128",
                   "VolFX:  <------------>", "VolFX:  <----------V->", 289},
        VolumeCase{111, 270, &musicVolume, 18, "sound FMUSIC_SetMasterVolume quindo-zyrne.s3m 18",
                   "VolMU:  <------------>", "VolMU:  <-V---------->", 260},
        VolumeCase{199, 261, &musicVolume, 128, "sound FMUSIC_SetMasterVolume quindo-zyrne.s3m 128",
                   "VolMU:  <------------>", "VolMU:  <----------V->", 260}));

TEST_F(MenuTest, PositionsOnASliderEdgeChangeNoVolume) {
  size_t calls = soundCalls().size();
  const int points[][2] = {{110, 290}, {150, 290}, {151, 290}, {120, 289}, {120, 275}, {200, 265}};
  for (auto& p : points) {
    tapAt(p[0], p[1]);
    drawMenuFrame();
  }
  EXPECT_EQ(soundCalls().size(), calls);
  EXPECT_EQ(effectsVolume, 40);
  EXPECT_EQ(musicVolume, 40);
}

// Sees every trace line as it comes and notes how far shutdown had got when the sound closed.
struct ShutdownSpy : device::Host {
  device::Host* inner;
  bool closed = false;
  size_t servicesAtClose = 0;
  bool backBufferAtClose = false;
  bool taskbarShownAtClose = true;
  explicit ShutdownSpy(device::Host* h) : inner(h) {}
  void onFrame(uint64_t n) override { inner->onFrame(n); }
  void onShowRequest() override { inner->onShowRequest(); }
  void onExit(int code) override { inner->onExit(code); }
  void onTrace(const std::string& line) override {
    if (line == "sound FSOUND_Close") {
      closed = true;
      servicesAtClose = device::serviceLog().size();
      backBufferAtClose = backBuffer != nullptr;
      taskbarShownAtClose = device::taskbarVisible();
    }
    inner->onTrace(line);
  }
};

TEST_F(MenuTest, ExitClosesTheSoundLibraryBeforeShuttingDown) {
  ShutdownSpy spy(&host());
  device::setHost(&spy);
  tapAt(100, 100);
  int code = exitCodeOf(drawMenuFrame);
  device::setHost(&host());
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(spy.closed);
  EXPECT_TRUE(spy.backBufferAtClose);
  EXPECT_FALSE(spy.taskbarShownAtClose);
  // Shutdown came after: the display-and-input library was closed and the taskbar shown.
  const auto& log = device::serviceLog();
  auto closeInput = std::find(log.begin() + static_cast<long>(spy.servicesAtClose), log.end(),
                              std::string("GXCloseInput"));
  EXPECT_NE(closeInput, log.end());
  EXPECT_TRUE(device::taskbarVisible());
  EXPECT_EQ(backBuffer, nullptr);
  const auto& lines = host().traceLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "sound FSOUND_Close");
  EXPECT_EQ(lines.back(), "exit 0");
}

// Once the scale has stopped, frames are still composed and presented, the picture goes on
// circling at its last scale, and taps are answered.
TEST_F(MenuTest, PastTheLastShrinkingFrameTheMenuGoesOn) {
  menuState.orbit = orbitAfter(12332);
  const float held = menuState.orbit.orbitScale;
  ASSERT_LE(held, -1.0f);
  MenuOrbit expected = menuState.orbit;
  for (int i = 0; i < 5; ++i) {
    uint64_t before = frames();
    MenuPoint p = orbitPosition(expected);
    drawMenuFrame();
    EXPECT_EQ(frames(), before + 1);
    EXPECT_EQ(menuState.sprite.x, p.x);
    EXPECT_EQ(menuState.sprite.y, p.y);
    advanceOrbit(&expected);
  }
  EXPECT_EQ(menuState.orbit.orbitScale, held);
  EXPECT_EQ(menuState.orbit.orbitAngle, expected.orbitAngle);

  tapAt(130, 295);
  drawMenuFrame();
  EXPECT_EQ(effectsVolume, 18);
  EXPECT_EQ(soundCalls().back(), "sound FSOUND_SetSFXMasterVolume 18");
  tapAt(100, 100);
  EXPECT_THROW(drawMenuFrame(), ProcessExit);
}

// The whole menu loop over its 12,332 shrinking frames and beyond, as the program runs it.
TEST_F(MenuTitleTest, TheMenuLoopRunsOnPastTheLastShrinkingFrame) {
  DeviceOptions o;
  o.maxFrames = 105 + 12400;
  o.fps = 0;
  start(o);
  EXPECT_THROW(runMainMenu(), FrameLimitReached);
  EXPECT_EQ(menuState.framesDrawn, 12399u);  // the last frame was cut at its presentation
  EXPECT_EQ(menuState.orbit.orbitScale, orbitAfter(12332).orbitScale);
  EXPECT_EQ(menuState.orbit.orbitAngle, orbitAfter(12399).orbitAngle);
}

TEST_F(MenuTitleTest, WithoutPicturesOrSoundsTheMenuRunsTheSame) {
  DeviceOptions o;
  o.root = makeTempDir();
  o.script = "110 tap 130 295\n120 tap 100 100\n";
  start(o);
  int code = exitCodeOf(runMainMenu);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(frames(), 120u);  // EXIT is hit before the frame is presented
  EXPECT_EQ(effectsVolume, 18);
}

// ---- the sound helpers ---------------------------------------------------------------------

TEST_F(MenuTitleTest, SampleHelpersLoadInTheGamesOneFormAndPlayOnAnyChannel) {
  FSOUND_Init(22050, 32, 2);
  FSOUND_SAMPLE* loaded = loadSample(kTurnSound);
  FSOUND_SAMPLE* played = playSampleFile(kDeadSound);
  EXPECT_NE(loaded, nullptr);
  EXPECT_NE(played, nullptr);
  const std::vector<std::string> expected = {
      "sound FSOUND_Init 22050 32 2",
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0",
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0",
      "sound FSOUND_PlaySound -1 cycledead.wav",
  };
  EXPECT_EQ(soundCalls(), expected);
  FSOUND_Close();
}

}  // namespace
