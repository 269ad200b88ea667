// Screenshots (F12): the device's screen as a 240x320 PNG and a copy at the window's scale, in the
// user's pictures folder.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sdlhost {

// XDG_PICTURES_DIR from the environment, else from ~/.config/user-dirs.dirs ($XDG_CONFIG_HOME
// when set), else ~/Pictures. "" when there is no home either.
std::string picturesFolder();
// "zyrn-YYYY-MM-DD-HH-MM-SS" in local time, then `tail` and ".png"; with "-2", "-3", ... before the
// tail while the name or its scaled partner already exists, so nothing is ever overwritten.
// (Each of the pair is tested, so the two files of one screenshot always share their stem.)
std::string screenshotStem(const std::string& folder, std::time_t when, int scale);
// Writes the picture (240x320 RGB565) as STEM.png and, when scale > 1, STEM-xSCALE.png (nearest,
// whole scale), making the folder when missing. The paths written, or an empty list and `why`.
std::vector<std::string> writeScreenshots(const std::vector<uint16_t>& picture, int scale,
                                          const std::string& folder, std::time_t when,
                                          std::string* why);

}  // namespace sdlhost
