// Outputs never lie and never destroy; inputs are bounded. The output-failure table: each output
// (--trace, --record, --audio-out, --dump-frame) on a full device node of the test's own, under a
// small RLIMIT_FSIZE (SIGXFSZ at its default, as a shell leaves it), on the script's own file and
// on another output's file; the desktop viewer's trace and --frame-times under the same rules. The
// input-limit table: /dev/zero as the script, a line and a token past every bound, a pipe nobody
// writes into. ZYRN_TEST_BINARY runs another build's program against the same cases.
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

// The sanitizer build's program keeps freed memory in quarantine (256 MB): its peaks say nothing
// of what the program holds, and the memory checks are left to the normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryChecked = false;
#else
constexpr bool kMemoryChecked = true;
#endif

struct Outcome {
  int status = -1;  // -1: killed after the time-out
  std::string err;
  long peakKiB = 0;  // the child's peak resident memory
};

std::string binary() {
  const char* other = std::getenv("ZYRN_TEST_BINARY");
  return other && *other ? other : ZYRN_BINARY;
}

// Runs the program with the arguments; fileLimit > 0 sets RLIMIT_FSIZE in the child. SIGXFSZ is
// left at its default, as a shell's `ulimit -f` leaves it: the program itself must turn a write
// past the limit into a failed write (EFBIG) rather than be ended by the signal. With `stopOnLine`
// the run is sent SIGTERM once it has told a line on standard error (a desktop viewer, which
// runs until its window closes).
Outcome runZyrn(const std::vector<std::string>& args, const std::string& dir, rlim_t fileLimit = 0,
                double seconds = 60, const std::vector<std::string>& env = {},
                bool stopOnLine = false) {
  const std::string err = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(e, 2);
    for (auto& v : env) putenv(const_cast<char*>(v.c_str()));
    signal(SIGXFSZ, SIG_DFL);
    if (fileLimit) {
      struct rlimit r = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    proc::execProgram(binary(), args);
  }
  Outcome r;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool stopped = false;
  for (;;) {
    if (stopOnLine && !stopped && proc::slurp(err).find('\n') != std::string::npos) {
      kill(pid, SIGTERM);
      stopped = true;
    }
    int status = 0;
    struct rusage usage {};
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.peakKiB = usage.ru_maxrss;
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.err = proc::slurp(err);
  return r;
}

// The trace's frame lines.
int countFrames(const std::string& text) {
  int n = 0;
  for (auto& l : proc::lines(text)) n += l.rfind("frame ", 0) == 0;
  return n;
}

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
         static_cast<unsigned char>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A WAV holds what its header says: the RIFF and data sizes match the file's, whole frames only.
void expectHonestWav(const std::string& path) {
  std::string w = proc::slurp(path);
  if (w.empty()) return;  // nothing went in: no header either
  ASSERT_GE(w.size(), 44u) << path;
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(w, 4), w.size() - 8) << "the RIFF size is the file's";
  EXPECT_EQ(le32(w, 40), w.size() - 44) << "the data size is the samples the file holds";
  EXPECT_EQ((w.size() - 44) % 4, 0u) << "whole stereo frames";
}

// A trace holds whole lines only.
void expectWholeLines(const std::string& path) {
  std::string t = proc::slurp(path);
  EXPECT_TRUE(t.empty() || t.back() == '\n')
      << path << " ends mid-line: " << t.substr(t.size() - 40);
}

// The menu, then a few taps and keys so that the recording has lines to write.
std::string busyScript(const std::string& dir) {
  std::string path = dir + "/busy.txt";
  std::ofstream s(path);
  for (int f = 1; f <= 280; ++f) s << f << " key press " << (f % 2 ? "up" : "down") << "\n";
  return path;
}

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

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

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

