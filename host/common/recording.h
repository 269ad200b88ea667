// A recording's header line, the first line --record writes and --replay checks:
//   # zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0
// (the format's number, then fields: the clock rule, the frame rate, the device profile and the
// program that wrote it), and its end line, the last one, written when the run ends:
//   # zyrn-end frame=600 stop=input
// (the run's last frame, and how it stopped there). Both are comments to the script parser, so a
// recording is also a script, and a build of format 2 without end lines still reads one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "host/common/failure.h"
#include "host/common/script.h"
#include "platform/device.h"

namespace automation {

// What a recording's first line says.
struct RecordingHeader {
  static constexpr int kFormat = 2;  // the format this build writes and reads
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

// Where a recording's run ended: the last frame it presented (its trace's last "frame" line; 0 when
// it ended before the first), and how. A run killed outright (SIGKILL, a crash) writes no end line:
// its recording keeps the rule of the recordings made before there were end lines (a replay
// without --frames runs on; the viewer plays to 5 s after its last event; --export's range ends by
// default at the last event).
struct RecordingEnd {
  enum Stop {
    // stop=input: the run was stopped right after frame `frame`'s input was posted (--frames, a
    // quit, a network session's end): a replay stops there, as --frames does.
    AfterInput,
    // stop=next: the game went on from frame `frame` and the run ended before it presented another
    // (the game's EXIT, a stop signal): a replay lets it go on and ends, at the latest, as the next
    // frame comes, which it does not show.
    BeforeNext,
  };
  uint64_t frame = 0;
  Stop stop = AfterInput;
  bool operator==(const RecordingEnd& o) const { return frame == o.frame && stop == o.stop; }
};
// The end line (without the newline).
std::string formatRecordingEnd(const RecordingEnd& end);
// Whether a line is meant as an end line (it starts "# zyrn-end"); parseRecordingEnd then reads it.
bool isRecordingEndLine(const std::string& line);
// Reads an end line: false with one line saying why when a field is unknown, missing, given twice
// or misspelt (a number as parseNumber reads it).
bool parseRecordingEnd(const std::string& line, RecordingEnd* out, std::string* why);

// A recording's lines, its header first, followed for its end. Chosen: the end line is refused
// (rather than taken or ignored) unless it is the last line but blank ones, given once, and not
// before the frame of an event above it: such a file was put together by hand, and which of its
// parts the run was cannot be known.
class RecordingTail {
 public:
  // The next line: false with "line N: why" when it breaks those rules. A malformed event is left
  // to the script's parser (loadScript names it): the tail stops there (stopped()), so that the
  // file's refusal is its first bad line's, whichever rule that line breaks.
  bool take(const std::string& line, std::string* why);
  bool stopped() const { return stopped_; }
  const std::optional<RecordingEnd>& end() const { return end_; }

 private:
  ScriptLines events_;
  int number_ = 0;
  int endLine_ = 0;
  uint64_t lastEventFrame_ = 0;
  int lastEventLine_ = 0;
  bool stopped_ = false;
  std::optional<RecordingEnd> end_;
};
// Reads the recording at path to its end for its end line (*out empty when it has none); the
// failure is "'FILE': line N: why" (no option's prefix). Its events are not checked here
// (loadScript does that).
Outcome readRecordingEnd(const std::string& path, std::optional<RecordingEnd>* out);

}  // namespace automation
