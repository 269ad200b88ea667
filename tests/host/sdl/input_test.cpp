// The desktop's input through SDL events under SDL's dummy video driver: keys, the mouse, a --keys
// file and the names of keys, and the desktop host's recording of what the device got after which
// frame. Game controllers are pads_test.cpp's, the key help help_test.cpp's.
#include "host/sdl/input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/sdl/overlay.h"
#include "host/sdl/sdl_host.h"
#include "platform/device.h"
#include "support/device_fixture.h"
#include "tests/host/process.h"
#include "tests/host/sdl/sdl_input.h"

namespace {

using namespace sdltest;

// Each key quickly pressed (with an auto-repeat) and released: what the device gets on the two
// frames after, and the host's own action, taken once per press.
TEST_F(SdlInput, TheDefaultKeysAndTheHostsOwn) {
  const struct {
    SDL_Scancode key;
    Uint16 mod;
    Lines device;
    std::vector<HostAction> host;
  } cases[] = {
      {SDL_SCANCODE_LEFT, KMOD_NONE, {"1 key down left", "3 key up left"}, {}},
      {SDL_SCANCODE_UP, KMOD_NONE, {"1 key down up", "3 key up up"}, {}},
      {SDL_SCANCODE_DOWN, KMOD_NONE, {"1 key down down", "3 key up down"}, {}},
      {SDL_SCANCODE_RIGHT, KMOD_NONE, {"1 key down right", "3 key up right"}, {}},
      {SDL_SCANCODE_W, KMOD_NONE, {"1 key down button1", "3 key up button1"}, {}},
      {SDL_SCANCODE_S, KMOD_SHIFT, {"1 key down button2", "3 key up button2"}, {}},
      {SDL_SCANCODE_A, KMOD_NONE, {"1 key down button3", "3 key up button3"}, {}},
      {SDL_SCANCODE_D, KMOD_NONE, {"1 key down button4", "3 key up button4"}, {}},
      {SDL_SCANCODE_SPACE, KMOD_NONE, {"1 tap 120 160"}, {}},
      {SDL_SCANCODE_Q, KMOD_NONE, {}, {}},
      {SDL_SCANCODE_RETURN, KMOD_NONE, {}, {}},
      {SDL_SCANCODE_RETURN, KMOD_LALT, {}, {HostAction::ToggleFullscreen}},
      {SDL_SCANCODE_KP_ENTER, KMOD_RALT, {}, {HostAction::ToggleFullscreen}},
      {SDL_SCANCODE_F11, KMOD_NONE, {}, {HostAction::ToggleFullscreen}},
      {SDL_SCANCODE_P, KMOD_NONE, {}, {HostAction::TogglePause}},
      {SDL_SCANCODE_F1, KMOD_NONE, {}, {HostAction::ToggleHelp}},
      {SDL_SCANCODE_F12, KMOD_NONE, {}, {HostAction::Screenshot}},
  };
  for (auto& c : cases) {
    key(c.key, true, c.mod);
    key(c.key, true, c.mod, /*repeat=*/true);
    key(c.key, false, c.mod);
    EXPECT_EQ(pump(), c.host) << SDL_GetScancodeName(c.key);
    Lines got;
    for (uint64_t n = 1; n <= 3; ++n)
      for (std::string& l : frame(n)) got.push_back(l);
    EXPECT_EQ(got, c.device) << SDL_GetScancodeName(c.key);
  }
}

TEST_F(SdlInput, AHeldKeyRepeatsAsKeyDownsAgain) {
  key(SDL_SCANCODE_RIGHT, true);
  pump();
  EXPECT_EQ(frame(1), Lines{"1 key down right"});
  key(SDL_SCANCODE_RIGHT, true, KMOD_NONE, true);
  pump();
  EXPECT_EQ(frame(2), Lines{"2 key down right"});
  key(SDL_SCANCODE_RIGHT, false);
  pump();
  EXPECT_EQ(frame(3), Lines{"3 key up right"});
}

TEST_F(SdlInput, AQuickTapIsDownForTwoFrames) {
  tapKey(SDL_SCANCODE_LEFT);
  pump();
  EXPECT_EQ(frame(7), Lines{"7 key down left"});
  EXPECT_EQ(frame(8), Lines{}) << "held for a second frame";
  EXPECT_EQ(frame(9), Lines{"9 key up left"});
  EXPECT_EQ(frame(10), Lines{});
}

TEST_F(SdlInput, TheMouseIsTheStylusAndSpaceTapsWhereItLastWentDown) {
  tapKey(SDL_SCANCODE_SPACE);
  mouse(SDL_MOUSEMOTION, 5, 5, /*held=*/false);  // not touching: not seen
  mouse(SDL_MOUSEBUTTONDOWN, 100, 60);
  mouse(SDL_MOUSEMOTION, 110, 70);
  tapKey(SDL_SCANCODE_SPACE);  // the stylus is down: no tap
  mouse(SDL_MOUSEBUTTONUP, 110, 70);
  tapKey(SDL_SCANCODE_SPACE);
  pump();
  EXPECT_EQ(frame(3), (Lines{"3 tap 120 160", "3 pen down 100 60", "3 pen move 110 70", "3 pen up",
                             "3 tap 100 60"}));
}

TEST_F(SdlInput, AKeysFileReplacesTheInputsAndKeysItNames) {
  ASSERT_FALSE(keys("# mine\nKeypad 8 = up\nw = left\nreturn = TAP\n"));
  const struct {
    SDL_Scancode key;
    Lines device;
  } cases[] = {
      {SDL_SCANCODE_KP_8, {"1 key down up"}},   {SDL_SCANCODE_UP, {}},
      {SDL_SCANCODE_W, {"1 key down left"}},    {SDL_SCANCODE_LEFT, {}},
      {SDL_SCANCODE_A, {"1 key down button3"}}, {SDL_SCANCODE_DOWN, {"1 key down down"}},
      {SDL_SCANCODE_RETURN, {"1 tap 120 160"}}, {SDL_SCANCODE_SPACE, {}},
  };
  for (auto& c : cases) {
    key(c.key, true);
    pump();
    EXPECT_EQ(frame(1), c.device) << SDL_GetScancodeName(c.key);
    key(c.key, false);
    pump();
    frame(2);
    frame(3);
  }
  EXPECT_EQ(namesOf(DeviceInput::Up), (Lines{"Keypad 8", "pad 1 up"}));
  EXPECT_EQ(namesOf(DeviceInput::Left), (Lines{"W", "pad 1 left"}));
  EXPECT_EQ(namesOf(DeviceInput::Button1), (Lines{"pad 2 up"}));
  EXPECT_EQ(namesOf(DeviceInput::Tap), (Lines{"Return", "pad A"}));
}

// The README's example: both players moved, the tap on Return; nothing of the defaults is left.
TEST_F(SdlInput, TheReadmesTwoPlayerLayout) {
  ASSERT_FALSE(
      keys("# yellow on the keypad, blue on I J K L, the tap on Return\n"
           "Keypad 8 = up\nKeypad 5 = down\nKeypad 4 = left\nKeypad 6 = right\n"
           "I = button1\nK = button2\nJ = button3\nL = button4\nReturn = tap\n"));
  const Lines expected[automation::kDeviceInputs] = {
      {"Keypad 8", "pad 1 up"},    {"Keypad 5", "pad 1 down"}, {"Keypad 4", "pad 1 left"},
      {"Keypad 6", "pad 1 right"}, {"I", "pad 2 up"},          {"K", "pad 2 down"},
      {"J", "pad 2 left"},         {"L", "pad 2 right"},       {"Return", "pad A"}};
  for (int i = 0; i < automation::kDeviceInputs; ++i)
    EXPECT_EQ(namesOf(static_cast<DeviceInput>(i)), expected[i]) << i;
  for (SDL_Scancode sc : {SDL_SCANCODE_UP, SDL_SCANCODE_W, SDL_SCANCODE_SPACE}) key(sc, true);
  key(SDL_SCANCODE_J, true);
  pump();
  EXPECT_EQ(frame(1), Lines{"1 key down button3"});
}

TEST_F(SdlInput, TheDefaultLabelsForTheKeyHelp) {
  const Lines expected[automation::kDeviceInputs] = {
      {"Up", "pad 1 up"},       {"Down", "pad 1 down"}, {"Left", "pad 1 left"},
      {"Right", "pad 1 right"}, {"W", "pad 2 up"},      {"S", "pad 2 down"},
      {"A", "pad 2 left"},      {"D", "pad 2 right"},   {"Space", "pad A"}};
  auto labels = input_->labels();
  ASSERT_EQ(labels.size(), size_t{automation::kDeviceInputs});
  for (int i = 0; i < automation::kDeviceInputs; ++i) {
    EXPECT_EQ(labels[i].input, static_cast<DeviceInput>(i));
    EXPECT_EQ(labels[i].names, expected[i]) << automation::inputName(labels[i].input);
  }
}

TEST_F(SdlInput, KeysFileErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Left = up\nFoo = down\n", "keys line 2: unknown key 'Foo'"},
      {"Keypad 8 = up\nkeypad 8 = down\n",
       "keys line 2: key 'keypad 8' is already bound on line 1"},
      {"P = tap\n", "keys line 1: key 'P' is the host's own (pause)"},
      {"F12 = up\n", "keys line 1: key 'F12' is the host's own (screenshot)"},
  };
  for (auto& c : cases) {
    auto f = keys(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->status(), 2);
    EXPECT_NE(f->message.find(std::string("/k.txt: ") + c.error), std::string::npos) << f->message;
  }
}

