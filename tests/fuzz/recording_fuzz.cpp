// libFuzzer target of the recording header parser: any text as a recording's start. A refusal is
// one short line of printable text. What is accepted has each field once, its fps spelled the one
// way numbers are (no leading zero, no sign, no hex), and its header written back parses to the
// same values. The same text's lines then go through RecordingTail for the end line: a refusal is
// one short printable line; an end taken is on the last line but blank ones, at or after every
// event's frame, and written back it parses to the same end (a comment to the script parser).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/recording.h"
#include "host/common/script.h"
#include "tests/fuzz/printable_line.h"

namespace {

void checkEnd(const std::string& text) {
  automation::RecordingTail tail;
  std::string why;
  int lastEndLine = 0, lastNonBlank = 0, number = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl == at && nl == text.size()) break;  // no line after the last newline
    const std::string line = text.substr(at, std::min<size_t>(nl - at, automation::kMaxLine + 1));
    ++number;
    if (!tail.take(line, &why)) {
      if (!printableLine(why)) std::abort();
      return;
    }
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) lastNonBlank = number;
    if (number > 1 && automation::isRecordingEndLine(line)) lastEndLine = number;
    at = nl + 1;
  }
  const auto& end = tail.end();
  if (!end) {
    if (lastEndLine) std::abort();  // an end line that was neither taken nor refused
    return;
  }
  if (lastEndLine != lastNonBlank) std::abort();  // taken, with more than blank lines after it
  std::vector<automation::Event> events;
  if (automation::parseScript(text, &events, &why))
    for (const auto& e : events)
      if (e.frame > end->frame) std::abort();  // an event after the end
  const std::string again = automation::formatRecordingEnd(*end);
  automation::RecordingEnd back;
  if (!automation::parseRecordingEnd(again, &back, &why) || !(back == *end)) std::abort();
  if (!automation::parseScript(again, &events, &why) || !events.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  const std::string text(reinterpret_cast<const char*>(bytes), n);
  checkEnd(text);
  automation::RecordingHeader h;
  std::string why;
  if (!automation::parseRecordingHeader(text, &h, &why)) {
    if (!printableLine(why)) std::abort();
    return 0;
  }
  if (h.fps < 0 || h.fps > 1000) std::abort();
  // The first line's fields, counted and read back independently of the parser.
  std::string first = text.substr(0, text.find('\n'));
  std::istringstream words(first);
  std::map<std::string, int> seen;
  std::string fps;
  for (std::string w; words >> w;) {
    size_t eq = w.find('=');
    if (eq == std::string::npos) continue;
    if (++seen[w.substr(0, eq)] > 1) std::abort();  // a field twice was taken
    if (w.compare(0, eq, "fps") == 0) fps = w.substr(eq + 1);
  }
  if (fps != std::to_string(h.fps)) std::abort();  // another spelling of the number was taken
  // Written back, the header parses to the same values, and is a comment to the script parser.
  const std::string again = automation::formatRecordingHeader(h);
  automation::RecordingHeader back;
  if (!automation::parseRecordingHeader(again, &back, &why)) std::abort();
  if (back.fps != h.fps || back.profile != h.profile || back.version != h.version ||
      back.clock != h.clock || back.format != h.format)
    std::abort();
  std::vector<automation::Event> events;
  if (!automation::parseScript(again, &events, &why) || !events.empty()) std::abort();
  return 0;
}
