// The fixture of the TGA loader's tests: a storage folder of its own to put pictures in, and a
// load into a guarded canvas.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/tga.h"
#include "gfx_support.h"
#include "support/device_fixture.h"

namespace gfxtest {

class TgaTest : public EmptyStorageTest {
 protected:
  void put(const std::string& name, const std::vector<unsigned char>& bytes) {
    writeFile(folder_ + "/" + name, bytes);
  }
  void putFixture(const std::string& name) { put(name, readFile(fixturesDir() + "/gfx/" + name)); }
  // Loads into a guarded canvas of exactly width x height pixels prefilled with `fill`.
  std::vector<Rgb565> load(const std::string& name, int width, int height, int* result,
                           Rgb565 fill = 0x7777) {
    Canvas c(fill, width, height);
    *result = loadTga(name.c_str(), width, height, c.data());
    EXPECT_TRUE(c.guardsIntact()) << name;
    return c.pixels();
  }
};

}  // namespace gfxtest
