// The desktop's input through SDL events under SDL's dummy video driver: keys, the mouse, a --keys
// file, game controllers through SDL's virtual joysticks (plugged in and out), and the desktop
// host's recording of what the device got after which frame.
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

namespace {

using automation::DeviceInput;
using sdlhost::HostAction;
using Lines = std::vector<std::string>;

void useDummyDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// A game controller that exists only in SDL: its buttons and axes are SDL_CONTROLLER_* indices.
class VirtualPad {
 public:
  VirtualPad() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "virtual pad";
    int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    id_ = SDL_JoystickInstanceID(joystick_);
  }
  ~VirtualPad() { unplug(); }
  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
  }
  void axis(SDL_GameControllerAxis a, int value) {
    SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value));
  }
  void unplug() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
  }

 private:
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

class SdlInput : public ::testing::Test {
 protected:
  void SetUp() override {
    useDummyDrivers();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    input_ = std::make_unique<sdlhost::Input>();
  }
  void TearDown() override {
    input_->close();
    input_.reset();
    SDL_Quit();
  }
  // Lays a --keys file with this text over the defaults.
  automation::Outcome keys(const std::string& text) {
    std::string path = makeTempDir() + "/k.txt";
    std::ofstream(path) << text;
    return input_->useKeys(path);
  }
  void key(SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
  }
  void tapKey(SDL_Scancode sc) {
    key(sc, true);
    key(sc, false);
  }
  void mouse(Uint32 type, int x, int y, bool held = true) {
    SDL_Event ev{};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
      ev.motion.x = x;
      ev.motion.y = y;
      ev.motion.state = held ? SDL_BUTTON_LMASK : 0;
    } else {
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.x = x;
      ev.button.y = y;
    }
    SDL_PushEvent(&ev);
  }
  // Hands SDL's waiting events to the input; the host's own actions they asked for.
  std::vector<HostAction> pump() {
    std::vector<HostAction> actions;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      HostAction a = input_->handle(ev, window_);
      if (a != HostAction::None) actions.push_back(a);
    }
    return actions;
  }
  // Frame n has been presented: what the device gets now.
  Lines frame(uint64_t n) {
    Lines out;
    for (const automation::Event& e : input_->due(n)) out.push_back(automation::formatEvent(e));
    return out;
  }
  std::vector<std::string> namesOf(DeviceInput in) {
    return input_->labels()[static_cast<int>(in)].names;
  }

  sdlhost::Window window_;  // never opened: window and device pixels are the same
  std::unique_ptr<sdlhost::Input> input_;
};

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

// A --keys file that binds many keys to one input: the key help wraps the list between names, and
// when the whole help would not fit on the screen, cuts it at a name with "… +N" (N the names left
// out); every line fits the panel and the host's own keys are all still listed.
TEST_F(SdlInput, TheKeyHelpFitsALongListOfKeys) {
  std::vector<std::string> many;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (!std::strchr("WSADP", c)) many.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) many.push_back(std::string(1, c));
  for (int i = 0; i <= 9; ++i) many.push_back("Keypad " + std::to_string(i));
  for (int i = 2; i <= 10; ++i)
    if (i != 9) many.push_back("F" + std::to_string(i));  // F9: the clip's
  for (const char* k : {"Left Shift", "Right Shift", "Left Ctrl", "Right Ctrl", "Tab", "Backspace",
                        "Insert", "Home", "End", "PageUp", "PageDown", "Delete"})
    many.push_back(k);
  const struct {
    const char* what;
    size_t upKeys;  // bound to up, the rest one each to button1..button4 in turn
    bool cut;       // the up list cannot be shown whole
  } cases[] = {
      {"a few: beside the control", 2, false},
      {"a dozen: wrapped below it", 12, false},
      {"every key on up: cut with a count", many.size(), true},
      {"many on every input: each cut to its line", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (size_t i = 0; i < many.size(); ++i) {
      if (i < c.upKeys)
        text += many[i] + " = up\n";
      else if (c.upKeys == 20)
        text += many[i] + " = button" + std::to_string(1 + i % 4) + "\n";
    }
    ASSERT_FALSE(keys(text));
    auto rows = sdlhost::helpRows(input_->labels());
    size_t hostFrom = 0;
    auto lines = sdlhost::layoutHelp(rows, &hostFrom);
    EXPECT_LE(lines.size(), size_t{sdlhost::kHelpMaxLines});
    // The up row's keys as shown, in order, and the count of those left out.
    std::vector<std::string> shown;
    size_t leftOut = 0;
    bool inUp = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      size_t width = l.indented ? sdlhost::kHelpIndentedChars : sdlhost::kHelpLineChars;
      EXPECT_LE(l.left.size() + (l.left.empty() ? 0 : 2) + l.right.size(), width) << l.right;
      if (!l.left.empty()) inUp = l.left == "PAD UP";
      if (!inUp || i >= hostFrom) continue;
      // Names are separated by ", "; names may hold spaces ("Keypad 1").
      std::string rest = l.right;
      for (size_t at = 0; at < rest.size();) {
        size_t comma = rest.find(", ", at);
        std::string one =
            rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!one.empty() && one.back() == ',') one.pop_back();
        if (one.rfind(std::string(1, sdlhost::kEllipsis) + " +", 0) == 0)
          leftOut = std::stoul(one.substr(3));
        else if (!one.empty())
          shown.push_back(one);
        if (comma == std::string::npos) break;
        at = comma + 2;
      }
    }
    std::vector<std::string> expected = input_->labels()[0].names;
    ASSERT_LE(shown.size(), expected.size());
    EXPECT_EQ(shown, std::vector<std::string>(expected.begin(), expected.begin() + shown.size()))
        << "whole names, in order";
    EXPECT_EQ(shown.size() + leftOut, expected.size()) << "the count is of the names left out";
    EXPECT_EQ(leftOut > 0, c.cut);
    // The host's own keys follow, whole.
    EXPECT_EQ(lines.size() - hostFrom, sdlhost::layoutHelp({}, nullptr).size());
    for (size_t i = hostFrom; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].right.find(sdlhost::kEllipsis), std::string::npos);
  }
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

