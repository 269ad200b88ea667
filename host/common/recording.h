// A recording's header line, the first line --record writes and --replay checks:
//   # zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0
// (the format's number, then fields: the clock rule, the frame rate, the device profile and the
// program that wrote it). It is a comment to the script parser, so a recording is also a script.
#pragma once
#include <string>

#include "host/common/failure.h"
#include "platform/device.h"

namespace automation {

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
// format other than kFormat, another clock rule, an unknown, repeated or missing field, a number
// not spelled as parseNumber reads it) gives false and one line saying why.
bool parseRecordingHeader(const std::string& text, RecordingHeader* out, std::string* why);
// Reads the header line of the recording at path (bounded as every line); the failure is
// "'FILE': why" (no option's prefix).
Outcome readRecordingHeader(const std::string& path, RecordingHeader* out);

}  // namespace automation
