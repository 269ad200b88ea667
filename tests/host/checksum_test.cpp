// The trace's checksum: zlib's CRC-32 by whichever code runs, and of the picture the device shows
// on every display profile, so a fast path can never drift from the decoded picture.
#include "host/common/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "platform/device.h"
#include "shell/present.h"
#include "support/device_fixture.h"

namespace {

uint32_t zlibCrc(const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// Runs the body once on each CRC path this processor has, the plain one always.
template <typename Body>
void onEachPath(Body body) {
  std::vector<automation::CrcPath> paths = {automation::CrcPath::Plain};
  if (automation::foldingCrcAvailable()) paths.push_back(automation::CrcPath::Best);
  for (auto path : paths) {
    automation::setCrcPath(path);
    SCOPED_TRACE(path == automation::CrcPath::Plain ? "plain CRC" : "folding CRC");
    body();
  }
  automation::setCrcPath(automation::CrcPath::Best);
}

TEST(Crc32, EqualsZlibsForEveryLengthAndAlignment) {
  std::vector<unsigned char> bytes(1200);
  uint32_t s = 12345;
  for (auto& b : bytes) b = static_cast<unsigned char>((s = s * 1103515245 + 12345) >> 16);
  onEachPath([&] {
    // Short buffers (below one fold), every remainder past a multiple of 16, odd starts.
    for (size_t offset : {0, 1, 7, 15})
      for (size_t n = 0; n + offset <= 400; ++n)
        ASSERT_EQ(automation::crc32(0, bytes.data() + offset, n), zlibCrc(bytes.data() + offset, n))
            << "offset " << offset << ", " << n << " bytes";
    // Carried on from a previous value, as a CRC in pieces is.
    const uint32_t first = automation::crc32(0, bytes.data(), 333);
    EXPECT_EQ(automation::crc32(first, bytes.data() + 333, bytes.size() - 333),
              zlibCrc(bytes.data(), bytes.size()));
    // All zeros and all ones of a whole screen (values computed outside the program).
    std::vector<unsigned char> black(153600, 0), white(153600, 0xFF);
    EXPECT_EQ(automation::crc32(0, black.data(), black.size()), 0x066e64a1u);
    EXPECT_EQ(automation::crc32(0, white.data(), white.size()), 0x90bb2232u);
  });
}

struct ProfileCase {
  device::Profile profile;
  bool showsPicture;  // other8 shows nothing: its screen stays black
};

class ScreenChecksumTest : public DeviceTest, public ::testing::WithParamInterface<ProfileCase> {};

// The decoded picture's little-endian bytes, the trace's definition of the checksum.
uint32_t decodedCrc() {
  std::vector<uint16_t> picture(240 * 320);
  device::decodeScreen(picture.data());
  std::vector<unsigned char> le;
  for (uint16_t v : picture) {
    le.push_back(static_cast<unsigned char>(v & 0xFF));
    le.push_back(static_cast<unsigned char>(v >> 8));
  }
  return zlibCrc(le.data(), le.size());
}

TEST_P(ScreenChecksumTest, IsZlibsCrcOfTheDecodedPicture) {
  DeviceOptions options;
  options.profile = GetParam().profile;
  start(options);
  ASSERT_NE(backBuffer, nullptr);
  onEachPath([&] {
    // Pictures with every bit of a value in use, and one pixel changed between them.
    std::vector<uint32_t> seen;
    for (uint32_t seed : {1u, 2u, 3u}) {
      for (int i = 0; i < kScreenPixels; ++i)
        backBuffer[i] = static_cast<Rgb565>((i * 2654435761u + seed * 40503u) >> 9);
      if (seed == 3) backBuffer[120 * 240 + 17] ^= 0x0100;
      presentFrame();
      const uint32_t got = automation::screenChecksum();
      EXPECT_EQ(got, decodedCrc()) << "seed " << seed;
      seen.push_back(got);
    }
    if (GetParam().showsPicture) {
      EXPECT_NE(seen[0], seen[1]);
      EXPECT_NE(seen[1], seen[2]) << "a single pixel changes the checksum";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, ScreenChecksumTest,
                         ::testing::Values(ProfileCase{device::Profile::Portrait16, true},
                                           ProfileCase{device::Profile::Wide16, true},
                                           ProfileCase{device::Profile::Rotated16, true},
                                           ProfileCase{device::Profile::Grey4, true},
                                           ProfileCase{device::Profile::H3800, true},
                                           ProfileCase{device::Profile::Other8, false}),
                         [](const auto& info) {
                           return std::string(device::profileName(info.param.profile));
                         });

}  // namespace
