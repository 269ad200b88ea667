// A person's keys and pads as the device's input, without SDL: the --keys file (key names only; the
// host looks them up), the layout it makes with the defaults, and the minimum key hold.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/common/script.h"

namespace automation {

// DeviceInput, its names and codes: script.h (one table for scripts, --keys and recordings).

// What the host makes of a key's name.
struct KeyLookup {
  bool known = false;
  long id = 0;                    // one key, one id, however it is spelled
  const char* hostUse = nullptr;  // the host's own use of the key ("full screen"): not bindable
};
using KeyLookupFn = std::function<KeyLookup(const std::string& name)>;

// One binding: a key (by the host's id) to a device input.
struct KeyBinding {
  std::string key;  // the name as written (spaces between words made single)
  long id = 0;
  DeviceInput input = DeviceInput::Up;
  int line = 0;  // in the --keys file; 0: a default
};

// Parses a --keys file: lines "KEYNAME = INPUT", '#' comments, blank lines. On a malformed line
// (one longer than kMaxLine, one holding a NUL byte), an unknown key or input, a key bound twice
// or a key the host keeps, returns false and sets error to "keys line N: ..." naming what is
// wrong.
bool parseKeys(const std::string& text, const KeyLookupFn& lookup, std::vector<KeyBinding>* out,
               std::string* error);
// Reads and parses FILE, a line at a time (a named pipe with no writer is refused after 2 s, as a
// script); the failure is "FILE: keys line N: ..." or "--keys: cannot read 'FILE': why" (a read
// error is one: the file is never taken as empty).
Outcome loadKeys(const std::string& path, const KeyLookupFn& lookup, std::vector<KeyBinding>* out);
// The layout in force: the file's bindings, and the defaults for the inputs the file does not
// name, on keys it does not name.
std::vector<KeyBinding> overlayKeys(const std::vector<KeyBinding>& defaults,
                                    const std::vector<KeyBinding>& file);

// Where a tap lands before the stylus has touched the screen: its centre.
constexpr int kFirstTapX = 120, kFirstTapY = 160;

// A person's input on its way to the device: sources (a key of the keyboard, a pad's direction)
// press and release device keys between frames; at each presented frame the events due are taken,
// in order. The minimum key hold: a key the device got down is released only after the device has
// presented two frames with it down, so a tap shorter than that still turns a cycle.
class HeldInput {
 public:
  // `source` presses the device key `code`. Again while it holds it: the key's auto-repeat (a
  // key-down again). A key held by several sources is down until the last lets go.
  void press(long source, int code);
  // `source` lets go of its key (nothing when it holds none).
  void release(long source);
  // Every source in [first, last] lets go (a pad that went away).
  void releaseRange(long first, long last);
  // A stylus event (pen down, move, up): passed on in order, never held.
  void stylus(const Event& e);
  // A tap where the stylus last went down (kFirstTapX, kFirstTapY before that); none while the
  // stylus is down.
  void tap();
  // Frame n has been presented: the events the device gets now, in order, stamped n.
  std::vector<Event> due(uint64_t n);
  // Whether events wait for a later frame.
  bool waiting() const { return !queue_.empty(); }

 private:
  struct Key {
    int holders = 0;         // sources holding it
    bool down = false;       // as the device has it
    uint64_t downSince = 0;  // the frame after which the device got it down
    int dropUps = 0;         // key-ups of presses dropped for a full queue
  };
  std::map<long, int> sources_;  // source -> the device key it holds
  std::map<int, Key> keys_;
  std::vector<Event> queue_;
  bool penDown_ = false;
  int tapX_ = kFirstTapX, tapY_ = kFirstTapY;
  void queueKey(Event::Kind kind, int code);
};

}  // namespace automation
