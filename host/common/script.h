// Input scripts: "FRAME EVENT [ARGS]" per line, '#' comments and blank lines ignored. The same
// format is written by --record, after a header line that is a comment to the script parser:
//   # zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0
// (the format's number, then fields: the clock rule, the frame rate, the device profile and the
// program that wrote it). --replay reads it back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/failure.h"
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

// A script's lines one at a time: the line count and the frame order across them.
class ScriptLines {
 public:
  // A line longer than this is refused (no event needs a tenth of it).
  static constexpr size_t kMaxLine = 4096;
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
  ScriptReader() = default;
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;
  // Opens the file; a named pipe with no writer within 2 s is refused (the failure has no file
  // name prefix of an option: "cannot read 'FILE': why").
  Outcome open(const std::string& path);
  // The next event: false at the end, or with *why set ("script line N: ...") on a bad line.
  bool next(Event* e, std::string* why);
  // Back to the first line; regular files only.
  bool rewind();
  bool regular() const { return regular_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  bool regular_ = false, ended_ = false;
  std::string path_;
  std::string buffer_;
  size_t at_ = 0;
  ScriptLines lines_;
  bool readLine(std::string* line, std::string* why);
};

// A user's text for a message: at most `max` bytes of it, any byte that is not printable ASCII as
// \xNN, and "..." when it was cut.
std::string excerpt(const std::string& text, size_t max = 40);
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
