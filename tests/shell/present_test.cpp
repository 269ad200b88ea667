// Presentation on every display the game meets, and the host's decoding of it.
#include "shell/present.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/backbuffer.h"
#include "platform/device.h"
#include "platform/gx.h"
#include "platform/screenmem.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A picture in which every pixel differs from its neighbours, so a misplaced pixel shows.
void fillPattern() {
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x)
      backBuffer[y * 240 + x] = static_cast<Rgb565>((x * 7 + y * 131 + (x ^ y) * 29) & 0xFFFF);
}

int grey(Rgb565 c) { return ((c >> 11) + ((c >> 5) & 63) + (c & 31)) >> 3; }

class PresentTest : public DeviceTest {
 protected:
  void boot(device::Profile p) {
    DeviceOptions o;
    o.profile = p;
    start(o);
    fillPattern();
  }
};

TEST_F(PresentTest, Portrait16IsOneBlockCopy) {
  boot(device::Profile::Portrait16);
  presentFrame();
  size_t n = 0;
  unsigned char* m = device::displayMemory(&n);
  ASSERT_EQ(n, 153600u);
  EXPECT_EQ(std::memcmp(m, backBuffer, 153600), 0);
}

TEST_F(PresentTest, Wide16RowsLand512BytesApart) {
  boot(device::Profile::Wide16);
  presentFrame();
  unsigned char* m = device::displayMemory(nullptr);
  for (int y = 0; y < 320; y += 53)
    EXPECT_EQ(std::memcmp(m + y * 512, backBuffer + y * 240, 480), 0) << y;
  EXPECT_EQ(rd16(m + 480), 0);  // the gap after a row is not written
}

TEST_F(PresentTest, ARowSpacingOf640StillUses512) {
  boot(device::Profile::Wide16);
  displayInfo.yPitch = 640;
  presentFrame();
  unsigned char* m = device::displayMemory(nullptr);
  EXPECT_EQ(rd16(m + 512), backBuffer[240]);
  EXPECT_EQ(rd16(m + 319 * 512 + 2 * 239), backBuffer[319 * 240 + 239]);
}

TEST_F(PresentTest, RotatedMemoryTakesEachPixelByThePitches) {
  boot(device::Profile::Rotated16);
  presentFrame();
  unsigned char* p = static_cast<unsigned char*>(GXBeginDraw());
  GXEndDraw();
  for (int y : {0, 1, 160, 319})
    for (int x : {0, 1, 120, 239}) EXPECT_EQ(rd16(p + 2 * y - 640 * x), backBuffer[y * 240 + x]);
}

TEST_F(PresentTest, AQuarterTurnOf480BytesRowsFollowsThePitches) {
  boot(device::Profile::Rotated16);
  displayInfo.xPitch = -480;
  displayInfo.yPitch = 2;
  presentFrame();
  unsigned char* p = static_cast<unsigned char*>(GXBeginDraw());
  GXEndDraw();
  // Rows of 480 bytes are shorter than the 320 pixels of a column, so later rows overwrite
  // part of earlier ones; the pixels checked here (rows 80 to 239) are the last written there.
  for (int y : {80, 150, 239})
    for (int x : {0, 3, 239}) EXPECT_EQ(rd16(p + 2 * y - 480 * x), backBuffer[y * 240 + x]);
}

TEST_F(PresentTest, OddPitchesLoseTheirLowestBit) {
  boot(device::Profile::Rotated16);
  displayInfo.xPitch = -639;
  displayInfo.yPitch = 3;
  presentFrame();
  unsigned char* p = static_cast<unsigned char*>(GXBeginDraw());
  GXEndDraw();
  EXPECT_EQ(rd16(p + 2 * 5 - 640 * 4), backBuffer[5 * 240 + 4]);
}

