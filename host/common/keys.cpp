// A person's keys and pads as the device's input: the --keys file, the layout, the minimum hold.
//
// Choices made here:
// - A --keys file changes only what it names: an input it binds loses its default keys, a key it
//   binds loses its default input, and every other default stays. "I = button1" moves the blue
//   player's up from W to I and leaves the arrows, S, A, D and Space as they were.
// - The key name is everything before the last '=' on the line, so the '=' key itself is "= = up";
//   '#' starts a comment anywhere, so the '#' key cannot be named. Names and inputs are read
//   without regard to case, and runs of spaces inside a name count as one.
// - A key the device got down right after frame n is let go no earlier than right after frame
//   n + kHoldFrames: the device presents two frames with it down. One is not enough for this
//   game: its steering loops notice a new direction in one frame, and a direction they test
//   earlier in their fixed order (left before right before up before down; yellow after blue's
//   buttons in the two-player mode) is taken up only in the next, so with one frame a quick
//   tap from down to left stopped the training cycle instead of turning it.
// - A press made while an earlier one of the same key still waits queues behind it, so two quick
//   taps within one frame reach the device as two presses. At most kMaxWaiting events of one key
//   wait; presses beyond that are dropped whole (with their key-up).
#include "host/common/keys.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "host/common/output_file.h"
#include "platform/device.h"

