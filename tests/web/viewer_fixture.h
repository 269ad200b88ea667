// What the tests of the page's replay viewer share: a recording of a versus match made natively
// with --record and a plain native --replay's line for each of its frames (the reference), the
// drive.py steps that wait for and print the frame shown, and the fixture.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/common/match_marks.h"
#include "support/device_fixture.h"
#include "support/matches.h"
#include "support/program.h"
#include "tests/web/browser.h"

namespace webviewer {

struct Recording {
  std::string text;                   // the recording
  std::map<long, std::string> lines;  // frame -> a plain --replay's trace line for it
  long length = 0;                    // its last frame
  std::vector<long> starts, ends;     // the matches, as the program marks them
};

// The versus match of the whole-program tests, menu to EXIT, recorded natively; then replayed
// natively (--headless --replay) for the reference lines.
inline const Recording& versus() {
  static const Recording r = [] {
    Recording r;
    std::string dir = makeTempDir();
    std::string script = "110 tap 100 68\n";
    long start = frameBefore(runHeadless(script, {"--frames", "700"}).trace, kCycleLoad, 2);
    for (auto [f, e] : std::vector<std::pair<int, const char*>>{{2, "key down right"},
                                                                {97, "key down down"},
                                                                {97, "key up right"},
                                                                {117, "key down left"},
                                                                {117, "key up down"}})
      script += std::to_string(start + f) + " " + e + "\n";
    long end = frameBefore(runHeadless(script, {"--frames", std::to_string(start + 600)}).trace,
                           kDeadLoad, 1);
    script +=
        std::to_string(end + 20) + " tap 120 160\n" + std::to_string(end + 60) + " tap 100 100\n";
    runHeadless(script, {"--frames", std::to_string(end + 300), "--record", dir + "/versus.rec"});
    std::ifstream in(dir + "/versus.rec");
    r.text.assign(std::istreambuf_iterator<char>(in), {});
    browser::capture(std::string(ZYRN_BINARY) + " --headless --replay " +
                     browser::quote(dir + "/versus.rec") + " --trace " +
                     browser::quote(dir + "/replay.txt") + " --instance-dir " +
                     browser::quote(dir + "/instance"));
    long frame = 0;
    automation::MatchMarker marker;
    for (auto& l : readLines(dir + "/replay.txt")) {
      marker.line(l);
      if (l.rfind("frame ", 0) == 0) {
        frame = std::stol(l.substr(6));
        r.lines[frame] = l;
      }
    }
    r.starts.assign(marker.marks().starts.begin(), marker.marks().starts.end());
    r.ends.assign(marker.marks().ends.begin(), marker.marks().ends.end());
    r.length = frame;
    return r;
  }();
  return r;
}

// The page's last frame line and the frame the viewer is at, as drive.py steps.
inline const char* kShown =
    "print [window.zyrnViewer.frame, document.getElementById('trace').textContent.trim()"
    ".split('\\n').pop()]\n";

// Until the viewer shows frame N (its trace's last line is that frame's).
inline std::string waitShown(long n) {
  return "wait-for window.zyrnViewer && window.zyrnViewer.frame === " + std::to_string(n) +
         " && document.getElementById('trace').textContent.trim().split('\\n').pop()"
         ".startsWith('frame " +
         std::to_string(n) + " ')\n";
}

inline const char* kScanned = "wait-for window.zyrnViewer && window.zyrnViewer.scanned\n";

// [N, "frame N TICK CRC"] as kShown prints it: N and the line.
inline std::pair<long, std::string> shown(const std::string& json) {
  size_t comma = json.find(',');
  if (json.size() < 4 || comma == std::string::npos) return {-1, json};
  size_t text = json.find('"', comma);  // drive.py prints "[N, "LINE"]"
  if (text == std::string::npos) return {-1, json};
  return {std::stol(json.substr(1, comma - 1)),
          browser::jsonString(json.substr(text, json.size() - text - 1))};
}

class ViewerTest : public browser::BrowserTest {
 protected:
  void SetUp() override {
    browser::BrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GT(versus().length, 300) << "the native recording did not replay";
    ASSERT_FALSE(versus().ends.empty());
  }
  // Every frame line of the page's trace is the native replay's line for that frame.
  void expectNativeTrace(const std::vector<std::string>& lines) {
    int frames = 0;
    for (auto& l : lines) {
      if (l.rfind("frame ", 0) != 0) continue;
      ++frames;
      long n = std::stol(l.substr(6));
      ASSERT_TRUE(versus().lines.count(n)) << l;
      EXPECT_EQ(l, versus().lines.at(n));
    }
    EXPECT_GT(frames, 0);
  }
};

}  // namespace webviewer
