// Input scripts: "FRAME EVENT [ARGS]" per line, '#' comments and blank lines ignored. The same
// format is written by --record, after a header line that is a comment to the script parser:
//   # zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0
// (the format's number, then fields: the clock rule, the frame rate, the device profile and the
// program that wrote it). --replay reads it back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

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
// What a recording's first line says.
struct RecordingHeader {
  static constexpr int kFormat = 2;                       // the format this build writes and reads
  static constexpr const char* kClock = "paced-virtual-1";  // tick_counter.h's rule
  int format = kFormat;
  std::string clock = kClock;
  int fps = 30;
  device::Profile profile = device::Profile::Portrait16;
  std::string version;  // the program that wrote it (not checked: the format and clock decide)
};
// The header line (without the newline).
std::string formatRecordingHeader(const RecordingHeader& h);
// Reads the header from a recording's text. A recording this build cannot reproduce (no header, a
// format other than kFormat, another clock rule, an unknown or missing field) gives false and one
// line saying why.
bool parseRecordingHeader(const std::string& text, RecordingHeader* out, std::string* why);

// Posts the event to the device (device::post...).
void postEvent(const Event& e);

}  // namespace automation
