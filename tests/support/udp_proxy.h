// The suite's UDP fault proxy on 127.0.0.1: it stands between the peers of a network session and
// loses, delays (so reorders) and doubles datagrams from a seeded random source, and can black
// the link out. Each client (address and port) gets a socket of its own towards the upstream, as a
// router's table would give it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

struct ProxyFaults {
  double loss = 0;   // each way, per datagram
  int delayMs = 0;   // each way
  int jitterMs = 0;  // the delay is delayMs +- jitterMs, evenly (so datagrams overtake)
  double duplicates = 0;
  uint32_t seed = 1;
};

class UdpProxy {
 public:
  // Forwards what reaches port() to 127.0.0.1:upstream and the answers back.
  UdpProxy(uint16_t upstream, ProxyFaults faults);
  ~UdpProxy();
  UdpProxy(const UdpProxy&) = delete;
  UdpProxy& operator=(const UdpProxy&) = delete;
  uint16_t port() const { return port_; }
  // While on, every datagram either way is dropped.
  void blackout(bool on) { blackout_ = on; }
  uint64_t forwarded() const { return forwarded_; }
  uint64_t bytesUp() const { return bytesUp_; }  // client -> upstream, sent on
  uint64_t bytesDown() const { return bytesDown_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
  std::atomic<bool> blackout_{false}, stop_{false};
  std::atomic<uint64_t> forwarded_{0}, bytesUp_{0}, bytesDown_{0};
  std::thread thread_;
  void run();
};
