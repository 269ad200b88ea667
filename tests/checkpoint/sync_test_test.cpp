// --sync-test K through the real binary: every frame from K on is run again from the forked
// checkpoint held K frames before (host/headless/fork_checkpoints.h) and must show the same tick,
// checksum, sound samples and sound calls; the run's own outputs stay those of an ordinary run.
//
// The runs checked are the whole-program tests' own: the front (tests/e2e/front_test.cpp's 200
// frames) and each mode's trip from the menu through a match and back to EXIT
// (tests/e2e/modes_test.cpp's inputs), whose checksums are tests/references'. A run under
// --sync-test K costs about K + 1 ordinary ones plus a fork a frame, so: the front with K = 1, 2
// and 7; each mode's whole trip with K = 7 (the most copies held, every frame run again 7 times),
// and with K = 1 and 2 its first frames through the match's start and first turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"
#include "support/matches.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;

struct Outputs {
  int status = -1;
  std::string err, trace, record, wav;
};

// `zyrn --headless ARGS --trace T [--record R] [--audio-out W]` in a fresh folder; the outputs read
// back. `env`: "NAME=value" entries added to its environment.
Outputs zyrn(std::vector<std::string> args, bool record = false, bool wav = false,
             const std::vector<std::string>& env = {}) {
  const std::string dir = makeTempDir();
  args.insert(args.begin(), "--headless");
  args.insert(args.end(), {"--trace", dir + "/trace.txt", "--instance-dir", dir + "/i"});
  if (record) args.insert(args.end(), {"--record", dir + "/record.txt"});
  if (wav) args.insert(args.end(), {"--audio-out", dir + "/mix.wav"});
  mkdir((dir + "/i").c_str(), 0700);
  proc::Result r = proc::run(args, dir, env, 240);
  return {r.status, r.err, proc::slurp(dir + "/trace.txt"), proc::slurp(dir + "/record.txt"),
          proc::slurp(dir + "/mix.wav")};
}

std::string writeScript(const std::string& text) {
  const std::string path = makeTempDir() + "/script.txt";
  std::ofstream(path) << text;
  return path;
}

// An ordinary run and the same run under --sync-test K: in sync, with byte for byte the same
// trace, recording and WAV. The checked run's outputs.
Outputs expectInSync(const std::vector<std::string>& args, int k, bool outputs = false) {
  SCOPED_TRACE("--sync-test " + std::to_string(k));
  Outputs plain = zyrn(args, outputs, outputs);
  std::vector<std::string> checked = args;
  checked.insert(checked.end(), {"--sync-test", std::to_string(k)});
  Outputs sync = zyrn(checked, outputs, outputs);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.err, plain.err);
  EXPECT_FALSE(plain.trace.empty());
  EXPECT_TRUE(sync.trace == plain.trace) << "the trace is the ordinary run's";
  EXPECT_TRUE(sync.record == plain.record) << "the recording is the ordinary run's";
  EXPECT_TRUE(sync.wav == plain.wav) << "the WAV is the ordinary run's";
  if (outputs) {
    EXPECT_FALSE(plain.record.empty());
    EXPECT_GT(plain.wav.size(), 44u);
  }
  return sync;
}

// The checksums of a reference file (tests/references/NAME.txt): frame (from its offset) -> crc.
std::map<long, std::string> references(const std::string& name) {
  std::map<long, std::string> out;
  std::ifstream in(std::string(ZYRN_SOURCE_DIR) + "/tests/references/" + name + ".txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    long frame = 0;
    std::string crc;
    if (l >> frame >> crc) out[frame] = crc;
  }
  return out;
}

std::map<long, std::string> crcs(const std::string& trace) {
  std::map<long, std::string> out;
  for (auto& l : proc::lines(trace)) {
    std::istringstream in(l);
    std::string word, tick, crc;
    long n = 0;
    if (in >> word >> n >> tick >> crc && word == "frame") out[n] = crc;
  }
  return out;
}

TEST(SyncTest, TheFrontReferenceRunIsInSync) {
  for (int k : {1, 2}) expectInSync({"--frames", "200"}, k);
  // The run is the references' own: their checksums, unmoved.
  auto shown = crcs(expectInSync({"--frames", "200"}, 7).trace);
  auto kept = references("front");
  ASSERT_FALSE(kept.empty());
  for (auto& [frame, crc] : kept) EXPECT_EQ(shown[frame], crc) << "frame " << frame;
}