// The input-limit table.
TEST(InputLimits, EndlessLongAndSilentInputsAreRefusedInOneShortLine) {
  std::string dir = makeTempDir();
  std::string huge = dir + "/huge.txt", token = dir + "/token.txt", control = dir + "/control.txt";
  std::ofstream(huge) << "1 tap 1 1\n2 " << std::string(10'000'000, 'x') << "\n";
  std::ofstream(token) << "1 tap 1 1\n2 " << std::string(3000, 'y') << "\n";
  std::ofstream(control) << std::string("3 ju\0mp\x1b[2J\n", 12);
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string file, err;
  } cases[] = {
      {"/dev/zero", "zyrn: /dev/zero: script line 1: longer than 4096 bytes\n"},
      {huge, "zyrn: " + huge + ": script line 2: longer than 4096 bytes\n"},
      {token,
       "zyrn: " + token + ": script line 2: unknown event '" + std::string(40, 'y') + "...'\n"},
      {control, "zyrn: " + control + ": script line 1: unknown event 'ju\\x00mp\\x1B[2J'\n"},
      {fifo, "zyrn: --script: cannot read '" + fifo + "': a pipe with no writer\n"},
  };
  const long baseline = runZyrn({"--headless", "--frames", "2"}, dir).peakKiB;
  for (auto& c : cases) {
    Outcome r = runZyrn({"--headless", "--frames", "2", "--script", c.file}, dir, 0, 30);
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(r.err, c.err);
    if (kMemoryChecked) {
      EXPECT_LT(r.peakKiB, baseline + 8 * 1024)
          << c.file << ": no more memory than a run without it";
    }
  }
  // A recording is read twice: a pipe is refused at once, never waited on.
  Outcome replay = runZyrn({"--headless", "--frames", "2", "--replay", fifo}, dir, 0, 30);
  EXPECT_EQ(replay.status, 2);
  EXPECT_EQ(replay.err, "zyrn: --replay: '" + fifo +
                            "': not a stored file (a pipe or device cannot be replayed; save it "
                            "to a file first)\n");
  // The option parser quotes as shortly.
  Outcome r = runZyrn({"--frames", std::string("1\n2") + std::string(100, 'z')}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: --frames: bad value '1\\x0A2" + std::string(37, 'z') +
                       "...' (a number of frames, 1 or more)\n");
}

// The input-rule table: every line of a recording and of a key file is bound as a script's is
// (a first line of 10 MB with no newline ends at once, in no more memory), a recording's header
// names each field once and spells its numbers as the options do, and so do scripts and the
// options themselves; a key file that cannot be read, or holds a NUL, is refused: headless too,
// where --keys is read and checked although no keyboard uses it.
TEST(InputLimits, RecordingsAndKeyFilesFollowTheRulesOfScripts) {
  const std::string dir = makeTempDir();
  auto file = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  };
  const std::string header = "# zyrn-recording 2 clock=paced-virtual-1 ";
  const std::string longFirst = file("long.rec", header + std::string(10'000'000, 'x'));
  const std::string twice = file("twice.rec", header + "fps=30 fps=60 device=portrait16\n");
  const std::string upper = file("upper.rec", header + "fps=0X1E device=portrait16\n");
  const std::string zero = file("zero.rec", header + "fps=030 device=portrait16\n");
  const std::string format = file("format.rec",
                                  "# zyrn-recording 02 clock=paced-virtual-1 "
                                  "fps=30 device=portrait16\n");
  // A recording's end line: its numbers spelt as everywhere, the last line, not before an event.
  const std::string good = header + "fps=30 device=portrait16\n9 key press up\n";
  const std::string endZero = file("endzero.rec", good + "# zyrn-end frame=09 stop=input\n");
  const std::string endStop = file("endstop.rec", good + "# zyrn-end frame=9 stop=later\n");
  const std::string endField = file("endfield.rec", good + "# zyrn-end frame=9\n");
  const std::string endAfter = file("endafter.rec", good +
                                                        "# zyrn-end frame=9 stop=input\n"
                                                        "10 key press up\n");
  const std::string endEarly = file("endearly.rec", good + "# zyrn-end frame=5 stop=next\n");
  const std::string frame = file("frame.txt", "010 tap 1 1\n");
  const std::string coord = file("coord.txt", "10 tap 01 1\n");
  const std::string keyLong = file("long.keys", "W = up # " + std::string(5000, 'k') + "\n");
  const std::string keyNul = file("nul.keys", std::string("W\0junk = up\n", 13));
  const std::string keyBad = file("bad.keys", "\x1b[2J = up\n");
  const std::string keyPipe = dir + "/keys.fifo";
  ASSERT_EQ(mkfifo(keyPipe.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--replay", longFirst},
       "zyrn: --replay: '" + longFirst + "': line 1: longer than 4096 bytes\n"},
      {{"--replay", twice},
       "zyrn: --replay: '" + twice + "': the field fps= twice in its header\n"},
      {{"--replay", upper}, "zyrn: --replay: '" + upper + "': bad fps '0X1E' in its header\n"},
      {{"--replay", zero}, "zyrn: --replay: '" + zero + "': bad fps '030' in its header\n"},
      {{"--replay", format},
       "zyrn: --replay: '" + format +
           "': a recording of format '02'; this build reads format 2 only\n"},
      {{"--replay", "/proc/self/mem"},
       "zyrn: --replay: '/proc/self/mem': cannot read: Input/output error\n"},
      {{"--replay", endZero},
       "zyrn: --replay: '" + endZero + "': line 3: bad frame '09' in its end line\n"},
      {{"--replay", endStop},
       "zyrn: --replay: '" + endStop +
           "': line 3: bad stop 'later' in its end line (input or "
           "next)\n"},
      {{"--replay", endField},
       "zyrn: --replay: '" + endField + "': line 3: its end line has no stop= field\n"},
      {{"--replay", endAfter},
       "zyrn: --replay: '" + endAfter +
           "': line 4: after the recording's end (its end line is "
           "line 3)\n"},
      {{"--replay", endEarly},
       "zyrn: --replay: '" + endEarly +
           "': line 3: its end, frame 5, is before the event of "
           "frame 9 (line 2)\n"},
      {{"--script", frame}, "zyrn: " + frame + ": script line 1: bad frame number '010'\n"},
      {{"--script", coord}, "zyrn: " + coord + ": script line 1: bad X '01'\n"},
      {{"--fps", "030"}, "zyrn: --fps: bad value '030' (0 to 1000)\n"},
      {{"--dump-frame", "01:" + dir + "/d.png"},
       "zyrn: --dump-frame: bad value '01:" + dir + "/d.png' (N:FILE, N 1 or more)\n"},
      {{"--keys", keyLong}, "zyrn: " + keyLong + ": keys line 1: longer than 4096 bytes\n"},
      {{"--keys", keyNul}, "zyrn: " + keyNul + ": keys line 1: a NUL byte (a key file is text)\n"},
      {{"--keys", keyBad}, "zyrn: " + keyBad + ": keys line 1: unknown key '\\x1B[2J'\n"},
      {{"--keys", "/proc/self/mem"},
       "zyrn: --keys: cannot read '/proc/self/mem': Input/output error\n"},
      {{"--keys", keyPipe}, "zyrn: --keys: cannot read '" + keyPipe + "': a pipe with no writer\n"},
  };
  const long baseline = runZyrn({"--headless", "--frames", "2"}, dir).peakKiB;
  for (auto& c : cases) {
    std::vector<std::string> args = {"--headless", "--frames", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = runZyrn(args, dir, 0, 30);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1].substr(0, 80);
    EXPECT_EQ(r.err, c.err);
    if (kMemoryChecked) {
      EXPECT_LT(r.peakKiB, baseline + 8 * 1024) << c.args[1].substr(0, 80);
    }
  }
}

