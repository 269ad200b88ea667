// The desktop's game controllers through SDL's virtual joysticks (plugged in and out) under SDL's
// dummy video driver: the first pad is the direction pad, the second the buttons, the dead zone,
// pads that go and come.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/sdl/input.h"
#include "host/sdl/overlay.h"
#include "host/sdl/sdl_host.h"
#include "platform/device.h"
#include "support/device_fixture.h"
#include "tests/host/process.h"
#include "tests/host/sdl/sdl_input.h"

namespace {

using namespace sdltest;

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

}  // namespace
