// The page's replay viewer (web/viewer.js, host/web's ViewerHost) in headless Chromium: a
// recording of a versus match (made natively with --record) played through ?replay=FILE, a dropped
// file and the file input. Every frame the viewer shows must be the frame a plain native --replay
// traces for it (its "frame N TICK CRC" line, in the page's <pre id="trace">), whichever way it got
// there: a seek forward through the run going or a seek back, which starts the device anew.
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

namespace {

using browser::ServedSite;

struct Recording {
  std::string text;                   // the recording
  std::map<long, std::string> lines;  // frame -> a plain --replay's trace line for it
  long length = 0;                    // its last frame
  std::vector<long> starts, ends;     // the matches, as the program marks them
};

// The versus match of the whole-program tests, menu to EXIT, recorded natively; then replayed
// natively (--headless --replay) for the reference lines.
const Recording& versus() {
  static const Recording r = [] {
    Recording r;
    std::string dir = makeTempDir();
    const std::string cycle = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0";
    const std::string dead = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0";
    auto before = [](const std::vector<std::string>& trace, const std::string& prefix, int nth) {
      long frame = 0;
      for (auto& l : trace) {
        if (l.rfind("frame ", 0) == 0) frame = std::stol(l.substr(6));
        if (l.rfind(prefix, 0) == 0 && --nth == 0) return frame;
      }
      return -1L;
    };
    std::string script = "110 tap 100 68\n";
    long start = before(runHeadless(script, {"--frames", "700"}).trace, cycle, 2);
    for (auto [f, e] : std::vector<std::pair<int, const char*>>{{2, "key down right"},
                                                                {97, "key down down"},
                                                                {97, "key up right"},
                                                                {117, "key down left"},
                                                                {117, "key up down"}})
      script += std::to_string(start + f) + " " + e + "\n";
    long end =
        before(runHeadless(script, {"--frames", std::to_string(start + 600)}).trace, dead, 1);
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

struct Driven {
  std::vector<std::string> values;  // drive.py's "value: JSON" lines
  std::vector<std::string> other;
};
Driven split(const std::vector<std::string>& out) {
  Driven d;
  for (auto& l : out)
    (l.rfind("value: ", 0) == 0 ? d.values : d.other)
        .push_back(l.substr(l.rfind("value: ", 0) == 0 ? 7 : 0));
  return d;
}

// The page's last frame line and the frame the viewer is at, as drive.py steps.
const char* kShown =
    "print [window.zyrnViewer.frame, document.getElementById('trace').textContent.trim()"
    ".split('\\n').pop()]\n";
// Until the viewer shows frame N (its trace's last line is that frame's).
std::string waitShown(long n) {
  return "wait-for window.zyrnViewer && window.zyrnViewer.frame === " + std::to_string(n) +
         " && document.getElementById('trace').textContent.trim().split('\\n').pop()"
         ".startsWith('frame " +
         std::to_string(n) + " ')\n";
}
const char* kScanned = "wait-for window.zyrnViewer && window.zyrnViewer.scanned\n";

// [N, "frame N TICK CRC"] as kShown prints it: N and the line.
std::pair<long, std::string> shown(const std::string& json) {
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

// A recording dropped onto the page while the game runs takes its place in the viewer; one picked
// with the file input too. A file that is no recording is refused with the native --replay's line.
TEST_F(ViewerTest, ADroppedOrPickedRecordingPlaysAndABadOneIsRefused) {
  const Recording& r = versus();
  auto drop = [](const std::string& name, const std::string& fetchName) {
    return "js fetch('" + fetchName +
           "').then((x) => x.text()).then((t) => { const dt = new "
           "DataTransfer(); dt.items.add(new File([t], '" +
           name +
           "')); document.dispatchEvent("
           "new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true})); })\n";
  };
  std::string dir = makeTempDir();
  // Named as a folder of the program's files' root: it still plays (written under another name).
  std::ofstream(dir + "/device") << r.text;
  std::ofstream(dir + "/bad.rec") << "hello\n";
  // Dropped while the game runs; then another picked with the file input, as a phone picks one
  // (DevTools sets its file), in its place.
  std::string steps = "wait-frames 3\n" + drop("my match.rec", "versus.rec") + kScanned +
                      "key KeyK\njs zyrnSeek(150)\n" + waitShown(150) + kShown +
                      "print window.zyrnViewer.length\n" + "pick-file #replayfile " + dir +
                      "/device\nwait-for window.zyrnViewer.frame === 0\n" + kScanned +
                      "key KeyK\njs zyrnSeek(250)\n" + waitShown(250) + kShown;
  ServedSite site({{"versus.rec", r.text}});
  Driven d = split(site.drive("", steps));
  ASSERT_EQ(d.values.size(), 3u) << testing::PrintToString(d.other);
  EXPECT_EQ(shown(d.values[0]).second, r.lines.at(150));
  EXPECT_EQ(d.values[1], std::to_string(r.length));
  EXPECT_EQ(shown(d.values[2]).second, r.lines.at(250)) << "the picked file";

  std::string native = browser::capture(
      "(cd " + browser::quote(dir) + " && " ZYRN_BINARY " --headless --replay bad.rec 2>&1) | cat");
  native = native.substr(0, native.find('\n'));
  ASSERT_EQ(native.rfind("zyrn: --replay: 'bad.rec': ", 0), 0u) << native;
  Driven bad = split(site.drive("", "wait-frames 3\npick-file #replayfile " + dir +
                                        "/bad.rec\nwait-for document.title === 'done'\n"
                                        "print document.getElementById('trace').textContent\n"));
  ASSERT_EQ(bad.values.size(), 1u) << testing::PrintToString(bad.other);
  EXPECT_EQ(browser::jsonString(bad.values[0]), native + "\nexit 2\n");
}

// A big file picked (1 GiB, sparse: nothing of it on the disk) is read a chunk at a time and
// refused at its first bad line, with the native --replay's line, having read no more of it than
// the chunks up to that line; the bar then shows the refusal in place of the controls. A file
// that is a recording by its first chunk but longer than the page holds is refused by its size.
TEST_F(ViewerTest, ABigFileIsRefusedAtItsFirstBadLineWithoutReadingTheRest) {
  const std::string header = versus().text.substr(0, versus().text.find('\n') + 1);
  std::string comments;  // valid lines past the first chunk (1 MiB)
  while (comments.size() < 1536 * 1024) comments += "# a comment line of a recording\n";
  struct Case {
    const char* name;
    std::string start;  // the file's first bytes; zeros after them, to its size
    long long size;
    const char* line;  // the refusal, when the native --replay's is not the one
  } cases[] = {
      {"first.rec", "hello\n", 1LL << 30, nullptr},
      {"second.rec", header + "5 no such event\n", 1LL << 30, nullptr},
      {"long.rec", header, 1LL << 30, nullptr},  // line 2: zeros to the end, no newline
      {"big.rec", header + comments, 300LL << 20,
       "zyrn: --replay: 'big.rec': 300 MiB, more than the page holds (256 MiB); the program on a "
       "desktop plays it (zyrn --replay FILE)"},
  };
  // Counts the bytes the page reads of any file (whole, or in slices).
  const std::string count =
      "js (() => { window.readBytes = 0; for (const m of ['text', 'arrayBuffer', 'stream']) { "
      "const f = Blob.prototype[m]; Blob.prototype[m] = function (...a) { "
      "window.readBytes += this.size; return f.apply(this, a); }; } })()\n";
  const std::string dir = makeTempDir();
  ServedSite site;
  for (auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path) << c.start;
    ASSERT_EQ(truncate(path.c_str(), c.size), 0) << path;
    std::string want = c.line ? c.line : "";
    if (!c.line) {
      want = browser::capture(
          "(cd " + browser::quote(dir) + " && " ZYRN_BINARY " --headless --replay " + c.name +
          " --instance-dir " + browser::quote(dir + "/instance") + " 2>&1) | head -c 2000");
      want = want.substr(0, want.find('\n'));
      ASSERT_EQ(want.rfind("zyrn: ", 0), 0u) << want;
    }
    Driven d = split(site.drive(
        "", "wait-frames 3\n" + count + "pick-file #replayfile " + path +
                "\nwait-for document.title === 'done'\n"
                "print document.getElementById('trace').textContent\n"
                "print window.readBytes\n"
                "print [window.zyrnViewer.refused, document.getElementById('position').textContent,"
                " getComputedStyle(document.getElementById('viewerrow')).display,"
                " getComputedStyle(document.getElementById('track')).display,"
                " document.getElementById('openrec').hidden]\n"));
    ASSERT_EQ(d.values.size(), 3u) << c.name << testing::PrintToString(d.other);
    EXPECT_EQ(browser::jsonString(d.values[0]), want + "\nexit 2\n") << c.name;
    EXPECT_LE(std::stoll(d.values[1]), 2LL << 20) << c.name << ": read more than two chunks";
    // The bar: the refusal in place of "reading the recording…", no track and no buttons, and
    // the picker to try another file.
    EXPECT_EQ(d.values[2], "[\"" + want + "\", \"" + want + "\", \"none\", \"none\", false]")
        << c.name;
  }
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

// The address's refusals: the program's line, then "exit 2".
TEST_F(ViewerTest, TheAddressesRefusalsAreOneLine) {
  struct Case {
    const char* query;
    const char* line;
  } cases[] = {
      {"replay=hello.txt",
       "zyrn: --replay: 'hello.txt': not a recording (no '# zyrn-recording' first line); a plain "
       "script plays with --script"},
      {"replay=missing.rec", "zyrn: --replay: cannot read 'missing.rec'"},
      {"replay=http://example.com/x.rec",
       "zyrn: --replay: not in the site folder: "
       "http://example.com/x.rec"},
      {"replay=versus.rec&fps=60",
       "zyrn: --fps 60 conflicts with the recording's fps=30 (leave --fps out)"},
      {"replay=versus.rec&frames=10",
       "zyrn: --replay: a recording plays alone (no script, frames, dump, audio, record or "
       "session)"},
  };
  ServedSite site({{"versus.rec", versus().text}, {"hello.txt", "hello\n"}});
  for (auto& c : cases) {
    Driven d = split(site.drive(c.query,
                                "wait-for document.title === 'done'\n"
                                "print document.getElementById('trace').textContent\n"));
    ASSERT_EQ(d.values.size(), 1u) << c.query << testing::PrintToString(d.other);
    EXPECT_EQ(browser::jsonString(d.values[0]), std::string(c.line) + "\nexit 2\n") << c.query;
  }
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
