// Input scripts: parsing, formatting and posting to the device.
//
// Frame numbers must not go down: a line whose frame is smaller than an earlier line's is an
// error rather than being sorted into place, because a script is read top to bottom as a story
// of the session and a line out of order is far more often a typing slip than an intent.
#include "host/common/script.h"
#include <sstream>
#include "platform/device.h"

namespace automation {
namespace {

// Key codes are the 16-bit code of a key message; stylus positions go out as 16-bit halves, so
// either reading of a half (signed or unsigned) is accepted.
constexpr long kMaxKeyCode = 0xFFFF;
constexpr long kMinCoord = -32768, kMaxCoord = 65535;

const struct { const char* name; int code; } kKeyNames[] = {
    {"up", device::kKeyUp},         {"down", device::kKeyDown},
    {"left", device::kKeyLeft},     {"right", device::kKeyRight},
    {"button1", device::kButton1},  {"button2", device::kButton2},
    {"button3", device::kButton3},  {"button4", device::kButton4},
};

// A whole token as an unsigned number: decimal, or hexadecimal after 0x.
bool parseUnsigned(const std::string& s, uint64_t* out) {
  if (s.empty()) return false;
  int base = 10;
  size_t start = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) { base = 16; start = 2; }
  uint64_t v = 0;
  for (size_t i = start; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

bool parseCoord(const std::string& s, int* out) {
  bool negative = !s.empty() && s[0] == '-';
  uint64_t v;
  if (!parseUnsigned(negative ? s.substr(1) : s, &v)) return false;
  if (negative ? v > static_cast<uint64_t>(-kMinCoord) : v > static_cast<uint64_t>(kMaxCoord))
    return false;
  *out = negative ? -static_cast<int>(v) : static_cast<int>(v);
  return true;
}

std::string keyName(int code) {
  for (auto& k : kKeyNames)
    if (k.code == code) return k.name;
  return std::to_string(code);
}

// Parses the event part of a line (the words after the frame number).
bool parseEventWords(const std::vector<std::string>& w, Event* e, std::string* why) {
  auto count = [&](size_t n, const char* usage) {
    if (w.size() == n) return true;
    *why = w.size() < n ? std::string("'") + usage + "' is missing an argument"
                        : "unexpected '" + w[n] + "' after '" + usage + "'";
    return false;
  };
  auto coords = [&](size_t at) {
    if (!parseCoord(w[at], &e->x)) { *why = "bad X '" + w[at] + "'"; return false; }
    if (!parseCoord(w[at + 1], &e->y)) { *why = "bad Y '" + w[at + 1] + "'"; return false; }
    return true;
  };
  const std::string& verb = w[0];
  if (verb == "key") {
    if (w.size() < 2) { *why = "'key' needs down, up or press"; return false; }
    const std::string& how = w[1];
    if (how == "down") e->kind = Event::KeyDown;
    else if (how == "up") e->kind = Event::KeyUp;
    else if (how == "press") e->kind = Event::KeyPress;
    else { *why = "unknown key action '" + how + "' (down, up or press)"; return false; }
    std::string usage = "key " + how + " NAME";
    if (!count(3, usage.c_str())) return false;
    if (!parseKeyName(w[2], &e->code)) { *why = "unknown key '" + w[2] + "'"; return false; }
    return true;
  }
  if (verb == "tap") {
    e->kind = Event::Tap;
    return count(3, "tap X Y") && coords(1);
  }
  if (verb == "pen") {
    if (w.size() < 2) { *why = "'pen' needs down, move or up"; return false; }
    const std::string& how = w[1];
    if (how == "up") { e->kind = Event::PenUp; return count(2, "pen up"); }
    if (how == "down") { e->kind = Event::PenDown; return count(4, "pen down X Y") && coords(2); }
    if (how == "move") { e->kind = Event::PenMove; return count(4, "pen move X Y") && coords(2); }
    *why = "unknown pen action '" + how + "' (down, move or up)";
    return false;
  }
  if (verb == "settingchange") { e->kind = Event::SettingChange; return count(1, "settingchange"); }
  if (verb == "quit") { e->kind = Event::Quit; return count(1, "quit"); }
  *why = "unknown event '" + verb + "'";
  return false;
}

}  // namespace

bool parseKeyName(const std::string& name, int* code) {
  for (auto& k : kKeyNames)
    if (name == k.name) { *code = k.code; return true; }
  uint64_t v;
  if (!parseUnsigned(name, &v) || v > static_cast<uint64_t>(kMaxKeyCode)) return false;
  *code = static_cast<int>(v);
  return true;
}

bool parseScript(const std::string& text, std::vector<Event>* out, std::string* error) {
  std::vector<Event> events;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  uint64_t lastFrame = 0;
  int lastLine = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    auto fail = [&](const std::string& why) {
      if (error) *error = "script line " + std::to_string(number) + ": " + why;
      return false;
    };
    Event e;
    e.line = number;
    if (!parseUnsigned(w[0], &e.frame) || w[0].rfind("0x", 0) == 0 || w[0].rfind("0X", 0) == 0)
      return fail("bad frame number '" + w[0] + "'");
    if (w.size() < 2) return fail("no event after the frame number");
    if (e.frame < lastFrame)
      return fail("frame " + std::to_string(e.frame) + " is earlier than frame " +
                  std::to_string(lastFrame) + " of line " + std::to_string(lastLine) +
                  " (frames must not go down)");
    std::string why;
    if (!parseEventWords(std::vector<std::string>(w.begin() + 1, w.end()), &e, &why))
      return fail(why);
    lastFrame = e.frame;
    lastLine = number;
    events.push_back(e);
  }
  if (out) *out = std::move(events);
  return true;
}

std::string formatEvent(const Event& e) {
  std::string s = std::to_string(e.frame) + " ";
  switch (e.kind) {
    case Event::KeyDown: return s + "key down " + keyName(e.code);
    case Event::KeyUp: return s + "key up " + keyName(e.code);
    case Event::KeyPress: return s + "key press " + keyName(e.code);
    case Event::Tap: return s + "tap " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::PenDown: return s + "pen down " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::PenMove: return s + "pen move " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::PenUp: return s + "pen up";
    case Event::SettingChange: return s + "settingchange";
    case Event::Quit: return s + "quit";
  }
  return s + "?";
}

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
  if (!(words >> format) || !parseUnsigned(format, &n) || n != RecordingHeader::kFormat) {
    *why = "a recording of format '" + format + "'; this build reads format " +
           std::to_string(RecordingHeader::kFormat) + " only";
    return false;
  }
  RecordingHeader h;
  bool haveClock = false, haveFps = false, haveDevice = false;
  for (std::string field; words >> field;) {
    size_t eq = field.find('=');
    std::string key = field.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
    if (key == "clock") {
      if (value != RecordingHeader::kClock) {
        *why = "recorded with the clock rule '" + value + "'; this build runs '" +
               RecordingHeader::kClock + "' only";
        return false;
      }
      haveClock = true;
    } else if (key == "fps") {
      if (!parseUnsigned(value, &n) || n > 1000 || value.rfind("0x", 0) == 0) {
        *why = "bad fps '" + value + "' in its header";
        return false;
      }
      h.fps = static_cast<int>(n);
      haveFps = true;
    } else if (key == "device") {
      if (!device::parseProfile(value, &h.profile)) {
        *why = "unknown device '" + value + "' in its header";
        return false;
      }
      haveDevice = true;
    } else if (key == "version") {
      h.version = value;
    } else {
      *why = "unknown field '" + field + "' in its header";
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

void postEvent(const Event& e) {
  switch (e.kind) {
    case Event::KeyDown: device::postKeyDown(e.code); break;
    case Event::KeyUp: device::postKeyUp(e.code); break;
    case Event::KeyPress:   // both reach the queue before the next dispatch
      device::postKeyDown(e.code);
      device::postKeyUp(e.code);
      break;
    case Event::Tap:
      device::postPenDown(e.x, e.y);
      device::postPenUp();
      break;
    case Event::PenDown: device::postPenDown(e.x, e.y); break;
    case Event::PenMove: device::postPenMove(e.x, e.y); break;
    case Event::PenUp: device::postPenUp(); break;
    case Event::SettingChange: device::postSettingChange(); break;
    // Kept: quit is the window's close button: the window gets WM_CLOSE, then the run ends at once
    // with status 0, whatever the game would have done next.
    case Event::Quit: device::pressCloseButton();
  }
}

}  // namespace automation
