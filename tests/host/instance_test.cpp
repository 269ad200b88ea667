// The single-instance folder and the private folders of headless runs, through the real binary:
// folders that cannot be trusted, endpoints that would not fit, silent connections, and what a
// killed run leaves behind (its private folder, its WAV).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/device.h"
#include "process.h"
#include "support/device_fixture.h"

namespace {

using proc::lines;
using proc::slurp;

constexpr uid_t kOtherUser = 65534;  // nobody

uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The number of the last "frame N" line of a trace being written (0 when none yet).
long lastFrame(const std::string& trace) {
  std::ifstream in(trace, std::ios::binary);
  in.seekg(0, std::ios::end);
  long size = static_cast<long>(in.tellg());
  if (size <= 0) return 0;
  long from = std::max(0L, size - 256);
  in.seekg(from);
  std::string tail(static_cast<size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  long last = 0;
  for (auto& l : lines(tail))
    if (l.rfind("frame ", 0) == 0) last = std::atol(l.c_str() + 6);
  return last;
}

const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// The desktop's own folder that cannot be trusted does not keep the game from starting: it says
// why in one line and runs alone. (Another user can make /tmp/zyrn-UID before this one does;
// $XDG_RUNTIME_DIR/zyrn goes through the same check.)
TEST(InstanceFolder, AnUntrustedDesktopFolderRunsAlone) {
  struct Case {
    const char* name;
    void (*make)(const std::string& dir, const std::string& other);
    const char* why;
    bool needsRoot;
  } cases[] = {
      {"open to others",
       [](const std::string& d, const std::string&) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0777);
       },
       "open to other users", false},
      {"a link to a private folder",
       [](const std::string& d, const std::string& other) {
         mkdir(other.c_str(), 0700);
         ASSERT_EQ(symlink(other.c_str(), d.c_str()), 0);
       },
       "not a folder", false},
      {"a file", [](const std::string& d, const std::string&) { std::ofstream(d) << "x"; },
       "not a folder", false},
      {"another user's",
       [](const std::string& d, const std::string&) {
         mkdir(d.c_str(), 0700);
         ASSERT_EQ(chown(d.c_str(), kOtherUser, kOtherUser), 0);
       },
       "not owned by this user", true},
  };
  for (auto& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;
    std::string dir = makeTempDir();
    std::string inst = dir + "/zyrn";
    c.make(inst, dir + "/elsewhere");
    auto env = kDummyDrivers;
    env.push_back("XDG_RUNTIME_DIR=" + dir);
    auto r = proc::run({"--frames", "3", "--fps", "0", "--trace", dir + "/t.txt"}, dir, env);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << c.name << ": " << r.err;
    EXPECT_EQ(err[0].rfind("zyrn: instance folder '" + inst + "': ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(c.why), std::string::npos) << err[0];
    EXPECT_NE(err[0].find("; single instance is off"), std::string::npos) << err[0];
    auto t = lines(slurp(dir + "/t.txt"));
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](auto& l) { return l.rfind("frame ", 0) == 0; }),
              3)
        << c.name;
    EXPECT_EQ(t.back(), "exit 0") << c.name;
    if (c.needsRoot) {
      struct stat st {};
      ASSERT_EQ(lstat(inst.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOtherUser) << "the other user's folder is left as it was";
    }
  }
}

// A folder the player names must be usable: it is an error (status 2, one line naming the
// option), never a copy that quietly runs alone.
TEST(InstanceFolder, AGivenFolderThatCannotServeIsAnError) {
  std::string dir = makeTempDir();
  std::string longName = dir + "/" + std::string(device::longestInstanceDir() - dir.size(), 'l');
  std::string link = dir + "/link";
  mkdir((dir + "/real").c_str(), 0700);
  ASSERT_EQ(symlink((dir + "/real").c_str(), link.c_str()), 0);
  std::string others = dir + "/others";
  mkdir(others.c_str(), 0700);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(others.c_str(), kOtherUser, kOtherUser), 0);
  }
  const struct {
    std::string folder;
    std::string why;
  } cases[] = {
      {longName, "too long for a socket address (at most " +
                     std::to_string(device::longestInstanceDir()) + " bytes)"},
      {link, "not a folder"},
      {root ? others : link, root ? "not owned by this user" : "not a folder"},
  };
  for (auto& c : cases) {
    auto r = proc::run({"--headless", "--frames", "1", "--instance-dir", c.folder}, dir);
    EXPECT_EQ(r.status, 2) << c.folder << ": " << r.err;
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0], "zyrn: --instance-dir: instance folder '" + c.folder + "': " + c.why);
  }
}

