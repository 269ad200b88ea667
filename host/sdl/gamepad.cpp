// Game controllers as the device's keys.
//
// Choices made here:
// - Pads keep their part while plugged in: a pad takes the first free slot (direction pad, then
//   buttons) when it arrives; one that goes away lets go of everything it held (the device gets
//   the key-ups) and frees its slot for a third pad waiting, else for the next pad plugged in. So
//   the blue player's pad never becomes the yellow one's because the other was unplugged.
// - The left stick counts beyond a dead zone of a quarter of its travel, in the direction of its
//   dominant axis (the vertical one on an exact diagonal), so a thumb that drifts a little off
//   the axis does not turn the cycle.
// - Button A of either pad is a tap where the stylus last went down, on its press.
// - Each button and axis event is taken as SDL reports it, in order, so a press shorter than a
//   frame still reaches the device (held by HeldInput); the pad's current state is read only
//   when a waiting pad takes a freed slot.
#include "host/sdl/gamepad.h"

#include <cstdlib>

#include "platform/device.h"

namespace sdlhost {
namespace {

constexpr int kDeadZone = 32767 / 4;

// The device key of a part (0..7: d-pad then stick, each up, down, left, right) in slot s.
int codeOf(int s, int part) {
  static const int kCodes[2][4] = {
      {device::kKeyUp, device::kKeyDown, device::kKeyLeft, device::kKeyRight},
      {device::kButton1, device::kButton2, device::kButton3, device::kButton4}};
  return kCodes[s][part % 4];
}

long sourceOf(int s, int part) { return kPadSources + 16L * s + part; }

}  // namespace

bool Gamepads::open() {
  if (started_) return true;
  started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  return started_;
}

void Gamepads::close() {
  for (Pad& p : slots_) {
    if (p.controller) SDL_GameControllerClose(p.controller);
    p = Pad{};
  }
  for (Pad& p : spare_)
    if (p.controller) SDL_GameControllerClose(p.controller);
  spare_.clear();
  if (started_ && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  started_ = false;
}

int Gamepads::active() const {
  int n = 0;
  for (const Pad& p : slots_) n += p.controller != nullptr;
  return n;
}

int Gamepads::slotOf(SDL_JoystickID id) const {
  for (int s = 0; s < 2; ++s)
    if (slots_[s].controller && slots_[s].id == id) return s;
  return -1;
}

void Gamepads::set(int s, int part, bool down, automation::HeldInput* input) {
  if (down)
    input->press(sourceOf(s, part), codeOf(s, part));
  else
    input->release(sourceOf(s, part));
}

void Gamepads::steer(int s, automation::HeldInput* input) {
  Pad& p = slots_[s];
  int part = -1;
  if (std::abs(p.x) > kDeadZone || std::abs(p.y) > kDeadZone) {
    if (std::abs(p.x) > std::abs(p.y))
      part = p.x < 0 ? StickLeft : StickRight;
    else
      part = p.y < 0 ? StickUp : StickDown;
  }
  if (part == p.stick) return;
  if (p.stick >= 0) set(s, p.stick, false, input);
  p.stick = part;
  if (part >= 0) set(s, part, true, input);
}

void Gamepads::sync(int s, automation::HeldInput* input) {
  Pad& p = slots_[s];
  const SDL_GameControllerButton kDpad[4] = {
      SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
      SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
  for (int part = DpadUp; part <= DpadRight; ++part)
    if (SDL_GameControllerGetButton(p.controller, kDpad[part])) set(s, part, true, input);
  p.x = SDL_GameControllerGetAxis(p.controller, SDL_CONTROLLER_AXIS_LEFTX);
  p.y = SDL_GameControllerGetAxis(p.controller, SDL_CONTROLLER_AXIS_LEFTY);
  steer(s, input);
}

void Gamepads::added(int deviceIndex, automation::HeldInput* input) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  if (slotOf(id) >= 0) return;
  for (const Pad& p : spare_)
    if (p.id == id) return;
  Pad pad;
  pad.controller = SDL_GameControllerOpen(deviceIndex);
  if (!pad.controller) return;
  pad.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad.controller));
  for (int s = 0; s < 2; ++s)
    if (!slots_[s].controller) {
      slots_[s] = pad;
      sync(s, input);
      return;
    }
  spare_.push_back(pad);
}

void Gamepads::removed(SDL_JoystickID id, automation::HeldInput* input) {
  for (size_t i = 0; i < spare_.size(); ++i)
    if (spare_[i].id == id) {
      SDL_GameControllerClose(spare_[i].controller);
      spare_.erase(spare_.begin() + static_cast<long>(i));
      return;
    }
  int s = slotOf(id);
  if (s < 0) return;
  input->releaseRange(sourceOf(s, 0), sourceOf(s, 15));
  SDL_GameControllerClose(slots_[s].controller);
  slots_[s] = Pad{};
  if (!spare_.empty()) {
    slots_[s] = spare_.front();
    spare_.erase(spare_.begin());
    slots_[s].stick = -1;
    sync(s, input);
  }
}

bool Gamepads::handle(const SDL_Event& ev, automation::HeldInput* input) {
  switch (ev.type) {
    case SDL_CONTROLLERDEVICEADDED:
      added(ev.cdevice.which, input);
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      removed(ev.cdevice.which, input);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      int s = slotOf(ev.cbutton.which);
      if (s < 0) return true;
      bool down = ev.type == SDL_CONTROLLERBUTTONDOWN;
      switch (ev.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
          set(s, DpadUp, down, input);
          break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
          set(s, DpadDown, down, input);
          break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
          set(s, DpadLeft, down, input);
          break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
          set(s, DpadRight, down, input);
          break;
        case SDL_CONTROLLER_BUTTON_A:
          if (down) input->tap();
          break;
        default:
          break;
      }
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      int s = slotOf(ev.caxis.which);
      if (s < 0) return true;
      if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX)
        slots_[s].x = ev.caxis.value;
      else if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY)
        slots_[s].y = ev.caxis.value;
      else
        return true;
      steer(s, input);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace sdlhost
