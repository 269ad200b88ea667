// The desktop replay viewer's device runs (host/sdl/replay_feed.h): seeks land on the plain
// replay's frames, each frame's sound is the WAV's over it, the length is the recording's end; and
// the viewer's speeds.
#include "host/sdl/replay_feed.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "host/common/png.h"
#include "support/device_fixture.h"

namespace viewer {

const std::string kRecording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";

// frame -> CRC of a plain headless --replay of `recording`.
std::map<uint64_t, std::string> plainReplay(const std::string& recording = kRecording) {
  std::string dir = makeTempDir();
  std::string cmd = std::string("'") + ZYRN_BINARY + "' --headless --replay '" + recording +
                    "' --instance-dir '" + dir + "/i' --trace '" + dir + "/t.txt'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<uint64_t, std::string> crcs;
  std::ifstream in(dir + "/t.txt");
  for (std::string l; std::getline(in, l);) {
    unsigned long long n;
    char crc[16];
    if (std::sscanf(l.c_str(), "frame %llu %*u %15s", &n, crc) == 2) crcs[n] = crc;
  }
  return crcs;
}

std::string crcOf(const sdlhost::FeedFrame& f) {
  char s[16];
  std::snprintf(s, sizeof s, "%08x", automation::pictureCrc(f.picture.data()));
  return s;
}

struct Seek {
  uint64_t to, lands;
  bool newRun;  // a copy is resumed from a checkpoint (else the copy going is read on)
};

// Each seek of the table in turn: it lands on the frame a plain replay shows for it.
void seekInTurn(sdlhost::ReplayFeed& feed, std::map<uint64_t, std::string>& plain,
                const std::vector<Seek>& seeks) {
  for (const Seek& s : seeks) {
    int runs = feed.runs();
    feed.seek(s.to);
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f)) << s.to;
    EXPECT_EQ(f.n, s.lands) << "seek to " << s.to;
    EXPECT_EQ(crcOf(f), plain[s.lands]) << "seek to " << s.to;
    EXPECT_EQ(feed.runs() - runs, s.newRun ? 1 : 0) << "seek to " << s.to;
  }
}

// The pids of every process under `pid` (its children, theirs, ...), from /proc.
std::vector<pid_t> processesUnder(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
      if (p <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t close = stat.rfind(')');
      int ppid = 0;
      if (close != std::string::npos &&
          std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1)
        children.emplace(ppid, p);
    }
    closedir(d);
  }
  std::vector<pid_t> out, todo = {pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (auto [it, last] = children.equal_range(p); it != last; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

// Whether the process is still there (a zombie no longer runs: gone).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A seek lands on the frame a plain replay shows for it, back or forward, whatever came before; a
// seek forward reads on through the copy going when no checkpoint lies nearer its target (here
// frame 1's and every 150th), and any other starts a copy from the nearest checkpoint.
TEST(ViewerFeed, ASeekLandsOnThePlainReplaysFrameForwardAndBack) {
  auto plain = plainReplay();
  ASSERT_FALSE(plain.empty());
  sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", makeTempDir());
  std::string why;
  ASSERT_TRUE(feed.scan(&why)) << why;
  const uint64_t end = plain.rbegin()->first;
  EXPECT_EQ(feed.length(), end);
  ASSERT_EQ(feed.spacing(), 150u);
  // The matches: three intros, three explosions (the title's cycle sound is no match's), each
  // start before its end and the end before the next start.
  ASSERT_EQ(feed.marks().ends.size(), 3u);
  ASSERT_EQ(feed.marks().starts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_LT(feed.marks().starts[i], feed.marks().ends[i]) << i;
    if (i > 0) {
      EXPECT_LT(feed.marks().ends[i - 1], feed.marks().starts[i]) << i;
    }
  }
  const uint64_t matchEnd = feed.marks().ends[1];
  ASSERT_EQ(matchEnd / 150, (matchEnd + 20) / 150) << "the read-on rows need no checkpoint between";
  seekInTurn(feed, plain,
             {
                 {1, 1, true},                // the start
                 {5, 5, false},               // forward, no checkpoint nearer: read on
                 {end / 2, end / 2, true},    // the middle, forward past checkpoints: from one
                 {matchEnd, matchEnd, true},  // a match's end
                 {matchEnd + 20, matchEnd + 20, false},
                 {end, end, true},        // the end
                 {end + 500, end, true},  // beyond it: the end (a seek back from after it)
                 {3, 3, true},            // back near the start
                 {matchEnd, matchEnd, true},
                 {matchEnd - 1, matchEnd - 1, true},  // one frame back
                 {0, 1, true},                        // before the start: the start
             });
  // Stepping on: each next frame in turn, to the end and no further.
  feed.seek(end - 3);
  for (uint64_t n = end - 3; n <= end; ++n) {
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f));
    EXPECT_EQ(f.n, n);
    EXPECT_EQ(crcOf(f), plain[n]) << n;
  }
  sdlhost::FeedFrame f;
  EXPECT_FALSE(feed.next(&f));
}

