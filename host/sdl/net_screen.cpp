// The network session's screens, in the overlay's 5x7 font.
#include "host/sdl/net_screen.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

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

void centred(uint32_t* argb, int y, const std::string& text, uint32_t colour, int size = 1) {
  drawText(argb, (kOverlayWidth - width(text, size)) / 2 + size, y, text.c_str(), colour, size);
}

}  // namespace

std::vector<std::string> localAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a && out.size() < 4; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char ip[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip)) out.push_back(ip);
  }
  freeifaddrs(list);
  return out;
}

void drawWaitingScreen(uint32_t* argb, uint16_t port, const std::vector<std::string>& addresses) {
  fill(argb, 0, 0, kOverlayWidth, kOverlayHeight, 0xFF000000);
  box(argb, 8, 60, kOverlayWidth - 16, 200, kCyan);
  centred(argb, 76, "WAITING", kCyan, 2);
  centred(argb, 96, "FOR A PLAYER", kCyan, 2);
  centred(argb, 126, "UDP PORT " + std::to_string(port), kYellow, 2);
  centred(argb, 152, "ON THE OTHER MACHINE:", kWhite);
  int y = 166;
  if (addresses.empty()) {
    centred(argb, y, "ZYRN --JOIN THIS-MACHINE:" + std::to_string(port), kYellow);
    y += 11;
  }
  for (const std::string& a : addresses) {
    centred(argb, y, "ZYRN --JOIN " + a + ":" + std::to_string(port), kYellow);
    y += 11;
  }
  centred(argb, 236, "CLOSE THE WINDOW TO QUIT", kWhite);
}

void drawRoomScreen(uint32_t* argb, const std::string& code, const std::string& relay) {
  std::string where;
  for (char c : relay) where += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (where.size() > 38) where = where.substr(0, 37) + "~";  // a long name: its start
  fill(argb, 0, 0, kOverlayWidth, kOverlayHeight, 0xFF000000);
  box(argb, 8, 60, kOverlayWidth - 16, 200, kCyan);
  centred(argb, 76, "WAITING", kCyan, 2);
  centred(argb, 96, "FOR A PLAYER", kCyan, 2);
  centred(argb, 124, "ROOM", kWhite);
  centred(argb, 136, code, kYellow, 2);
  centred(argb, 160, "ON THE RELAY", kWhite);
  centred(argb, 172, where, kYellow);
  centred(argb, 190, "ZYRN --JOIN RELAY/ROOM, OR", kWhite);
  centred(argb, 202, "THE LINK IN THE TERMINAL", kWhite);
  centred(argb, 236, "CLOSE THE WINDOW TO QUIT", kWhite);
}

void drawBanner(uint32_t* argb, const std::string& text) {
  const int h = 21;
  box(argb, 4, 4, kOverlayWidth - 8, h, kYellow);
  centred(argb, 11, text, kYellow);
}

}  // namespace sdlhost
