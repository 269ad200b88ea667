// Outputs never lie and never destroy. The output-failure table: each output (--trace, --record,
// --audio-out, --dump-frame) on a full device node of the test's own, under a small RLIMIT_FSIZE
// (SIGXFSZ at its default, as a shell leaves it), on the script's own file and on another output's
// file; the desktop viewer's trace and --frame-times under the same rules; the temporaries of
// outputs that take their name when whole. The inputs' bounds are input_limits_test.cpp's, pipes
// pipes_test.cpp's.
#include "tests/reliability/outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "host/common/output_file.h"
#include "host/process.h"
#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace reliability;

struct Output {
  const char* name;  // as the option
  rlim_t limit;      // a file size the output cannot stay within
  std::vector<std::string> args(const std::string& file) const {
    std::string n = name;
    if (n == "--dump-frame") return {n, "250:" + file};
    return {n, file};
  }
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.name; }

const Output kOutputs[] = {
    {"--trace", 3000}, {"--record", 1500}, {"--audio-out", 100000}, {"--dump-frame", 500}};

class OutputFailure : public ::testing::TestWithParam<Output> {};

// One line names the output and why; the run ends with 3; the device node stays what it was.
TEST_P(OutputFailure, AFullDeviceIsToldAndEndsWithStatus3) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const Output& o = GetParam();
  std::string dir = makeTempDir(), full = dir + "/full";
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  Outcome r = runZyrn(
      with({"--headless", "--frames", "300", "--script", busyScript(dir)}, o.args(full)), dir);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, std::string("zyrn: ") + o.name + ": cannot write '" + full +
                       "': No space left on device\n");
  struct stat st;
  ASSERT_EQ(lstat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 7);
}

// A file that cannot grow (RLIMIT_FSIZE, as a full disk): one line, status 3, and what is in the
// file is honest (whole trace lines, a WAV whose header states what it holds).
TEST_P(OutputFailure, AFileThatCannotGrowIsToldAndKeepsWhatItHolds) {
  const Output& o = GetParam();
  std::string dir = makeTempDir(), file = dir + "/out";
  Outcome r =
      runZyrn(with({"--headless", "--frames", "300", "--script", busyScript(dir)}, o.args(file)),
              dir, o.limit);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err,
            std::string("zyrn: ") + o.name + ": cannot write '" + file + "': File too large\n");
  std::string n = o.name;
  if (n == "--trace" || n == "--record") expectWholeLines(file);
  if (n == "--trace") {
    EXPECT_EQ(proc::slurp(file).find("exit"), std::string::npos);
  }
  if (n == "--audio-out") expectHonestWav(file);
  if (n == "--dump-frame") {
    EXPECT_FALSE(fs::exists(file)) << "no half picture";
  }
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".out."), std::string::npos) << "no temporary left";
}

// The script's own file as an output: refused before anything runs, the script as it was.
TEST_P(OutputFailure, TheScriptsOwnFileIsRefused) {
  const Output& o = GetParam();
  std::string dir = makeTempDir(), script = dir + "/s.txt";
  const std::string text = "5 tap 10 10\n";
  std::ofstream(script) << text;
  for (const std::string& as : {script, dir + "/./s.txt", dir + "/link"}) {
    fs::remove(dir + "/link");
    fs::create_symlink("s.txt", dir + "/link");
    Outcome r =
        runZyrn(with({"--headless", "--frames", "300", "--script", script}, o.args(as)), dir);
    EXPECT_EQ(r.status, 2) << as;
    EXPECT_EQ(r.err, std::string("zyrn: ") + o.name + " '" + as +
                         "' is the same file as --script '" + script + "'\n");
    EXPECT_EQ(proc::slurp(script), text);
  }
}

