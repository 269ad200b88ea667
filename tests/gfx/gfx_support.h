// Helpers of the graphics tests: a guarded 16-bit canvas, a scoped draw target, a switch that
// makes nothrow allocations fail, and the device storage folder for picture files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "tests/support/device_fixture.h"

// A pitch x rows buffer with guard zones before and after it, so a write outside is seen.
class Canvas {
 public:
  static constexpr Rgb565 kGuard = 0x5A5A;
  static constexpr int kGuardPixels = 240 * 16;
  explicit Canvas(Rgb565 fill = 0, int pitch = kScreenW, int rows = kScreenH)
      : pitch_(pitch), rows_(rows), store_(2 * kGuardPixels + pitch * rows, kGuard) {
    for (int i = 0; i < pitch * rows; ++i) data()[i] = fill;
  }
  Rgb565* data() { return store_.data() + kGuardPixels; }
  const Rgb565* data() const { return store_.data() + kGuardPixels; }
  Rgb565& at(int x, int y) { return data()[y * pitch_ + x]; }
  Rgb565 at(int x, int y) const { return data()[y * pitch_ + x]; }
  int pitch() const { return pitch_; }
  int rows() const { return rows_; }
  bool guardsIntact() const {
    for (int i = 0; i < kGuardPixels; ++i)
      if (store_[i] != kGuard || store_[store_.size() - 1 - i] != kGuard) return false;
    return true;
  }
  // Pixels that differ from v.
  int countNot(Rgb565 v) const {
    int n = 0;
    for (int i = 0; i < pitch_ * rows_; ++i) n += data()[i] != v;
    return n;
  }
  std::vector<Rgb565> pixels() const { return {data(), data() + pitch_ * rows_}; }

 private:
  int pitch_, rows_;
  std::vector<Rgb565> store_;
};

// Points the draw target at a buffer for the life of the object.
class ScopedDrawTarget {
 public:
  explicit ScopedDrawTarget(Rgb565* target) : saved_(drawTarget()) { setDrawTarget(target); }
  ~ScopedDrawTarget() { setDrawTarget(saved_); }

 private:
  Rgb565* saved_;
};

// While alive, the first `succeed` nothrow allocations (new (std::nothrow)) succeed and every
// later one fails. The throwing forms are not touched. See alloc_hook_test.cpp.
class FailNothrow {
 public:
  explicit FailNothrow(int succeed);
  ~FailNothrow();
  FailNothrow(const FailNothrow&) = delete;
  FailNothrow& operator=(const FailNothrow&) = delete;
};

// The folder of the picture files for a storage root: "<root>/Program Files/Zyrn".
std::string zyrnFolder(const std::string& root);

// A device booted (without the game's start-up) on an empty storage folder of its own, whose
// picture folder `folder_` the test fills.
class EmptyStorageTest : public DeviceTest {
 protected:
  void SetUp() override {
    root_ = makeTempDir();
    folder_ = zyrnFolder(root_);
    std::filesystem::create_directories(folder_);
    DeviceOptions o;
    o.root = root_;
    o.runStartUp = false;
    start(o);
  }
  std::string root_, folder_;
};
// Writes a file (creating its folders).
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readFile(const std::string& path);

// TGA bytes of the two forms. rowsBottomUp: the rows as they are to be stored, first row first.
std::vector<unsigned char> tgaIndexed(int width, int height, const std::vector<uint8_t>& storedRows,
                                      const std::vector<uint32_t>& paletteRgb);
std::vector<unsigned char> tga16(int width, int height, const std::vector<uint16_t>& storedRows);
