// libFuzzer target of the script parser: any text. A script that parses must print back, event by
// event, into lines that parse to the same events; one that does not says why in one short line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  const std::string text(reinterpret_cast<const char*>(bytes), n);
  std::vector<automation::Event> events;
  std::string error;
  if (!automation::parseScript(text, &events, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    // ... in one short line of printable text, whatever the line held.
    if (error.size() > 300) std::abort();
    for (char c : error)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        std::abort();
    return 0;
  }
  std::string again;
  for (const auto& e : events) again += automation::formatEvent(e) + "\n";
  std::vector<automation::Event> reread;
  if (!automation::parseScript(again, &reread, &error) || reread.size() != events.size())
    std::abort();
  for (size_t i = 0; i < events.size(); ++i) {
    const auto &a = events[i], &b = reread[i];
    if (a.frame != b.frame || a.kind != b.kind || a.code != b.code || a.x != b.x || a.y != b.y ||
        a.hold != b.hold)
      std::abort();
  }
  return 0;
}