TEST_F(PresentTest, GreyBottomRowWhiteGivesF0ThenZeros) {
  boot(device::Profile::Grey4);
  std::memset(backBuffer, 0, 153600);
  for (int x = 0; x < 240; ++x) backBuffer[319 * 240 + x] = 0xFFFF;
  presentFrame();
  unsigned char* m = device::displayMemory(nullptr);
  for (int r = 0; r < 240; ++r) {
    ASSERT_EQ(m[160 * r], 0xF0) << r;
    for (int j = 1; j < 160; ++j) ASSERT_EQ(m[160 * r + j], 0) << r << "," << j;
  }
}

TEST_F(PresentTest, GreyLevelsOfThePrimaries) {
  struct Case {
    Rgb565 c;
    int g;
  };
  const Case cases[] = {{0xF800, 3}, {0x07E0, 7}, {0x001F, 3}, {0xFFFF, 15}, {0x0000, 0}};
  for (const Case& c : cases) {
    boot(device::Profile::Grey4);
    backBuffer[318 * 240 + 5] = c.c;  // upper pixel of the first pair of column 5
    backBuffer[319 * 240 + 5] = 0;
    presentFrame();
    EXPECT_EQ(device::displayMemory(nullptr)[160 * 5], c.g) << std::hex << c.c;
  }
}

TEST_F(PresentTest, H3800WritesTheScreenMemoryWithTheNotice) {
  boot(device::Profile::H3800);
  ASSERT_EQ(isH3800, 1);
  size_t n = 0;
  const unsigned char* mem = device::displayMemory(&n);
  std::vector<unsigned char> before(mem, mem + n);
  presentFrame();
  // The notice is drawn into the back buffer itself: "i" of "ipaq" has ink at (5, 2).
  EXPECT_EQ(backBuffer[2 * 240 + 4], 0xFFFF);
  const unsigned char* s = device::screenMemory();
  for (int y : {0, 100, 319})
    for (int x : {0, 50, 239})
      EXPECT_EQ(rd16(s + (239 - x) * 640 + 2 * y), backBuffer[y * 240 + x]) << x << "," << y;
  EXPECT_EQ(rd16(h3800ScreenAddress(0xAC0755A0u)), backBuffer[0]);
  // The library's display memory is not touched on this device.
  EXPECT_EQ(std::memcmp(before.data(), device::displayMemory(nullptr), n), 0);
}

TEST_F(PresentTest, OtherDepthsShowNothing) {
  boot(device::Profile::Other8);
  presentFrame();
  size_t n = 0;
  unsigned char* m = device::displayMemory(&n);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(m[i], 0);
  std::vector<uint16_t> seen = screen();
  for (uint16_t v : seen) ASSERT_EQ(v, 0);
}

TEST_F(PresentTest, AClosedDisplaySkipsTheFrame) {
  boot(device::Profile::Portrait16);
  GXCloseDisplay();
  presentFrame();
  for (size_t i = 0; i < 153600; ++i) ASSERT_EQ(device::displayMemory(nullptr)[i], 0);
}

TEST_F(PresentTest, TheHostSeesTheBackBufferOnEvery16BitProfile) {
  for (auto p : {device::Profile::Portrait16, device::Profile::Wide16, device::Profile::Rotated16,
                 device::Profile::H3800}) {
    boot(p);
    presentFrame();  // on the H3800 the notice is part of the back buffer too
    std::vector<uint16_t> seen = screen();
    EXPECT_EQ(std::memcmp(seen.data(), backBuffer, 153600), 0) << device::profileName(p);
  }
}

TEST_F(PresentTest, TheHostSeesGreyLevelsOnTheGreyProfile) {
  boot(device::Profile::Grey4);
  presentFrame();
  std::vector<uint16_t> seen = screen();
  for (int i = 0; i < 240 * 320; ++i) {
    int g = grey(backBuffer[i]) * 17;  // the level as an 8-bit grey
    uint16_t expected = static_cast<uint16_t>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
    ASSERT_EQ(seen[i], expected) << i;
  }
}

}  // namespace
