// The frame rule of the device (device.h, Host::onFrame): a frame is the first peek of a drain.
// Whatever the game adds around its pump (peeks, waits, input), each presented picture is counted
// once, and the host sees it on the screen when it is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "platform/device.h"
#include "platform/win.h"
#include "shell/present.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

// Records each frame the device reports and the colour of the screen's last pixel at that moment;
// optionally posts a key, as a scripted host does, so the same drain must deliver it. A device that
// counts frames inside a drain would never end one that way: past kLimit frames the run stops.
constexpr size_t kLimit = 50;
struct RecordingHost : device::Host {
  bool postInput = false;
  std::vector<uint64_t> frames;
  std::vector<uint16_t> seen;
  void onFrame(uint64_t n) override {
    frames.push_back(n);
    if (frames.size() > kLimit) throw FrameLimitReached{n};
    std::vector<uint16_t> screen(240 * 320);
    device::decodeScreen(screen.data());
    seen.push_back(screen.back());
    if (postInput) device::postKeyDown(device::kKeyUp);
  }
};

// What the game does, one step at a time.
enum class Step {
  Pump,         // draws the next colour, presents it and drains (pumpFrame(true))
  PumpPeeking,  // the same, with two more peeks before each message it takes
  PresentOnly,  // draws the next colour and presents it, no drain
  DrainOnly,    // drains without presenting (pumpFrame(false))
  Spin,         // waits 40 ms on the ticker (GetTickCount only)
  Wait,         // GetMessageW on whatever is queued (a wait, not a peek)
  Key,          // input arrives from the host before the next drain
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool hostPostsInput;
  // The colours (1, 2, ...) on screen at each frame the device counts; 0: none presented yet.
  std::vector<int> expected;
};

const Case kCases[] = {
    {"one frame per present and drain", {Step::Pump, Step::Pump, Step::Pump}, false, {1, 2, 3}},
    {"queued input is drained in the same frame",
     {Step::Key, Step::Key, Step::Pump, Step::Key, Step::Pump},
     false,
     {1, 2}},
    {"extra peeks within one drain",
     {Step::Key, Step::Key, Step::PumpPeeking, Step::PumpPeeking},
     false,
     {1, 2}},
    {"ticker spins between presents",
     {Step::Pump, Step::Spin, Step::Pump, Step::Spin, Step::Spin, Step::Pump},
     false,
     {1, 2, 3}},
    {"a wait between presents",
     {Step::Pump, Step::Key, Step::Wait, Step::Wait, Step::Pump},
     false,
     {1, 2}},
    {"input the host posts at the frame is taken by that drain",
     {Step::Pump, Step::PumpPeeking, Step::Spin, Step::Pump},
     true,
     {1, 2, 3}},
    {"a present without a drain shows at the next drain",
     {Step::PresentOnly, Step::Spin, Step::Pump},
     false,
     {2}},
    // Kept: the device cannot see a presentation on every profile, so a drain counts as a frame
    // whether or not a picture was presented before it; the game's pump always presents first.
    {"a drain without a present, or a second one after it, counts again",
     {Step::DrainOnly, Step::Pump, Step::DrainOnly},
     false,
     {0, 1, 1}},
};

// Does one step of the game; draw puts the next colour in the back buffer.
template <typename Draw>
void run(Step s, Draw draw) {
  MSG m;
  switch (s) {
    case Step::Pump:
      draw();
      pumpFrame(true);
      break;
    case Step::PumpPeeking:
      draw();
      presentFrame();
      while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) == 1) {
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        GetMessageW(&m, nullptr, 0, 0);
        DispatchMessageW(&m);
      }
      break;
    case Step::PresentOnly:
      draw();
      presentFrame();
      break;
    case Step::DrainOnly:
      pumpFrame(false);
      break;
    case Step::Spin:
      resetTicker();
      waitTicker(40);
      break;
    case Step::Wait:
      GetMessageW(&m, nullptr, 0, 0);
      break;
    case Step::Key:
      device::postKeyDown(device::kKeyDown);
      break;
  }
}

class FrameRule : public DeviceTest, public testing::WithParamInterface<device::Profile> {};

TEST_P(FrameRule, EachPresentedPictureIsCountedOnceWhateverTheGameAdds) {
  const bool shows = GetParam() != device::Profile::Other8;  // other8 stays black
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceOptions o;
    o.profile = GetParam();
    start(o);
    // Start-up's own frames are done: from here the recording host counts.
    RecordingHost host;
    host.postInput = c.hostPostsInput;
    device::setHost(&host);
    const uint64_t before = device::framesPresented();
    int colour = 0;
    auto draw = [&] { clearTarget(++colour * 0x11); };
    MSG m;
    try {
      for (Step s : c.steps) run(s, draw);
    } catch (const FrameLimitReached&) {
      ADD_FAILURE() << "more than " << kLimit << " frames counted";
    }
    device::setHost(nullptr);

    std::vector<uint64_t> numbers;
    std::vector<uint16_t> colours;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      numbers.push_back(before + 1 + i);
      colours.push_back(shows ? static_cast<uint16_t>(c.expected[i] * 0x1111) : 0);
    }
    EXPECT_EQ(host.frames, numbers);
    EXPECT_EQ(device::framesPresented(), before + c.expected.size());
    EXPECT_EQ(host.seen, colours);
    // Every drain ended on an empty queue: nothing the host posted waits for another frame.
    EXPECT_EQ(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FrameRule,
                         testing::Values(device::Profile::Portrait16, device::Profile::H3800,
                                         device::Profile::Other8),
                         [](const auto& info) {
                           return std::string(device::profileName(info.param));
                         });

}  // namespace
