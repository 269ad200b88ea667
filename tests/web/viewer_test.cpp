// The page's replay viewer (web/viewer.js, host/web's ViewerHost) in headless Chromium: a
// recording of a versus match (made natively with --record) played through ?replay=FILE (a dropped
// file and the file input are viewer_files_test.cpp's). Every frame the viewer shows must be the
// frame a plain native --replay traces for it (its "frame N TICK CRC" line, in the page's <pre
// id="trace">), whichever way it got there: a seek forward through the run going or a seek back,
// which starts the device anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/common/match_marks.h"
#include "host/common/viewer_clock.h"
#include "support/device_fixture.h"
#include "support/program.h"
#include "tests/web/browser.h"
#include "tests/web/viewer_fixture.h"

namespace {

using browser::Driven;
using browser::ServedSite;
using browser::split;
using namespace webviewer;

// The table of seeks, in this order so that each kind is both a seek forward (through the run
// going) and a seek back (the device started anew): each lands on the frame asked for (beyond the
// end: the last), and that frame is the plain replay's.
TEST_F(ViewerTest, EverySeekLandsOnThePlainReplaysFrame) {
  const Recording& r = versus();
  const long middle = r.length / 2, matchEnd = r.ends.front();
  struct Seek {
    const char* name;
    std::string step;  // drive.py's
    long lands;
  } seeks[] = {
      {"the middle (forward)", "js zyrnSeek(" + std::to_string(middle) + ")\n", middle},
      {"the start (Home, back)", "key Home\n", 1},
      {"a match's end (forward)", "js zyrnSeek(" + std::to_string(matchEnd) + ")\n", matchEnd},
      {"the end (forward)", "js zyrnSeek(" + std::to_string(r.length) + ")\n", r.length},
      {"the middle (back)", "js zyrnSeek(" + std::to_string(middle) + ")\n", middle},
      {"beyond the end (forward)", "js zyrnSeek(" + std::to_string(r.length + 1000) + ")\n",
       r.length},
      {"a match's end (back)", "js zyrnSeek(" + std::to_string(matchEnd) + ")\n", matchEnd},
      {"5 s on (Right)", "key ArrowRight\n", matchEnd + 150 > r.length ? r.length : matchEnd + 150},
      {"5 s back (Left, back)", "key ArrowLeft\n",
       (matchEnd + 150 > r.length ? r.length : matchEnd + 150) - 150},
  };
  std::string steps = std::string(kScanned) + "key KeyK\n" + kShown;
  for (auto& s : seeks) steps += s.step + waitShown(s.lands) + kShown;
  ServedSite site({{"versus.rec", r.text}});
  Driven d = split(site.drive("replay=versus.rec", steps + "print window.zyrnViewer\n"));
  ASSERT_EQ(d.values.size(), std::size(seeks) + 2) << testing::PrintToString(d.other);
  for (size_t i = 0; i < std::size(seeks); ++i) {
    auto [n, line] = shown(d.values[i + 1]);
    EXPECT_EQ(n, seeks[i].lands) << seeks[i].name;
    EXPECT_EQ(line, r.lines.at(seeks[i].lands)) << seeks[i].name;
  }
  // The bar's length and matches are the plain replay's, and the viewer is still paused.
  std::string state = d.values.back();
  EXPECT_NE(state.find("\"length\": " + std::to_string(r.length)), std::string::npos) << state;
  EXPECT_NE(state.find("\"ends\": [" + std::to_string(matchEnd)), std::string::npos) << state;
  EXPECT_NE(state.find("\"playing\": false"), std::string::npos) << state;
}

// Steps: '.' one frame on, ',' one back (the device started anew), each pausing; the buttons do
// the same. Speeds: '[' and ']' halve and double between 1/8x and 16x; only 1x is audible; at 1/8x
// the frames come at an eighth of the rate: three frames on take at least two eighth-rate frames'
// time (533 ms at 30 fps) by the page's own clock, where 1x takes 67 ms. A loaded machine only
// makes them later.
TEST_F(ViewerTest, StepsAndSpeeds) {
  const Recording& r = versus();
  std::string steps =
      std::string(kScanned) + "key KeyK\njs zyrnSeek(200)\n" + waitShown(200) + "key Period\n" +
      waitShown(201) + "key Period\n" + waitShown(202) + "key Comma\n" + waitShown(201) + kShown +
      "click-at button[data-action=step][data-by=\"1\"] 0.5\n" + waitShown(202) +
      "click-at button[data-action=step][data-by=\"-1\"] 0.5\n" + waitShown(201) + kShown;
  for (int i = 0; i < 6; ++i) steps += "key BracketRight\n";
  steps += "print [window.zyrnViewer.speed, window.zyrnViewer.playing]\n";
  for (int i = 0; i < 9; ++i) steps += "key BracketLeft\n";
  steps +=
      "print window.zyrnViewer.speed\nkey Space\nwait-for window.zyrnViewer.playing\n"
      "print [window.zyrnViewer.frame, window.zyrnViewer.audible]\n"
      "js window.from = [window.zyrnViewer.frame, performance.now()]\n"
      "wait-for window.zyrnViewer.frame >= window.from[0] + 3\n"
      "print [window.zyrnViewer.frame - window.from[0], performance.now() - window.from[1]]\n";
  for (int i = 0; i < 3; ++i) steps += "key BracketRight\n";
  steps +=
      "wait-for window.zyrnViewer.speed === '1x'\n"
      "print [window.zyrnViewer.speed, window.zyrnViewer.audible]\n"
      "key Space\nwait-for !window.zyrnViewer.playing\nprint window.zyrnViewer.audible\n"
      "print document.getElementById('trace').textContent\n";
  ServedSite site({{"versus.rec", r.text}});
  Driven d = split(site.drive("replay=versus.rec", steps));
  ASSERT_EQ(d.values.size(), 9u) << testing::PrintToString(d.other);
  EXPECT_EQ(shown(d.values[0]).second, r.lines.at(201)) << "',' after two '.'";
  EXPECT_EQ(shown(d.values[1]).second, r.lines.at(201)) << "the step buttons";
  EXPECT_EQ(d.values[2], "[\"16x\", false]") << "doubled up to 16x, still paused";
  EXPECT_EQ(d.values[3], "\"1/8x\"") << "halved down to 1/8x";
  EXPECT_EQ(d.values[4].substr(d.values[4].find(',')), ", false]") << "muted at 1/8x";
  // [frames on, milliseconds they took]: 1/8x plays (the wait for three frames on ended), and
  // at an eighth of the rate.
  const std::string& on = d.values[5];
  long frames = std::stol(on.substr(1));
  double ms = std::stod(on.substr(on.find(',') + 1));
  EXPECT_GE(frames, 3) << on;
  EXPECT_GE(ms, (frames - 1) * 8 * 1000.0 / 30 * 0.9)
      << "1/8x plays at an eighth of the rate: " << on;
  EXPECT_EQ(d.values[6], "[\"1x\", true]") << "1x playing is audible";
  EXPECT_EQ(d.values[7], "false") << "paused is muted";
  expectNativeTrace(browser::lines(browser::jsonString(d.values[8])));
}

// The page's bar is the program's: its matches are the program's marks (one start and one end for
// the one match, none for the title), its speeds and its clock are written as the program writes
// them, and paused it shows PAUSE beside the speed it will play at. The keys that type ".", ",",
// "[" and "]" are those keys on any layout: a French keyboard types "." with the key a US one has
// "," on, and "," where a US one has M (the key a US one has "." on types ":" there: nothing).
TEST_F(ViewerTest, TheBarIsTheProgramsAndTheKeysGoByWhatTheyType) {
  const Recording& r = versus();
  ASSERT_EQ(r.starts.size(), 1u);
  ASSERT_EQ(r.ends.size(), 1u);
  const char* kPosition = "print document.getElementById('position').textContent\n";
  std::string steps = std::string(kScanned) +
                      "print [window.zyrnViewer.starts, "
                      "window.zyrnViewer.ends]\nkey KeyK\njs zyrnSeek(200)\n" +
                      waitShown(200) + "key-as Comma .\n" + waitShown(201) + "key-as KeyM ,\n" +
                      waitShown(200) + "key-as Period :\nkey-as Comma .\n" + waitShown(201) +
                      kShown;
  // The speeds: down to the slowest and past it, then up to the fastest and past it.
  std::vector<int> speeds;
  int k = 0;
  for (int i = 0; i < 4; ++i) {
    steps += "key BracketLeft\n" + std::string(kPosition);
    speeds.push_back(k = automation::slower(k));
  }
  for (int i = 0; i < 8; ++i) {
    steps += "key-as BracketRight ]\n" + std::string(kPosition);
    speeds.push_back(k = automation::faster(k));
  }
  ServedSite site({{"versus.rec", r.text}});
  Driven d = split(site.drive("replay=versus.rec", steps));
  ASSERT_EQ(d.values.size(), 2 + speeds.size()) << testing::PrintToString(d.other);
  EXPECT_EQ(d.values[0],
            "[[" + std::to_string(r.starts[0]) + "], [" + std::to_string(r.ends[0]) + "]]")
      << "the page's marks are the program's";
  EXPECT_EQ(shown(d.values[1]).second, r.lines.at(201))
      << "'.' typed on the Comma key steps on; ',' on M steps back; ':' does nothing";
  unsigned long long tick = 0;
  ASSERT_EQ(std::sscanf(r.lines.at(201).c_str(), "frame %*u %llu", &tick), 1);
  for (size_t i = 0; i < speeds.size(); ++i)
    EXPECT_EQ(browser::jsonString(d.values[2 + i]), "201/" + std::to_string(r.length) + "  " +
                                                        automation::clockText(tick) + "  PAUSE " +
                                                        automation::speedText(speeds[i]))
        << "speed " << i;
}

// The sound follows the picture at 1x only: the mix plays during the match at 1x, is silent at
// 2x, plays again back at 1x, and is silent after a step back (paused, a new instance). Where it
// plays, the wait is for the first sound heard (at most drive.py's 20 s); where it is silent, for
// frames of the viewer's own (at 2x: what was mixed before the change has drained after 20
// frames, 333 ms, and 30 more are heard as nothing); paused, half a second of it is the silence
// looked at.
TEST_F(ViewerTest, TheSoundPlaysAt1xOnly) {
  auto peak = [](const std::string& v) {  // ["running", PEAK, "worklet"]
    size_t a = v.find(','), b = v.find(',', a + 1);
    return a == std::string::npos || b == std::string::npos ? -1L
                                                            : std::stol(v.substr(a + 1, b - a - 1));
  };
  // Until a sound is heard: its state, then printed.
  const std::string heard =
      "wait-for (window.heard = Module.zyrnPage.sound())[1] > 0\nprint window.heard\n";
  // Until the viewer is N frames on from where it is.
  auto framesOn = [](int n) {
    return "js window.from = window.zyrnViewer.frame\nwait-for window.zyrnViewer.frame >= "
           "window.from + " +
           std::to_string(n) + "\n";
  };
  std::string steps = std::string(kScanned) + "js zyrnSeek(180)\nkey KeyK\nkey KeyK\n" + heard +
                      "key BracketRight\nwait-for window.zyrnViewer.speed === '2x'\n" +
                      framesOn(20) + "print Module.zyrnPage.sound()\n" + framesOn(30) +
                      "print Module.zyrnPage.sound()\nkey BracketLeft\n" + heard +
                      "key Comma\nwait-for !window.zyrnViewer.playing\nsleep 500\n"
                      "print Module.zyrnPage.sound()\nsleep 500\nprint Module.zyrnPage.sound()\n";
  ServedSite site({{"versus.rec", versus().text}});
  Driven d = split(site.drive("replay=versus.rec", steps));
  ASSERT_EQ(d.values.size(), 6u) << testing::PrintToString(d.other);
  EXPECT_EQ(d.values[0].rfind("[\"running\"", 0), 0u) << d.values[0];
  EXPECT_GT(peak(d.values[0]), 0) << "1x";
  EXPECT_EQ(peak(d.values[2]), 0) << "2x";
  EXPECT_GT(peak(d.values[3]), 0) << "1x again";
  EXPECT_EQ(peak(d.values[5]), 0) << "paused after a step back";
}

// The page's viewer ends where the recording's run ended (its end line), its last frame the native
// replay's; a recording without an end line plays to 5 s after its last event, as before.
TEST_F(ViewerTest, ItEndsWhereTheRecordedRunEndedAndWithoutAnEndLineFiveSecondsOn) {
  const std::string head =
      "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0\n"
      "5 key press right\n";
  const std::string ended = head + "# zyrn-end frame=40 stop=input\n";
  std::string dir = makeTempDir();
  std::ofstream(dir + "/ended.rec") << ended;
  browser::capture(std::string(ZYRN_BINARY) + " --headless --replay " +
                   browser::quote(dir + "/ended.rec") + " --trace " +
                   browser::quote(dir + "/t.txt") + " --instance-dir " +
                   browser::quote(dir + "/instance"));
  std::string last;
  for (auto& l : readLines(dir + "/t.txt"))
    if (l.rfind("frame ", 0) == 0) last = l;
  ASSERT_EQ(last.rfind("frame 40 ", 0), 0u) << last;
  ServedSite site({{"ended.rec", ended}, {"unended.rec", head}});
  Driven a = split(site.drive("replay=ended.rec", std::string(kScanned) +
                                                      "print window.zyrnViewer.length\nkey KeyK\n"
                                                      "js zyrnSeek(40)\n" +
                                                      waitShown(40) + kShown));
  ASSERT_EQ(a.values.size(), 2u) << testing::PrintToString(a.other);
  EXPECT_EQ(a.values[0], "40");
  EXPECT_EQ(shown(a.values[1]).second, last);
  Driven b = split(
      site.drive("replay=unended.rec", std::string(kScanned) + "print window.zyrnViewer.length\n"));
  ASSERT_EQ(b.values.size(), 1u) << testing::PrintToString(b.other);
  EXPECT_EQ(b.values[0], std::to_string(5 + 5 * 30));
}

// A phone: a touch on the bar seeks to the frame under it (back and forward), a touch on the play
// button plays; the bar sits under the screen, clear of it.
TEST_F(ViewerTest, ATouchOnTheBarSeeksOnAPhone) {
  const Recording& r = versus();
  auto frameAt = [&](double f) { return 1 + static_cast<long>(f * (r.length - 1) + 0.5); };
  std::string steps = std::string(kScanned) + "key KeyK\njs zyrnSeek(300)\n" + waitShown(300) +
                      "touch-at #track 0.25\n" + waitShown(frameAt(0.25)) + kShown +
                      "touch-at #track 0.75\n" + waitShown(frameAt(0.75)) + kShown +
                      "print [document.getElementById('screen').getBoundingClientRect().bottom "
                      "<= document.getElementById('viewer').getBoundingClientRect().top, "
                      "document.getElementById('controls').hidden]\n"
                      "touch-at #play 0.5\nsleep 300\nprint window.zyrnViewer.playing\n";
  ServedSite site({{"versus.rec", r.text}});
  Driven d = split(site.drive("replay=versus.rec", steps, 390, 844, 3, true));
  ASSERT_EQ(d.values.size(), 4u) << testing::PrintToString(d.other);
  EXPECT_EQ(shown(d.values[0]).second, r.lines.at(frameAt(0.25)));
  EXPECT_EQ(shown(d.values[1]).second, r.lines.at(frameAt(0.75)));
  EXPECT_EQ(d.values[2], "[true, true]") << "the screen over the bar, no touch pads";
  EXPECT_EQ(d.values[3], "true") << "the play button";
}

// The second engine: seeks forward and back (a new instance of the module in Firefox too) and the
// steps land on the plain replay's frames.
class FirefoxViewerTest : public browser::FirefoxTest {};

TEST_F(FirefoxViewerTest, SeeksAndStepsLandOnThePlainReplaysFrames) {
  const Recording& r = versus();
  ASSERT_FALSE(r.ends.empty());
  const long middle = r.length / 2, matchEnd = r.ends.front();
  std::string steps = std::string(kScanned) + "key KeyK\njs zyrnSeek(" + std::to_string(middle) +
                      ")\n" + waitShown(middle) + kShown + "key Home\n" + waitShown(1) + kShown +
                      "js zyrnSeek(" + std::to_string(matchEnd) + ")\n" + waitShown(matchEnd) +
                      kShown + "key Period\n" + waitShown(matchEnd + 1) + "key Comma\n" +
                      waitShown(matchEnd) + kShown;
  ServedSite site({{"versus.rec", r.text}});
  Driven d = split(site.driveFirefox("replay=versus.rec", steps));
  ASSERT_EQ(d.values.size(), 4u) << testing::PrintToString(d.other);
  const long lands[] = {middle, 1, matchEnd, matchEnd};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(shown(d.values[i]).second, r.lines.at(lands[i])) << i;
}

}  // namespace
