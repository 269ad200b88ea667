// The desktop's keys, mouse and pads as the device's buttons and stylus.
//
// Choices made here:
// - The default keys are taken by their position (scancodes): W/S/A/D are the buttons wherever a
//   layout puts those letters (Z/S/Q/D on a French keyboard), as a player of a four-button pad
//   expects. A --keys file names keys by what they type ("Z" is the key that types z on the
//   keyboard's layout), since a person writes the name printed on the key; a name the layout
//   lacks falls back to that key's position on a US keyboard.
// - Space is a tap where the stylus last went down (the screen's centre before it has), so a
//   waiting screen ends and the menu item last tapped is tapped again without the mouse; its
//   auto-repeat taps nothing.
// - The stylus is the left mouse button; moves count only while it is held (a stylus that does
//   not touch the screen is not seen). Other buttons are ignored.
// - The host's own keys (F11 and Alt+Enter toggle full screen, P pauses, F1 shows the key help,
//   F12 writes a screenshot, F9 a clip: the table of host/common/host_keys.cpp) never reach the
//   device and cannot be bound; the table's replay viewer keys are not the host's here.
// - Nothing is posted to the device from here: every input waits in HeldInput for the next
//   presented frame, so the device gets it right after a frame, as a script's events, and the
//   recording stamps it with the frame whose drain delivered it.
#include "host/sdl/input.h"

#include <cstdio>

#include "platform/device.h"
#include "platform/message.h"

namespace sdlhost {
namespace {

using automation::DeviceInput;
using automation::KeyBinding;

// The table of the host's keys numbers them as SDL numbers its scancodes.
static_assert(automation::usage_id::kReturn == SDL_SCANCODE_RETURN &&
              automation::usage_id::kSpace == SDL_SCANCODE_SPACE &&
              automation::usage_id::kP == SDL_SCANCODE_P &&
              automation::usage_id::kF1 == SDL_SCANCODE_F1 &&
              automation::usage_id::kF11 == SDL_SCANCODE_F11 &&
              automation::usage_id::kF12 == SDL_SCANCODE_F12 &&
              automation::usage_id::kKeypadEnter == SDL_SCANCODE_KP_ENTER &&
              automation::usage_id::kF9 == SDL_SCANCODE_F9 &&
              automation::usage_id::kK == SDL_SCANCODE_K &&
              automation::usage_id::kPeriod == SDL_SCANCODE_PERIOD &&
              automation::usage_id::kComma == SDL_SCANCODE_COMMA &&
              automation::usage_id::kLeftBracket == SDL_SCANCODE_LEFTBRACKET &&
              automation::usage_id::kRightBracket == SDL_SCANCODE_RIGHTBRACKET &&
              automation::usage_id::kLeft == SDL_SCANCODE_LEFT &&
              automation::usage_id::kRight == SDL_SCANCODE_RIGHT &&
              automation::usage_id::kHome == SDL_SCANCODE_HOME);

std::vector<KeyBinding> defaultKeys() {
  const struct {
    SDL_Scancode key;
    DeviceInput input;
  } kDefaults[] = {
      {SDL_SCANCODE_UP, DeviceInput::Up},     {SDL_SCANCODE_DOWN, DeviceInput::Down},
      {SDL_SCANCODE_LEFT, DeviceInput::Left}, {SDL_SCANCODE_RIGHT, DeviceInput::Right},
      {SDL_SCANCODE_W, DeviceInput::Button1}, {SDL_SCANCODE_S, DeviceInput::Button2},
      {SDL_SCANCODE_A, DeviceInput::Button3}, {SDL_SCANCODE_D, DeviceInput::Button4},
  };
  std::vector<KeyBinding> keys;
  auto add = [&](SDL_Scancode key, DeviceInput input) {
    KeyBinding b;
    b.key = SDL_GetScancodeName(key);
    b.id = key;
    b.input = input;
    keys.push_back(b);
  };
  for (auto& d : kDefaults) add(d.key, d.input);
  // The default keys of the host's table (Space: the tap).
  for (const automation::HostKey& k : automation::hostKeys())
    if (k.action == HostAction::None) add(static_cast<SDL_Scancode>(k.position), k.input);
  return keys;
}

// The key of the keyboard that types `keycode` on the layout in use, else the position of the
// named key on a US keyboard.
SDL_Scancode placeKey(const KeyBinding& b) {
  auto code = static_cast<SDL_Keycode>(b.id);
  SDL_Scancode sc = SDL_GetScancodeFromKey(code);
  if (sc == SDL_SCANCODE_UNKNOWN && (code & SDLK_SCANCODE_MASK))
    sc = static_cast<SDL_Scancode>(code & ~SDLK_SCANCODE_MASK);
  if (sc == SDL_SCANCODE_UNKNOWN) sc = SDL_GetScancodeFromName(b.key.c_str());
  return sc > SDL_SCANCODE_UNKNOWN && sc < SDL_NUM_SCANCODES ? sc : SDL_SCANCODE_UNKNOWN;
}

}  // namespace

automation::KeyLookup lookupKey(const std::string& name) {
  automation::KeyLookup k;
  SDL_Keycode code = SDL_GetKeyFromName(name.c_str());
  if (code == SDLK_UNKNOWN) {
    SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) code = SDL_SCANCODE_TO_KEYCODE(sc);
  }
  if (code == SDLK_UNKNOWN) return k;
  k.known = true;
  k.id = code;
  // The key's position on a US keyboard (SDL's keymap is that one until its video starts).
  SDL_Scancode at = SDL_GetScancodeFromKey(code);
  if (at == SDL_SCANCODE_UNKNOWN && (code & SDLK_SCANCODE_MASK))
    at = static_cast<SDL_Scancode>(code & ~SDLK_SCANCODE_MASK);
  if (at == SDL_SCANCODE_UNKNOWN) at = SDL_GetScancodeFromName(SDL_GetKeyName(code));
  if (const automation::HostKey* own = automation::reservedKey(at)) k.hostUse = own->name;
  return k;
}

