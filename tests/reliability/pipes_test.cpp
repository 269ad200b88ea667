// Outputs and inputs that are pipes: one with nobody at its other end is refused after 2 s, a
// reader that comes late is written to, and every output goes straight into a pipe (or a terminal,
// a device), as another user too. ZYRN_TEST_BINARY runs another build's program against the same
// cases.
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
          runZyrn(args, sub, 0, 20, desktop ? proc::dummyDesktop(sub) : std::vector<std::string>{});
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
