// The page's replay viewer given its recording (headless Chromium): a dropped or picked file plays
// and a bad one is refused, a big file is refused at its first bad line without reading the rest,
// and the address's refusals are one line each.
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
      {"replay=http://127.0.0.1/x.rec",
       "zyrn: --replay: not in the site folder: "
       "http://127.0.0.1/x.rec"},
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

}  // namespace