// Two outputs on one file (the same name, or another spelling of a file not made yet): refused.
TEST_P(OutputFailure, TwoOutputsOnOneFileAreRefused) {
  const Output& o = GetParam();
  std::string dir = makeTempDir();
  for (const Output& other : kOutputs) {
    if (std::string(other.name) == o.name && std::string(o.name) != "--dump-frame") continue;
    std::vector<std::string> second = other.args(dir + "/sub/../x");
    if (std::string(other.name) == "--dump-frame")
      second = {"--dump-frame", "100:" + dir + "/sub/../x"};
    fs::create_directories(dir + "/sub");
    Outcome r =
        runZyrn(with(with({"--headless", "--frames", "300"}, o.args(dir + "/x")), second), dir);
    EXPECT_EQ(r.status, 2) << o.name << " with " << other.name;
    // Named in the order of --help: either may come first.
    const std::string a = std::string(o.name) + " '" + dir + "/x'";
    const std::string b = std::string(other.name) + " '" + dir + "/sub/../x'";
    EXPECT_TRUE(r.err == "zyrn: " + a + " is the same file as " + b + "\n" ||
                r.err == "zyrn: " + b + " is the same file as " + a + "\n")
        << r.err;
    EXPECT_FALSE(fs::exists(dir + "/x"));
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFailure, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) {
                           return std::string(info.param.name + 2) == "audio-out"
                                      ? std::string("audio_out")
                                  : std::string(info.param.name + 2) == "dump-frame"
                                      ? std::string("dump_frame")
                                      : std::string(info.param.name + 2);
                         });

TEST(OutputUses, WhatMayShareAFile) {
  std::string dir = makeTempDir();
  // A character device takes any number of outputs; two inputs may read one file; dumps of one
  // frame write the same picture.
  std::ofstream(dir + "/s.txt") << "3 tap 1 1\n";
  Outcome r = runZyrn(
      {"--headless", "--frames", "3", "--trace", "/dev/null", "--record", "/dev/null",
       "--audio-out", "/dev/null", "--dump-frame", "2:/dev/null", "--dump-frame",
       "2:" + dir + "/a.png", "--dump-frame", "2:" + dir + "/a.png", "--script", dir + "/s.txt"},
      dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Two dumps of different frames on one file: the first would be lost.
  r = runZyrn({"--headless", "--frames", "3", "--dump-frame", "2:" + dir + "/b.png", "--dump-frame",
               "3:" + dir + "/b.png"},
              dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: --dump-frame '" + dir + "/b.png' is the same file as --dump-frame '" +
                       dir + "/b.png'\n");
  // A recording replayed and recorded again into itself.
  runZyrn({"--headless", "--frames", "3", "--record", dir + "/rec.txt"}, dir);
  r = runZyrn(
      {"--headless", "--frames", "3", "--replay", dir + "/rec.txt", "--record", dir + "/rec.txt"},
      dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: --record '" + dir + "/rec.txt' is the same file as --replay '" + dir +
                       "/rec.txt'\n");
}

TEST(OutputUses, ADumpThatCouldNeverBeWrittenIsToldBeforeOrAfter) {
  std::string dir = makeTempDir();
  // Past --frames: refused before anything runs.
  Outcome r =
      runZyrn({"--headless", "--frames", "10", "--dump-frame", "11:" + dir + "/late.png"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: --dump-frame: frame 11 is after --frames 10: '" + dir +
                       "/late.png' would never be written\n");
  // Past the end of the recording replayed (its end line), without --frames: refused too.
  std::ofstream(dir + "/ended.rec") << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 "
                                       "device=portrait16 version=1.0.0\n# zyrn-end frame=10 "
                                       "stop=input\n";
  r = runZyrn(
      {"--headless", "--replay", dir + "/ended.rec", "--dump-frame", "11:" + dir + "/late.png"},
      dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: --dump-frame: frame 11 is after the recording's end (frame 10): '" + dir +
                       "/late.png' would never be written\n");
  // The game ends before its frame (quit at frame 5): told at the end, status 3, the trace too.
  std::ofstream(dir + "/quit.txt") << "5 quit\n";
  r = runZyrn(
      {"--headless", "--script", dir + "/quit.txt", "--trace", dir + "/t.txt", "--dump-frame",
       "3:" + dir + "/early.png", "--dump-frame", "20:" + dir + "/never.png"},
      dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "zyrn: --dump-frame: frame 20 never came (the run ended after frame 5): '" +
                       dir + "/never.png' not written\n");
  EXPECT_TRUE(fs::exists(dir + "/early.png"));
  auto lines = proc::lines(proc::slurp(dir + "/t.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit 3");
}

// Which hidden files a sweep takes for a run's abandoned temporary (or a reservation of a run
// that is gone), and which it leaves: only names of the temporaries' one form whose process is
// gone and whose lock is free.
TEST(Temporaries, OnlyThoseWhoseWriterIsGoneAreRemoved) {
  const std::string dir = makeTempDir();
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child), live = std::to_string(getpid());
  enum Kind { File, Locked, Folder, Link };
  const struct {
    std::string name;
    Kind kind;
    std::string target;  // a link's
    bool removed;
  } cases[] = {
      {".a.mp4.zyrn-tmp-" + dead, File, "", true},
      {".b.png.zyrn-tmp-" + dead + "-2", File, "", true},
      {".c.png.zyrn-tmp-" + live, File, "", false},        // its writer is alive
      {".d.png.zyrn-tmp-" + dead, Locked, "", false},      // a writer holds its lock
      {".e.png.zyrn-tmp-" + dead + "x", File, "", false},  // not of the form
      {".f.png.zyrn-tmp-" + dead + "-", File, "", false},
      {".f.png.zyrn-tmp-" + dead + "-a.b", File, "", false},
      {".zyrn-tmp-" + dead, File, "", false},            // no name before it
      {"g.png.zyrn-tmp-" + dead, File, "", false},       // not hidden
      {".h.png.zyrn-tmp-99999999999", File, "", false},  // no process number
      {".i.png.zyrn-tmp-0", File, "", false},
      {".j.png.zyrn-tmp-" + dead, Folder, "", false},  // only files
      {".k.png.zyrn-tmp-" + dead, Link, "elsewhere", false},
      {"l.mp4", Link, ".l.mp4.zyrn-tmp-" + dead + "-reserved", true},  // a reservation
      {"m.mp4", Link, ".m.mp4.zyrn-tmp-" + live + "-reserved", false},
      {"n.mp4", Link, ".other.mp4.zyrn-tmp-" + dead + "-reserved", false},
      {"o.mp4", Link, ".o.mp4.zyrn-tmp-" + dead, false},  // not a reservation's
  };
  std::vector<int> held;
  for (auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    if (c.kind == Folder)
      fs::create_directory(path);
    else if (c.kind == Link)
      fs::create_symlink(c.target, path);
    else
      std::ofstream(path) << "x";
    if (c.kind == Locked) {
      // Another open of it, as a writer in another process (or namespace) has.
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
  }
  automation::sweepTemporaries(dir + "/");
  for (auto& c : cases)
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir + "/" + c.name)), c.removed) << c.name;
  for (int fd : held) close(fd);
}