class SdlPads : public SdlInput {
 protected:
  void SetUp() override {
    SdlInput::SetUp();
    input_->open();
  }
};

TEST_F(SdlPads, TheFirstPadIsTheDirectionPadAndAQuickPressIsSeen) {
  VirtualPad pad;
  pump();
  EXPECT_EQ(input_->pads(), 1);
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  pump();
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  pump();
  EXPECT_EQ(frame(1), Lines{"1 key down left"});
  EXPECT_EQ(frame(2), Lines{});
  EXPECT_EQ(frame(3), Lines{"3 key up left"});
  // The left stick: nothing within the dead zone, then its dominant axis.
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 6000);
  pump();
  EXPECT_EQ(frame(5), Lines{});
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
  pump();  // a pump for each axis: SDL reports the changes of one pump in an order of its own
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -12000);
  pump();
  EXPECT_EQ(frame(7), Lines{"7 key down right"});
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
  pump();
  EXPECT_EQ(frame(9), (Lines{"9 key up right", "9 key down up"}));
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  pump();
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
  pump();
  EXPECT_EQ(frame(11), Lines{"11 key up up"});
  // The d-pad and the stick on one direction: up until both let go.
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
  pump();
  EXPECT_EQ(frame(13), Lines{"13 key down down"});
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  pump();
  EXPECT_EQ(frame(15), Lines{});
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
  pump();
  EXPECT_EQ(frame(17), Lines{"17 key up down"});
  // A is a tap; other buttons are nothing.
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  pump();
  EXPECT_EQ(frame(19), Lines{"19 tap 120 160"});
}

// The stick's dead zone is a quarter of the travel (32767 / 4 = 8191: 8191 is inside, 8192
// counts), on both axes and both signs; past it the dominant axis wins, the vertical one on an
// exact diagonal. Each case starts from the centre; the axis that wins is set first, so the
// stick never passes through another direction on its way.
TEST_F(SdlPads, TheDeadZoneEndsAtAQuarterOfTheTravelAndTheDominantAxisWins) {
  struct Case {
    int x, y;
    const char* key;  // the key down, "" for none
  };
  const Case cases[] = {
      {8191, 0, ""},          {8192, 0, "right"},     {-8191, 0, ""},       {-8192, 0, "left"},
      {0, 8191, ""},          {0, 8192, "down"},      {0, -8191, ""},       {0, -8192, "up"},
      {8191, -8191, ""},      {-8191, 8191, ""},      {8192, 8192, "down"}, {-8192, -8192, "up"},
      {8193, 8192, "right"},  {-8193, -8192, "left"}, {8192, -8193, "up"},  {-32768, 32767, "left"},
      {20000, 8191, "right"}, {8191, -20000, "up"},
  };
  VirtualPad pad;
  pump();
  uint64_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stick at " << c.x << ", " << c.y);
    const bool horizontal = std::abs(c.x) > std::abs(c.y);
    const auto wins = horizontal ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_LEFTY;
    const auto loses = horizontal ? SDL_CONTROLLER_AXIS_LEFTY : SDL_CONTROLLER_AXIS_LEFTX;
    // A pump for each axis (SDL reports the changes of one pump in an order of its own).
    pad.axis(wins, horizontal ? c.x : c.y);
    pump();
    pad.axis(loses, horizontal ? c.y : c.x);
    pump();
    std::string down = c.key[0] ? std::to_string(n) + " key down " + c.key : "";
    EXPECT_EQ(frame(n), down.empty() ? Lines{} : Lines{down});
    n += 2;
    pad.axis(loses, 0);  // back to the centre the same way
    pump();
    pad.axis(wins, 0);
    pump();
    std::string up = c.key[0] ? std::to_string(n) + " key up " + c.key : "";
    EXPECT_EQ(frame(n), up.empty() ? Lines{} : Lines{up});
    n += 2;
  }
}

