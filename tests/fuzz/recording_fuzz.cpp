// libFuzzer target of the recording header parser: any text as a recording's start. A refusal is
// one short line of printable text. What is accepted has each field once, its fps spelled the one
// way numbers are (no leading zero, no sign, no hex), and its header written back parses to the
// same values.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "host/common/recording.h"
#include "host/common/script.h"
#include "tests/fuzz/printable_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  const std::string text(reinterpret_cast<const char*>(bytes), n);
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
