// What the desktop draws for a network session, over the device's picture (never into it): the
// host's waiting screen before the device boots, and a banner while the session waits or the
// other side paused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sdlhost {

// The machine's IPv4 addresses other than the loopback, for the waiting screen (at most four).
std::vector<std::string> localAddresses();
// The whole screen: "WAITING FOR A PLAYER", the port and how to join (240x320 ARGB).
void drawWaitingScreen(uint32_t* argb, uint16_t port, const std::vector<std::string>& addresses);
// The same for a room on a relay: its code and the relay, as the joiners type them.
void drawRoomScreen(uint32_t* argb, const std::string& code, const std::string& relay);
// A framed line across the top of the screen.
void drawBanner(uint32_t* argb, const std::string& text);

}  // namespace sdlhost
