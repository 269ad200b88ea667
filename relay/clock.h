// The server's two readings of the steady clock: ms for the hub's bounds, ns for a message's
// arrival (Message::arrived) and the latency the relay adds (latency.h).
#pragma once

#include <chrono>
#include <cstdint>

#include "relay/hub.h"

namespace relay {

// The steady clock in ms: the hub's clock.
inline Millis nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The steady clock in ns: what a message's arrival is stamped with (Message::arrived).
inline int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace relay
