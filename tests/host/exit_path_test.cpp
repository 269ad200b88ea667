// The one way out: its steps run once, in their fixed order, whoever registered them first.
#include "host/common/exit_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "support/device_fixture.h"

namespace {

using automation::ExitPath;

TEST(ExitPath, RunsEveryStepOnceInItsOrderWithTheStatus) {
  ExitPath path;
  std::string seen;
  auto note = [&](const char* what) {
    return [&seen, what](int code) { seen += what + std::to_string(code) + " "; };
  };
  // Registered out of order, as main (the folder) and the hosts (the rest) do.
  path.at(ExitPath::Folder, note("folder"));
  path.at(ExitPath::Trace, note("trace"));
  path.at(ExitPath::Window, note("window"));
  path.at(ExitPath::Sound, note("sound"));
  EXPECT_FALSE(path.done());
  path.run(130);
  path.run(0);  // a second way out (main after a signal's) changes nothing
  EXPECT_EQ(seen, "sound130 window130 trace130 folder130 ");
  EXPECT_TRUE(path.done());
}

TEST(ExitPath, AStepTakenBackIsSkipped) {
  ExitPath path;
  bool ran = false;
  path.at(ExitPath::Sound, [&](int) { ran = true; });
  path.at(ExitPath::Sound, nullptr);  // its host is gone
  path.run(0);
  EXPECT_FALSE(ran);
}

// An output that failed turns a status 0 into 3 for the steps after it and for the process.
TEST(ExitPath, AFailedOutputMakesStatusZeroThree) {
  ExitPath path;
  EXPECT_EQ(path.status(0), 0);
  path.noteOutputFailure();
  EXPECT_EQ(path.status(0), 3);
  EXPECT_EQ(path.status(130), 130) << "a signal's status says more";
  EXPECT_EQ(path.status(2), 2);

  ExitPath late;
  std::string seen;
  late.at(ExitPath::Sound, [&](int code) {
    seen += "sound" + std::to_string(code) + " ";
    late.noteOutputFailure();  // the WAV's last second could not be written
  });
  late.at(ExitPath::Trace, [&](int code) { seen += "trace" + std::to_string(code) + " "; });
  device::setExitHook([](int code) { throw ProcessExit{code}; });
  int ended = -1;
  try {
    late.run(0);
  } catch (const ProcessExit& e) {
    ended = e.code;
  }
  device::setExitHook(nullptr);
  EXPECT_EQ(seen, "sound0 trace3 ");
  EXPECT_EQ(ended, 3) << "the process ends with the final status";
}

}  // namespace
