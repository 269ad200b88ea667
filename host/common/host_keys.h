// The host's own keys, in one table: the desktop's input sorts keys by it, its pause controls and
// full-screen toggle act on it, the key help (F1), --help (and so the manual page) list it, and
// --keys refuses to bind its keys. README.md's "Desktop controls" table is checked against it
// (tests/host/host_keys_test.cpp), so the README is the reference other hosts (the browser page)
// compare their keys with.
//
// No SDL here: a key is named as SDL names it and placed by its position, the USB HID usage
// number of the key, which is what SDL numbers its scancodes by (host/sdl checks that they agree).
// A key to come (a network key) is one row of kHostKeys; a new kind of action is one more
// HostAction, handled where the host acts on it (host/sdl/host_controls.cpp for a session's,
// host/sdl/viewer.cpp for the replay viewer's).
#pragma once
#include <string>
#include <vector>

#include "host/common/keys.h"

namespace automation {

// What one of the host's keys asks of the host. None: the key is a default key of a device input
// (HostKey::input), which a --keys file may move, and not the host's own.
// Clip: a clip of the last seconds (F9). The View* actions are the replay viewer's and act only
// there (rows with viewerOnly).
enum class HostAction {
  None,
  Quit,
  ToggleFullscreen,
  TogglePause,
  ToggleHelp,
  Screenshot,
  Clip,
  ViewPlay,
  ViewStepOn,
  ViewStepBack,
  ViewSlower,
  ViewFaster,
  ViewSeekBack,
  ViewSeekOn,
  ViewToStart,
};

enum class KeyModifier { None, Alt };

// USB HID usages (= SDL scancodes) of the keys the table uses.
namespace usage_id {
constexpr int kReturn = 40, kSpace = 44, kP = 19, kF1 = 58, kF11 = 68, kF12 = 69, kKeypadEnter = 88;
constexpr int kF9 = 66, kK = 14, kPeriod = 55, kComma = 54, kLeftBracket = 47, kRightBracket = 48,
              kRight = 79, kLeft = 80, kHome = 74;
}  // namespace usage_id

struct HostKey {
  const char* key;       // as the help, the README and the key help write it ("F11", "Enter")
  int position;          // the key's USB HID usage (SDL's scancode)
  int alsoAt;            // the same key elsewhere on the keyboard (keypad Enter); 0: none
  KeyModifier modifier;  // held with it; a row without one acts whatever else is held
  HostAction action;     // None: a default device key (input)
  DeviceInput input;     // with action None: the device input it is a default key of
  const char* name;      // the action in a word or two, as --keys' refusal names it
  const char* help;      // what it does, as --help, the key help and the README say it
  // Acts only in the replay viewer (`--replay` on the desktop); in a session the key is not the
  // host's (the arrows are the pad's, Space the tap's) and a --keys file may bind it.
  bool viewerOnly = false;
  // Follows what the key types, not where it is: the row is the key that types `key` (".", "[")
  // on the keyboard's layout, wherever that puts it (on a French one "." is Shift with the key a
  // US keyboard has "," on); `position` is only where a US keyboard has it.
  bool typed = false;
};

// Where keys are looked up: a session's window, or the replay viewer's (its own rows, and every
// row that is not a default device key).
enum class KeyPlace { Session, Viewer };

// Every row, in the order --help, the key help and the README list them.
const std::vector<HostKey>& hostKeys();

// The row's help as shown in `place`: in the viewer, without the "replay viewer: " its own rows
// begin with (everything there is the viewer's).
std::string helpIn(const HostKey& k, KeyPlace place);

// "Alt+Enter", "F1".
std::string keyLabel(const HostKey& k);

// The row of the host's own key at this position (nullptr: none); `alt`: Alt is held. A key held
// with a modifier no row asks for is still that row's key (Shift+P pauses).
const HostKey* hostKeyAt(int position, bool alt, KeyPlace place = KeyPlace::Session);

// The row of the host's own key that types `text` (a row with `typed`), else nullptr.
const HostKey* hostKeyTyped(const std::string& text, KeyPlace place);

// The host's own key of a session at this position with no modifier (it cannot be bound), else
// nullptr. The viewer's keys are not refused: a session's --keys file may bind them.
const HostKey* reservedKey(int position);

// The host's own keys grouped by action, in the table's order: each action's help and the labels
// of its keys ("full screen on/off", {"F11", "Alt+Enter"}). `withDefaults`: also the rows of
// default device keys. `place`: only the rows that act there; none: every row (--help, README).
struct HostKeyLine {
  const HostKey* first;
  std::vector<std::string> labels;
};
std::vector<HostKeyLine> hostKeyLines(bool withDefaults);
std::vector<HostKeyLine> hostKeyLines(bool withDefaults, KeyPlace place);

}  // namespace automation