// --frame-times goes through the same check as every other output: on the recording replayed,
// the key file, the script, the trace or the recording written it is refused before anything
// runs, and the file stays as it was.
TEST(OutputUses, FrameTimesIsCheckedLikeEveryOutput) {
  std::string dir = makeTempDir();
  runZyrn({"--headless", "--fps", "0", "--frames", "3", "--record", dir + "/rec.txt"}, dir);
  std::ofstream(dir + "/keys.txt") << "Z = up\n";
  std::ofstream(dir + "/s.txt") << "3 tap 1 1\n";
  std::ofstream(dir + "/t.txt") << "kept\n";
  std::ofstream(dir + "/r.txt") << "kept\n";
  const struct {
    const char* option;
    std::string file;
  } cases[] = {
      {"--replay", dir + "/rec.txt"}, {"--keys", dir + "/keys.txt"}, {"--script", dir + "/s.txt"},
      {"--trace", dir + "/t.txt"},    {"--record", dir + "/r.txt"},
  };
  for (auto& c : cases) {
    const std::string before = proc::slurp(c.file);
    Outcome r = runZyrn(
        {"--frames", "2", "--fps", "0", "--mute", c.option, c.file, "--frame-times", c.file}, dir,
        0, 30, proc::dummyDesktop(dir));
    EXPECT_EQ(r.status, 2) << c.option;
    EXPECT_EQ(r.err, "zyrn: --frame-times '" + c.file + "' is the same file as " + c.option + " '" +
                         c.file + "'\n");
    EXPECT_EQ(proc::slurp(c.file), before) << c.option;
  }
}

