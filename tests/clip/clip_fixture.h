// What the tests of --export share: the committed desktop session they export from, the range
// they export, and a folder of the test process's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/device_fixture.h"

namespace cliptest {

// The committed desktop session: the menu, then a match of each mode (1088 frames at 30 fps,
// ending on EXIT).
inline const std::string kRecording =
    std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";
// A range with the match's start: the intro's waits that present nothing (a second after frame
// 227, 0.3 s after 230), the cycle moving, a few still frames, and sound.
inline constexpr uint64_t kFrom = 226, kTo = 286;

// A fresh folder of this test process's own (ctest runs the cases in parallel processes).
inline std::string scratch(const std::string& name) {
  std::string dir = makeTempDir() + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace cliptest