// Every key of the host's own (its table's rows with no modifier) is refused by its name however
// spelled, before SDL has started as the program reads --keys; the table's other keys (Space, the
// tap's default; Enter without Alt; the replay viewer's, which act only there) may be bound.
TEST(SdlKeyNames, TheHostsOwnKeysAreRefusedByTheirTable) {
  int reserved = 0;
  for (const automation::HostKey& k : automation::hostKeys()) {
    // SDL names the Enter key "Return".
    std::string key = std::strcmp(k.key, "Enter") == 0 ? "Return" : k.key;
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& name : {key, lower}) {
      automation::KeyLookup found = sdlhost::lookupKey(name);
      ASSERT_TRUE(found.known) << name;
      bool own = k.action != HostAction::None && k.modifier == automation::KeyModifier::None &&
                 !k.viewerOnly;
      if (own)
        EXPECT_STREQ(found.hostUse, k.name) << name;
      else
        EXPECT_EQ(found.hostUse, nullptr) << name;
      reserved += own;
    }
  }
  EXPECT_GE(reserved, 10) << "P, F1, F9, F11, F12, each in two spellings";
}

TEST(SdlKeyNames, AnyNameSdlKnowsOneKeyHoweverSpelled) {
  EXPECT_FALSE(sdlhost::lookupKey("Foo").known);
  EXPECT_FALSE(sdlhost::lookupKey("").known);
  const char* names[] = {"Left", "Keypad 8", "W", "Space", "Return", "Left Shift", "=", "1", "F5"};
  for (const char* n : names) EXPECT_TRUE(sdlhost::lookupKey(n).known) << n;
  EXPECT_EQ(sdlhost::lookupKey("w").id, sdlhost::lookupKey("W").id);
  EXPECT_EQ(sdlhost::lookupKey("keypad 8").id, sdlhost::lookupKey("Keypad 8").id);
  EXPECT_NE(sdlhost::lookupKey("Keypad 8").id, sdlhost::lookupKey("8").id);
  EXPECT_STREQ(sdlhost::lookupKey("F11").hostUse, "full screen");
  EXPECT_STREQ(sdlhost::lookupKey("F1").hostUse, "key help");
  EXPECT_STREQ(sdlhost::lookupKey("F9").hostUse, "clip");
  EXPECT_EQ(sdlhost::lookupKey("Space").hostUse, nullptr);
}

