// The session's timings, shared by its parts (the core and each role's files).
#pragma once
#include <cstdint>

namespace net::timing {

// Half a second without a message from the other player: "waiting for the other player".
inline constexpr uint64_t kWaitingMs = 500;
// While a frame waits, this side's input goes again this often (it is also the keep-alive).
inline constexpr uint64_t kResendMs = 20;
inline constexpr uint64_t kPingMs = 250;
inline constexpr int kPings = 10;  // measured before the first frame
inline constexpr uint64_t kPingGapMs = 20;
// A joiner with more confirmed frames than this held past the one it posts is catching up (more
// than a relay's batches of 4 and the input delay's few): unpaced, its link served every
// kServeEveryFrames frames.
inline constexpr uint64_t kCatchUpAhead = 16;
inline constexpr uint32_t kServeEveryFrames = 8;
// A joiner has this long for each step of its handshake (the Hello after it connected, the
// Answer after the Challenge, the Want after the list of files), else it is refused.
inline constexpr uint64_t kHandshakeMs = 5000;
// A side that ends gives the other player its last input and its End for at most this long.
inline constexpr uint64_t kDrainMs = 1000;
// A ping unanswered this long is lost (a round trip over a second gives D 8 anyway); until then it
// counts for neither the answered nor the lost.
inline constexpr uint64_t kPingLostMs = 1000;

}  // namespace net::timing
