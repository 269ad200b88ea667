// Two endpoints joined in memory.
#include "host/net/memory_transport.h"

#include <chrono>
#include <thread>

#include "host/net/transport.h"

namespace net {

class MemoryLink::End : public Transport {
 public:
  End(MemoryLink* link) : link_(link) {}
  End* other = nullptr;
  std::deque<Incoming> inbox;
  bool announced = false, gone = false, toldGone = false;
  bool sentReliable = false;  // since the last receive: its Backlog (always 0 here) is owed

  void send(const Outgoing& o) override {
    std::lock_guard<std::mutex> lock(link_->mutex_);
    if (o.peer != 1 || gone || other->gone) return;
    if (o.kind == Outgoing::End) {
      // Everything sent before is in the other's inbox already: the connection ends at once,
      // both ends told.
      gone = true;
      Incoming bye;
      bye.kind = Incoming::Disconnected;
      bye.peer = 1;
      other->inbox.push_back(bye);
      return;
    }
    if (o.channel == Channel::Reliable) sentReliable = true;
    link_->carry(other, o.channel, o.bytes);
  }
  void receive(std::vector<Incoming>* out, int waitMs) override {
    for (int waited = 0; waited < waitMs; ++waited) {
      {
        std::lock_guard<std::mutex> lock(link_->mutex_);
        if (!inbox.empty() || !announced || (gone && !toldGone)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(link_->mutex_);
    out->clear();
    if (toldGone) return;  // after its Disconnected nothing more of the peer
    if (!announced) {
      announced = true;
      Incoming hi;
      hi.kind = Incoming::Connected;
      hi.peer = 1;
      hi.name = "the other side";
      out->push_back(hi);
    }
    while (!inbox.empty() && !toldGone) {
      if (inbox.front().kind == Incoming::Disconnected) toldGone = true;
      out->push_back(std::move(inbox.front()));
      inbox.pop_front();
    }
    if (sentReliable && !toldGone) {
      sentReliable = false;
      Incoming b;  // what went is in the other's inbox: nothing is on the way
      b.kind = Incoming::Backlog;
      b.peer = 1;
      out->push_back(b);
    }
    if (gone && !toldGone) {  // this side ended the connection
      toldGone = true;
      Incoming bye;
      bye.kind = Incoming::Disconnected;
      bye.peer = 1;
      out->push_back(bye);
    }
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
