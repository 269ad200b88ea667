// Screenshots.
//
// Choices made here:
// - At scale 1 only the 240x320 file is written (its scaled copy would be the same picture).
// - The folder is made when missing (a fresh account may have no ~/Pictures yet).
#include "host/sdl/screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/common/picture.h"
#include "host/common/png.h"

namespace sdlhost {
namespace {

using picture::kHeight;
using picture::kWidth;

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file ("" when absent): a shell assignment
// `XDG_PICTURES_DIR="$HOME/Pictures"` whose value is quoted and may start with $HOME.
std::string fromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_PICTURES_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return "";
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string picturesFolder() {
  const char* env = std::getenv("XDG_PICTURES_DIR");
  if (env && env[0] == '/') return env;
  const char* homeEnv = std::getenv("HOME");
  std::string home = homeEnv ? homeEnv : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string configDir = (config && config[0] == '/') ? config
                          : home.empty()               ? ""
                                                       : home + "/.config";
  if (!configDir.empty()) {
    std::string v = fromUserDirs(configDir + "/user-dirs.dirs", home);
    if (!v.empty()) return v;
  }
  return home.empty() ? "" : home + "/Pictures";
}

std::string screenshotStem(const std::string& folder, std::time_t when, int scale) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char base[64];
  std::strftime(base, sizeof base, "zyrn-%Y-%m-%d-%H-%M-%S", &tm);
  std::string stem = folder + "/" + base;
  std::string scaled = "-x" + std::to_string(scale) + ".png";
  for (int n = 2;; ++n) {
    if (!exists(stem + ".png") && (scale <= 1 || !exists(stem + scaled))) return stem;
    stem = folder + "/" + base + "-" + std::to_string(n);
  }
}

std::vector<std::string> writeScreenshots(const std::vector<uint16_t>& picture, int scale,
                                          const std::string& folder, std::time_t when,
                                          std::string* why) {
  if (folder.empty()) {
    *why = "no pictures folder (no HOME)";
    return {};
  }
  if (picture.size() != static_cast<size_t>(kWidth * kHeight)) {
    *why = "no picture yet";
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (scale < 1) scale = 1;
  std::string stem = screenshotStem(folder, when, scale);
  std::vector<std::string> written;
  std::string plain = stem + ".png";
  if (!automation::writePng(plain, picture.data())) {
    *why = "cannot write '" + plain + "': " + std::strerror(errno);
    return {};
  }
  written.push_back(plain);
  if (scale > 1) {
    std::vector<uint16_t> big(static_cast<size_t>(kWidth * scale) * kHeight * scale);
    for (int y = 0; y < kHeight * scale; ++y)
      for (int x = 0; x < kWidth * scale; ++x)
        big[static_cast<size_t>(y) * kWidth * scale + x] =
            picture[(y / scale) * kWidth + x / scale];
    std::string path = stem + "-x" + std::to_string(scale) + ".png";
    if (!automation::writePng(path, big.data(), kWidth * scale, kHeight * scale)) {
      *why = "cannot write '" + path + "': " + std::strerror(errno);
      return written;
    }
    written.push_back(path);
  }
  return written;
}

}  // namespace sdlhost