namespace automation {
namespace {

constexpr uint64_t kHoldFrames = 2;
constexpr int kMaxWaiting = 8;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The words of s joined by single spaces (spaces and tabs between them, none around).
std::string squeeze(const std::string& s) {
  std::istringstream words(s);
  std::string out;
  for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

bool isKeyEvent(const Event& e) { return e.kind == Event::KeyDown || e.kind == Event::KeyUp; }

// A key file's lines one at a time: the line count and the bindings so far.
class KeyLines {
 public:
  explicit KeyLines(const KeyLookupFn& lookup) : lookup_(lookup) {}
  // The next line, without its newline: false with "keys line N: ..." when it is wrong.
  bool parse(std::string line, std::string* error);
  std::vector<KeyBinding> bindings;

 private:
  const KeyLookupFn& lookup_;
  int number_ = 0;
};

bool KeyLines::parse(std::string line, std::string* error) {
  const int number = ++number_;
  auto fail = [&](const std::string& why) {
    if (error) *error = "keys line " + std::to_string(number) + ": " + why;
    return false;
  };
  if (line.size() > kMaxLine) return fail("longer than " + std::to_string(kMaxLine) + " bytes");
  // Mended: the key's name went to the host as a C string, so a NUL cut it there silently
  // ("W\0junk = up" bound W). A NUL is no part of any text: the line is refused.
  if (line.find('\0') != std::string::npos) return fail("a NUL byte (a key file is text)");
  if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a UTF-8 mark
  size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  if (squeeze(line).empty()) return true;
  size_t eq = line.rfind('=');
  if (eq == std::string::npos)
    return fail("expected 'KEY = INPUT', found '" + excerpt(squeeze(line)) + "'");
  KeyBinding b;
  b.key = squeeze(line.substr(0, eq));
  b.line = number;
  std::string input = squeeze(line.substr(eq + 1));
  if (b.key.empty()) return fail("no key before '='");
  if (input.empty()) return fail("no input after '" + excerpt(b.key) + " ='");
  if (!parseInputName(lower(input), &b.input))
    return fail("unknown input '" + excerpt(input) +
                "' (up, down, left, right, button1..button4 or tap)");
  KeyLookup k = lookup_(b.key);
  if (!k.known) return fail("unknown key '" + excerpt(b.key) + "'");
  if (k.hostUse) return fail("key '" + excerpt(b.key) + "' is the host's own (" + k.hostUse + ")");
  b.id = k.id;
  for (const KeyBinding& earlier : bindings)
    if (earlier.id == b.id)
      return fail("key '" + excerpt(b.key) + "' is already bound on line " +
                  std::to_string(earlier.line));
  bindings.push_back(b);
  return true;
}

}  // namespace

bool parseKeys(const std::string& text, const KeyLookupFn& lookup, std::vector<KeyBinding>* out,
               std::string* error) {
  KeyLines lines(lookup);
  // Lines as std::getline cuts them: a last line without its newline still counts.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (!lines.parse(text.substr(at, std::min(end - at, kMaxLine + 1)), error)) return false;
    at = end + 1;
  }
  if (out) *out = std::move(lines.bindings);
  return true;
}

Outcome loadKeys(const std::string& path, const KeyLookupFn& lookup, std::vector<KeyBinding>* out) {
  const std::string shown = excerpt(path, 1024);
  LineReader file;
  if (auto f = file.open(path)) return usage("--keys: " + f->message);
  // Mended: read whole without a bound, /dev/zero ran the program out of memory. A keys file
  // never needs a thousandth of this.
  constexpr uint64_t kMaxBytes = 1 << 20;
  uint64_t bytes = 0;
  KeyLines lines(lookup);
  std::string line, why;
  while (file.readLine(&line, &why)) {
    bytes += line.size() + 1;
    if (bytes > kMaxBytes + 1)
      return usage(shown + ": longer than " + std::to_string(kMaxBytes) + " bytes");
    if (!lines.parse(line, &why)) return usage(shown + ": " + why);
  }
  // Mended: a file that could not be read (/proc/self/mem, a failing disk) was taken as empty.
  if (!why.empty())
    return usage("--keys: cannot read '" + shown + "': " + why.substr(why.find(": ") + 2));
  if (out) *out = std::move(lines.bindings);
  return {};
}

std::vector<KeyBinding> overlayKeys(const std::vector<KeyBinding>& defaults,
                                    const std::vector<KeyBinding>& file) {
  std::set<DeviceInput> inputs;
  std::set<long> keys;
  for (const KeyBinding& b : file) {
    inputs.insert(b.input);
    keys.insert(b.id);
  }
  std::vector<KeyBinding> layout;
  for (const KeyBinding& b : defaults)
    if (!inputs.count(b.input) && !keys.count(b.id)) layout.push_back(b);
  layout.insert(layout.end(), file.begin(), file.end());
  return layout;
}

void HeldInput::queueKey(Event::Kind kind, int code) {
  Key& k = keys_[code];
  if (kind == Event::KeyUp && k.dropUps > 0) {
    --k.dropUps;
    return;
  }
  int waiting = static_cast<int>(std::count_if(queue_.begin(), queue_.end(), [&](const Event& e) {
    return isKeyEvent(e) && e.code == code;
  }));
  if (kind == Event::KeyDown && waiting >= kMaxWaiting) {
    ++k.dropUps;
    return;
  }
  Event e;
  e.kind = kind;
  e.code = code;
  queue_.push_back(e);
}

void HeldInput::press(long source, int code) {
  auto held = sources_.find(source);
  if (held != sources_.end()) {
    if (held->second != code) return;
    // A repeat behind a press still waiting would only lengthen the queue.
    bool waiting = std::any_of(queue_.begin(), queue_.end(),
                               [&](const Event& e) { return isKeyEvent(e) && e.code == code; });
    if (!waiting) queueKey(Event::KeyDown, code);
    return;
  }
  sources_[source] = code;
  if (keys_[code].holders++ == 0) queueKey(Event::KeyDown, code);
}

void HeldInput::release(long source) {
  auto held = sources_.find(source);
  if (held == sources_.end()) return;
  int code = held->second;
  sources_.erase(held);
  if (--keys_[code].holders == 0) queueKey(Event::KeyUp, code);
}

void HeldInput::releaseRange(long first, long last) {
  std::vector<long> going;
  for (auto it = sources_.lower_bound(first); it != sources_.end() && it->first <= last; ++it)
    going.push_back(it->first);
  for (long s : going) release(s);
}

void HeldInput::stylus(const Event& e) {
  if (e.kind == Event::PenDown) {
    penDown_ = true;
    tapX_ = e.x;
    tapY_ = e.y;
  } else if (e.kind == Event::PenUp) {
    penDown_ = false;
  }
  queue_.push_back(e);
}

void HeldInput::tap() {
  if (penDown_) return;
  Event e;
  e.kind = Event::Tap;
  e.x = tapX_;
  e.y = tapY_;
  queue_.push_back(e);
}

std::vector<Event> HeldInput::due(uint64_t n) {
  std::vector<Event> now, later;
  std::set<int> held;  // keys with an event waiting: their later events wait too, in order
  for (Event e : queue_) {
    if (isKeyEvent(e)) {
      Key& k = keys_[e.code];
      bool tooSoon = e.kind == Event::KeyUp && k.down && n < k.downSince + kHoldFrames;
      if (held.count(e.code) || tooSoon) {
        held.insert(e.code);
        later.push_back(e);
        continue;
      }
      if (e.kind == Event::KeyDown && !k.down) k.downSince = n;
      k.down = e.kind == Event::KeyDown;
    }
    e.frame = n;
    now.push_back(e);
  }
  queue_ = std::move(later);
  return now;
}

}  // namespace automation