// The \xNN rule holds for every line the program prints, the paths it names included, and a
// failed open says why: a newline in a path forges no second line, an escape reaches no terminal.
TEST(InputLimits, MessagesShowControlBytesAsHexAndSayWhyAnOpenFailed) {
  const std::string dir = makeTempDir();
  const std::string forged = dir + "/no\nzyrn: forged", esc = dir + "/e\x1b[2J";
  const std::string shownForged = dir + "/no\\x0Azyrn: forged", shownEsc = dir + "/e\\x1B[2J";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--instance-dir", forged + "/x"},
       "zyrn: --instance-dir: instance folder '" + shownForged +
           "/x': No such file or directory\n"},
      {{"--script", esc},
       "zyrn: --script: cannot read '" + shownEsc + "': No such file or directory\n"},
      {{"--replay", esc},
       "zyrn: --replay: cannot read '" + shownEsc + "': No such file or directory\n"},
      {{"--keys", forged},
       "zyrn: --keys: cannot read '" + shownForged + "': No such file or directory\n"},
      {{"--trace", forged + "/t"},
       "zyrn: --trace: cannot write '" + shownForged + "/t': No such file or directory\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"--headless", "--frames", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = runZyrn(args, dir, 0, 30);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// A pipe with a writer is read as it comes, however slow the writer is to start.
TEST(InputLimits, APipeWithAWriterIsAScript) {
  std::string dir = makeTempDir(), fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(fifo) << "2 quit\n";
  });
  Outcome r = runZyrn({"--headless", "--script", fifo, "--trace", dir + "/t.txt"}, dir, 0, 30);
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string trace = proc::slurp(dir + "/t.txt");
  EXPECT_EQ(countFrames(trace), 2) << "the quit after frame 2";
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(proc::lines(trace).back(), "exit 0");
}