// A one-hour recording (108,000 frames at 30 fps: the title and the menu left to themselves):
// the checkpoints stay within their bound, thinned to one every 1,200 frames, and every seek of
// the table lands on the plain replay's frame from one of them.
TEST(ViewerFeed, OnAnHoursRecordingTheCheckpointsStayBoundedAndEverySeekLands) {
#if defined(__SANITIZE_ADDRESS__)
  // Chosen: not in the sanitizer pass, where the hour's two replays take half a minute; the same
  // seeks and resumed copies run there in the table above (all but the thinning).
  GTEST_SKIP() << "an hour's replays are too slow under AddressSanitizer";
#endif
  const std::string dir = makeTempDir();
  const std::string rec = dir + "/hour.txt";
  std::ofstream(rec) << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 "
                        "version=1.0.0\n5 key press right\n# zyrn-end frame=108000 stop=input\n";
  // The plain replay runs beside the viewer's first pass.
  auto plainRun = std::async(std::launch::async, [&] { return plainReplay(rec); });
  sdlhost::ReplayFeed feed(ZYRN_BINARY, rec, "", dir);
  std::string why;
  const bool scanned = feed.scan(&why);
  auto plain = plainRun.get();
  ASSERT_TRUE(scanned) << why;
  ASSERT_EQ(plain.size(), 108000u);
  ASSERT_EQ(feed.length(), 108000u);
  EXPECT_EQ(feed.spacing(), 1200u);
  // The run's children are its checkpoints: frame 1's and every 1,200th.
  EXPECT_EQ(processesUnder(feed.server()).size(), 1u + 108000 / 1200);
  const uint64_t end = 108000, middle = 54321;
  seekInTurn(feed, plain,
             {
                 {1, 1, true},
                 {middle, middle, true},
                 {middle + 30, middle + 30, false},  // no checkpoint between: read on
                 {end, end, true},
                 {end + 500, end, true},
                 {3, 3, true},
                 {middle - 1, middle - 1, true},
                 {end - 1199, end - 1199, true},  // just after a checkpoint
                 {end - 1201, end - 1201, true},  // just before one
                 {0, 1, true},
             });
}

// No process of the viewer's device outlives it: ended as the viewer ends, or killed with it.
TEST(ViewerFeed, ItsCheckpointsAndCopiesAreGoneOnceTheViewerEndsOrIsKilled) {
  // Ended: the feed's end reaps every one before it returns.
  {
    std::vector<pid_t> under;
    {
      sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", makeTempDir());
      std::string why;
      ASSERT_TRUE(feed.scan(&why)) << why;
      feed.seek(700);  // a copy resumed, and one that reads on
      sdlhost::FeedFrame f;
      ASSERT_TRUE(feed.next(&f));
      under = processesUnder(feed.server());
      under.push_back(feed.server());
      EXPECT_GE(under.size(), 1u + 1 + 1088 / 150 + 1);  // the run, its checkpoints, one copy
    }
    for (pid_t p : under) EXPECT_FALSE(running(p)) << p;
  }
  // Killed: a process of its own holds the feed and is killed while a copy sends its frames.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t viewer = fork();
  ASSERT_GE(viewer, 0);
  if (viewer == 0) {
    close(report[0]);
    sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", makeTempDir());
    std::string why;
    sdlhost::FeedFrame f;
    if (!feed.scan(&why)) _exit(1);
    feed.seek(900);
    if (!feed.next(&f)) _exit(1);
    std::vector<pid_t> under = processesUnder(feed.server());
    under.push_back(feed.server());
    if (write(report[1], under.data(), under.size() * sizeof(pid_t)) < 0) _exit(1);
    close(report[1]);
    pause();  // killed here, the copy resumed for frame 900 blocked on its full pipe
    _exit(0);
  }
  close(report[1]);
  std::vector<pid_t> under(256);
  ssize_t got = read(report[0], under.data(), under.size() * sizeof(pid_t));
  close(report[0]);
  ASSERT_GT(got, 0);
  under.resize(static_cast<size_t>(got) / sizeof(pid_t));
  kill(viewer, SIGKILL);
  waitpid(viewer, nullptr, 0);
  // They end once the run sees its socket end (bounded: 10 s at most).
  for (int i = 0; i < 1000; ++i) {
    if (std::none_of(under.begin(), under.end(), running)) break;
    usleep(10000);
  }
  for (pid_t p : under) EXPECT_FALSE(running(p)) << p;
}

