// What a session lets through, apart from the bytes of its messages: the device files a host may
// share (their paths and bounds) and the events a player may send.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/common/script.h"

namespace net {

// The device files a host shares: at most this many, each at most kMaxFileSize bytes, all of them
// at most kMaxDeviceBytes; a path (relative to the storage folder, '/' between its parts) at most
// kMaxPath bytes.
constexpr size_t kMaxFiles = 512;
constexpr uint32_t kMaxFileSize = 16u << 20;
constexpr uint64_t kMaxDeviceBytes = 64ull << 20;
constexpr size_t kMaxPath = 160;

// Whether a device path may be used: relative, '/' between non-empty parts, none of them "." or
// "..", no '\\', ':' or byte under 0x20 or over 0x7E, at most kMaxPath bytes. A path that passes
// names a place inside the storage folder.
bool safeDevicePath(const std::string& path);

// The last kind of event the messages carry (a key tap, after it, never travels).
constexpr uint8_t kLastCarriedKind = automation::Event::Quit;
// Coordinates an event may carry: the script's bounds.
constexpr int32_t kMinCarriedCoord = -32768, kMaxCarriedCoord = 65535;

// Whether a player's event may travel: what the guest sends is the four buttons' keys only.
bool guestEvent(const automation::Event& e);
// Whether the messages can carry the event as it is: a kind of the wire's (key down, key up, key
// press, tap, pen down, move and up, setting change, quit; a key tap is its down and up), a key
// code of 16 bits, coordinates within the script's bounds. What the reader refuses.
bool carried(const automation::Event& e);

}  // namespace net