// --frame-times is checked like every output: /dev/full, or a file that cannot grow, is one line
// and status 3, and the file keeps whole lines.
TEST(OutputUses, FrameTimesThatCannotBeWrittenEndWithStatus3) {
  std::string dir = makeTempDir();
  const struct {
    std::string file;
    rlim_t limit;
    const char* why;
  } cases[] = {
      {"/dev/full", 0, "No space left on device"},
      {dir + "/ft.txt", 1000, "File too large"},
  };
  for (auto& c : cases) {
    Outcome r = runZyrn({"--frames", "200", "--fps", "0", "--mute", "--frame-times", c.file}, dir,
                        c.limit, 30, proc::dummyDesktop(dir));
    EXPECT_EQ(r.status, 3) << c.file << ": " << r.err;
    EXPECT_EQ(r.err, "zyrn: --frame-times: cannot write '" + c.file + "': " + c.why + "\n");
    if (c.limit) {
      expectWholeLines(c.file);
      EXPECT_GT(proc::slurp(c.file).size(), 500u) << "the lines before the limit stay";
    }
  }
}

// The desktop viewer's --trace (a recording given to --replay on the desktop) is opened and
// written as every other output: a full device is one line and status 3 (the viewer goes on until
// its window closes), a named pipe nobody reads is refused after its 2 s before the window opens,
// status 2. (A file-size limit is not a case here: the viewer's first replay writes a trace of the
// whole recording into its private folder, longer than what the viewer's own trace reaches.)
TEST(OutputUses, TheViewersTraceIsWrittenAsEveryOutputIs) {
  const std::string recording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";
  const std::string top = makeTempDir();
  const struct {
    std::string file;  // "FIFO": a named pipe in the case's folder
    int status;
    std::string why;
    bool goesOn;  // the viewer goes on after the line: its window is closed (SIGTERM)
  } cases[] = {
      {"/dev/full", 3, "No space left on device", true},
      {"FIFO", 2, "a pipe with no reader", false},
  };
  int i = 0;
  for (auto& c : cases) {
    const std::string dir = top + "/" + std::to_string(++i);  // a desktop of its own
    fs::create_directories(dir);
    std::string file = c.file;
    if (file == "FIFO") {
      file = dir + "/fifo";
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
    Outcome r = runZyrn({"--replay", recording, "--mute", "--trace", file}, dir, 0, 30,
                        proc::dummyDesktop(dir), c.goesOn);
    EXPECT_EQ(r.status, c.status) << file << " (-1: no end within 30 s): " << r.err;
    EXPECT_EQ(r.err, "zyrn: --trace: cannot write '" + file + "': " + c.why + "\n");
  }
}

// --frame-times with a recording on the desktop: the viewer times no frames of a session, so the
// recording is replayed as a paced session (as with --record, --frames or --dump-frame), whose
// frame times are written and checked: never the viewer, silently writing nothing.
TEST(OutputUses, FrameTimesOfAReplayAreTheSessionsAndChecked) {
  const std::string dir = makeTempDir();
  std::ofstream(dir + "/quit.txt") << "3 quit\n";
  Outcome made =
      runZyrn({"--headless", "--script", dir + "/quit.txt", "--record", dir + "/rec.txt"}, dir);
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    std::string file;
    int status;
    std::string err;
  } cases[] = {
      {dir + "/ft.txt", 0, ""},
      {"/dev/full", 3, "zyrn: --frame-times: cannot write '/dev/full': No space left on device\n"},
  };
  for (auto& c : cases) {
    Outcome r = runZyrn({"--replay", dir + "/rec.txt", "--mute", "--frame-times", c.file}, dir, 0,
                        30, proc::dummyDesktop(dir));
    EXPECT_EQ(r.status, c.status) << c.file << " (-1: no end within 30 s): " << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_GE(proc::lines(proc::slurp(dir + "/ft.txt")).size(), 3u) << "a line a frame";
}

}  // namespace
