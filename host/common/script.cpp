// Input scripts: parsing, formatting and posting to the device.
//
// Frame numbers must not go down: a line whose frame is smaller than an earlier line's is an
// error rather than being sorted into place, because a script is read top to bottom as a story
// of the session and a line out of order is far more often a typing slip than an intent.
#include "host/common/script.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
                        : "unexpected '" + excerpt(w[n]) + "' after '" + usage + "'";
    return false;
  };
  auto coords = [&](size_t at) {
    if (!parseCoord(w[at], &e->x)) { *why = "bad X '" + excerpt(w[at]) + "'"; return false; }
    if (!parseCoord(w[at + 1], &e->y)) { *why = "bad Y '" + excerpt(w[at + 1]) + "'"; return false; }
    return true;
  };
  const std::string& verb = w[0];
  if (verb == "key") {
    if (w.size() < 2) { *why = "'key' needs down, up or press"; return false; }
    const std::string& how = w[1];
    if (how == "down") e->kind = Event::KeyDown;
    else if (how == "up") e->kind = Event::KeyUp;
    else if (how == "press") e->kind = Event::KeyPress;
    else { *why = "unknown key action '" + excerpt(how) + "' (down, up or press)"; return false; }
    std::string usage = "key " + how + " NAME";
    if (!count(3, usage.c_str())) return false;
    if (!parseKeyName(w[2], &e->code)) { *why = "unknown key '" + excerpt(w[2]) + "'"; return false; }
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
    *why = "unknown pen action '" + excerpt(how) + "' (down, move or up)";
    return false;
  }
  if (verb == "settingchange") { e->kind = Event::SettingChange; return count(1, "settingchange"); }
  if (verb == "quit") { e->kind = Event::Quit; return count(1, "quit"); }
  *why = "unknown event '" + excerpt(verb) + "'";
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

std::string excerpt(const std::string& s, size_t max) {
  std::string out;
  const size_t n = std::min(s.size(), max);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

bool ScriptLines::parse(const std::string& text, Event* e, bool* isEvent, std::string* why) {
  ++number_;
  *isEvent = false;
  auto fail = [&](const std::string& what) {
    *why = "script line " + std::to_string(number_) + ": " + what;
    return false;
  };
  if (text.size() > kMaxLine)
    return fail("longer than " + std::to_string(kMaxLine) + " bytes");
  // Words as the stream operator cuts them (at spaces, tabs, CR, VT, FF), up to a '#'.
  std::vector<std::string> w;
  const size_t end = std::min(text.find('#'), text.size());
  for (size_t i = 0; i < end;) {
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < end && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) w.emplace_back(text, start, i - start);
  }
  if (w.empty()) return true;
  Event ev;
  ev.line = number_;
  if (!parseUnsigned(w[0], &ev.frame) || w[0].rfind("0x", 0) == 0 || w[0].rfind("0X", 0) == 0)
    return fail("bad frame number '" + excerpt(w[0]) + "'");
  if (w.size() < 2) return fail("no event after the frame number");
  if (ev.frame < lastFrame_)
    return fail("frame " + std::to_string(ev.frame) + " is earlier than frame " +
                std::to_string(lastFrame_) + " of line " + std::to_string(lastLine_) +
                " (frames must not go down)");
  std::string what;
  if (!parseEventWords(std::vector<std::string>(w.begin() + 1, w.end()), &ev, &what))
    return fail(what);
  lastFrame_ = ev.frame;
  lastLine_ = number_;
  *e = ev;
  *isEvent = true;
  return true;
}

bool parseScript(const std::string& text, std::vector<Event>* out, std::string* error) {
  std::vector<Event> events;
  ScriptLines lines;
  std::string why;
  // Lines as std::getline cuts them: a last line without its newline still counts.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Event e;
    bool isEvent = false;
    if (!lines.parse(text.substr(at, std::min(end - at, ScriptLines::kMaxLine + 1)), &e, &isEvent,
                     &why)) {
      if (error) *error = why;
      return false;
    }
    if (isEvent) events.push_back(e);
    at = end + 1;
  }
  if (out) *out = std::move(events);
  return true;
}

