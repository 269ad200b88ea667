// Input scripts: "FRAME EVENT [ARGS]" per line, '#' comments and blank lines ignored. The same
// format is written by --record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace automation {

struct Event {
  enum Kind { KeyDown, KeyUp, KeyPress, Tap, PenDown, PenMove, PenUp, SettingChange, Quit };
  uint64_t frame = 0;   // posted right after this frame is presented (0: before the program starts)
  Kind kind = KeyDown;
  int code = 0;         // key events
  int x = 0, y = 0;     // stylus events, device-screen coordinates
  int line = 0;         // line number in the script, for messages
};

// Parses a whole script. On a malformed line returns false and sets error to
// "script line N: ..." naming what is wrong.
bool parseScript(const std::string& text, std::vector<Event>* out, std::string* error);
// One line of the format for an event (without the newline).
std::string formatEvent(const Event& e);
// Key names: up, down, left, right, button1..button4, or a code in decimal or 0x-hex.
bool parseKeyName(const std::string& name, int* code);
// Posts the event to the device (device::post...).
void postEvent(const Event& e);

}  // namespace automation