// A long script costs no memory for its length: its events are read as the frames come.
TEST(InputLimits, ALongScriptIsReadAsItGoes) {
  std::string dir = makeTempDir(), path = dir + "/long.txt";
  {
    std::ofstream s(path);
    s << "# " << std::string(100, '-') << "\n";
    for (int f = 10; f < 1'000'000; ++f) s << f << " tap 5 5\n";  // about 14 MB
  }
  const long baseline = runZyrn({"--headless", "--frames", "12"}, dir).peakKiB;
  Outcome r =
      runZyrn({"--headless", "--frames", "12", "--script", path, "--trace", dir + "/t.txt"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(countFrames(proc::slurp(dir + "/t.txt")), 12);
  // The script's text alone is 14 MB, its million events 32 MB held at once.
  if (kMemoryChecked) {
    EXPECT_LT(r.peakKiB, baseline + 4 * 1024)
        << "a run of the same frames without it: " << baseline;
  }
}

// The desktop without a display or a sound card: SDL's dummy drivers, a folder of its own.
std::vector<std::string> desktopEnv(const std::string& dir) {
  return {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "XDG_RUNTIME_DIR=" + dir};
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
        0, 30, desktopEnv(dir));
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
                        c.limit, 30, desktopEnv(dir));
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
                        desktopEnv(dir), c.goesOn);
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
                        30, desktopEnv(dir));
    EXPECT_EQ(r.status, c.status) << c.file << " (-1: no end within 30 s): " << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_GE(proc::lines(proc::slurp(dir + "/ft.txt")).size(), 3u) << "a line a frame";
}

// A named pipe nobody reads (an output) or nobody writes into (--keys) is given 2 s, as a script
// is, then refused in one line naming the option: status 2 before the run, 3 for a dump during it.
TEST(Pipes, WithNoOneAtTheOtherEndTheyAreRefusedAfterTwoSeconds) {
  std::string dir = makeTempDir();
  const struct Case {
    const char* option;
    bool desktop;
    int status;
    const char* said;
  } cases[] = {
      {"--trace", false, 2, "cannot write"},      {"--record", false, 2, "cannot write"},
      {"--audio-out", false, 2, "cannot write"},  {"--dump-frame", false, 3, "cannot write"},
      {"--frame-times", true, 2, "cannot write"}, {"--keys", true, 2, "cannot read"},
  };
  std::vector<std::thread> runs;
  std::vector<Outcome> outcomes(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string sub = dir + "/" + std::to_string(i);
    fs::create_directories(sub);
    std::string fifo = sub + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {
        "--frames", "3",      "--fps",
        "0",        c.option, std::string(c.option) == "--dump-frame" ? "2:" + fifo : fifo};
    if (!c.desktop)
      args.insert(args.begin(), "--headless");
    else
      args.push_back("--mute");
    runs.emplace_back([&outcomes, i, args, sub, desktop = c.desktop] {
      outcomes[i] =
          runZyrn(args, sub, 0, 20, desktop ? desktopEnv(sub) : std::vector<std::string>{});
    });
  }
  for (auto& t : runs) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string fifo = dir + "/" + std::to_string(i) + "/fifo";
    EXPECT_EQ(outcomes[i].status, c.status) << c.option << " (-1: it waited for ever)";
    EXPECT_EQ(outcomes[i].err, std::string("zyrn: ") + c.option + ": " + c.said + " '" + fifo +
                                   "': a pipe with no " +
                                   (std::string(c.said) == "cannot read" ? "writer" : "reader") +
                                   "\n");
  }
}

// A reader that comes late (within the 2 s) is written to, as a script's late writer is read.
TEST(Pipes, AReaderThatComesLateIsWrittenTo) {
  std::string dir = makeTempDir(), fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got = proc::slurp(fifo);
  });
  Outcome r = runZyrn({"--headless", "--frames", "5", "--trace", fifo}, dir, 0, 30);
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(countFrames(got), 5);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(proc::lines(got).back(), "exit 0");
}

// The program's end of a pipe: what a child writes to its standard output and to descriptor 5 (a
// pipe too, as the /dev/fd/63 of a shell's `>(cmd)`).
struct Piped {
  int status = -1;
  std::string out, fd5, err;
};

