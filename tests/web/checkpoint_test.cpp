// The device's checkpoints in the browser build, proved by the page's sync test
// (?sync-test=K: at every frame n > K the device is put back to its checkpoint of frame n - K and
// runs those K frames again, each compared with the first time): a versus match from the menu,
// its intro, turns and crash, with K = 1, 2 and 7, all equal, the trace that of the native run; a
// planted fault (the clock left out of every restore) caught as "out of sync"; the refusals. And
// the replay viewer's seeks, which land from its checkpoints (one every 5 s of play) on the frame
// a plain --replay traces.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/program.h"
#include "tests/web/browser.h"

namespace {

using browser::ServedSite;

// The menu, the versus mode's intro, two turns and the crash (frame 366), with the effects'
// samples loaded as they come (files opened and closed between two frames).
const char* kScript =
    "110 tap 100 68\n174 key down right\n269 key down down\n269 key up right\n"
    "289 key down left\n289 key up down\n";
constexpr int kFrames = 400;

struct SyncRun {
  std::vector<std::string> stats, trace;
};

class PageSyncTest : public browser::BrowserTest {
 protected:
  SyncRun open(const ServedSite& site, const std::string& query) {
    std::vector<std::string> out =
        site.drive(query,
                   "wait-done\nprint document.getElementById('stats').textContent\n"
                   "print document.getElementById('trace').textContent\n");
    SyncRun r;
    if (out.size() != 2) return r;
    r.stats = browser::lines(browser::jsonString(out[0]));
    r.trace = browser::lines(browser::jsonString(out[1]));
    return r;
  }
};

TEST_F(PageSyncTest, EveryFrameRunAgainFromACheckpointIsTheFirstRunsAndTheTraceTheNativeOne) {
  // Natively with the mix rendered, as the sync test renders it to compare each frame's sound.
  std::string dir = makeTempDir();
  ProgramRun native =
      runHeadless(kScript, {"--frames", std::to_string(kFrames), "--audio-out", dir + "/m.wav"});
  ASSERT_EQ(native.status, 0);
  ServedSite site(std::map<std::string, std::string>{{"s.txt", kScript}});
  for (int k : {1, 2, 7}) {
    SCOPED_TRACE("sync-test=" + std::to_string(k));
    SyncRun r = open(
        site, "script=s.txt&frames=" + std::to_string(kFrames) + "&sync-test=" + std::to_string(k));
    ASSERT_FALSE(r.stats.empty()) << "the page never finished";
    EXPECT_EQ(r.stats[0], "sync-test: " + std::to_string(k) + " frames, " +
                              std::to_string(kFrames - k) + " frames checked, all equal");
    ASSERT_EQ(r.trace.size(), native.trace.size());
    for (size_t i = 0; i < native.trace.size(); ++i)
      ASSERT_EQ(r.trace[i], native.trace[i]) << "trace line " << i + 1;
  }
}

// Memory only grows during a run, and a checkpoint goes back into a memory at least as large as
// its own: the page grows it by 16 MiB before the first restore (?sync-grow=1, read by the page
// alone), so frame 1's and 2's checkpoints are restored into twice their size.
TEST_F(PageSyncTest, ACheckpointRestoredIntoALargerMemoryRunsTheSame) {
  ServedSite site(std::map<std::string, std::string>{{"s.txt", kScript}});
  SyncRun r =
      open(site, "script=s.txt&frames=" + std::to_string(kFrames) + "&sync-test=2&sync-grow=1");
  ASSERT_GE(r.stats.size(), 2u) << "the page never finished";
  EXPECT_EQ(r.stats[0],
            "sync-test: 2 frames, " + std::to_string(kFrames - 2) + " frames checked, all equal");
  EXPECT_EQ(r.stats[1], "checkpoint-bytes 33554432");  // the last saved, after the growth
}

// The same in a second engine, headless Firefox ESR: its engine unwinds and rewinds the same way.
class FirefoxSyncTest : public browser::FirefoxTest {};

TEST_F(FirefoxSyncTest, EveryFrameRunAgainFromACheckpointIsTheFirstRuns) {
  ServedSite site(std::map<std::string, std::string>{{"s.txt", kScript}});
  std::vector<std::string> out =
      site.driveFirefox("script=s.txt&frames=" + std::to_string(kFrames) + "&sync-test=2",
                        "wait-done\nprint document.getElementById('stats').textContent\n");
  ASSERT_EQ(out.size(), 1u);
  std::vector<std::string> stats = browser::lines(browser::jsonString(out[0]));
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats[0],
            "sync-test: 2 frames, " + std::to_string(kFrames - 2) + " frames checked, all equal");
}

