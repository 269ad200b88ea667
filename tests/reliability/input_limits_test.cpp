// Inputs are bounded. The input-limit table: /dev/zero as the script, a line and a token past every
// bound, a pipe nobody writes into; recordings and key files under the rules of scripts; control
// bytes shown as hex; a long script read as it goes. ZYRN_TEST_BINARY runs another build's program
// against the same cases.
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
#include "tests/reliability/outputs.h"

namespace fs = std::filesystem;

namespace {

using namespace reliability;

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

}  // namespace
