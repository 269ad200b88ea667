// Input scripts: parsing, formatting and posting to the device.
//
// Frame numbers must not go down: a line whose frame is smaller than an earlier line's is an
// error rather than being sorted into place, because a script is read top to bottom as a story
// of the session and a line out of order is far more often a typing slip than an intent.
#include "host/common/script.h"

#include <algorithm>
#include <cctype>

#include "platform/device.h"

namespace automation {
namespace {

// Key codes are the 16-bit code of a key message; stylus positions go out as 16-bit halves, so
// either reading of a half (signed or unsigned) is accepted.
constexpr uint64_t kMaxKeyCode = 0xFFFF;
constexpr uint64_t kMinCoord = 32768, kMaxCoord = 65535;  // -32768 .. 65535
// Chosen: a tap holds its key at most this many frames (over half an hour at 30 fps); a longer
// hold is a key down and a key up.
constexpr uint64_t kMaxTapFrames = 65535;
constexpr uint64_t kDefaultTapFrames = 2;

const struct {
  DeviceInput input;
  const char* name;
  int code;
} kInputs[kDeviceInputs] = {
    {DeviceInput::Up, "up", device::kKeyUp},
    {DeviceInput::Down, "down", device::kKeyDown},
    {DeviceInput::Left, "left", device::kKeyLeft},
    {DeviceInput::Right, "right", device::kKeyRight},
    {DeviceInput::Button1, "button1", device::kButton1},
    {DeviceInput::Button2, "button2", device::kButton2},
    {DeviceInput::Button3, "button3", device::kButton3},
    {DeviceInput::Button4, "button4", device::kButton4},
    {DeviceInput::Tap, "tap", 0},
};

bool parseCoord(const std::string& s, int* out) {
  bool negative = !s.empty() && s[0] == '-';
  uint64_t v;
  if (!parseNumber(negative ? s.substr(1) : s, negative ? kMinCoord : kMaxCoord, &v)) return false;
  if (negative && v == 0) return false;  // "-0": zero has one spelling
  *out = negative ? -static_cast<int>(v) : static_cast<int>(v);
  return true;
}

// A key's name in the format: its name in the table, else its code in decimal.
std::string keyName(int code) {
  for (auto& k : kInputs)
    if (k.input != DeviceInput::Tap && k.code == code) return k.name;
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
    if (!parseCoord(w[at], &e->x)) {
      *why = "bad X '" + excerpt(w[at]) + "'";
      return false;
    }
    if (!parseCoord(w[at + 1], &e->y)) {
      *why = "bad Y '" + excerpt(w[at + 1]) + "'";
      return false;
    }
    return true;
  };
  const std::string& verb = w[0];
  if (verb == "key") {
    if (w.size() < 2) {
      *why = "'key' needs down, up, press or tap";
      return false;
    }
    const std::string& how = w[1];
    if (how == "down")
      e->kind = Event::KeyDown;
    else if (how == "up")
      e->kind = Event::KeyUp;
    else if (how == "press")
      e->kind = Event::KeyPress;
    else if (how == "tap")
      e->kind = Event::KeyTap;
    else {
      *why = "unknown key action '" + excerpt(how) + "' (down, up, press or tap)";
      return false;
    }
    if (e->kind == Event::KeyTap) {
      if (w.size() == 3) {
        e->hold = kDefaultTapFrames;
      } else {
        if (!count(4, "key tap NAME [FRAMES]")) return false;
        if (!parseNumber(w[3], kMaxTapFrames, &e->hold) || e->hold == 0) {
          *why = "bad FRAMES '" + excerpt(w[3]) + "' (1 to " + std::to_string(kMaxTapFrames) + ")";
          return false;
        }
      }
    } else {
      std::string usage = "key " + how + " NAME";
      if (!count(3, usage.c_str())) return false;
    }
    if (!parseKeyName(w[2], &e->code)) {
      *why = "unknown key '" + excerpt(w[2]) + "'";
      return false;
    }
    return true;
  }
  if (verb == "tap") {
    e->kind = Event::Tap;
    return count(3, "tap X Y") && coords(1);
  }
  if (verb == "pen") {
    if (w.size() < 2) {
      *why = "'pen' needs down, move or up";
      return false;
    }
    const std::string& how = w[1];
    if (how == "up") {
      e->kind = Event::PenUp;
      return count(2, "pen up");
    }
    if (how == "down") {
      e->kind = Event::PenDown;
      return count(4, "pen down X Y") && coords(2);
    }
    if (how == "move") {
      e->kind = Event::PenMove;
      return count(4, "pen move X Y") && coords(2);
    }
    *why = "unknown pen action '" + excerpt(how) + "' (down, move or up)";
    return false;
  }
  if (verb == "settingchange") {
    e->kind = Event::SettingChange;
    return count(1, "settingchange");
  }
  if (verb == "quit") {
    e->kind = Event::Quit;
    return count(1, "quit");
  }
  *why = "unknown event '" + excerpt(verb) + "'";
  return false;
}

}  // namespace

