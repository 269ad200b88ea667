// The network session's screens, in the overlay's 5x7 font.
#include "host/sdl/net_screen.h"

#include <cctype>
#include <cstring>

#include "host/common/local_addresses.h"
#include "host/sdl/overlay.h"

namespace sdlhost {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF, kCyan = 0xFF40E0FF, kYellow = 0xFFFFE040;
constexpr uint32_t kPanel = 0xF4000818;

void fill(uint32_t* argb, int x, int y, int w, int h, uint32_t colour) {
  for (int j = y < 0 ? 0 : y; j < y + h && j < kOverlayHeight; ++j)
    for (int i = x < 0 ? 0 : x; i < x + w && i < kOverlayWidth; ++i)
      argb[j * kOverlayWidth + i] = colour;
}

void box(uint32_t* argb, int x, int y, int w, int h, uint32_t colour) {
  fill(argb, x, y, w, h, kPanel);
  fill(argb, x, y, w, 1, colour);
  fill(argb, x, y + h - 1, w, 1, colour);
  fill(argb, x, y, 1, h, colour);
  fill(argb, x + w - 1, y, 1, h, colour);
}

int width(const std::string& text, int size) { return static_cast<int>(text.size()) * 6 * size; }

// (exact: small letters stay small, for what the player types.)
void centred(uint32_t* argb, int y, const std::string& text, uint32_t colour, int size = 1,
             bool exact = false) {
  drawText(argb, (kOverlayWidth - width(text, size)) / 2 + size, y, text.c_str(), colour, size,
           exact);
}

}  // namespace

std::vector<std::string> localAddresses() { return automation::localAddresses(); }

void drawWaitingScreen(uint32_t* argb, uint16_t port, const std::vector<std::string>& addresses) {
  fill(argb, 0, 0, kOverlayWidth, kOverlayHeight, 0xFF000000);
  box(argb, 8, 60, kOverlayWidth - 16, 200, kCyan);
  centred(argb, 76, "WAITING", kCyan, 2);
  centred(argb, 96, "FOR A PLAYER", kCyan, 2);
  centred(argb, 126, "UDP PORT " + std::to_string(port), kYellow, 2);
  centred(argb, 152, "ON THE OTHER MACHINE:", kWhite);
  // The commands as they are typed (the program and its options are in small letters), and the
  // same as the terminal's line.
  int y = 166;
  for (const std::string& c : automation::joinCommands(port, addresses)) {
    centred(argb, y, c, kYellow, 1, true);
    y += 11;
  }
  centred(argb, 236, "CLOSE THE WINDOW TO QUIT", kWhite);
}

void drawRoomScreen(uint32_t* argb, const std::string& code, const std::string& relay) {
  std::string where = relay;                                 // as it is typed
  if (where.size() > 38) where = where.substr(0, 37) + "~";  // a long name: its start
  fill(argb, 0, 0, kOverlayWidth, kOverlayHeight, 0xFF000000);
  box(argb, 8, 60, kOverlayWidth - 16, 200, kCyan);
  centred(argb, 76, "WAITING", kCyan, 2);
  centred(argb, 96, "FOR A PLAYER", kCyan, 2);
  centred(argb, 124, "ROOM", kWhite);
  centred(argb, 136, code, kYellow, 2);
  centred(argb, 160, "ON THE RELAY", kWhite);
  centred(argb, 172, where, kYellow, 1, true);
  centred(argb, 190, "zyrn --join RELAY/ROOM, OR", kWhite, 1, true);
  centred(argb, 202, "THE LINK IN THE TERMINAL", kWhite);
  centred(argb, 236, "CLOSE THE WINDOW TO QUIT", kWhite);
}

void drawBanner(uint32_t* argb, const std::string& text) {
  const int h = 21;
  box(argb, 4, 4, kOverlayWidth - 8, h, kYellow);
  centred(argb, 11, text, kYellow);
}

}  // namespace sdlhost
