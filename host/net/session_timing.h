// The session's timings, shared by its parts (net_session.cpp and session_*.cpp).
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
// A ping unanswered this long is lost (a round trip over a second gives D 8 anyway); until then it
// counts for neither the answered nor the lost.
inline constexpr uint64_t kPingLostMs = 1000;

}  // namespace net::timing