TEST_F(SdlPads, TheSecondPadIsTheButtonsAndPadsKeepTheirPartsWhenOneGoes) {
  auto one = std::make_unique<VirtualPad>();
  VirtualPad two;
  pump();
  EXPECT_EQ(input_->pads(), 2);
  one->button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  pump();  // a pump each, as above
  two.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  pump();
  two.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
  pump();
  EXPECT_EQ(frame(1), (Lines{"1 key down left", "1 key down button1", "1 key down button4"}));
  // The first pad goes away mid-match: its held direction is let go; the second stays the blue
  // player's.
  one->unplug();
  pump();
  EXPECT_EQ(input_->pads(), 1);
  EXPECT_EQ(frame(3), Lines{"3 key up left"});
  two.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  pump();
  two.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  pump();
  EXPECT_EQ(frame(5), (Lines{"5 key up button1", "5 key down button2"}));
  // A pad plugged in now takes the free part, the direction pad.
  VirtualPad three;
  pump();
  three.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  pump();
  EXPECT_EQ(frame(7), Lines{"7 key down right"});
  EXPECT_EQ(input_->pads(), 2);
}

TEST_F(SdlPads, AThirdPadWaitsAndTakesTheFreedPartWithWhatItHolds) {
  auto one = std::make_unique<VirtualPad>();
  VirtualPad two, three;
  pump();
  three.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  three.button(SDL_CONTROLLER_BUTTON_A, true);
  pump();
  EXPECT_EQ(frame(1), Lines{}) << "a pad without a part is not heard";
  one->unplug();
  pump();
  EXPECT_EQ(frame(3), Lines{"3 key down left"});
  three.unplug();
  pump();
  EXPECT_EQ(frame(5), Lines{"5 key up left"});
  EXPECT_EQ(input_->pads(), 1);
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

// A network session's status in the key help: its two rows keep every figure whole on the panel
// (as one row the status was cut with "…" at the peer's port and the loss).
TEST(SdlHelp, TheSessionsStatusFitsThePanelWhole) {
  using sdlhost::HelpRow;
  struct Case {
    std::string status;
    std::vector<HelpRow> rows;
  };
  const Case cases[] = {
      {"host, peer 127.0.0.1:38136; round trip 100 ms, D 2, loss 0.0 %",
       {{"host", {"127.0.0.1:38136"}}, {"RTT 100 ms", {"D 2", "loss 0.0 %"}}}},
      {"guest, peer 203.0.113.250:65535; round trip 1200 ms, D 8, loss 12.5 %",
       {{"guest", {"203.0.113.250:65535"}}, {"RTT 1200 ms", {"D 8", "loss 12.5 %"}}}},
      {"something else", {{"NETWORK", {"something else"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::vector<HelpRow> rows = sdlhost::sessionHelpRows(c.status);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].control, c.rows[i].control);
      EXPECT_EQ(rows[i].keys, c.rows[i].keys);
    }
    // With the default rows, nothing of the help is cut.
    std::vector<HelpRow> all = sdlhost::defaultHelpRows();
    all.insert(all.end(), rows.begin(), rows.end());
    size_t hostFrom = 0;
    for (const sdlhost::HelpLine& l : sdlhost::layoutHelp(all, &hostFrom))
      EXPECT_EQ((l.left + l.right).find(sdlhost::kEllipsis), std::string::npos)
          << l.left << " | " << l.right;
  }
}