const automation::HostKey* hostKeyOf(const SDL_Event& ev, automation::KeyPlace place) {
  if (ev.type != SDL_KEYDOWN && ev.type != SDL_KEYUP) return nullptr;
  return automation::hostKeyAt(ev.key.keysym.scancode, (ev.key.keysym.mod & KMOD_ALT) != 0, place);
}

const automation::HostKey* hostKeyTypedBy(const SDL_Event& ev, automation::KeyPlace place) {
  if (ev.type != SDL_TEXTINPUT) return nullptr;
  return automation::hostKeyTyped(ev.text.text, place);
}

// Until open() knows the keyboard's layout, keys are placed on SDL's default (US) one.
Input::Input() { lay(file_); }

automation::Outcome Input::useKeys(const std::string& path) {
  if (auto f = automation::loadKeys(path, lookupKey, &file_)) return f;
  path_ = path;
  lay(file_);
  return {};
}

void Input::lay(const std::vector<KeyBinding>& file) {
  std::vector<KeyBinding> placed;
  for (KeyBinding b : file) {
    SDL_Scancode sc = placeKey(b);
    if (sc == SDL_SCANCODE_UNKNOWN) continue;
    b.id = sc;
    placed.push_back(b);
  }
  layout_ = automation::overlayKeys(defaultKeys(), placed);
  inputOf_.fill(-1);
  for (const KeyBinding& b : layout_) inputOf_[b.id] = static_cast<int>(b.input);
}

void Input::open() {
  for (const KeyBinding& b : file_)
    if (placeKey(b) == SDL_SCANCODE_UNKNOWN)
      device::tell(path_ + ": keys line " + std::to_string(b.line) + ": no key '" +
                   automation::excerpt(b.key) + "' on this keyboard (ignored)");
  lay(file_);
  pads_.open();
}

void Input::close() { pads_.close(); }