// Every display profile (each presents its own way: the H3800 writes its screen memory itself,
// other8 shows nothing): the title and the menu's first frames.
TEST(SyncTest, EveryDeviceProfileIsInSync) {
  for (const char* profile : {"portrait16", "wide16", "rotated16", "grey4", "h3800", "other8"}) {
    SCOPED_TRACE(profile);
    Outputs r = zyrn({"--device", profile, "--frames", "150", "--sync-test", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(proc::lines(r.trace).back(), "exit 0");
  }
}

// The sound of a checked run: the WAV it writes, and the sound library's calls in its trace, as
// an ordinary run's; the recording too.
TEST(SyncTest, ItsTraceRecordingAndWavAreAnOrdinaryRunsOwn) {
  const std::string script = writeScript("110 tap 100 50\n300 key down right\n340 key up right\n");
  for (int k : {1, 7}) expectInSync({"--script", script, "--frames", "400"}, k, true);
}

// The reference runs' matches (tests/support/matches.h): tests/references/modes_<name>.txt.
using ModeCase = MenuMatch;
const ModeCase kModes[] = {kTrainingMatch, kVersusMatch, kTwoPlayersMatch};

std::string modeScript(const ModeCase& c, long start, long endTap, long exitTap) {
  std::string s = "110 tap " + std::string(c.item) + "\n";
  if (start > 0)
    for (auto& [r, e] : c.input) s += std::to_string(start + r) + " " + e + "\n";
  if (endTap > 0) s += std::to_string(endTap) + " tap 120 160\n";
  if (exitTap > 0) s += std::to_string(exitTap) + " tap 100 100\n";
  return s;
}

void expectModeInSync(const ModeCase& c) {
  // Where the match starts and ends, as the reference test finds them.
  long start =
      frameBefore(runHeadless(modeScript(c, 0, 0, 0), {"--frames", "700"}).trace, kCycleLoad, 2);
  ASSERT_GT(start, 110);
  long end = frameBefore(
      runHeadless(modeScript(c, start, 0, 0), {"--frames", std::to_string(start + 600)}).trace,
      kDeadLoad, 1);
  ASSERT_GT(end, start);
  const long endTap = end + 20, exitTap = endTap + 40;
  const std::string whole = writeScript(modeScript(c, start, endTap, exitTap));
  for (int k : {1, 2}) expectInSync({"--script", whole, "--frames", std::to_string(start + 60)}, k);
  Outputs sync = expectInSync({"--script", whole, "--frames", std::to_string(exitTap + 200)}, 7);
  // The references' checksums, unmoved, in the checked run.
  auto shown = crcs(sync.trace);
  auto kept = references(std::string("modes_") + c.name);
  ASSERT_FALSE(kept.empty());
  for (auto& [frame, crc] : kept) EXPECT_EQ(shown[start + frame], crc) << "frame " << frame;
}

TEST(SyncTest, TheTrainingReferenceRunIsInSync) { expectModeInSync(kModes[0]); }
TEST(SyncTest, TheVersusReferenceRunIsInSync) { expectModeInSync(kModes[1]); }
TEST(SyncTest, TheTwoPlayersReferenceRunIsInSync) { expectModeInSync(kModes[2]); }

// A recording replayed under --sync-test: in sync, the same trace as its plain replay.
TEST(SyncTest, AReplayIsInSync) {
  const std::string dir = makeTempDir();
  const std::string script =
      writeScript(modeScript(kModes[0], 0, 0, 0) + "260 key down right\n300 key up right\n");
  const std::string rec = dir + "/r.rec";
  proc::Result made = proc::run(
      {"--headless", "--script", script, "--frames", "420", "--record", rec, "--instance-dir", dir},
      dir);
  ASSERT_EQ(made.status, 0) << made.err;
  for (int k : {2, 7}) expectInSync({"--replay", rec}, k, false);
}

// Mended: a streamed script (a regular file) was read through the file description it shares with
// the checkpoints' copies, so a copy running again read on from where the run had got to, and the
// run then missed what the copy took: past the reader's first 64 KB this script's recording under
// --sync-test 7 held 253 of its 602 lines. Each reader now reads at an offset of its own.
TEST(SyncTest, AScriptLongerThanTheReadersBufferIsReadWhole) {
  std::string text;
  for (int f = 1; f <= 600; ++f)
    text += "# " + std::string(500, 'x') + "\n" + std::to_string(f) + " key press 0x41\n";
  const std::string script = writeScript(text);
  expectInSync({"--script", script, "--frames", "650"}, 7, true);
}

// A one-time warning is told once: a run again tells nothing. Mended: the game tells a damaged
// picture on standard error itself, not through device::tell, and each copy run again from before
// the menu's first frame told it again (two lines with K = 2); a copy's standard error is now
// /dev/null.
TEST(SyncTest, AWarningIsToldOnceNotAgainByTheCopies) {
  const std::string dir = makeTempDir();
  const std::string root = dir + "/device";
  fs::copy(ZYRN_TEST_DEVICE_ROOT, root, fs::copy_options::recursive);
  fs::resize_file(root + "/Program Files/Zyrn/zyrn.tga", 1000);  // the menu's backdrop
  Outputs sync = zyrn({"--root", root, "--frames", "200", "--sync-test", "2"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.err, "zyrn: picture: \\Program Files\\Zyrn\\zyrn.tga is cut short\n");
}

// A deliberate fault, one piece of state left out of what a copy runs again from (a test build's
// ZYRN_TEST_CHECKPOINT_FAULT=WHAT:FRAME, in the copy of frame FRAME's checkpoint only): caught at
// the first frame after it, told as a network desync is, status 4, the trace closed "exit 4".
TEST(SyncTest, APlantedFaultIsCaughtAtItsFrame) {
  const struct {
    const char* fault;
    int k;
    std::string line;  // the start of the one line told
  } cases[] = {
      {"tick:100", 7, "zyrn: out of sync at frame 101: tick 3366 then 3367"},
      {"tick:0", 1, "zyrn: out of sync at frame 1: tick "},
      {"sound:50", 2, "zyrn: out of sync at frame 51: sound samples (750 frames, crc "},
      {"sound:140", 7, "zyrn: out of sync at frame 141: sound samples ("},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Outputs r = zyrn({"--frames", "300", "--sync-test", std::to_string(c.k)}, false, false,
                     {std::string("ZYRN_TEST_CHECKPOINT_FAULT=") + c.fault});
    EXPECT_EQ(r.status, 4);
    auto err = proc::lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind(c.line, 0), 0u) << err[0];
    auto trace = proc::lines(r.trace);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.back(), "exit 4");
    // The run ends at the frame whose check ran the faulty copy again: K frames after it.
    const uint64_t from = std::strtoull(std::strchr(c.fault, ':') + 1, nullptr, 10);
    EXPECT_EQ(crcs(r.trace).rbegin()->first, static_cast<long>(from + c.k));
  }
  // Without the fault the same runs are in sync.
  EXPECT_EQ(zyrn({"--frames", "300", "--sync-test", "7"}).status, 0);
}

TEST(SyncTest, RefusedOutsideItsBoundsAndWithoutTheHeadlessHost) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--headless", "--sync-test", "0"}, "zyrn: --sync-test: bad value '0' (1 to 64)"},
      {{"--headless", "--sync-test", "65"}, "zyrn: --sync-test: bad value '65' (1 to 64)"},
      {{"--headless", "--sync-test", "-1"}, "zyrn: --sync-test: bad value '-1' (1 to 64)"},
      {{"--headless", "--sync-test", "two"}, "zyrn: --sync-test: bad value 'two' (1 to 64)"},
      {{"--headless", "--sync-test"}, "zyrn: option '--sync-test' needs a value"},
      {{"--sync-test", "3"}, "zyrn: --sync-test works with --headless only"},
  };
  const std::string dir = makeTempDir();
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    proc::Result r = proc::run(c.args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line + "\n");
  }
}

// The copies of the children file of /proc: the run's child processes now.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

// Gone, or a zombie nobody has reaped yet (its parent gone, reaped by init in its time).
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// The held copies end with their run: reaped by it when it ends, killed with it when it is killed
// outright (PR_SET_PDEATHSIG), and never outlive it.
TEST(SyncTest, HeldCopiesEndWithTheirRun) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed outright" : "ended by --frames");
    const std::string dir = makeTempDir();
    mkdir((dir + "/i").c_str(), 0700);
    proc::Child c =
        proc::start({"--headless", "--sync-test", "7", "--frames", killed ? "1000000" : "400",
                     "--trace", dir + "/t.txt", "--instance-dir", dir + "/i"},
                    dir);
    std::vector<pid_t> copies;
    ASSERT_TRUE(proc::waitFor([&] {
      copies = childrenOf(c.pid);
      return copies.size() >= 7;
    })) << "the copies held";
    if (killed) kill(c.pid, SIGKILL);
    const int status = proc::wait(c, 120);
    EXPECT_EQ(status, killed ? 128 + SIGKILL : 0);
    for (pid_t p : copies) EXPECT_TRUE(proc::waitFor([&] { return ended(p); })) << p;
  }
}

}  // namespace
