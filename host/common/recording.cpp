// A recording's header line and its end line.
#include "host/common/recording.h"

#include <cctype>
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
    *why =
        "a recording of format 1 (made on the real-time clock), which this build cannot "
        "reproduce";
    return false;
  }
  if (hash != "#" || magic != "zyrn-recording") {
    *why = "not a recording (no '# zyrn-recording' first line); a plain script plays with --script";
    return false;
  }
  uint64_t n = 0;
  if (!(words >> format) || !parseNumber(format, UINT64_MAX, &n) || n != RecordingHeader::kFormat) {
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

namespace {
constexpr const char* kEndMark = "# zyrn-end";
const char* stopName(RecordingEnd::Stop s) {
  return s == RecordingEnd::AfterInput ? "input" : "next";
}
}  // namespace

std::string formatRecordingEnd(const RecordingEnd& end) {
  return std::string(kEndMark) + " frame=" + std::to_string(end.frame) +
         " stop=" + stopName(end.stop);
}

bool isRecordingEndLine(const std::string& line) {
  const size_t n = std::char_traits<char>::length(kEndMark);
  return line.compare(0, n, kEndMark) == 0 &&
         (line.size() == n || std::isspace(static_cast<unsigned char>(line[n])));
}

bool parseRecordingEnd(const std::string& line, RecordingEnd* out, std::string* why) {
  std::istringstream words(line.substr(std::char_traits<char>::length(kEndMark)));
  RecordingEnd end;
  bool haveFrame = false, haveStop = false;
  for (std::string field; words >> field;) {
    size_t eq = field.find('=');
    std::string key = field.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
    bool* have = key == "frame" ? &haveFrame : key == "stop" ? &haveStop : nullptr;
    if (!have) {
      *why = "unknown field '" + excerpt(field) + "' in its end line";
      return false;
    }
    if (*have) {
      *why = "the field " + excerpt(key) + "= twice in its end line";
      return false;
    }
    *have = true;
    if (key == "frame") {
      if (!parseNumber(value, UINT64_MAX, &end.frame)) {
        *why = "bad frame '" + excerpt(value) + "' in its end line";
        return false;
      }
    } else if (value == "input" || value == "next") {
      end.stop = value == "input" ? RecordingEnd::AfterInput : RecordingEnd::BeforeNext;
    } else {
      *why = "bad stop '" + excerpt(value) + "' in its end line (input or next)";
      return false;
    }
  }
  if (!haveFrame || !haveStop) {
    *why = std::string("its end line has no ") + (haveFrame ? "stop" : "frame") + "= field";
    return false;
  }
  *out = end;
  return true;
}

bool RecordingTail::take(const std::string& text, std::string* why) {
  ++number_;
  std::string line = text;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto fail = [&](const std::string& what) {
    *why = "line " + std::to_string(number_) + ": " + what;
    return false;
  };
  const bool blank = line.find_first_not_of(" \t\r\v\f") == std::string::npos;
  if (end_ && !blank)
    return fail("after the recording's end (its end line is line " + std::to_string(endLine_) +
                ")");
  if (number_ > 1 && isRecordingEndLine(line)) {
    RecordingEnd end;
    std::string what;
    if (!parseRecordingEnd(line, &end, &what)) return fail(what);
    if (end.frame < lastEventFrame_)
      return fail("its end, frame " + std::to_string(end.frame) +
                  ", is before the event of frame " + std::to_string(lastEventFrame_) + " (line " +
                  std::to_string(lastEventLine_) + ")");
    end_ = end;
    endLine_ = number_;
    return true;
  }
  Event e;
  bool isEvent = false;
  std::string ignored;
  if (!events_.parse(line.substr(0, ScriptLines::kMaxLine + 1), &e, &isEvent, &ignored))
    stopped_ = true;
  else if (isEvent) {
    lastEventFrame_ = e.frame;
    lastEventLine_ = number_;
  }
  return true;
}

Outcome readRecordingEnd(const std::string& path, std::optional<RecordingEnd>* out) {
  LineReader file;
  if (auto f = file.open(path)) return f;
  const std::string shown = "'" + excerpt(path, 1024) + "'";
  RecordingTail tail;
  std::string line, why;
  while (!tail.stopped() && file.readLine(&line, &why))
    if (!tail.take(line, &why)) return usage(shown + ": " + why);
  if (!why.empty()) return usage(shown + ": " + why);
  *out = tail.end();
  return {};
}

}  // namespace automation
