// What a start touches. One that only hands over to the copy running opens, creates and empties
// no file, and still refuses a bad input; a copy that does not answer (stopped) holds no start;
// the endpoint's place in the instance folder is never taken from what is not a socket of ours;
// a standard stream the program was started without is /dev/null, never the first file opened.
// ZYRN_TEST_BINARY runs the same cases against another build's program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

using proc::lines;
using proc::slurp;

std::string binary() {
  const char* other = std::getenv("ZYRN_TEST_BINARY");
  return other && *other ? other : ZYRN_BINARY;
}

struct Spawn {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value" added
  std::vector<int> closed;       // standard streams the child starts without
};

// Starts the program; its standard error goes to DIR/TAG.stderr, standard input and output to
// /dev/null (unless closed).
proc::Child spawn(const Spawn& s, const std::string& dir, const std::string& tag) {
  proc::Child c;
  c.out = dir + "/" + tag + ".stdout";
  c.err = dir + "/" + tag + ".stderr";
  c.pid = fork();
  if (c.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    int o = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (int fd : {null, o, e})
      if (fd > 2) close(fd);
    for (int fd : s.closed) close(fd);
    for (auto& v : s.env) putenv(const_cast<char*>(v.c_str()));
    proc::execProgram(binary(), s.args);
  }
  return c;
}

struct Ended {
  int status;
  std::string err;
};

Ended finish(proc::Child& c, double seconds = 20) {
  int status = proc::wait(c, seconds);
  return {status, slurp(c.err)};
}

// The number of "frame N" lines.
int frames(const std::string& text) {
  int n = 0;
  for (auto& l : lines(text)) n += l.rfind("frame ", 0) == 0;
  return n;
}

int shows(const std::string& trace) {
  int n = 0;
  for (auto& l : lines(trace)) n += l == "show";
  return n;
}

const std::vector<std::string> kDesktop = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// A headless copy serving INST, writing DIR/a.txt and DIR/a.rec, with frames written.
proc::Child runningCopy(const std::string& dir, const std::string& inst) {
  proc::Child a =
      spawn({{"--headless", "--fps", "60", "--frames", "1000000000", "--instance-dir", inst,
              "--trace", dir + "/a.txt", "--record", dir + "/a.rec", "--script", dir + "/taps.txt"},
             {},
             {}},
            dir, "a");
  EXPECT_TRUE(proc::waitFor(
      [&] { return fs::exists(inst + "/ZYRN.window") && frames(slurp(dir + "/a.txt")) > 2; }));
  return a;
}

void writeTaps(const std::string& dir) {
  std::ofstream s(dir + "/taps.txt");
  for (int f = 1; f < 200000; f += 3) s << f << " tap 5 5\n";
}

