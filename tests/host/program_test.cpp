// The whole program, run as the real binary: headless runs, option errors, scripts, recordings,
// single instance across processes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "process.h"
#include "support/device_fixture.h"
#include "support/png_read.h"

namespace {

using proc::countPrefix;
using proc::lines;
using proc::slurp;

bool emptyFolder(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  int n = 0;
  while (dirent* e = readdir(d))
    n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(d);
  return n == 0;
}

TEST(Program, FiveHeadlessFramesWithADumpAndATrace) {
  std::string dir = makeTempDir();
  auto r = proc::run({"--headless", "--frames", "5", "--dump-frame", "5:" + dir + "/f.png",
                      "--trace", dir + "/t.txt"},
                     dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = lines(slurp(dir + "/t.txt"));
  EXPECT_EQ(countPrefix(t, "frame "), 5);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "exit 0");
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(countPrefix(t, "frame " + std::to_string(k) + " "), 1);
  unsigned w = 0, h = 0;
  ASSERT_TRUE(pngSize(dir + "/f.png", &w, &h));
  EXPECT_EQ(w, 240u);
  EXPECT_EQ(h, 320u);
}

TEST(Program, FrameLinesCarryTheVirtualClockAndAnEightDigitCrc) {
  std::string dir = makeTempDir();
  auto r = proc::run({"--headless", "--frames", "3", "--trace", dir + "/t.txt"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  uint32_t last = 0;
  for (auto& l : lines(slurp(dir + "/t.txt"))) {
    if (l.rfind("frame ", 0) != 0) continue;
    unsigned long long n = 0, tick = 0;
    char crc[16] = {};
    ASSERT_EQ(std::sscanf(l.c_str(), "frame %llu %llu %15s", &n, &tick, crc), 3) << l;
    EXPECT_EQ(std::string(crc).size(), 8u) << l;
    EXPECT_EQ(std::string(crc).find_first_not_of("0123456789abcdef"), std::string::npos) << l;
    // At 60 fps frame k ends at floor(k * 1000 / 60) plus every read of the counter so far.
    EXPECT_GE(tick, n * 1000 / 60) << l;
    EXPECT_GT(tick, last) << l;
    last = static_cast<uint32_t>(tick);
  }
}

TEST(Program, RunsOnEveryDeviceProfile) {
  for (const char* profile : {"portrait16", "wide16", "rotated16", "grey4", "h3800", "other8"}) {
    std::string dir = makeTempDir();
    auto r = proc::run({"--headless", "--device", profile, "--frames", "3", "--trace",
                        dir + "/t.txt", "--dump-frame", "3:" + dir + "/f.png"},
                       dir);
    EXPECT_EQ(r.status, 0) << profile << ": " << r.err;
    EXPECT_EQ(countPrefix(lines(slurp(dir + "/t.txt")), "frame "), 3) << profile;
    unsigned w = 0, h = 0;
    EXPECT_TRUE(pngSize(dir + "/f.png", &w, &h)) << profile;
  }
}

TEST(Program, WrongOptionsValuesAndFilesExitTwoWithOneLine) {
  std::string dir = makeTempDir();
  std::string open = dir + "/open";
  mkdir(open.c_str(), 0700);
  chmod(open.c_str(), 0755);
  const struct {
    std::vector<std::string> args;
    std::string names;
  } cases[] = {
      {{"--jump"}, "'--jump'"},
      {{"--headless", "stray"}, "'stray'"},
      {{"--headless", "--frames", "many"}, "--frames: bad value 'many'"},
      {{"--headless", "--frames"}, "'--frames' needs a value"},
      {{"--headless", "--fps", "-1"}, "--fps: bad value '-1'"},
      {{"--headless", "--device", "vga"}, "--device: bad value 'vga'"},
      {{"--headless", "--dump-frame", "x"}, "--dump-frame: bad value 'x'"},
      {{"--headless", "--script", dir + "/missing.txt"}, "'" + dir + "/missing.txt'"},
      {{"--headless", "--root", dir + "/missing"}, "'" + dir + "/missing'"},
      {{"--headless", "--trace", dir + "/no/t.txt"}, "'" + dir + "/no/t.txt'"},
      {{"--headless", "--audio-out", dir + "/no/a.wav"}, "'" + dir + "/no/a.wav'"},
      {{"--headless", "--instance-dir", open}, "'" + open + "'"},
      {{"--scale", "0"}, "--scale: bad value '0'"},
  };
  for (auto& c : cases) {
    auto r = proc::run(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.args.back() << ": " << r.err;
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("zyrn: ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(c.names), std::string::npos) << err[0];
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Program, HelpAndVersion) {
  std::string dir = makeTempDir();
  auto help = proc::run({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--dump-frame N:FILE"), std::string::npos);
  EXPECT_NE(help.out.find("--instance-dir"), std::string::npos);
  auto version = proc::run({"--version"}, dir);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zyrn ", 0), 0u) << version.out;
}

TEST(Program, AMalformedScriptNamesTheLineAndRunsNothing) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  std::ofstream(script) << "# a session\n1 tap 10 10\n2 jump\n";
  auto r = proc::run({"--headless", "--script", script, "--frames", "5", "--trace", dir + "/t.txt",
                      "--dump-frame", "1:" + dir + "/f.png"},
                     dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: " + script + ": script line 3: unknown event 'jump'\n");
  EXPECT_FALSE(std::ifstream(dir + "/t.txt").good()) << "no trace: nothing ran";
  EXPECT_FALSE(std::ifstream(dir + "/f.png").good());
}

TEST(Program, ScriptedQuitEndsAtOnceWithStatusZero) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  std::ofstream(script) << "3 quit\n";
  auto r = proc::run({"--headless", "--script", script, "--trace", dir + "/t.txt"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  auto t = lines(slurp(dir + "/t.txt"));
  EXPECT_EQ(countPrefix(t, "frame "), 3);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "exit 0");
}

TEST(Program, ARecordingReplaysToTheSameTrace) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  std::ofstream(script) << "0 key down button1\n"
                           "2 tap 120 150\n"
                           "5 key press right\n"
                           "9 pen down 30 40\n9 pen move 31 41\n10 pen up\n"
                           "12 key down left\n20 key up left\n"
                           "24 settingchange\n"
                           "30 tap 200 300\n";
  auto a = proc::run({"--headless", "--script", script, "--record", dir + "/r.txt", "--frames",
                      "40", "--trace", dir + "/a.txt"},
                     dir);
  ASSERT_EQ(a.status, 0) << a.err;
  auto rec = lines(slurp(dir + "/r.txt"));
  EXPECT_EQ(countPrefix(rec, "#"), 2);
  ASSERT_EQ(rec.size(), 12u) << "every scripted event, as posted, and the end";
  EXPECT_EQ(rec.back(), "# zyrn-end frame=40 stop=input");
  EXPECT_EQ(
      rec[0],
      "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=" ZYRN_VERSION);
  // Both ways of playing it: as a plain script, and as a recording whose header sets the options.
  for (const char* how : {"--script", "--replay"}) {
    auto b = proc::run(
        {"--headless", how, dir + "/r.txt", "--frames", "40", "--trace", dir + "/b.txt"}, dir);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(slurp(dir + "/a.txt"), slurp(dir + "/b.txt")) << how;
    EXPECT_EQ(countPrefix(lines(slurp(dir + "/b.txt")), "frame "), 40) << how;
  }
}

// The recording is written as the session goes: a run killed outright keeps its header and every
// event of the frames it finished.
TEST(Program, AKilledSessionKeepsItsRecordingUpToItsLastFrame) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  {
    std::ofstream out(script);
    for (int f = 1; f <= 100000; ++f) out << f << " key press " << (f % 2 ? "up" : "down") << "\n";
  }
  auto a = proc::start({"--headless", "--script", script, "--record", dir + "/r.txt", "--trace",
                        dir + "/t.txt", "--fps", "0"},
                       dir, "a");
  ASSERT_TRUE(
      proc::waitFor([&] { return slurp(dir + "/t.txt").find("frame 300 ") != std::string::npos; }));
  kill(a.pid, SIGKILL);
  proc::wait(a);
  long last = 0;
  for (auto& l : lines(slurp(dir + "/t.txt")))
    if (l.rfind("frame ", 0) == 0) last = std::stol(l.substr(6));
  auto rec = lines(slurp(dir + "/r.txt"));
  ASSERT_GE(rec.size(), 300u);
  EXPECT_EQ(rec[0].rfind("# zyrn-recording 2 ", 0), 0u);
  // Frame f's event is recorded right after frame f's trace line: every frame before the last
  // traced one has its event, in order.
  ASSERT_GE(static_cast<long>(rec.size()), std::min(last, 100001L));
  for (long f = 1; f < last && f <= 100000; ++f)
    ASSERT_EQ(rec[f], std::to_string(f) + " key press " + (f % 2 ? "up" : "down"));
  EXPECT_EQ(rec.back().rfind("# zyrn-end", 0), std::string::npos) << "no end: it was killed";
}

// However the run ends, its recording's last line says the frame it ended at and how, and a
// replay without --frames ends there as the run did: the same trace, line for line, to its
// "exit" (the game's EXIT ends it by itself, with the sound's close after its last frame). A run
// killed outright has no end line (above).
TEST(Program, ARecordingSaysWhereItsRunEndedAndItsReplayEndsThere) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> args;
    int signal;  // sent once frame 50 is traced (0: none)
    int status;
    const char* stop;  // the end line's stop=
  };
  const std::vector<Case> cases = {
      {"--frames", "5 key press right\n", {"--frames", "40"}, 0, 0, "input"},
      {"a quit", "5 key press right\n30 quit\n", {}, 0, 0, "input"},
      {"EXIT in the menu", "120 tap 100 100\n", {}, 0, 0, "next"},
      {"SIGTERM", "5 key press right\n", {"--fps", "0"}, SIGTERM, 128 + SIGTERM, "next"},
      {"SIGINT", "", {"--fps", "0"}, SIGINT, 128 + SIGINT, "next"},
  };
  for (const Case& c : cases) {
    std::string dir = makeTempDir();
    std::ofstream(dir + "/s.txt") << c.script;
    std::vector<std::string> args = {"--headless",   "--script", dir + "/s.txt", "--record",
                                     dir + "/r.txt", "--trace",  dir + "/a.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto a = proc::start(args, dir, "a");
    if (c.signal) {
      ASSERT_TRUE(proc::waitFor(
          [&] { return slurp(dir + "/a.txt").find("frame 50 ") != std::string::npos; }));
      kill(a.pid, c.signal);
    }
    ASSERT_EQ(proc::wait(a, 60), c.status) << c.name << ": " << slurp(a.err);
    auto original = lines(slurp(dir + "/a.txt"));
    long last = 0;
    for (auto& l : original)
      if (l.rfind("frame ", 0) == 0) last = std::stol(l.substr(6));
    auto rec = lines(slurp(dir + "/r.txt"));
    ASSERT_FALSE(rec.empty()) << c.name;
    EXPECT_EQ(rec.back(), "# zyrn-end frame=" + std::to_string(last) + " stop=" + c.stop) << c.name;
    auto b = proc::run({"--headless", "--replay", dir + "/r.txt", "--trace", dir + "/b.txt"}, dir,
                       {}, 20);
    ASSERT_EQ(b.status, 0) << c.name << ": " << b.err;
    auto replayed = lines(slurp(dir + "/b.txt"));
    ASSERT_FALSE(original.empty());
    original.back() = "exit 0";  // the replay ends as a finished run does
    EXPECT_EQ(replayed, original) << c.name;
  }
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(Program, AudioOutCoversTheVirtualTimeOfTheRun) {
  std::string dir = makeTempDir();
  auto r = proc::run(
      {"--headless", "--frames", "30", "--trace", dir + "/t.txt", "--audio-out", dir + "/m.wav"},
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  unsigned long long n = 0, tick = 0;
  for (auto& l : lines(slurp(dir + "/t.txt")))
    if (l.rfind("frame 30 ", 0) == 0) std::sscanf(l.c_str(), "frame %llu %llu", &n, &tick);
  ASSERT_EQ(n, 30u);
  std::string wav = slurp(dir + "/m.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 40), tick * 22050 / 1000 * 4) << "the mix up to the last frame";
  EXPECT_EQ(wav.size(), 44 + le32(wav, 40));
}

// The headless run's own instance folder is made in $TMPDIR and removed at the end.
TEST(Program, APrivateInstanceFolderIsRemovedAtExit) {
  std::string dir = makeTempDir();
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  auto r = proc::run({"--headless", "--frames", "2"}, dir, {"TMPDIR=" + tmp});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(emptyFolder(tmp));
}

// Both signals take the one way out: the WAV is finalised, the trace ends with the status, the
// private folder is removed, and the status is the one a shell gives a process the signal ended.
TEST(Program, StopSignalsEndTheRunCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string dir = makeTempDir();
    std::string tmp = dir + "/tmp";
    mkdir(tmp.c_str(), 0700);
    auto a = proc::start({"--headless", "--frames", "1000000000", "--trace", dir + "/t.txt",
                          "--audio-out", dir + "/m.wav"},
                         dir, "a", {"TMPDIR=" + tmp});
    ASSERT_TRUE(
        proc::waitFor([&] { return slurp(dir + "/t.txt").find("frame 2 ") != std::string::npos; }));
    kill(a.pid, sig);
    EXPECT_EQ(proc::wait(a), 128 + sig) << sig;
    auto t = lines(slurp(dir + "/t.txt"));
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "exit " + std::to_string(128 + sig));
    std::string wav = slurp(dir + "/m.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.size(), 44 + le32(wav, 40)) << "the WAV's header has its real size";
    EXPECT_TRUE(emptyFolder(tmp)) << sig;
  }
}

// Two copies sharing one instance folder: the second shows the first and ends at once.
TEST(Program, ASecondCopyShowsTheFirstAndEnds) {
  std::string dir = makeTempDir();
  std::string inst = dir + "/inst";
  auto a = proc::start(
      {"--headless", "--frames", "1000000000", "--instance-dir", inst, "--trace", dir + "/a.txt"},
      dir, "a");
  // A's window is published once its endpoint has its final name (it is linked into place).
  ASSERT_TRUE(proc::waitFor([&] { return std::filesystem::exists(inst + "/ZYRN.window"); }))
      << "A never published its window";
  auto b =
      proc::run({"--headless", "--instance-dir", inst, "--frames", "5", "--trace", dir + "/b.txt"},
                dir, {}, 30);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/b.txt"))
      << "the second copy presents no frame and makes no file";
  bool shown =
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("\nshow\n") != std::string::npos; });
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 128 + SIGTERM);
  EXPECT_TRUE(shown) << "A's trace has no show line";
  EXPECT_TRUE(emptyFolder(inst)) << "A's endpoint is gone after it ended";
}

TEST(Program, HeadlessCopiesWithoutASharedFolderDoNotMeet) {
  std::string dir = makeTempDir();
  auto a =
      proc::start({"--headless", "--frames", "1000000000", "--trace", dir + "/a.txt"}, dir, "a");
  ASSERT_TRUE(
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("frame 2 ") != std::string::npos; }));
  auto b = proc::run({"--headless", "--frames", "3", "--trace", dir + "/b.txt"}, dir, {}, 30);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(countPrefix(lines(slurp(dir + "/b.txt")), "frame "), 3);
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 128 + SIGTERM);
  EXPECT_EQ(countPrefix(lines(slurp(dir + "/a.txt")), "show"), 0);
}

}  // namespace
