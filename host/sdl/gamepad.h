// Game controllers as the device's keys, through SDL's game-controller interface.
#pragma once
#include <SDL.h>

#include <array>
#include <vector>

#include "host/common/keys.h"

namespace sdlhost {

// Sources of pad input in HeldInput: kPadSources + 16 * slot + part (keys are their scancodes,
// all below this).
constexpr long kPadSources = 0x10000;

// The first pad's d-pad and left stick are the direction pad; the second pad's are the four
// application buttons (the blue player's up, down, left, right); button A of either is a tap.
class Gamepads {
 public:
  Gamepads() = default;
  ~Gamepads() { close(); }
  Gamepads(const Gamepads&) = delete;
  Gamepads& operator=(const Gamepads&) = delete;

  // Starts SDL's game-controller subsystem (SDL is started); the pads already plugged in arrive
  // as events. False when it cannot start: then there are no pads, which is not an error.
  bool open();
  // Closes every pad and the subsystem (before SDL ends).
  void close();
  // Takes a controller event (a pad plugged in or out, a button, an axis), feeding `input`;
  // false when `ev` is none of these.
  bool handle(const SDL_Event& ev, automation::HeldInput* input);
  // How many pads have a part (0, 1 or 2).
  int active() const;

 private:
  enum Part { DpadUp, DpadDown, DpadLeft, DpadRight, StickUp, StickDown, StickLeft, StickRight };
  struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    int x = 0, y = 0;  // the left stick
    int stick = -1;    // the stick's direction part, -1: none
  };
  std::array<Pad, 2> slots_;  // the direction pad's, the buttons'
  std::vector<Pad> spare_;    // more pads, waiting for a slot
  bool started_ = false;
  void added(int deviceIndex, automation::HeldInput* input);
  void removed(SDL_JoystickID id, automation::HeldInput* input);
  // Presses or releases one part of the pad in slot s.
  void set(int s, int part, bool down, automation::HeldInput* input);
  // The stick of slot s moved: its direction part, the dominant axis beyond the dead zone.
  void steer(int s, automation::HeldInput* input);
  // Reads the whole state of the pad in slot s (it has just taken the slot).
  void sync(int s, automation::HeldInput* input);
  int slotOf(SDL_JoystickID id) const;
};

}  // namespace sdlhost