// The case of the class: a start that hands over. Each B below finds A running; none may open a
// file, and a bad input is still refused (status 2) without asking A to show.
TEST(HandOver, TouchesNoFileAndStillRefusesABadInput) {
  std::string dir = makeTempDir(), inst = dir + "/zyrn";  // the desktop's folder under dir
  writeTaps(dir);
  std::ofstream(dir + "/bad.keys") << "Z = up\nnot a binding\n";
  std::ofstream(dir + "/bad.txt") << "1 jump\n";
  std::ofstream(dir + "/bad.rec")
      << "# zyrn-recording 2 clock=paced-virtual-1 fps=x device=portrait16\n";
  proc::Child a = runningCopy(dir, inst);
  std::vector<std::string> desktop = kDesktop;
  desktop.push_back("XDG_RUNTIME_DIR=" + dir);
  const std::string d = dir + "/";
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    bool isDesktop;
    int status;
    std::vector<std::string> untouched;  // files that must not exist afterwards
  } cases[] = {
      {"A's own outputs",
       {"--headless", "--trace", d + "a.txt", "--record", d + "a.rec"},
       false,
       0,
       {}},
      {"A's own outputs, from the desktop",
       {"--trace", d + "a.txt", "--record", d + "a.rec", "--frame-times", d + "a.txt.ft"},
       true,
       0,
       {d + "a.txt.ft"}},
      {"fresh outputs",
       {"--headless", "--trace", d + "b.txt", "--record", d + "b.rec", "--audio-out", d + "b.wav",
        "--dump-frame", "1:" + d + "b.png"},
       false,
       0,
       {d + "b.txt", d + "b.rec", d + "b.wav", d + "b.png"}},
      {"fresh outputs, from the desktop",
       {"--trace", d + "c.txt", "--record", d + "c.rec", "--frame-times", d + "c.ft",
        "--dump-frame", "1:" + d + "c.png"},
       true,
       0,
       {d + "c.txt", d + "c.rec", d + "c.ft", d + "c.png"}},
      {"a bad --keys", {"--keys", d + "bad.keys", "--trace", d + "k.txt"}, true, 2, {d + "k.txt"}},
      {"a bad --script",
       {"--headless", "--script", d + "bad.txt", "--trace", d + "s.txt"},
       false,
       2,
       {d + "s.txt"}},
      {"a bad --replay",
       {"--headless", "--replay", d + "bad.rec", "--trace", d + "r.txt"},
       false,
       2,
       {d + "r.txt"}},
  };
  int asked = 0;
  for (const Case& c : cases) {
    Spawn s{c.args, c.isDesktop ? desktop : std::vector<std::string>{}, {}};
    if (!c.isDesktop) s.args.insert(s.args.end(), {"--instance-dir", inst});
    const std::string recBefore = slurp(dir + "/a.rec"), traceBefore = slurp(dir + "/a.txt");
    proc::Child b = spawn(s, dir, "b");
    Ended r = finish(b);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.name;
      ++asked;
    } else {
      EXPECT_EQ(lines(r.err).size(), 1u) << c.name << ": " << r.err;
    }
    for (const std::string& f : c.untouched) EXPECT_FALSE(fs::exists(f)) << c.name << ": " << f;
    // A's files only grew: what they held is still their beginning, and no hole of NUL bytes.
    const std::string recAfter = slurp(dir + "/a.rec"), traceAfter = slurp(dir + "/a.txt");
    EXPECT_EQ(recAfter.compare(0, recBefore.size(), recBefore), 0) << c.name << ": A's recording";
    EXPECT_EQ(traceAfter.compare(0, traceBefore.size(), traceBefore), 0) << c.name << ": A's trace";
    EXPECT_EQ(recAfter.find('\0'), std::string::npos) << c.name;
    EXPECT_EQ(recAfter.rfind("# zyrn-recording ", 0), 0u) << c.name;
  }
  EXPECT_TRUE(proc::waitFor([&] { return shows(slurp(dir + "/a.txt")) == asked; }, 5))
      << "A is asked to show by each start that hands over, and only by those: "
      << shows(slurp(dir + "/a.txt")) << " of " << asked;
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 128 + SIGTERM);
  EXPECT_EQ(slurp(a.err), "");
}

// A copy that is stopped (Ctrl+Z) answers nothing: each start waits a second for it, says so in
// one line and runs on its own, however many come; none takes the stopped copy's endpoint or its
// files, and the copy, once resumed, still serves.
TEST(HandOver, AStoppedCopyCountsAsNotRunning) {
  std::string dir = makeTempDir(), inst = dir + "/zyrn";
  writeTaps(dir);
  proc::Child a = runningCopy(dir, inst);
  ASSERT_EQ(kill(a.pid, SIGSTOP), 0);
  const std::string told = "zyrn: instance folder '" + inst +
                           "': the copy there has not answered within 1 s (is it stopped?); "
                           "single instance is off";
  std::vector<std::string> desktop = kDesktop;
  desktop.push_back("XDG_RUNTIME_DIR=" + dir);
  // More than the endpoint's backlog (4) at once: a full backlog used to hold connect for ever.
  std::vector<proc::Child> starts;
  for (int i = 0; i < 7; ++i) {
    std::string t = dir + "/b" + std::to_string(i) + ".txt";
    Spawn s =
        i < 6 ? Spawn{{"--headless", "--frames", "3", "--instance-dir", inst, "--trace", t}, {}, {}}
              : Spawn{{"--frames", "3", "--fps", "0", "--trace", t}, desktop, {}};
    starts.push_back(spawn(s, dir, "b" + std::to_string(i)));
  }
  for (int i = 0; i < 7; ++i) {
    Ended r = finish(starts[i]);
    EXPECT_EQ(r.status, 0) << "start " << i << ": " << r.err;
    EXPECT_EQ(r.err, told + "\n") << "start " << i;
    std::string t = slurp(dir + "/b" + std::to_string(i) + ".txt");
    EXPECT_EQ(frames(t), 3) << "start " << i << " ran on its own";
  }
  // Its own files are not a stopped copy's to empty: another run writes them.
  const std::string rec = slurp(dir + "/a.rec");
  proc::Child same = spawn(
      {{"--headless", "--frames", "3", "--instance-dir", inst, "--record", dir + "/a.rec"}, {}, {}},
      dir, "same");
  Ended r = finish(same);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, told + "\nzyrn: --record: cannot write '" + dir +
                       "/a.rec': another run of zyrn is writing it\n");
  EXPECT_EQ(slurp(dir + "/a.rec"), rec);

  ASSERT_EQ(kill(a.pid, SIGCONT), 0);
  proc::Child later = spawn({{"--headless", "--instance-dir", inst}, {}, {}}, dir, "later");
  r = finish(later);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "resumed, it answers again";
  EXPECT_TRUE(proc::waitFor([&] { return shows(slurp(dir + "/a.txt")) == 1; }, 5))
      << "shown once, by the start after it resumed; the starts that gave up are not acted on: "
      << shows(slurp(dir + "/a.txt"));
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 128 + SIGTERM);
}