// `as`: the user to run as (0: this one); `program`: another copy of the binary to run ("": the
// build's).
Piped runPiped(const std::vector<std::string>& args, const std::string& dir, uid_t as = 0,
               const std::string& program = "") {
  int out[2], five[2];
  if (pipe(out) != 0 || pipe(five) != 0) return {};
  const std::string err = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out[1], 1);
    dup2(e, 2);
    dup2(five[1], 5);
    for (int fd : {out[0], out[1], five[0], five[1]})
      if (fd != 5) close(fd);
    // The pipes are that user's, as a shell of theirs would make them.
    if (as &&
        (fchown(1, as, as) != 0 || fchown(5, as, as) != 0 || setgid(as) != 0 || setuid(as) != 0))
      _exit(126);
    proc::execProgram(program.empty() ? binary() : program, args);
  }
  close(out[1]);
  close(five[1]);
  Piped p;
  auto drain = [](int fd, std::string* into) {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into->append(buf, static_cast<size_t>(n));
    close(fd);
  };
  std::thread a(drain, out[0], &p.out), b(drain, five[0], &p.fd5);
  a.join();
  b.join();
  int status = 0;
  waitpid(pid, &status, 0);
  p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  p.err = proc::slurp(err);
  return p;
}

// A whole PNG: its signature first, its IEND chunk last.
bool wholePng(const std::string& s) {
  return s.size() > 57 && s.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
         s.compare(s.size() - 12, 12, std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12)) == 0;
}

// Every output goes straight into a pipe (or a terminal, a device): a picture to /dev/stdout or to
// a shell's `>(cmd)`, the sound with the header of a stream of unknown length (both sizes
// 0xFFFFFFFF) and then the very samples a stored file gets, which gets the exact header.
TEST(Pipes, EveryOutputGoesStraightIntoAPipe) {
  std::string dir = makeTempDir();
  const std::vector<std::string> run = {"--headless", "--frames", "40"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = run;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  Piped p = runPiped(with({"--trace", "/dev/stdout"}), dir);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(countFrames(p.out), 40);
  EXPECT_EQ(proc::lines(p.out).back(), "exit 0");

  p = runPiped(with({"--record", "/dev/stdout"}), dir);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out.rfind("# zyrn-recording 2 ", 0), 0u) << p.out;

  p = runPiped(with({"--dump-frame", "3:/dev/stdout", "--dump-frame", "4:/dev/fd/5"}), dir);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(wholePng(p.out)) << "/dev/stdout: " << p.out.size() << " bytes";
  EXPECT_TRUE(wholePng(p.fd5)) << "/dev/fd/5: " << p.fd5.size() << " bytes";

  // Any user may name them: /dev/stdout is written into, never made in /dev (which only root may
  // write; the check used to ask for that).
  // That user runs a copy of the binary on a copy of the device's files, in a folder it may enter
  // (the build may lie where it cannot go, as in a private temporary folder or root's home).
  if (geteuid() == 0) {
    const std::string folder = faults::unprivilegedFolder();
    ASSERT_FALSE(folder.empty()) << "no folder for the unprivileged run";
    faults::Run r;
    r.dir = faults::copyOfDeviceRoot(folder);
    ASSERT_TRUE(faults::handOver(r, folder)) << r.dir;
    p = runPiped(with({"--root", r.dir, "--trace", "/dev/stdout", "--dump-frame", "3:/dev/fd/5"}),
                 dir, faults::kUnprivileged, r.program);
    EXPECT_EQ(p.status, 0) << "as another user: " << p.err;
    EXPECT_EQ(countFrames(p.out), 40);
    EXPECT_TRUE(wholePng(p.fd5)) << "as another user";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  p = runPiped(with({"--audio-out", "/dev/stdout"}), dir);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  ASSERT_GT(p.out.size(), 44u);
  EXPECT_EQ(p.out.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(p.out, 4), 0xFFFFFFFFu) << "the RIFF size of a stream";
  EXPECT_EQ(p.out.substr(36, 4), "data");
  EXPECT_EQ(le32(p.out, 40), 0xFFFFFFFFu) << "the data size of a stream";
  Outcome stored = runZyrn(with({"--audio-out", dir + "/a.wav"}), dir);
  EXPECT_EQ(stored.status, 0) << stored.err;
  expectHonestWav(dir + "/a.wav");
  const std::string wav = proc::slurp(dir + "/a.wav");
  EXPECT_EQ(wav.substr(0, 4), p.out.substr(0, 4));
  EXPECT_EQ(wav.substr(8, 32), p.out.substr(8, 32)) << "the same format";
  EXPECT_GT(wav.size(), 44u + 22050u) << "about a second and a third of sound";
  EXPECT_TRUE(wav.size() == p.out.size() && wav.compare(44, std::string::npos, p.out, 44) == 0)
      << "the same samples: " << wav.size() << " and " << p.out.size() << " bytes";
}

}  // namespace