// The planted fault: every restore leaves the device's clock (the host's virtual counter, in the
// device's memory) as it stands, K frames ahead. The first frame run again shows it.
TEST_F(PageSyncTest, AClockLeftOutOfTheRestoreIsOutOfSync) {
  ServedSite site(std::map<std::string, std::string>{{"s.txt", kScript}});
  SyncRun r = open(site, "script=s.txt&frames=400&sync-test=2&sync-fault=clock");
  ASSERT_FALSE(r.stats.empty()) << "the page never finished";
  // Frame 1 restored with the clock two frames on: frame 2 comes at frame 4's tick.
  const std::string& verdict = r.stats[0];
  EXPECT_EQ(verdict.rfind("sync-test: out of sync at frame 2: tick 66 then 133, ", 0), 0u)
      << verdict;
  EXPECT_EQ(verdict.substr(verdict.size() - 25), " (run again from frame 1)") << verdict;
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace.back(), "exit 4");  // as the program's and a session out of sync end
}

TEST_F(PageSyncTest, RefusalsAreOneLineAndStatus2) {
  const std::pair<const char*, const char*> cases[] = {
      {"frames=10&sync-test=0", "zyrn: --sync-test: bad value '0' (a number of frames, 1 to 16)"},
      {"frames=10&sync-test=17", "zyrn: --sync-test: bad value '17' (a number of frames, 1 to 16)"},
      {"sync-test=2",
       "zyrn: --frames: missing (a scripted run of the page ends after frames=N frames)"},
      {"frames=10&sync-fault=clock", "zyrn: --sync-fault: works with --sync-test only"},
      {"frames=10&sync-test=2&sync-fault=memory", "zyrn: --sync-fault: bad value 'memory' (clock)"},
      {"frames=10&sync-test=2&audio=1",
       "zyrn: --sync-test: a check of its own (no dump, audio, record or session)"},
      {"frames=10&sync-test=2&dump=5",
       "zyrn: --sync-test: a check of its own (no dump, audio, record or session)"},
      {"frames=10&sync-test=2&record=1",
       "zyrn: --sync-test: a check of its own (no dump, audio, record or session)"},
  };
  ServedSite site;
  for (const auto& [query, line] : cases) {
    SCOPED_TRACE(query);
    SyncRun r = open(site, query);
    EXPECT_EQ(r.trace, (std::vector<std::string>{line, "exit 2"}));
  }
}

// The same match recorded natively, with its end screen's tap and EXIT (frame 426 its last), and
// a plain --replay's line of every frame.
struct Replayed {
  std::string text;
  std::map<long, std::string> lines;
};
const Replayed& replayed() {
  static const Replayed r = [] {
    Replayed r;
    std::string dir = makeTempDir();
    runHeadless(std::string(kScript) + "386 tap 120 160\n426 tap 100 100\n",
                {"--frames", "700", "--record", dir + "/m.rec"});
    std::ifstream in(dir + "/m.rec");
    r.text.assign(std::istreambuf_iterator<char>(in), {});
    browser::capture(std::string(ZYRN_BINARY) + " --headless --replay " +
                     browser::quote(dir + "/m.rec") + " --trace " + browser::quote(dir + "/t.txt") +
                     " --instance-dir " + browser::quote(dir + "/instance"));
    for (auto& l : readLines(dir + "/t.txt"))
      if (l.rfind("frame ", 0) == 0) r.lines[std::stol(l.substr(6))] = l;
    return r;
  }();
  return r;
}

