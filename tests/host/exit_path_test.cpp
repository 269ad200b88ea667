// The one way out: its steps run once, in their fixed order, whoever registered them first.
#include "host/common/exit_path.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
