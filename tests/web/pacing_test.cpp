// The browser host's minimum key hold.
#include "host/web/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using webhost::KeyHold;

// The key hold: events as "down 38" / "up 38", with the frames presented when each was given.
struct HoldStep {
  char what;  // 'd' key down, 'u' key up, 'f' a frame presented
  int code;
};
struct HoldCase {
  const char* name;
  std::vector<HoldStep> steps;
  std::vector<std::string> posted;  // "down C" / "up C", with "|" where each frame was presented
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class KeyHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(KeyHoldTest, PostsWhatTheDeviceMustSee) {
  std::vector<std::string> posted;
  KeyHold hold([&](bool down, int code) {
    posted.push_back((down ? "down " : "up ") + std::to_string(code));
  });
  uint64_t frames = 0;
  for (const HoldStep& s : GetParam().steps) {
    if (s.what == 'd') hold.down(s.code, frames);
    if (s.what == 'u') hold.up(s.code, frames);
    if (s.what == 'f') {
      posted.push_back("|");
      hold.framePresented(++frames);
    }
  }
  EXPECT_EQ(posted, GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyHoldTest,
    ::testing::Values(HoldCase{"TapBetweenTwoFramesIsHeldForOne",
                               {{'d', 38}, {'u', 38}, {'f', 0}, {'f', 0}},
                               {"down 38", "|", "up 38", "|"}},
                      HoldCase{"KeyHeldOverAFrameIsReleasedAtOnce",
                               {{'d', 38}, {'f', 0}, {'u', 38}, {'f', 0}},
                               {"down 38", "|", "up 38", "|"}},
                      HoldCase{"RepeatsDoNotProlongTheHold",
                               {{'d', 37}, {'f', 0}, {'d', 37}, {'u', 37}},
                               {"down 37", "|", "down 37", "up 37"}},
                      HoldCase{"TwoTapsOfOneFrameAreOneKeyHeldUntilItIsReleased",
                               {{'d', 39}, {'u', 39}, {'d', 39}, {'f', 0}, {'f', 0}, {'u', 39}},
                               {"down 39", "down 39", "|", "|", "up 39"}},
                      HoldCase{"EachKeyIsHeldOnItsOwn",
                               {{'d', 38}, {'f', 0}, {'d', 193}, {'u', 193}, {'u', 38}, {'f', 0}},
                               {"down 38", "|", "down 193", "up 38", "|", "up 193"}},
                      HoldCase{"AKeyUpWithNoKeyDownPassesAsItIs", {{'u', 40}}, {"up 40"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
