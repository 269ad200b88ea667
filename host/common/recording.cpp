// A recording's header line.
#include "host/common/recording.h"
#include <sstream>
#include "host/common/line_file.h"
#include "host/common/script.h"

namespace automation {

std::string formatRecordingHeader(const RecordingHeader& h) {
  return "# zyrn-recording " + std::to_string(h.format) + " clock=" + h.clock +
         " fps=" + std::to_string(h.fps) + " device=" + device::profileName(h.profile) +
         " version=" + h.version;
}

bool parseRecordingHeader(const std::string& text, RecordingHeader* out, std::string* why) {
  std::string first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  std::istringstream words(first);
  std::string hash, magic, format;
  words >> hash >> magic;
  if (hash == "#" && magic == "zyrn" && first.rfind("# zyrn input recording", 0) == 0) {
    *why = "a recording of format 1 (made on the real-time clock), which this build cannot "
           "reproduce";
    return false;
  }
  if (hash != "#" || magic != "zyrn-recording") {
    *why = "not a recording (no '# zyrn-recording' first line); a plain script plays with --script";
    return false;
  }
  uint64_t n = 0;
  if (!(words >> format) || !parseNumber(format, UINT64_MAX, &n) ||
      n != RecordingHeader::kFormat) {
    *why = "a recording of format '" + excerpt(format) + "'; this build reads format " +
           std::to_string(RecordingHeader::kFormat) + " only";
    return false;
  }
  RecordingHeader h;
  bool haveClock = false, haveFps = false, haveDevice = false, haveVersion = false;
  // Chosen: a field given twice is refused whatever its values (even equal ones): which of two
  // would be meant cannot be known, and this program never writes one twice.
  auto once = [&](bool* have, const std::string& key) {
    if (*have) *why = "the field " + excerpt(key) + "= twice in its header";
    return !*have && (*have = true);
  };
  for (std::string field; words >> field;) {
    size_t eq = field.find('=');
    std::string key = field.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
    if (key == "clock") {
      if (!once(&haveClock, key)) return false;
      if (value != RecordingHeader::kClock) {
        *why = "recorded with the clock rule '" + excerpt(value) + "'; this build runs '" +
               RecordingHeader::kClock + "' only";
        return false;
      }
    } else if (key == "fps") {
      if (!once(&haveFps, key)) return false;
      if (!parseNumber(value, 1000, &n)) {
        *why = "bad fps '" + excerpt(value) + "' in its header";
        return false;
      }
      h.fps = static_cast<int>(n);
    } else if (key == "device") {
      if (!once(&haveDevice, key)) return false;
      if (!device::parseProfile(value, &h.profile)) {
        *why = "unknown device '" + excerpt(value) + "' in its header";
        return false;
      }
    } else if (key == "version") {
      if (!once(&haveVersion, key)) return false;
      h.version = value;
    } else {
      *why = "unknown field '" + excerpt(field) + "' in its header";
      return false;
    }
  }
  const char* missing = !haveClock ? "clock" : !haveFps ? "fps" : !haveDevice ? "device" : nullptr;
  if (missing) {
    *why = std::string("its header has no ") + missing + "= field";
    return false;
  }
  *out = h;
  return true;
}

Outcome readRecordingHeader(const std::string& path, RecordingHeader* out) {
  LineReader file;
  if (auto f = file.open(path)) return f;
  const std::string shown = "'" + excerpt(path, 1024) + "'";
  std::string first, why;
  if (!file.readLine(&first, &why) && !why.empty()) return usage(shown + ": " + why);
  if (first.size() > kMaxLine)
    return usage(shown + ": line 1: longer than " + std::to_string(kMaxLine) + " bytes");
  if (!parseRecordingHeader(first, out, &why)) return usage(shown + ": " + why);
  return {};
}

}  // namespace automation