// The longest folder accepted still serves: a second copy finds the first and shows it.
TEST(InstanceFolder, TheLongestFolderAcceptedServes) {
  std::string dir = makeTempDir();
  std::string inst = dir + "/" + std::string(device::longestInstanceDir() - dir.size() - 1, 'l');
  ASSERT_EQ(inst.size(), device::longestInstanceDir());
  auto a = proc::start(
      {"--headless", "--frames", "1000000000", "--instance-dir", inst, "--trace", dir + "/a.txt"},
      dir, "a");
  ASSERT_TRUE(proc::waitFor([&] { return std::filesystem::exists(inst + "/ZYRN.window"); }));
  auto b =
      proc::run({"--headless", "--instance-dir", inst, "--trace", dir + "/b.txt"}, dir, {}, 30);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/b.txt")) << "a start that hands over makes no file";
  bool shown =
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("\nshow\n") != std::string::npos; });
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 128 + SIGTERM);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(slurp(a.err).empty()) << slurp(a.err);
}

// Twenty connections to the endpoint that never say anything, each made again as soon as the copy
// drops it: the frames keep coming (1000 more within at most 20 s), the copy does drop the silent
// ones, and a second copy started during the attack is still heard. (Each silent connection used
// to hold the frame loop 200 ms.)
TEST(InstanceFolder, SilentConnectionsDoNotHoldTheFrames) {
  std::string dir = makeTempDir();
  std::string inst = dir + "/inst";
  std::string trace = dir + "/a.txt";
  auto a = proc::start({"--headless", "--fps", "0", "--frames", "1000000000", "--instance-dir",
                        inst, "--trace", trace},
                       dir, "a");
  std::string endpoint = inst + "/ZYRN.window";
  ASSERT_TRUE(proc::waitFor([&] { return std::filesystem::exists(endpoint); }));
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::thread attack([&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, endpoint.c_str(), sizeof addr.sun_path - 1);
    std::vector<int> held(20, -1);
    while (!stop) {
      for (int& fd : held) {
        if (fd >= 0) {
          char c;
          if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) {  // the copy closed it
            close(fd);
            fd = -1;
            ++dropped;
          }
          continue;
        }
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          close(fd);  // the backlog is full: again on the next round
          fd = -1;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int fd : held)
      if (fd >= 0) close(fd);
  });
  const long start = lastFrame(trace);
  long frames = 0;
  proc::waitFor(
      [&] {
        frames = lastFrame(trace) - start;
        return frames >= 1000 && dropped >= 20;
      },
      20);
  auto b =
      proc::run({"--headless", "--instance-dir", inst, "--trace", dir + "/b.txt"}, dir, {}, 30);
  bool shown = proc::waitFor([&] { return slurp(trace).find("\nshow\n") != std::string::npos; });
  stop = true;
  attack.join();
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 128 + SIGTERM);
  EXPECT_GE(frames, 1000) << "frames presented while the connections were held";
  EXPECT_GE(dropped, 20) << "silent connections the copy closed";
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(shown) << "the second copy was not heard";
}

// Makes a folder under TMPDIR as a run of ours would leave it: mode 0700 with a free lock.
void deadRunFolder(const std::string& path) {
  mkdir(path.c_str(), 0700);
  std::ofstream(path + "/lock");
  std::ofstream(path + "/ZYRN.window");
}

void backdate(const std::string& path) {
  timeval old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  utimes(path.c_str(), old);
}

