// The browser host's minimum key hold, apart from the browser so native tests run it: a key
// released before the device has presented one frame with it down stays down until that frame has
// been presented; then the key-up is delivered (KeyHold). The clock is the desktop's
// (host/common/paced_clock.h).
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "platform/device.h"

namespace webhost {

// The minimum key hold. `presented` is the number of frames the device has presented so far.
class KeyHold {
 public:
  using Post = std::function<void(bool down, int code)>;
  explicit KeyHold(Post post) : post_(std::move(post)) {}

  // Posts the key-down (a key already down repeats, as a held key does on the device).
  void down(int code, uint64_t presented) {
    post_(true, code);
    auto it = keys_.find(code);
    if (it == keys_.end() || it->second.upHeld) keys_[code] = Key{presented, false};
  }

  // Posts the key-up, or holds it back while no frame has been presented since the key went down.
  void up(int code, uint64_t presented) {
    auto it = keys_.find(code);
    if (it != keys_.end() && it->second.downAt == presented) {
      it->second.upHeld = true;
      return;
    }
    if (it != keys_.end()) keys_.erase(it);
    post_(false, code);  // a key-up of a key we never saw go down passes as it is
  }

  // A frame has been presented: the key-ups held back for it are delivered.
  void framePresented(uint64_t presented) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      if (it->second.upHeld && presented > it->second.downAt) {
        post_(false, it->first);
        it = keys_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool isDown(int code) const { return keys_.count(code) != 0; }

 private:
  struct Key {
    uint64_t downAt;  // frames presented when the key went down
    bool upHeld;      // released, its key-up waiting for a frame
  };
  Post post_;
  std::map<int, Key> keys_;
};

}  // namespace webhost