HostAction Input::handle(const SDL_Event& ev, const Window& window) {
  using automation::Event;
  auto stylus = [&](Event::Kind kind, int wx, int wy) {
    Event e;
    e.kind = kind;
    if (kind != Event::PenUp) window.toDevice(wx, wy, &e.x, &e.y);
    held_.stylus(e);
  };
  switch (ev.type) {
    case SDL_QUIT:
      return HostAction::Quit;
    case SDL_WINDOWEVENT:
      return ev.window.event == SDL_WINDOWEVENT_CLOSE ? HostAction::Quit : HostAction::None;
    case SDL_KEYMAPCHANGED:
      // Another layout while running: the --keys file's keys go where the new layout types them
      // (the default keys keep their positions), and the key help names what the keys type now.
      lay(file_);
      layoutChanged_ = true;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym& k = ev.key.keysym;
      bool down = ev.type == SDL_KEYDOWN;
      bool first = down && !ev.key.repeat;
      if (const automation::HostKey* own = hostKeyOf(ev))
        return first ? own->action : HostAction::None;
      if (k.scancode <= SDL_SCANCODE_UNKNOWN || k.scancode >= SDL_NUM_SCANCODES) break;
      int input = inputOf_[k.scancode];
      if (input < 0) break;
      if (static_cast<DeviceInput>(input) == DeviceInput::Tap) {
        if (first) held_.tap();
        break;
      }
      // Kept: the keyboard's auto-repeat reaches the device as key-down again, with no key-up
      // between, as a held key repeats on the device.
      if (down)
        held_.press(k.scancode, automation::inputCode(static_cast<DeviceInput>(input)));
      else
        held_.release(k.scancode);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.button != SDL_BUTTON_LEFT) break;
      stylus(ev.type == SDL_MOUSEBUTTONDOWN ? Event::PenDown : Event::PenUp, ev.button.x,
             ev.button.y);
      break;
    case SDL_MOUSEMOTION:
      if (ev.motion.state & SDL_BUTTON_LMASK) stylus(Event::PenMove, ev.motion.x, ev.motion.y);
      break;
    default:
      pads_.handle(ev, &held_);
      break;
  }
  return HostAction::None;
}

std::vector<InputLabel> Input::labels() const {
  static const char* const kParts[4] = {"up", "down", "left", "right"};
  std::vector<InputLabel> out;
  for (int i = 0; i < automation::kDeviceInputs; ++i) {
    InputLabel l;
    l.input = static_cast<DeviceInput>(i);
    for (const KeyBinding& b : layout_) {
      if (b.input != l.input) continue;
      auto sc = static_cast<SDL_Scancode>(b.id);
      const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode(sc));
      l.names.push_back(name[0] ? name : SDL_GetScancodeName(sc));
    }
    if (l.input == DeviceInput::Tap)
      l.names.push_back("pad A");
    else
      l.names.push_back(std::string(i < 4 ? "pad 1 " : "pad 2 ") + kParts[i % 4]);
    out.push_back(l);
  }
  return out;
}

std::vector<HelpRow> helpRows(const std::vector<InputLabel>& labels) {
  static const char* const kControls[automation::kDeviceInputs] = {"PAD UP",
                                                                   "PAD DOWN",
                                                                   "PAD LEFT",
                                                                   "PAD RIGHT",
                                                                   "BUTTON 1 (BLUE UP)",
                                                                   "BUTTON 2 (BLUE DOWN)",
                                                                   "BUTTON 3 (BLUE LEFT)",
                                                                   "BUTTON 4 (BLUE RIGHT)",
                                                                   "TAP WHERE IT LAST WENT"};
  std::vector<HelpRow> rows;
  for (const InputLabel& l : labels)
    rows.push_back({kControls[static_cast<int>(l.input)], l.names});
  rows.push_back({"STYLUS", {"LEFT MOUSE BUTTON"}});
  return rows;
}

}  // namespace sdlhost
