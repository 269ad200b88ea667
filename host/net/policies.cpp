// What a session lets through: device paths, a guest's events, the events the messages carry.
#include "host/net/policies.h"

#include "platform/device.h"

namespace net {

using automation::Event;

// Three stateless yes-or-no checks. The path check tests length and leading slash, then each part,
// then each byte; carried bounds an event's kind, code and coordinates, while guestEvent looks at
// kind and code alone.
bool safeDevicePath(const std::string& path) {
  if (path.empty() || path.size() > kMaxPath || path[0] == '/') return false;
  size_t from = 0;
  // With <=, a trailing slash is still seen: for "a/" from reaches 2, the size, and the empty last
  // part is refused.
  while (from <= path.size()) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string part = path.substr(from, to - from);
    if (part.empty() || part == "." || part == "..") return false;
    from = to + 1;
  }
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '\\' || c == ':') return false;
  }
  return true;
}

bool carried(const Event& e) {
  return e.kind >= Event::KeyDown && e.kind <= kLastCarriedKind && e.code >= 0 &&
         e.code <= 0xFFFF && e.x >= kMinCarriedCoord && e.x <= kMaxCarriedCoord &&
         e.y >= kMinCarriedCoord && e.y <= kMaxCarriedCoord;
}

bool guestEvent(const Event& e) {
  bool key = e.kind == Event::KeyDown || e.kind == Event::KeyUp || e.kind == Event::KeyPress;
  return key && e.code >= device::kButton1 && e.code <= device::kButton4;
}

}  // namespace net