// The desktop host as the program runs it (dummy window, no sound), frames driven by hand: the
// recording says what the device got and after which frame, the held key-up included, and a
// script's events keep their meaning.
TEST(SdlDesktopHost, RecordsWhatTheDeviceGotAfterWhichFrame) {
  useDummyDrivers();
  std::string dir = makeTempDir();
  device::Config config;
  config.storageRoot = ZYRN_TEST_DEVICE_ROOT;
  device::boot(config);
  automation::Options o;
  o.recordPath = dir + "/r.txt";
  o.fps = 0;
  o.desktop.mute = true;
  automation::Event press;
  press.frame = 2;
  press.kind = automation::Event::KeyPress;
  press.code = device::kKeyUp;
  o.script = {press};
  automation::ExitPath exitPath;
  {
    sdlhost::SdlHost host(o, &exitPath);
    ASSERT_FALSE(host.open());
    host.install();
    auto push = [](SDL_Scancode sc, bool down) {
      SDL_Event ev{};
      ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      ev.key.keysym.scancode = sc;
      SDL_PushEvent(&ev);
    };
    push(SDL_SCANCODE_LEFT, true);
    push(SDL_SCANCODE_LEFT, false);
    host.onFrame(1);
    host.onFrame(2);
    push(SDL_SCANCODE_SPACE, true);
    push(SDL_SCANCODE_SPACE, false);
    host.onFrame(3);
  }
  Lines got = proc::lines(proc::slurp(dir + "/r.txt"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].rfind("# zyrn-recording ", 0), 0u) << got[0];  // the recording's header
  EXPECT_EQ(Lines(got.begin() + 1, got.end()),
            (Lines{"1 key down left", "2 key press up", "3 key up left", "3 tap 120 160"}));
}

}  // namespace
