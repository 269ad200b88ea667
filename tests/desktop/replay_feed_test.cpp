// The desktop replay viewer's device runs (host/sdl/replay_feed.h): seeks land on the plain
// replay's frames, each frame's sound is the WAV's over it, the length is the recording's end; and
// the viewer's speeds.
#include "host/sdl/replay_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/common/png.h"
#include "support/device_fixture.h"

namespace viewer {

const std::string kRecording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";

// frame -> CRC of a plain headless --replay.
std::map<uint64_t, std::string> plainReplay() {
  std::string dir = makeTempDir();
  std::string cmd = std::string("'") + ZYRN_BINARY + "' --headless --replay '" + kRecording +
                    "' --trace '" + dir + "/t.txt'";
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

// A seek lands on the frame a plain replay shows for it, back or forward, whatever came before;
// only a seek back starts a new run.
TEST(ViewerFeed, ASeekLandsOnThePlainReplaysFrameForwardAndBack) {
  auto plain = plainReplay();
  ASSERT_FALSE(plain.empty());
  sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", makeTempDir());
  std::string why;
  ASSERT_TRUE(feed.scan(&why)) << why;
  const uint64_t end = plain.rbegin()->first;
  EXPECT_EQ(feed.length(), end);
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
  struct Seek {
    uint64_t to, lands;
    bool newRun;
  };
  const std::vector<Seek> seeks = {
      {1, 1, true},               // the start
      {end / 2, end / 2, false},  // the middle, forward: read on
      {matchEnd, matchEnd, end / 2 >= matchEnd},
      {end, end, false},       // the end
      {end + 500, end, true},  // beyond it: the end (a seek back from after it)
      {3, 3, true},            // back near the start
      {matchEnd, matchEnd, false},
      {matchEnd - 1, matchEnd - 1, true},  // one frame back
      {0, 1, true},                        // before the start: the start
  };
  for (const Seek& s : seeks) {
    int runs = feed.runs();
    feed.seek(s.to);
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f)) << s.to;
    EXPECT_EQ(f.n, s.lands) << "seek to " << s.to;
    EXPECT_EQ(crcOf(f), plain[s.lands]) << "seek to " << s.to;
    EXPECT_EQ(feed.runs() - runs, s.newRun ? 1 : 0) << "seek to " << s.to;
  }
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
