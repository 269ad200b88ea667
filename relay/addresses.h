// What the relay's per-address bounds count (Limits: maxSocketsPerAddress, maxPerAddress,
// maxRoomsPerAddress, roomRate, joinFailures), by address as addressKey() makes it one: the counts
// of what the address holds and its two buckets a minute. An address that holds nothing and whose
// buckets are full again is forgotten, so the table holds only the addresses that matter now.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace relay {

using Millis = int64_t;
struct Limits;

// What the per-address bounds count as one address: an IPv4 address as it is, an IPv6 one by its
// /64 (one subscriber's network), an IPv4-mapped IPv6 address as the IPv4 one.
std::string addressKey(const std::string& address);

struct AddressCounts {
  unsigned sockets = 0, connections = 0, rooms = 0;
  double roomTokens = 0, joinTokens = 0;  // buckets of roomRate and joinFailures a minute
  Millis refilled = 0;
};

class Addresses {
 public:
  explicit Addresses(const Limits& limits) : limits_(limits) {}
  // The address's counts, its buckets refilled up to now (full for an address not held).
  AddressCounts& at(const std::string& key, Millis now);
  // The address's counts as they are, null for an address not held.
  AddressCounts* find(const std::string& key);
  // Forgets the address if it holds nothing and its buckets are full again.
  void prune(const std::string& key, Millis now);
  void pruneAll(Millis now);

 private:
  const Limits& limits_;
  std::unordered_map<std::string, std::unique_ptr<AddressCounts>> byKey_;
};

}  // namespace relay