// The sound of each frame is what --audio-out renders over it: the frames' sounds joined are the
// WAV's samples.
TEST(ViewerFeed, EachFramesSoundIsTheWavsOverIt) {
  std::string dir = makeTempDir();
  std::string cmd = std::string("'") + ZYRN_BINARY + "' --headless --replay '" + kRecording +
                    "' --frames 400 --audio-out '" + dir + "/a.wav'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir + "/a.wav", std::ios::binary);
  std::vector<char> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", dir);
  std::string why;
  ASSERT_TRUE(feed.scan(&why)) << why;
  feed.seek(1);
  std::vector<int16_t> joined;
  for (int n = 1; n <= 400; ++n) {
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f));
    joined.insert(joined.end(), f.sound.begin(), f.sound.end());
  }
  ASSERT_GT(wav.size(), 44u + joined.size() * 2 / 2);
  size_t n = std::min(joined.size(), (wav.size() - 44) / 2);
  EXPECT_GE(n + 2 * 22050, joined.size());
  EXPECT_EQ(std::memcmp(joined.data(), wav.data() + 44, n * 2), 0);
  bool any = false;
  for (int16_t v : joined) any = any || v != 0;
  EXPECT_TRUE(any);
}

// The viewer's length is where the recording's run ended (its end line), before or long after its
// last event; a recording without an end line keeps the rule from before there were end lines:
// 5 s after its last event.
TEST(ViewerFeed, ItsLengthIsTheRecordingsEndAndWithoutOneFiveSecondsAfterItsLastEvent) {
  const struct {
    const char* end;
    uint64_t length;
  } cases[] = {
      {"# zyrn-end frame=40 stop=input\n", 40},
      {"# zyrn-end frame=200 stop=input\n", 200},
      {"", 5 + 5 * 30},
  };
  for (const auto& c : cases) {
    std::string dir = makeTempDir();
    std::ofstream(dir + "/r.txt") << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 "
                                     "device=portrait16 version=1.0.0\n5 key press right\n"
                                  << c.end;
    sdlhost::ReplayFeed feed(ZYRN_BINARY, dir + "/r.txt", "", dir);
    std::string why;
    ASSERT_TRUE(feed.scan(&why)) << why;
    EXPECT_EQ(feed.length(), c.length) << c.end;
    feed.seek(c.length);
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f)) << c.end;
    EXPECT_EQ(f.n, c.length);
    EXPECT_FALSE(feed.next(&f)) << "nothing after the end";
  }
}

TEST(ViewerSpeeds, HalveAndDoubleWithinAnEighthToSixteenTimes) {
  int k = 0;
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(k = sdlhost::slower(k));
  EXPECT_EQ(seen, (std::vector<int>{-1, -2, -3, -3, -3, -3}));
  seen.clear();
  for (int i = 0; i < 9; ++i) seen.push_back(k = sdlhost::faster(k));
  EXPECT_EQ(seen, (std::vector<int>{-2, -1, 0, 1, 2, 3, 4, 4, 4}));
  struct Case {
    double ms;
    int k;
    uint64_t clock;
  };
  for (const Case& c : {Case{1000, 0, 1000}, Case{1000, -3, 125}, Case{1000, 4, 16000},
                        Case{999.5, 0, 999}, Case{100, 1, 200}, Case{8000, -3, 1000}}) {
    EXPECT_EQ(sdlhost::clockDue(c.ms, c.k), c.clock) << c.ms << " ms at 2^" << c.k;
  }
}

}  // namespace viewer