// Makes a socket of this user's at PATH that nobody listens on (a copy that was killed left it).
void deadSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

// What lies at the endpoint's place: only a socket of ours nobody serves is replaced (silently);
// anything else stays as it was, and the copy runs alone, told in one line.
TEST(InstanceFolder, WhatIsNotASocketOfOursAtTheEndpointIsLeftAndTold) {
  const struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* what;  // nullptr: replaced, nothing told
  } cases[] = {
      {"a file", [](const std::string& p) { std::ofstream(p) << "notes"; }, "a file"},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "a folder"},
      {"a link", [](const std::string& p) { ASSERT_EQ(symlink("elsewhere", p.c_str()), 0); },
       "a link"},
      {"a named pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "a named pipe"},
      {"a dead copy's socket", deadSocket, nullptr},
  };
  for (const Case& c : cases) {
    std::string dir = makeTempDir(), inst = dir + "/inst", endpoint = inst + "/ZYRN.window";
    mkdir(inst.c_str(), 0700);
    c.make(endpoint);
    struct stat before {};
    ASSERT_EQ(lstat(endpoint.c_str(), &before), 0);
    proc::Child a = spawn({{"--headless", "--frames", "1000000000", "--instance-dir", inst,
                            "--trace", dir + "/a.txt"},
                           {},
                           {}},
                          dir, "a");
    ASSERT_TRUE(proc::waitFor([&] { return frames(slurp(dir + "/a.txt")) > 2; })) << c.name;
    // A second copy: it finds the first when that one serves, else it runs alone as well.
    proc::Child b =
        spawn({{"--headless", "--frames", "2", "--instance-dir", inst, "--trace", dir + "/b.txt"},
               {},
               {}},
              dir, "b");
    Ended rb = finish(b);
    kill(a.pid, SIGTERM);
    Ended ra = finish(a);
    EXPECT_EQ(ra.status, 128 + SIGTERM) << c.name;
    EXPECT_EQ(rb.status, 0) << c.name;
    if (!c.what) {
      EXPECT_EQ(ra.err, "") << c.name;
      EXPECT_EQ(shows(slurp(dir + "/a.txt")), 1) << c.name << ": the first copy serves";
      EXPECT_FALSE(fs::exists(dir + "/b.txt")) << c.name;
      EXPECT_FALSE(fs::exists(endpoint)) << c.name << ": removed when the copy ended";
      continue;
    }
    const std::string told = "zyrn: instance folder '" + inst + "': 'ZYRN.window' is " + c.what +
                             ", not a socket of ours (left as it is); single instance is off\n";
    EXPECT_EQ(ra.err, told) << c.name;
    EXPECT_EQ(rb.err, told) << c.name;
    EXPECT_EQ(frames(slurp(dir + "/b.txt")), 2) << c.name << ": the second ran alone";
    struct stat after {};
    ASSERT_EQ(lstat(endpoint.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": still what it was";
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    if (std::string(c.what) == "a file") {
      EXPECT_EQ(slurp(endpoint), "notes");
    }
  }
}

// Started without a standard stream, the program puts /dev/null there: the files it opens get
// numbers of their own, and its lines for the terminal never land in them.
TEST(StandardStreams, AClosedOneIsDevNullNotTheFirstFileOpened) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string dir = makeTempDir();
    std::string name;
    for (int fd : closed) name += std::to_string(fd);
    // The dump's frame never comes (the run is ended first): a line on standard error at the end.
    proc::Child c =
        spawn({{"--headless", "--frames", "1000000000", "--trace", dir + "/t.txt", "--record",
                dir + "/r.rec", "--dump-frame", "999999999:" + dir + "/x.png"},
               {},
               closed},
              dir, "c");
    ASSERT_TRUE(proc::waitFor([&] { return frames(slurp(dir + "/t.txt")) > 2; })) << name;
    for (int fd : closed) {
      char target[256] = {};
      std::string link = "/proc/" + std::to_string(c.pid) + "/fd/" + std::to_string(fd);
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      EXPECT_EQ(std::string(target, n > 0 ? n : 0), "/dev/null")
          << "closed " << name << ", fd " << fd;
    }
    kill(c.pid, SIGTERM);
    EXPECT_EQ(proc::wait(c), 128 + SIGTERM) << name;
    for (const char* file : {"/t.txt", "/r.rec"})
      EXPECT_EQ(slurp(dir + file).find("zyrn:"), std::string::npos)
          << "closed " << name << ": a line for the terminal in " << file;
    auto t = lines(slurp(dir + "/t.txt"));
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "exit 143") << name;
  }
}

}  // namespace