bool parseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

const char* inputName(DeviceInput input) { return kInputs[static_cast<int>(input)].name; }
int inputCode(DeviceInput input) { return kInputs[static_cast<int>(input)].code; }

bool parseInputName(const std::string& name, DeviceInput* out) {
  for (auto& k : kInputs)
    if (name == k.name) {
      *out = k.input;
      return true;
    }
  return false;
}

bool parseKeyName(const std::string& name, int* code) {
  DeviceInput input;
  if (parseInputName(name, &input)) {
    if (input == DeviceInput::Tap) return false;  // a stylus tap, not a key
    *code = inputCode(input);
    return true;
  }
  uint64_t v = 0;
  if (name.size() > 2 && name.size() <= 6 && name.compare(0, 2, "0x") == 0) {
    for (size_t i = 2; i < name.size(); ++i) {
      const char c = name[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else if (!parseNumber(name, kMaxKeyCode, &v)) {
    return false;
  }
  *code = static_cast<int>(v);
  return true;
}

bool ScriptLines::parse(const std::string& text, Event* e, bool* isEvent, std::string* why) {
  ++number_;
  *isEvent = false;
  auto fail = [&](const std::string& what) {
    *why = "script line " + std::to_string(number_) + ": " + what;
    return false;
  };
  if (text.size() > kMaxLine) return fail("longer than " + std::to_string(kMaxLine) + " bytes");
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
  if (!parseNumber(w[0], UINT64_MAX, &ev.frame))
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

bool ScriptReader::rewind() {
  if (!file_.rewind()) return false;
  lines_ = ScriptLines();
  return true;
}

bool ScriptReader::next(Event* e, std::string* why) {
  why->clear();
  std::string line;
  while (file_.readLine(&line, why)) {
    bool isEvent = false;
    if (!lines_.parse(line, e, &isEvent, why)) return false;
    if (isEvent) return true;
  }
  return false;
}

std::string formatEvent(const Event& e) {
  std::string s = std::to_string(e.frame) + " ";
  switch (e.kind) {
    case Event::KeyDown:
      return s + "key down " + keyName(e.code);
    case Event::KeyUp:
      return s + "key up " + keyName(e.code);
    case Event::KeyPress:
      return s + "key press " + keyName(e.code);
    case Event::KeyTap:
      return s + "key tap " + keyName(e.code) +
             (e.hold == kDefaultTapFrames ? "" : " " + std::to_string(e.hold));
    case Event::Tap:
      return s + "tap " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::PenDown:
      return s + "pen down " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::PenMove:
      return s + "pen move " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Event::PenUp:
      return s + "pen up";
    case Event::SettingChange:
      return s + "settingchange";
    case Event::Quit:
      return s + "quit";
  }
  return s + "?";
}

void postEvent(const Event& e) {
  switch (e.kind) {
    case Event::KeyDown:
    case Event::KeyTap:
      device::postKeyDown(e.code);
      break;
    case Event::KeyUp:
      device::postKeyUp(e.code);
      break;
    case Event::KeyPress:  // both reach the queue before the next dispatch
      device::postKeyDown(e.code);
      device::postKeyUp(e.code);
      break;
    case Event::Tap:
      device::postPenDown(e.x, e.y);
      device::postPenUp();
      break;
    case Event::PenDown:
      device::postPenDown(e.x, e.y);
      break;
    case Event::PenMove:
      device::postPenMove(e.x, e.y);
      break;
    case Event::PenUp:
      device::postPenUp();
      break;
    case Event::SettingChange:
      device::postSettingChange();
      break;
    // Kept: quit is the window's close button: the window gets WM_CLOSE, then the run ends at once
    // with status 0, whatever the game would have done next.
    case Event::Quit:
      device::pressCloseButton();
  }
}

}  // namespace automation
