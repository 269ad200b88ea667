// Input scripts: "FRAME EVENT [ARGS]" per line, '#' comments and blank lines ignored. The same
// format is written by --record, after a header line that is a comment to the script parser
// (recording.h). --replay reads it back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/common/line_file.h"
#include "platform/device.h"

namespace automation {

struct Event {
  enum Kind { KeyDown, KeyUp, KeyPress, Tap, PenDown, PenMove, PenUp, SettingChange, Quit, KeyTap };
  uint64_t frame = 0;  // posted right after this frame is presented (0: before the program starts)
  Kind kind = KeyDown;
  int code = 0;       // key events
  int x = 0, y = 0;   // stylus events, device-screen coordinates
  int line = 0;       // line number in the script, for messages
  uint64_t hold = 0;  // KeyTap: the key-up follows after this many presented frames
};

// The one spelling of a number in every input the program reads (options, scripts, a
// recording's header): decimal digits, no sign, no leading zero but for 0 itself, at most max.
// "02", "+2", "0x1E", " 2" and "" are refused.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* out);

// What a key or a pad can stand for on the device: its direction pad, its four application
// buttons, or a stylus tap at the last place the stylus touched. The one table of these names
// (script.cpp) is read by scripts (key names), by --keys (its inputs) and by the recordings.
enum class DeviceInput { Up, Down, Left, Right, Button1, Button2, Button3, Button4, Tap };
constexpr int kDeviceInputs = 9;
// "up", "down", "left", "right", "button1" .. "button4", "tap".
const char* inputName(DeviceInput input);
// The device's key code of a key input (0x26, 193, ...); 0 for Tap.
int inputCode(DeviceInput input);
// The input of a name of the table, exactly as written there; false for any other text.
bool parseInputName(const std::string& name, DeviceInput* out);

// Parses a whole script. On a malformed line returns false and sets error to
// "script line N: ..." naming what is wrong.
bool parseScript(const std::string& text, std::vector<Event>* out, std::string* error);

// A script's lines one at a time: the line count and the frame order across them.
class ScriptLines {
 public:
  static constexpr size_t kMaxLine = automation::kMaxLine;
  // Parses the next line (without its newline): false with "script line N: ..." when malformed;
  // else *isEvent says whether it held an event (not a comment or blank), then in *e.
  bool parse(const std::string& line, Event* e, bool* isEvent, std::string* why);

 private:
  int number_ = 0;
  uint64_t lastFrame_ = 0;
  int lastLine_ = 0;
};

// A script file read as a stream, one line at a time (never more than kMaxLine bytes of a line
// held), so its size costs no memory.
class ScriptReader {
 public:
  // Opens the file (LineReader::open).
  Outcome open(const std::string& path) { return file_.open(path); }
  // The next event: false at the end, or with *why set ("script line N: ...") on a bad line.
  bool next(Event* e, std::string* why);
  // Back to the first line; regular files only.
  bool rewind();
  bool regular() const { return file_.regular(); }
  const std::string& path() const { return file_.path(); }

 private:
  LineReader file_;
  ScriptLines lines_;
};

// One line of the format for an event (without the newline).
std::string formatEvent(const Event& e);
// Key names: up, down, left, right, button1..button4 (the table of DeviceInput, but for tap), or
// a code: a number (parseNumber) or 0x and one to four hex digits (0xC1), at most 0xFFFF.
bool parseKeyName(const std::string& name, int* code);
// Posts the event to the device (device::post...). A KeyTap posts its key-down only: its key-up
// is the session's to post, e.hold frames later.
void postEvent(const Event& e);

}  // namespace automation