// A run killed outright leaves its private folder and a WAV that plays what it holds; the next run
// removes the folders of runs that have ended, and nothing else.
TEST(InstanceFolder, AKilledRunsLeftoversAreValidOrRemoved) {
  std::string dir = makeTempDir();
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  std::vector<std::string> env = {"TMPDIR=" + tmp};
  auto a = proc::start({"--headless", "--frames", "1000000000", "--trace", dir + "/a.txt",
                        "--audio-out", dir + "/a.wav"},
                       dir, "a", env);
  // 100 frames at 30 fps: more than three seconds of sound rendered.
  ASSERT_TRUE(proc::waitFor([&] { return lastFrame(dir + "/a.txt") >= 100; }));
  kill(a.pid, SIGKILL);
  EXPECT_EQ(proc::wait(a), 128 + SIGKILL);
  std::string wav = slurp(dir + "/a.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_GE(le32(wav, 40), 3u * 22050 * 4) << "at least three whole seconds";
  EXPECT_EQ(le32(wav, 40) % 4, 0u);
  // The kill may land between a second's samples and the header that states them: the header then
  // states less than the file holds, at most that one second less, and the WAV plays up to it.
  // It never states more than the file holds.
  EXPECT_LE(44 + le32(wav, 40), wav.size()) << "the header states only what the file holds";
  EXPECT_LE(wav.size() - (44 + le32(wav, 40)), 22050u * 4) << "at most one second not yet stated";
  EXPECT_EQ(le32(wav, 4), 36 + le32(wav, 40));
  auto left = folderNames(tmp);
  ASSERT_EQ(left.size(), 1u) << "the killed run's private folder";
  EXPECT_EQ(left[0].rfind("zyrn-headless-", 0), 0u) << left[0];

  // Beside it, folders that are not a dead run's of this user, or not to be entered.
  std::string outside = dir + "/outside";
  deadRunFolder(outside);
  ASSERT_EQ(symlink(outside.c_str(), (tmp + "/zyrn-headless-LINKED").c_str()), 0);
  deadRunFolder(tmp + "/zyrn-headless-OPENED");
  chmod((tmp + "/zyrn-headless-OPENED").c_str(), 0755);
  mkdir((tmp + "/zyrn-headless-YOUNG1").c_str(), 0700);  // no lock yet, just made
  deadRunFolder(tmp + "/zyrn-headless-NESTED");
  mkdir((tmp + "/zyrn-headless-NESTED/inner").c_str(), 0700);
  deadRunFolder(tmp + "/zyrn-other-ABCDEF");
  deadRunFolder(tmp + "/zyrn-headless-TOOLONGNAME");
  std::vector<std::string> kept = {"zyrn-headless-LINKED", "zyrn-headless-NESTED",
                                   "zyrn-headless-OPENED", "zyrn-headless-TOOLONGNAME",
                                   "zyrn-headless-YOUNG1", "zyrn-other-ABCDEF"};
  // Removed: a dead run's (its lock free), and one of a copy from before the lock, long unused.
  deadRunFolder(tmp + "/zyrn-headless-DEADRN");
  mkdir((tmp + "/zyrn-headless-OLDONE").c_str(), 0700);
  backdate(tmp + "/zyrn-headless-OLDONE");
  if (geteuid() == 0) {
    deadRunFolder(tmp + "/zyrn-headless-OTHERU");
    ASSERT_EQ(chown((tmp + "/zyrn-headless-OTHERU").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown((tmp + "/zyrn-headless-OTHERU/lock").c_str(), kOtherUser, kOtherUser), 0);
    kept.push_back("zyrn-headless-OTHERU");
    std::sort(kept.begin(), kept.end());
  }

  // A live run keeps its folder while the next one starts and ends.
  auto b = proc::start({"--headless", "--frames", "1000000000", "--trace", dir + "/b.txt"}, dir,
                       "b", env);
  ASSERT_TRUE(proc::waitFor([&] { return lastFrame(dir + "/b.txt") >= 2; }));
  auto withB = folderNames(tmp);
  auto c = proc::run({"--headless", "--frames", "2"}, dir, env);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(folderNames(tmp), withB) << "c's own folder is gone, b's is still there";
  kill(b.pid, SIGTERM);
  EXPECT_EQ(proc::wait(b), 128 + SIGTERM);
  EXPECT_EQ(folderNames(tmp), kept);
  EXPECT_EQ(folderNames(outside), (std::vector<std::string>{"ZYRN.window", "lock"}))
      << "nothing is removed through a link";
}

}  // namespace
