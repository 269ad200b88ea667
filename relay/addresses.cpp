/*
 * Reduces address text to a counting key and keeps a table of counts and token buckets under such
 * keys. Buckets have no timer: at() refills them from the time passed whenever it is called.
 * Pruning goes through at() too, so it judges buckets as they stand now. Erasing an entry
 * invalidates the references and pointers that at() and find() gave out for it.
 */
#include "relay/addresses.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "relay/hub.h"

namespace relay {

std::string addressKey(const std::string& address) {
  // Text without a colon cannot be IPv6 and is its own key. Text that fails to parse below is
  // likewise returned unchanged, so it still gets counted.
  if (address.find(':') == std::string::npos) return address;
  std::string bare = address;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  const size_t zone = bare.find('%');
  if (zone != std::string::npos) bare.resize(zone);
  unsigned char a[16];
  if (inet_pton(AF_INET6, bare.c_str(), a) != 1) return address;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN];
  if (std::memcmp(a, kMapped, sizeof kMapped) == 0) {
    if (!inet_ntop(AF_INET, a + 12, text, sizeof text)) return address;
    return text;
  }
  std::memset(a + 8, 0, 8);  // the interface's half: one subscriber's /64 is one address
  if (!inet_ntop(AF_INET6, a, text, sizeof text)) return address;
  return std::string(text) + "/64";
}

AddressCounts& Addresses::at(const std::string& key, Millis now) {
  auto& slot = byKey_[key];
  if (!slot) {
    slot = std::make_unique<AddressCounts>();
    slot->roomTokens = limits_.roomRate;
    slot->joinTokens = limits_.joinFailures;
    slot->refilled = now;
  }
  AddressCounts& a = *slot;
  // With a roomRate of 6, 30 seconds give 0.5 minutes and 3 tokens, capped at 6. A clock reading
  // not later than the last refill changes nothing.
  const double minutes = (now - a.refilled) / 60'000.0;
  if (minutes > 0) {
    a.roomTokens = std::min<double>(limits_.roomRate, a.roomTokens + minutes * limits_.roomRate);
    a.joinTokens =
        std::min<double>(limits_.joinFailures, a.joinTokens + minutes * limits_.joinFailures);
    a.refilled = now;
  }
  return a;
}

AddressCounts* Addresses::find(const std::string& key) {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second.get();
}

void Addresses::prune(const std::string& key, Millis now) {
  // Looked up first because at() would create a missing entry.
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  const AddressCounts& a = at(key, now);
  if (!a.sockets && !a.connections && !a.rooms && a.roomTokens >= limits_.roomRate &&
      a.joinTokens >= limits_.joinFailures)
    byKey_.erase(it);
}

void Addresses::pruneAll(Millis now) {
  std::vector<std::string> keys;
  // The keys are copied because prune() erases from the map, which would break a loop running over
  // it.
  for (auto& [key, a] : byKey_) keys.push_back(key);
  for (const std::string& key : keys) prune(key, now);
}

}  // namespace relay
