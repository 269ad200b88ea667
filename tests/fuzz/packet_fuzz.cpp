// libFuzzer target of the session's message parser: any datagram. What parses writes back into
// bytes that parse again to the same bytes, within the bound of one datagram; a refusal has a
// reason. The Lockstep then takes what parsed as a peer's Input, as the host does.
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
  if (p.type == net::Type::Input) {
    net::Lockstep host(net::Lockstep::Side::Host, 2);
    host.addLocal(0, {});
    host.take(p);
    for (uint32_t f = 0; f < 4; ++f)
      if (host.ready(f)) host.merged(f);
    (void)host.input(1);
  }
  return 0;
}
