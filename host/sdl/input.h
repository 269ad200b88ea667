// The desktop's keys, mouse and pads as the device's buttons and stylus.
#pragma once
#include <SDL.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "host/common/host_keys.h"
#include "host/common/keys.h"
#include "host/sdl/gamepad.h"
#include "host/sdl/window.h"

namespace sdlhost {

// What an SDL event asks of the host itself.
using automation::HostAction;

// A --keys name as SDL knows it (SDL_GetKeyFromName, else SDL_GetScancodeFromName; works before
// SDL starts); the id is the key's keycode. The host's own keys (automation::hostKeys) are
// refused, named by their table row.
automation::KeyLookup lookupKey(const std::string& name);

// The row of the host's keys (host/common/host_keys.h) a key event is for, by its scancode and
// Alt; nullptr for any other event, and for a key that is not one of the host's own in `place`.
const automation::HostKey* hostKeyOf(const SDL_Event& ev,
                                     automation::KeyPlace place = automation::KeyPlace::Session);
// The row a text input event (SDL_TEXTINPUT: what a key typed on the keyboard's layout) is for:
// a row that follows what its key types; nullptr for any other event or text.
const automation::HostKey* hostKeyTypedBy(const SDL_Event& ev, automation::KeyPlace place);

// One device input and what drives it, as a person would name them ("Left", "W", "Space",
// "pad 1 up", "pad A"), for the key help.
struct InputLabel {
  automation::DeviceInput input;
  std::vector<std::string> names;
};

// The key help's rows: each device control with what drives it (the --keys file's keys or the
// defaults, and the pads' parts), then the stylus.
std::vector<HelpRow> helpRows(const std::vector<InputLabel>& labels);

class Input {
 public:
  Input();
  // Reads the --keys file `path` (names looked up by lookupKey) and lays its bindings over the
  // default keys; a usage failure naming the file and the line.
  automation::Outcome useKeys(const std::string& path);
  // SDL's video has started: the file's keys are placed on the keyboard's layout (one line on
  // stderr for a key the layout lacks) and the pads are opened.
  void open();
  // Closes the pads (before SDL ends).
  void close();
  // Takes an SDL event. Device input waits, in order, for due(); the host's own action is
  // returned.
  HostAction handle(const SDL_Event& ev, const Window& window);
  // Frame n has been presented: the device input due now, stamped n, in order.
  std::vector<automation::Event> due(uint64_t n) { return held_.due(n); }
  // Every device input (in the order of DeviceInput) with its keys and pad parts, named as the
  // keyboard's layout names them now.
  std::vector<InputLabel> labels() const;
  // Whether the keyboard's layout changed since the last call (the key help's names did).
  bool takeLayoutChange() { return std::exchange(layoutChanged_, false); }
  // How many pads have a part now.
  int pads() const { return pads_.active(); }

 private:
  std::vector<automation::KeyBinding> file_;
  std::string path_;
  std::vector<automation::KeyBinding> layout_;  // ids are scancodes
  std::array<int, SDL_NUM_SCANCODES> inputOf_;  // scancode -> DeviceInput, -1: none
  automation::HeldInput held_;
  Gamepads pads_;
  bool layoutChanged_ = false;
  void lay(const std::vector<automation::KeyBinding>& file);
};

}  // namespace sdlhost
