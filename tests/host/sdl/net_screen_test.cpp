// The host's waiting screens show the joiners' commands as they are typed.
#include "host/sdl/net_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/local_addresses.h"
#include "host/sdl/overlay.h"

namespace {

constexpr uint32_t kYellow = 0xFFFFE040;  // the commands' colour

// Whether any pixel of the glyph cell at (x, y) on `row` of the font is drawn.
bool lit(const std::vector<uint32_t>& argb, int x, int y, int row) {
  for (int col = 0; col < 5; ++col)
    if (argb[(y + row) * sdlhost::kOverlayWidth + x + col] == kYellow) return true;
  return false;
}

// The first drawn column of the screen's row band [y, y + 7): where a centred line starts.
int lineStart(const std::vector<uint32_t>& argb, int y) {
  for (int x = 9; x < sdlhost::kOverlayWidth - 9; ++x)
    for (int row = 0; row < 7; ++row)
      if (argb[(y + row) * sdlhost::kOverlayWidth + x] == kYellow) return x;
  return -1;
}

// The command's first letter is a small z (its top two rows empty), not a capital Z (a full top
// row): typed as shown, `zyrn --join ...` runs, `ZYRN --JOIN ...` does not.
TEST(NetScreenTest, TheWaitingScreensCommandIsInSmallLetters) {
  const struct {
    const char* name;
    std::vector<std::string> addresses;
  } cases[] = {
      {"one address", {"10.77.0.13"}},
      {"two addresses", {"10.77.0.13", "192.0.2.200"}},
      {"none to list", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> argb(sdlhost::kOverlayWidth * sdlhost::kOverlayHeight);
    sdlhost::drawWaitingScreen(argb.data(), 7941, c.addresses);
    const size_t lines = automation::joinCommands(7941, c.addresses).size();
    EXPECT_EQ(lines, c.addresses.empty() ? 1u : c.addresses.size());
    for (size_t i = 0; i < lines; ++i) {
      const int y = 166 + 11 * static_cast<int>(i);
      const int x = lineStart(argb, y);
      ASSERT_GE(x, 0) << "line " << i << " is drawn";
      EXPECT_FALSE(lit(argb, x, y, 0)) << "line " << i << " starts with a small z";
      EXPECT_TRUE(lit(argb, x, y, 2)) << "line " << i;
    }
  }
}

}  // namespace