// The viewer's scan keeps a checkpoint every 5 s of play as it passes the frame (1, 151, 301 at
// 30 fps); a seek lands from the nearest before its frame (restored into the playing instance,
// then run unpaced to the frame), back or forward past a checkpoint, the first one forward before
// the playing run has been there among them, and at the end, where the run goes no further; a
// seek forward with no checkpoint between goes on through the run. Each lands on the plain
// replay's frame.
TEST_F(PageSyncTest, TheViewersSeeksLandFromItsCheckpointsOnThePlainReplaysFrames) {
  const Replayed& r = replayed();
  ASSERT_EQ(r.lines.rbegin()->first, 426) << "the native recording did not replay";
  const struct {
    const char* name;
    long to;
    int restores;  // so far
  } seeks[] = {
      {"back, from frame 1's", 150, 2},      {"forward onto a checkpoint", 151, 3},
      {"forward, none between", 152, 3},     {"to the start", 1, 4},
      {"to the end, from 301's", 426, 5},    {"back from the end", 300, 6},
      {"forward past a checkpoint", 302, 7},
  };
  auto shownAt = [](long n) {
    return "wait-for window.zyrnViewer.frame === " + std::to_string(n) +
           " && document.getElementById('trace').textContent.trim().split('\\n').pop()"
           ".startsWith('frame " +
           std::to_string(n) +
           " ')\n"
           "print [document.getElementById('trace').textContent.trim().split('\\n').pop(), "
           "window.zyrnViewer.restores]\n";
  };
  std::string steps =
      "wait-for window.zyrnViewer && window.zyrnViewer.scanned\nkey KeyK\njs zyrnSeek(400)\n" +
      shownAt(400);
  for (auto& s : seeks) steps += "js zyrnSeek(" + std::to_string(s.to) + ")\n" + shownAt(s.to);
  steps += "print [window.zyrnViewer.checkpoints, window.zyrnViewer.checkpointBytes]\n";
  ServedSite site(std::map<std::string, std::string>{{"m.rec", r.text}});
  std::vector<std::string> out = site.drive("replay=m.rec", steps);
  ASSERT_EQ(out.size(), std::size(seeks) + 2) << testing::PrintToString(out);
  EXPECT_EQ(out[0], "value: [\"" + r.lines.at(400) + "\", 1]");  // from 301's, scanned
  for (size_t i = 0; i < std::size(seeks); ++i) {
    EXPECT_EQ(out[i + 1], "value: [\"" + r.lines.at(seeks[i].to) + "\", " +
                              std::to_string(seeks[i].restores) + "]")
        << seeks[i].name;
  }
  EXPECT_EQ(out.back().rfind("value: [3, ", 0), 0u) << out.back();
}

// The first frame shows before the scan has passed a frame (it waits at frame 1's checkpoint for
// it), the bar's length already the end line's; the scan then goes on to the end, keeping its
// checkpoints, and a seek to a frame the playing run never reached lands from the scan's checkpoint
// before it (restored into the playing instance) on the plain replay's frame.
TEST_F(PageSyncTest, TheFirstFrameShowsBeforeTheScanAndSeeksLandFromItsCheckpoints) {
  const Replayed& r = replayed();
  ASSERT_EQ(r.lines.rbegin()->first, 426) << "the native recording did not replay";
  const std::string steps =
      "wait-for window.zyrnViewer && window.zyrnViewer.firstShown >= 0\n"
      "print [window.zyrnViewer.firstShown, window.zyrnViewer.length]\n"
      "wait-for window.zyrnViewer.scanned\nkey KeyK\n"
      "print [window.zyrnViewer.scannedTo, window.zyrnViewer.checkpoints, "
      "window.zyrnViewer.restores]\n"
      "js zyrnSeek(320)\n"
      "wait-for window.zyrnViewer.frame === 320 && document.getElementById('trace').textContent"
      ".trim().split('\\n').pop().startsWith('frame 320 ')\n"
      "print [document.getElementById('trace').textContent.trim().split('\\n').pop(), "
      "window.zyrnViewer.restores]\n";
  ServedSite site(std::map<std::string, std::string>{{"m.rec", r.text}});
  std::vector<std::string> out = site.drive("replay=m.rec", steps);
  ASSERT_EQ(out.size(), 3u) << testing::PrintToString(out);
  EXPECT_EQ(out[0], "value: [0, 426]");
  EXPECT_EQ(out[1], "value: [426, 3, 0]");
  EXPECT_EQ(out[2], "value: [\"" + r.lines.at(320) + "\", 1]");
}

}  // namespace
