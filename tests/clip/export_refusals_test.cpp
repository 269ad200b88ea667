// What --export refuses and how it fails: bad asks are refused in one line with nothing written, a
// full disk leaves nothing half written, a temporary a killed run left is removed by the next run,
// a GIF goes into a pipe and an MP4 is refused there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"
#include "tests/clip/clip_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace cliptest;

// Bad asks: one line naming what is wrong, status 2, and no clip (nor a temporary file) left.
TEST(Export, BadAsksAreRefusedWithOneLineAndNothingWritten) {
  std::string dir = scratch("refusals");
  std::string quits = dir + "/quits.txt";
  std::ofstream(quits) << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 "
                          "version=1.0.0\n5 key down left\n40 quit\n";
  std::string fast = dir + "/fast.txt";
  std::ofstream(fast) << "# zyrn-recording 2 clock=paced-virtual-1 fps=120 device=portrait16 "
                         "version=1.0.0\n40 quit\n";
  // A run that ended at frame 40 (its end line) with its last event at 5, and the same
  // recording without the end line (made before there were end lines): today's rule, its range
  // ends by default at its last event.
  const std::string ended = dir + "/ended.txt", unended = dir + "/unended.txt";
  std::ofstream(unended) << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 "
                            "version=1.0.0\n5 key down left\n";
  std::ofstream(ended) << proc::slurp(unended) << "# zyrn-end frame=40 stop=input\n";
  fs::copy_file(kRecording, dir + "/rec.txt");
  fs::create_symlink(dir + "/rec.txt", dir + "/same.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string out = dir + "/out.mp4";
  const std::vector<Case> cases = {
      {{"--replay", kRecording, "--export", out, "--from", "0"}, "--from: bad value '0'"},
      {{"--replay", kRecording, "--export", out, "--from", "300", "--to", "200"},
       "--to 200 is before --from 300"},
      {{"--replay", quits, "--export", out, "--to", "41"},
       "frame 41 is outside the recording (it ends at frame 40)"},
      {{"--replay", quits, "--export", out, "--from", "41"}, "before --from 41 (give --to)"},
      {{"--replay", ended, "--export", out, "--to", "99999"},
       "frame 99999 is outside the recording (it ends at frame 40)"},
      {{"--replay", ended, "--export", out, "--to", "41"},
       "frame 41 is outside the recording (it ends at frame 40)"},
      {{"--replay", ended, "--export", out, "--from", "50", "--to", "60"},
       "frame 50 is outside the recording (it ends at frame 40)"},
      {{"--replay", unended, "--export", out, "--from", "30"}, "before --from 30 (give --to)"},
      // The desktop session ends on EXIT a few frames after its last event: found as it runs.
      {{"--replay", kRecording, "--export", out, "--from", "1080", "--to", "1300"},
       "frame 1300 is outside the recording (it ends at frame"},
      {{"--replay", kRecording, "--export", dir + "/out.avi"}, "unknown kind of clip"},
      {{"--replay", kRecording, "--export", dir + "/out"}, "unknown kind of clip"},
      {{"--replay", dir + "/rec.txt", "--export", dir + "/same.mp4"},
       "--export '" + dir + "/same.mp4' is the same file as --replay"},
      {{"--export", out}, "--export needs --replay"},
      {{"--replay", kRecording, "--export", out, "--scale", "3"}, "an MP4's scale must be even"},
      {{"--replay", kRecording, "--export", out, "--audio-out", dir + "/a.wav"},
       "--audio-out cannot be used with --export"},
      {{"--replay", kRecording, "--export", out, "--frames", "9"}, "--frames cannot be used"},
      {{"--replay", fast, "--export", dir + "/out.gif"}, "a GIF shows at most 100 frames"},
      {{"--replay", kRecording, "--from", "3"}, "--from and --to work with --export only"},
      {{"--feed", "1"}, "--feed needs --replay"},
      {{"--replay", kRecording, "--feed", "1", "--export", out}, "--feed cannot be used with"},
      {{"--replay", kRecording, "--export", dir + "/nowhere/out.mp4"}, "cannot write"},
  };
  for (const Case& c : cases) {
    auto run = proc::run(c.args, dir, {}, 60);
    std::string all;
    for (auto& a : c.args) all += a + " ";
    EXPECT_EQ(run.status, 2) << all << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << all << "\n" << run.err;
    EXPECT_EQ(proc::lines(run.err).size(), 1u) << all << "\n" << run.err;
    EXPECT_FALSE(fs::exists(out)) << all;
    EXPECT_FALSE(fs::exists(dir + "/out.gif")) << all;
    for (auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
  }
  EXPECT_EQ(proc::slurp(dir + "/rec.txt"), proc::slurp(kRecording));
}

// A disk that fills (a file-size limit, as a full disk): status 3, one line, and nothing under the
// clip's name or a temporary one. SIGXFSZ is left at its default, as `ulimit -f` in a shell leaves
// it: the program turns the limit into a failed write itself.
TEST(Export, AFullDiskLeavesNothingHalfWritten) {
  for (const char* clipName : {"full.mp4", "full.gif"}) {
    std::string name = clipName;
    std::string dir = scratch("full");
    pid_t pid = fork();
    if (pid == 0) {
      int e = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit r = {200000, 200000};
      setrlimit(RLIMIT_FSIZE, &r);
      std::string bin = ZYRN_BINARY, out = dir + "/" + name;
      execl(bin.c_str(), bin.c_str(), "--replay", kRecording.c_str(), "--export", out.c_str(),
            "--from", "150", "--to", "400", nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err = proc::slurp(dir + "/err");
    ASSERT_TRUE(WIFEXITED(status))
        << name << ": ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 3) << name << ": " << err;
    EXPECT_NE(err.find("--export: cannot write '" + dir + "/" + name + "'"), std::string::npos)
        << err;
    EXPECT_EQ(proc::lines(err).size(), 1u) << err;
    EXPECT_TRUE(fs::is_empty(dir) ||
                (fs::exists(dir + "/err") &&
                 std::distance(fs::directory_iterator(dir), fs::directory_iterator{}) == 1))
        << name << ": something left in " << dir;
  }
}

// The hidden files of a folder's outputs after a run.
std::vector<std::string> hiddenIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A run killed mid-way (SIGKILL: nothing of its own runs) leaves its temporary, named for its
// clip and its process: the next run that writes into that folder removes it. What it leaves: a
// temporary whose writer is still there (alive, or holding its lock), and files of other names.
TEST(Export, ATemporaryAKilledRunLeftIsRemovedByTheNextRun) {
  std::string dir = scratch("killed");
  proc::Child killed = proc::start(
      {"--replay", kRecording, "--export", dir + "/long.mp4", "--from", "1", "--to", "1000"}, dir,
      "killed");
  std::string temp;
  for (int i = 0; i < 6000 && temp.empty(); ++i) {  // at most a minute
    for (const std::string& name : hiddenIn(dir))
      if (name.rfind(".long.mp4.", 0) == 0 && fs::file_size(dir + "/" + name) > 0) temp = name;
    if (temp.empty()) usleep(10000);
  }
  kill(killed.pid, SIGKILL);
  waitpid(killed.pid, nullptr, 0);
  ASSERT_FALSE(temp.empty()) << "the run wrote nothing: " << proc::slurp(killed.err);
  EXPECT_EQ(temp, ".long.mp4.zyrn-tmp-" + std::to_string(killed.pid))
      << "named for the clip and the run that wrote it";
  // A writer that is still there: this test process, its temporary locked as a writer's is.
  const std::string live = ".other.gif.zyrn-tmp-" + std::to_string(getpid());
  int held = open((dir + "/" + live).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::ofstream(dir + "/.notes.zyrn-tmp-x") << "not a temporary of ours";
  std::ofstream(dir + "/.long.mp4.bak") << "not a temporary of ours";
  auto next = proc::run(
      {"--replay", kRecording, "--export", dir + "/short.gif", "--from", "226", "--to", "230"}, dir,
      {}, 120);
  close(held);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(fs::exists(dir + "/short.gif"));
  EXPECT_FALSE(fs::exists(dir + "/long.mp4"));
  EXPECT_EQ(hiddenIn(dir), (std::vector<std::string>{".long.mp4.bak", ".notes.zyrn-tmp-x", live}));
}

// Into a named pipe: a GIF goes into it as it is made (the pipe stays a pipe, its reader gets the
// whole GIF, no temporary file beside it); an MP4, whose index is written last, is refused.
TEST(Export, AGifGoesIntoAPipeAndAnMp4IsRefusedThere) {
  std::string dir = scratch("pipe");
  const std::string pipe = dir + "/clip.gif", mp4 = dir + "/clip.mp4";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(mp4.c_str(), 0600), 0);
  // The reader is there before the run opens the pipe and reads without blocking, so that a run
  // that never writes into it (a clip renamed over the pipe) ends the test instead of hanging it.
  std::string got;
  std::atomic<bool> ran{false};
  int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::thread reader([&] {
    char buf[65536];
    for (int turns = 0; turns < 12000; ++turns) {  // at most 2 min
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, size_t(n));
        continue;
      }
      if (n == 0 && (!got.empty() || ran)) break;  // the writer closed it, or never came
      usleep(10000);
    }
  });
  auto run = proc::run({"--replay", kRecording, "--export", pipe, "--from", "226", "--to", "240"},
                       dir, {}, 120);
  ran = true;
  reader.join();
  close(fd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_fifo(pipe));
  ASSERT_GT(got.size(), 6u);
  EXPECT_EQ(got.substr(0, 6), "GIF89a");
  EXPECT_EQ(got.back(), ';') << "the GIF's trailer: it is whole";
  auto refused = proc::run({"--replay", kRecording, "--export", mp4, "--to", "240"}, dir, {}, 60);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("an MP4 is written into one"), std::string::npos) << refused.err;
  EXPECT_EQ(proc::lines(refused.err).size(), 1u) << refused.err;
  EXPECT_TRUE(fs::is_fifo(mp4));
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

}  // namespace
