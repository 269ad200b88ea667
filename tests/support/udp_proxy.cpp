// The suite's UDP fault proxy.
#include "support/udp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <queue>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

uint64_t nowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int boundSocket(uint16_t port = 0) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("proxy: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("proxy: bind");
  return fd;
}

}  // namespace

struct UdpProxy::State {
  int front = -1;
  sockaddr_in upstream{};
  std::map<uint64_t, int> back;         // client (address, port) -> its socket upstream
  std::map<int, sockaddr_in> clientOf;  // that socket -> the client
  struct Due {
    uint64_t at;
    uint64_t order;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
    bool up;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue;
  uint64_t order = 0;
  std::mt19937 random;
  ProxyFaults faults;
};

UdpProxy::UdpProxy(uint16_t upstream, ProxyFaults faults) : state_(std::make_unique<State>()) {
  state_->faults = faults;
  state_->random.seed(faults.seed);
  state_->front = boundSocket();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(state_->front, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  state_->upstream.sin_family = AF_INET;
  state_->upstream.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  state_->upstream.sin_port = htons(upstream);
  thread_ = std::thread([this] { run(); });
}

UdpProxy::~UdpProxy() {
  stop_ = true;
  thread_.join();
  close(state_->front);
  for (auto& [key, fd] : state_->back) close(fd);
}

void UdpProxy::run() {
  State& s = *state_;
  std::uniform_real_distribution<double> roll(0, 1);
  std::uniform_int_distribution<int> jitter(-s.faults.jitterMs, s.faults.jitterMs);
  std::vector<uint8_t> buffer(65536);
  auto schedule = [&](int fd, const sockaddr_in& to, size_t n, bool up) {
    if (blackout_ || roll(s.random) < s.faults.loss) return;
    int copies = roll(s.random) < s.faults.duplicates ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      int delay = s.faults.delayMs + jitter(s.random);
      s.queue.push({nowMs() + static_cast<uint64_t>(delay < 0 ? 0 : delay), s.order++, fd, to,
                    std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n)),
                    up});
    }
  };
  while (!stop_) {
    std::vector<pollfd> fds{{s.front, POLLIN, 0}};
    for (auto& [key, fd] : s.back) fds.push_back({fd, POLLIN, 0});
    int wait = 5;
    if (!s.queue.empty()) {
      uint64_t now = nowMs();
      wait = s.queue.top().at <= now
                 ? 0
                 : static_cast<int>(std::min<uint64_t>(5, s.queue.top().at - now));
    }
    poll(fds.data(), fds.size(), wait);
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      for (int reads = 0; reads < 256; ++reads) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(p.fd, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        if (p.fd == s.front) {
          uint64_t key = uint64_t{from.sin_addr.s_addr} << 16 | from.sin_port;
          auto it = s.back.find(key);
          if (it == s.back.end()) {
            int fd = boundSocket();
            it = s.back.emplace(key, fd).first;
            s.clientOf[fd] = from;
          }
          schedule(it->second, s.upstream, static_cast<size_t>(n), true);
        } else {
          schedule(s.front, s.clientOf[p.fd], static_cast<size_t>(n), false);
        }
      }
    }
    uint64_t now = nowMs();
    while (!s.queue.empty() && s.queue.top().at <= now) {
      const State::Due& d = s.queue.top();
      if (!blackout_) {
        sendto(d.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to),
               sizeof d.to);
        ++forwarded_;
        (d.up ? bytesUp_ : bytesDown_) += d.bytes.size();
      }
      s.queue.pop();
    }
  }
}
