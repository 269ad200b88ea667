// The page's check of a recording it reads in pieces (web/viewer.js): the file comes in chunks,
// cut here into lines as LineReader cuts them (host/common/line_file.h: never more than kMaxLine +
// 1 bytes of a line held), and each line is checked as it comes by the rules --replay reads a
// recording with (option_checks.cpp: its header line, its end line, then every line as a
// script's), with the same words. So a file the program would refuse is refused at its first bad
// line, and the page never reads the rest of it.
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE  // natively, for its fuzz target (tests/fuzz/recording_check_fuzz.cpp)
#endif

#include <string>

#include "host/common/failure.h"
#include "host/common/line_file.h"
#include "host/common/recording.h"
#include "host/common/script.h"
#include "platform/device.h"

namespace {

struct Check {
  std::string name;  // as the program's messages show it
  automation::ScriptLines lines;
  automation::RecordingTail tail;  // its end line: readRecordingEnd's rules
  int number = 0;                  // the lines checked
  std::string line;                // the line so far, cut at kMaxLine + 1 bytes
  std::string refusal;             // the first bad line's refusal, once there is one
};
Check check;

// The refusal as the program prints it: "zyrn: " and the message (web_main.cpp's refuse).
void refuse(const std::string& message) { check.refusal = "zyrn: " + device::printable(message); }

// One whole line (without its newline); false once refused.
bool takeLine(const std::string& text) {
  using automation::kMaxLine;
  const std::string shown = "'" + automation::excerpt(check.name, 1024) + "'";
  if (++check.number == 1) {
    // readRecordingHeader's check of the first line.
    if (text.size() > kMaxLine) {
      refuse("--replay: " + shown + ": line 1: longer than " + std::to_string(kMaxLine) + " bytes");
      return false;
    }
    automation::RecordingHeader h;
    std::string why;
    if (!automation::parseRecordingHeader(text, &h, &why)) {
      refuse("--replay: " + shown + ": " + why);
      return false;
    }
  }
  // readRecordingEnd's: the end line last, once, not before an event's frame.
  std::string why;
  if (!check.tail.take(text, &why)) {
    refuse("--replay: " + shown + ": " + why);
    return false;
  }
  // loadScript's: every line, the header a comment among them.
  automation::Event e;
  bool isEvent = false;
  if (!check.lines.parse(text, &e, &isEvent, &why)) {
    refuse(automation::excerpt(check.name, 1024) + ": " + why);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Starts the check of a recording written as `name` at the files' root.
EMSCRIPTEN_KEEPALIVE void zyrn_recording_begin(const char* name) {
  check = Check();
  check.name = name;
}

// The next `size` bytes of the file, or its end (`size` 0 and `end` 1): null while every line so
// far passes, else the refusal's one line (the same after it: nothing more is checked).
EMSCRIPTEN_KEEPALIVE const char* zyrn_recording_take(const char* bytes, int size, int end) {
  if (!check.refusal.empty()) return check.refusal.c_str();
  for (int i = 0; i < size; ++i) {
    if (bytes[i] == '\n') {
      if (!takeLine(check.line)) return check.refusal.c_str();
      check.line.clear();
    } else if (check.line.size() <= automation::kMaxLine) {
      check.line += bytes[i];
      // Longer than any line may be: refused now, whatever follows.
      if (check.line.size() > automation::kMaxLine && !takeLine(check.line))
        return check.refusal.c_str();
    }
  }
  // A last line without its newline still counts; an empty file has no header line.
  if (end && (!check.line.empty() || check.number == 0) && !takeLine(check.line))
    return check.refusal.c_str();
  return nullptr;
}

}  // extern "C"
