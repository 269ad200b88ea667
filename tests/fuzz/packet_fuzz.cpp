// libFuzzer target of the session's message parser: any datagram. What parses writes back into
// bytes that parse again to the same bytes, within the bound of one datagram; a refusal has a
// reason. The Lockstep then takes what parsed as a peer's Input, as the host and the guest do,
// and holds no more than its window.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/net/lockstep.h"
#include "host/net/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  net::Packet p;
  net::ParseResult r = net::parse(bytes, n, &p);
  if (r != net::ParseResult::Ok) {
    if (n > 0 && n <= net::kMaxPacket && r == net::ParseResult::Empty) std::abort();
    return 0;
  }
  std::vector<uint8_t> again = net::encode(p);
  if (again.size() > net::kMaxPacket) std::abort();
  net::Packet q;
  if (net::parse(again.data(), again.size(), &q) != net::ParseResult::Ok) std::abort();
  if (net::encode(q) != again) std::abort();
  // Every event that parsed is one the messages can carry (a key tap never is).
  for (const auto* lists : {&p.ownInput, &p.confirmedInput})
    for (const net::FrameInput& f : *lists)
      for (const automation::Event& e : f.events)
        if (!net::carried(e)) std::abort();
  if (p.type == net::Type::Input) {
    // Taken by a host and a guest, at the start and later on: what they hold stays within the
    // window around their own frame however far the message reaches.
    for (uint32_t at : {0u, 1000u}) {
      for (auto side : {net::Lockstep::Side::Host, net::Lockstep::Side::Guest}) {
        net::Lockstep me(side, 2, at);
        me.addLocal(at, {});
        me.take(p);
        for (uint32_t f = at; f < at + 4; ++f)
          if (me.ready(f)) me.takeMerged(f);
        if (me.held() > 6 * (net::Lockstep::kWindow + 8)) std::abort();
        (void)me.input(1);
      }
    }
  }
  return 0;
}
