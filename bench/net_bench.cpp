// The network session's own cost per frame, in-process: one frame of the lockstep on both sides
// (stamp, encode, parse, take, merge) over the in-memory link, and the parser on an Input message
// as a peer sends it. Ratios against one memcpy of a screen, as every benchmark here.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/ratio.h"
#include "host/net/lockstep.h"
#include "host/net/memory_transport.h"
#include "platform/device.h"

namespace {

automation::Event key(int code) {
  automation::Event e;
  e.kind = automation::Event::KeyPress;
  e.code = code;
  return e;
}

void BM_LockstepFrame(benchmark::State& state) {
  net::MemoryLink link({0.1, 0.02, 0.1, 5});
  net::Lockstep host(net::Lockstep::Side::Host, 3), guest(net::Lockstep::Side::Guest, 3);
  uint32_t n = 0;
  std::vector<net::Incoming> in;
  auto side = [&](net::Lockstep& me, net::Transport& t, int code) {
    me.addLocal(n, n % 10 == 0 ? std::vector<automation::Event>{key(code)}
                               : std::vector<automation::Event>{});
    if (n) me.addCheck(n, n * 33, n);
    t.send(net::Outgoing::data(1, net::Channel::Unreliable, net::encode(me.input(1))));
    t.receive(&in, 0);
    for (auto& i : in) {
      net::Packet p;
      if (i.kind == net::Incoming::Data &&
          net::parse(i.bytes.data(), i.bytes.size(), &p) == net::ParseResult::Ok)
        me.take(p);
    }
  };
  bench::LoopTimer timer;
  for (auto _ : state) {
    side(host, link.a(), device::kKeyUp);
    side(guest, link.b(), device::kButton1);
    // Both sides post what is ready (a lost datagram holds a frame until the next one).
    benchmark::DoNotOptimize(host.ready(n) ? host.takeMerged(n) : std::vector<automation::Event>{});
    benchmark::DoNotOptimize(guest.ready(n) ? guest.takeMerged(n)
                                            : std::vector<automation::Event>{});
    ++n;
  }
  bench::reportRatio(state, timer.seconds());
}
BENCHMARK(BM_LockstepFrame)->UseRealTime();

void BM_ParseInput(benchmark::State& state) {
  net::Packet p;
  p.type = net::Type::Input;
  for (uint32_t f = 100; f < 104; ++f) p.ownInput.push_back({f, {key(device::kButton2)}});
  for (uint32_t f = 100; f < 104; ++f) p.checks.push_back({f, f * 33, f});
  std::vector<uint8_t> bytes = net::encode(p);
  bench::LoopTimer timer;
  for (auto _ : state) {
    net::Packet q;
    benchmark::DoNotOptimize(net::parse(bytes.data(), bytes.size(), &q));
  }
  bench::reportRatio(state, timer.seconds());
}
BENCHMARK(BM_ParseInput);

}  // namespace