ScriptReader::~ScriptReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Chosen: a named pipe is a fair source of a script (`--script <(generator)`, a FIFO a generator
// writes into), so it is read as it comes; but a pipe nobody writes into would hold the run before
// its first frame for ever. It is opened without blocking and given 2 s for a writer to appear;
// without one it is refused. Once a writer is there, a slow one is waited for.
Outcome ScriptReader::open(const std::string& path) {
  path_ = path;
  const std::string shown = "'" + excerpt(path, 1024) + "'";
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return usage("cannot read " + shown + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) return usage("cannot read " + shown + ": it is a folder");
  regular_ = S_ISREG(st.st_mode);
  if (S_ISFIFO(st.st_mode)) {
    for (int waited = 0;; waited += 10) {
      char c;
      ssize_t r = ::read(fd_, &c, 1);
      if (r == 1) { buffer_.assign(1, c); break; }
      if (r < 0 && errno == EAGAIN) break;          // a writer, nothing written yet
      if (r < 0 && errno != EINTR) return usage("cannot read " + shown + ": " + std::strerror(errno));
      if (waited >= 2000) return usage("cannot read " + shown + ": a pipe with no writer");
      usleep(10000);
    }
  }
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return {};
}

bool ScriptReader::rewind() {
  if (!regular_ || lseek(fd_, 0, SEEK_SET) != 0) return false;
  buffer_.clear();
  at_ = 0;
  ended_ = false;
  lines_ = ScriptLines();
  return true;
}

// Reads up to the next newline, keeping at most kMaxLine + 1 bytes of the line (enough to tell
// that it is too long); false at the end of the file or on a read error.
bool ScriptReader::readLine(std::string* line, std::string* why) {
  line->clear();
  bool any = false;
  for (;;) {
    if (at_ == buffer_.size()) {
      if (ended_) return any;
      buffer_.resize(65536);
      at_ = 0;
      ssize_t r;
      do r = ::read(fd_, buffer_.data(), buffer_.size()); while (r < 0 && errno == EINTR);
      if (r <= 0) {
        buffer_.clear();
        ended_ = true;
        if (r < 0) *why = std::string("cannot read: ") + std::strerror(errno);
        return any && r == 0;
      }
      buffer_.resize(static_cast<size_t>(r));
    }
    any = true;
    const char* start = buffer_.data() + at_;
    const void* nl = std::memchr(start, '\n', buffer_.size() - at_);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : buffer_.size() - at_;
    line->append(start, std::min(take, ScriptLines::kMaxLine + 1 - line->size()));
    at_ += take;
    if (nl) { ++at_; return true; }
    // Past the bound: the line is refused as it stands, the rest of it never read (it may have
    // no end: /dev/zero).
    if (line->size() > ScriptLines::kMaxLine) return true;
  }
}

bool ScriptReader::next(Event* e, std::string* why) {
  why->clear();
  std::string line;
  while (readLine(&line, why)) {
    bool isEvent = false;
    if (!lines_.parse(line, e, &isEvent, why)) return false;
    if (isEvent) return true;
  }
  return false;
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
    *why = "a recording of format '" + excerpt(format) + "'; this build reads format " +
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
        *why = "recorded with the clock rule '" + excerpt(value) + "'; this build runs '" +
               RecordingHeader::kClock + "' only";
        return false;
      }
      haveClock = true;
    } else if (key == "fps") {
      if (!parseUnsigned(value, &n) || n > 1000 || value.rfind("0x", 0) == 0) {
        *why = "bad fps '" + excerpt(value) + "' in its header";
        return false;
      }
      h.fps = static_cast<int>(n);
      haveFps = true;
    } else if (key == "device") {
      if (!device::parseProfile(value, &h.profile)) {
        *why = "unknown device '" + excerpt(value) + "' in its header";
        return false;
      }
      haveDevice = true;
    } else if (key == "version") {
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
