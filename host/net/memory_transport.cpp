// Two endpoints joined in memory.
#include "host/net/memory_transport.h"

#include <chrono>
#include <thread>

#include "host/net/net_session.h"

namespace net {

class MemoryLink::End : public Transport {
 public:
  End(MemoryLink* link) : link_(link) {}
  End* other = nullptr;
  std::deque<Incoming> inbox;
  bool announced = false, gone = false;

  void send(PeerId peer, Channel c, const std::vector<uint8_t>& bytes) override {
    std::lock_guard<std::mutex> lock(link_->mutex_);
    if (peer != 1 || gone || other->gone) return;
    link_->carry(other, c, bytes);
  }
  void receive(std::vector<Incoming>* out, int waitMs) override {
    for (int waited = 0; waited < waitMs; ++waited) {
      {
        std::lock_guard<std::mutex> lock(link_->mutex_);
        if (!inbox.empty() || !announced) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(link_->mutex_);
    out->clear();
    if (!announced) {
      announced = true;
      Incoming hi;
      hi.kind = Incoming::Connected;
      hi.peer = 1;
      out->push_back(hi);
    }
    while (!inbox.empty()) {
      out->push_back(std::move(inbox.front()));
      inbox.pop_front();
    }
  }
  void disconnect(PeerId) override {
    std::lock_guard<std::mutex> lock(link_->mutex_);
    gone = true;
    Incoming bye;
    bye.kind = Incoming::Disconnected;
    bye.peer = 1;
    other->inbox.push_back(bye);
  }

 private:
  MemoryLink* link_;
};

MemoryLink::MemoryLink(Faults faults)
    : a_(std::make_unique<End>(this)),
      b_(std::make_unique<End>(this)),
      faults_(faults),
      random_(faults.seed) {
  a_->other = b_.get();
  b_->other = a_.get();
}

MemoryLink::~MemoryLink() = default;
Transport& MemoryLink::a() { return *a_; }
Transport& MemoryLink::b() { return *b_; }

void MemoryLink::inject(bool toA, Channel c, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Incoming in;
  in.peer = 1;
  in.channel = c;
  in.bytes = bytes;
  (toA ? a_ : b_)->inbox.push_back(std::move(in));
}

void MemoryLink::carry(End* to, Channel c, const std::vector<uint8_t>& bytes) {
  if (cut_ && c == Channel::Unreliable) return;
  Incoming in;
  in.peer = 1;
  in.channel = c;
  in.bytes = bytes;
  in.at = steadyMs();  // arrives as it is sent
  ++datagrams_;
  if (c == Channel::Reliable) {  // held in order while cut: a reliable channel retries
    to->inbox.push_back(std::move(in));
    return;
  }
  std::uniform_real_distribution<double> roll(0, 1);
  if (roll(random_) < faults_.loss) return;
  bool twice = roll(random_) < faults_.duplicates;
  if (roll(random_) < faults_.reorder && !to->inbox.empty())
    to->inbox.insert(to->inbox.end() - 1, in);  // ahead of the one sent before it
  else
    to->inbox.push_back(in);
  if (twice) to->inbox.push_back(in);
}

}  // namespace net
