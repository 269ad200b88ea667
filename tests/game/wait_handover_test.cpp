// Another copy of the program asks this one to show itself while the game waits on its millisecond
// counter (the match intro, the instruction screen's and the explosions' timed waits): the request
// is answered inside the wait, not at the next frame, which may be seconds away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "game/intro.h"
#include "platform/device.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

// A counter that stands still from its first read until the other copy's request has been
// answered or given up (the asker's own bound, a second): the game is held inside its wait, and
// no frame can be presented meanwhile. Then it moves a millisecond a read.
struct HeldClock : device::Clock {
  std::string instanceDir;
  std::thread asker;
  std::atomic<bool> done{false}, answered{false};
  bool armed = false, seenDone = false;
  uint64_t framesAsked = 0, framesAnswered = 0;
  uint32_t now = 0;
  uint32_t read() override {
    if (!armed) {
      armed = true;
      framesAsked = device::framesPresented();
      asker = std::thread([this] {
        answered = device::showRunningCopy(instanceDir, u"ZYRN");
        done = true;
      });
    }
    if (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return now;
    }
    if (!seenDone) {
      seenDone = true;
      framesAnswered = device::framesPresented();
    }
    return now++;
  }
  ~HeldClock() override {
    if (asker.joinable()) asker.join();
  }
};

using GameWaitTest = DeviceTest;

TEST_F(GameWaitTest, AnotherCopysRequestIsAnsweredInsideTheWait) {
  const struct {
    const char* name;
    std::function<void()> wait;
  } cases[] = {
      {"the match intro (its text, then a second on the splash)", [] { playMatchIntro(); }},
      {"a timed wait (the instruction screen's, the explosions')",
       [] {
         resetTicker();
         waitTicker(800);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(DeviceOptions{});  // a fresh device with an instance folder of its own
    HeldClock clock;
    clock.instanceDir = device::config().instanceDir;
    device::setClock(&clock);
    c.wait();
    device::setClock(nullptr);
    if (clock.asker.joinable()) clock.asker.join();
    ASSERT_TRUE(clock.armed);
    EXPECT_TRUE(clock.answered) << "the asking copy was not answered within its second";
    EXPECT_EQ(clock.framesAnswered, clock.framesAsked) << "answered inside the wait";
    EXPECT_EQ(host().showRequests(), 1u) << "this copy showed itself";
  }
}

}  // namespace
