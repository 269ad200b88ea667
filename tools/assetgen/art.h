// The game's pictures and the window icon, as finished files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace art {

struct File {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Every picture the game opens, by its file name: the four full-screen pictures (240x320), the
// logo (228x74), the orbiting picture (77x102) and the eight cycles (32x20 and 20x32).
std::vector<File> pictures();
// The window icon, 32x32 in 256 colours: "zyrn-icon.bmp" and "zyrn-icon.png".
std::vector<File> icons();
// The sizes of the desktop's icons (the installed hicolor theme's NxN folders).
constexpr int kDesktopIconSizes[] = {32, 64, 128};
// The same icon for the desktop, "zyrn-icon-N.png" for each size N, 256 colours; the 32 pixel
// one has the bytes of "zyrn-icon.png".
std::vector<File> desktopIcons();
// A contact sheet (PNG) of every picture in folder, at twice its size, as the game shows them.
bool contactSheet(const std::string& folder, const std::string& pngPath);

}  // namespace art
