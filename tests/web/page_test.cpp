// The web version in a real browser: headless Chromium opens the built site (./web.sh) served on
// 127.0.0.1 and runs the whole-program tests' scripts (the menu, each mode's match, back to the
// menu, EXIT) on the page's scripted clock. Every trace line (each frame's tick and CRC, the sound
// library's calls, the exit) must equal the native headless host's for the same script and frame
// count; a dumped frame must show the native dump's pixels; bad addresses and scripts end with one
// line and "exit 2".
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/device_fixture.h"
#include "support/matches.h"
#include "support/png_read.h"
#include "support/program.h"
#include "tests/web/browser.h"

namespace {

using browser::ServedSite;

std::vector<unsigned char> decodeBase64(const std::string& text) {
  std::vector<unsigned char> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits));
    }
  }
  return out;
}

std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

struct PageRun {
  bool done = false;                // the page set its title to "done"
  std::vector<std::string> trace;   // <pre id="trace">
  std::vector<unsigned char> dump;  // the PNG behind <img id="dump">
};

// Opens index.html?QUERY and reads the page once it is idle.
PageRun openPage(const ServedSite& site, const std::string& query) {
  std::string dom = site.dumpDom(query);
  PageRun r;
  r.done = dom.find("<title>done</title>") != std::string::npos;
  r.trace =
      browser::lines(browser::unescapeHtml(browser::element(dom, "<pre id=\"trace\">", "</pre>")));
  r.dump = decodeBase64(
      browser::element(dom, "<img id=\"dump\" alt=\"\" src=\"data:image/png;base64,", "\""));
  return r;
}

class PageTest : public browser::BrowserTest {
 protected:
  // The same script and frame limit natively and in the page: the traces are the same lines.
  void expectSameAsNative(const std::string& script, long frames, const std::string& profile = "") {
    std::vector<std::string> args = {"--frames", std::to_string(frames)};
    std::string query = "script=script.txt&frames=" + std::to_string(frames);
    if (!profile.empty()) {
      args.insert(args.end(), {"--device", profile});
      query += "&device=" + profile;
    }
    ProgramRun native = runHeadless(script, args);
    ASSERT_FALSE(native.trace.empty());
    ServedSite site({{"script.txt", script}});
    ASSERT_GT(site.port(), 0) << "the server did not start";
    PageRun page = openPage(site, query);
    ASSERT_TRUE(page.done) << "the page never finished";
    ASSERT_EQ(page.trace.size(), native.trace.size());
    for (size_t i = 0; i < native.trace.size(); ++i)
      ASSERT_EQ(page.trace[i], native.trace[i]) << "trace line " << i + 1;
    EXPECT_EQ("exit " + std::to_string(native.status), page.trace.back());
  }
};

// The matches of the whole-program tests (tests/support/matches.h).
using Match = MenuMatch;
const Match kMatches[] = {kTrainingMatch, kVersusMatch, kTwoPlayersMatch};

// As the whole-program test does: find the mode's start natively, then its end, then the whole
// trip (the match, the end screen's tap, the menu, EXIT).
std::string matchScript(const Match& m, long* frames) {
  std::string menu = "110 tap " + std::string(m.item) + "\n";
  long start = frameBefore(runHeadless(menu, {"--frames", "700"}).trace, kCycleLoad, 2);
  if (start <= 110) return "";
  std::string match = menu;
  for (auto& [f, e] : m.input) match += std::to_string(start + f) + " " + e + "\n";
  long end = frameBefore(runHeadless(match, {"--frames", std::to_string(start + 600)}).trace,
                         kDeadLoad, 1);
  if (end <= start) return "";
  long endTap = end + 20, exitTap = endTap + 40;
  *frames = exitTap + 200;
  return match + std::to_string(endTap) + " tap 120 160\n" + std::to_string(exitTap) +
         " tap 100 100\n";
}

TEST_F(PageTest, TheTitleSlideInAndMenuAreTheNativeFrames) { expectSameAsNative("", 200); }

TEST_F(PageTest, IntoTrainingAndBackToTheMenuThenExitAsNatively) {
  // The front test's trip: training from the menu, taps until it is over, then EXIT.
  std::string script = "110 tap 100 50\n";
  for (int f = 140; f <= 1000; f += 30) script += std::to_string(f) + " tap 20 200\n";
  for (int f = 1100; f <= 2000; f += 30) script += std::to_string(f) + " tap 100 100\n";
  expectSameAsNative(script, 3000);
}

// Every display the game can meet: the menu and a tap into training (the display memory of each
// profile decoded back into the same picture as natively).
class PageProfileTest : public PageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PageProfileTest, TheMenuOnThisDisplayIsTheNativeOne) {
  expectSameAsNative("110 tap 100 50\n", 160, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Profiles, PageProfileTest,
                         ::testing::Values("wide16", "rotated16", "grey4", "h3800", "other8"));

class PageMatchTest : public PageTest, public ::testing::WithParamInterface<Match> {};

TEST_P(PageMatchTest, TheMatchFromTheMenuAndBackIsTheNativeOne) {
  long frames = 0;
  std::string script = matchScript(GetParam(), &frames);
  ASSERT_FALSE(script.empty()) << "the native run never started or ended the match";
  expectSameAsNative(script, frames);
}

INSTANTIATE_TEST_SUITE_P(Modes, PageMatchTest, ::testing::ValuesIn(kMatches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageTest, TheDumpedFrameHasTheNativeDumpsPixels) {
  std::string dir = makeTempDir();
  std::string script = "110 tap 100 68\n";  // into the versus mode's intro
  ProgramRun native =
      runHeadless(script, {"--frames", "150", "--dump-frame", "140:" + dir + "/n.png"});
  ASSERT_EQ(native.status, 0);
  ServedSite site({{"s.txt", script}});
  PageRun page = openPage(site, "script=s.txt&frames=150&dump=140");
  ASSERT_TRUE(page.done);
  unsigned w = 0, h = 0, nw = 0, nh = 0;
  std::vector<unsigned char> pixels = decodePngRgb(page.dump, &w, &h);
  std::vector<unsigned char> nativePixels = decodePngRgb(readBytes(dir + "/n.png"), &nw, &nh);
  ASSERT_EQ(w, 240);
  ASSERT_EQ(h, 320);
  ASSERT_EQ(nw, 240);
  EXPECT_TRUE(pixels == nativePixels) << "the page's frame 140 differs from the native dump";
  // The screen shows something (not a black frame that would match by chance).
  EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()));
}

// The music and the effects: the page's mix of a whole match, rendered along the virtual clock,
// is the native --audio-out file byte for byte (same module, samples and mixer, libxmp built for
// WebAssembly from the same source).
TEST_F(PageTest, TheMixOfAMatchIsTheNativeOne) {
  long frames = 0;
  std::string script = matchScript(kMatches[1], &frames);
  ASSERT_FALSE(script.empty());
  std::string dir = makeTempDir();
  ProgramRun native =
      runHeadless(script, {"--frames", std::to_string(frames), "--audio-out", dir + "/mix.wav"});
  ASSERT_EQ(native.status, 0);
  std::vector<unsigned char> wav = readBytes(dir + "/mix.wav");
  ASSERT_GT(wav.size(), 44u);
  ServedSite site({{"s.txt", script}});
  std::string dom = site.dumpDom("script=s.txt&audio=1&frames=" + std::to_string(frames));
  std::string stats = browser::element(dom, "<pre id=\"stats\">", "</pre>");
  char expected[80];
  std::snprintf(expected, sizeof expected, "audio-bytes %zu\naudio-crc %08lx\n", wav.size(),
                crc32(crc32(0L, Z_NULL, 0), wav.data(), static_cast<uInt>(wav.size())));
  EXPECT_NE(stats.find(expected), std::string::npos) << stats << "\nnative: " << expected;
}

// The trace reaches the page as the run makes it, not only at its end: a long run shows its first
// lines while it is still going.
TEST_F(PageTest, TheTraceGoesIntoThePageAsTheRunGoes) {
  ServedSite site(std::map<std::string, std::string>{{"s.txt", "110 tap 100 50\n"}});
  std::vector<std::string> out = site.drive(
      "script=s.txt&frames=100000000",
      "wait-for document.getElementById('trace').textContent.length > 0\nprint [document.title, "
      "document.getElementById('trace').textContent.split('\\n').slice(0, 2)]\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("value: [\"ZYRN\", [\"frame 1 ", 0), 0u) << out[0];
}

struct BadRun {
  const char* what;
  std::map<std::string, std::string> files;
  const char* query;
  const char* line;  // the trace's first line; then "exit 2"
};

void PrintTo(const BadRun& c, std::ostream* os) { *os << c.what; }

class PageRefusalTest : public PageTest, public ::testing::WithParamInterface<BadRun> {};

TEST_P(PageRefusalTest, EndsWithOneLineAndStatus2) {
  const BadRun& c = GetParam();
  ServedSite site(c.files);
  PageRun page = openPage(site, c.query);
  ASSERT_TRUE(page.done);
  ASSERT_EQ(page.trace.size(), 2u);
  EXPECT_EQ(page.trace[0], c.line);
  EXPECT_EQ(page.trace[1], "exit 2");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PageRefusalTest,
    ::testing::Values(
        BadRun{"malformed",
               {{"s.txt", "5 tap 1 1\n7 jump\n"}},
               "script=s.txt&frames=10",
               "zyrn: s.txt: script line 2: unknown event 'jump'"},
        BadRun{
            "missing", {}, "script=none.txt&frames=10", "zyrn: --script: cannot read 'none.txt'"},
        BadRun{"otherhost",
               {},
               "script=//127.0.0.2:9/s.txt&frames=10",
               "zyrn: --script: not in the site folder: //127.0.0.2:9/s.txt"},
        BadRun{"elsewhere",
               {},
               "script=http://127.0.0.2:9/s.txt&frames=10",
               "zyrn: --script: not in the site folder: http://127.0.0.2:9/s.txt"},
        BadRun{"frames",
               {},
               "frames=ten",
               "zyrn: --frames: bad value 'ten' (a number of frames, 1 or more)"},
        BadRun{"device",
               {},
               "frames=5&device=colour",
               "zyrn: --device: bad value 'colour' (portrait16, wide16, rotated16, grey4, h3800 or "
               "other8)"},
        // A scripted run without an end would grow until the tab dies: frames is required.
        BadRun{"scriptWithoutFrames",
               {{"s.txt", "5 tap 1 1\n"}},
               "script=s.txt",
               "zyrn: --frames: missing (a scripted run of the page ends after frames=N frames)"},
        BadRun{"dumpWithoutFrames",
               {},
               "dump=5",
               "zyrn: --frames: missing (a scripted run of the page ends after frames=N frames)"},
        BadRun{"audioWithoutFrames",
               {},
               "audio=1",
               "zyrn: --frames: missing (a scripted run of the page ends after frames=N frames)"},
        // A '%' that is no escape is part of the name, as the server reads it.
        BadRun{"lonePercent", {}, "script=%&frames=10", "zyrn: --script: cannot read '%'"},
        BadRun{"percentInName",
               {{"100%.txt", "5 tap 1 1\n7 jump\n"}},
               "script=100%.txt&frames=10",
               "zyrn: 100%.txt: script line 2: unknown event 'jump'"},
        BadRun{"dumpNamesAFile",
               {},
               "frames=10&dump=5:/x.png",
               "zyrn: --dump: bad value '5:/x.png' (a frame number, 1 or more)"},
        BadRun{"dumpWord",
               {},
               "frames=10&dump=five",
               "zyrn: --dump: bad value 'five' (a frame number, 1 or more)"},
        BadRun{"audioValue", {}, "frames=10&audio=2", "zyrn: --audio: bad value '2' (1 or 0)"},
        BadRun{"recordValue", {}, "record=yes", "zyrn: --record: bad value 'yes' (1 or 0)"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The same runs in a second engine, headless Firefox ESR over WebDriver BiDi (tests/web/drive.py
// --firefox): every trace line, the dumped frame's pixels and the mix's bytes equal the native
// ones there too.
class FirefoxPageTest : public browser::FirefoxTest {
 protected:
  struct Run {
    std::vector<std::string> trace, stats;
    std::vector<unsigned char> dump;
  };
  Run open(const ServedSite& site, const std::string& query) {
    std::vector<std::string> out =
        site.driveFirefox(query,
                          "wait-done\nprint document.getElementById('trace').textContent\n"
                          "print document.getElementById('stats').textContent\n"
                          "print document.getElementById('dump').getAttribute('src') || ''\n");
    Run r;
    if (out.size() != 3) return r;
    r.trace = browser::lines(browser::jsonString(out[0]));
    r.stats = browser::lines(browser::jsonString(out[1]));
    std::string src = browser::jsonString(out[2]);
    const std::string prefix = "data:image/png;base64,";
    if (src.rfind(prefix, 0) == 0) r.dump = decodeBase64(src.substr(prefix.size()));
    return r;
  }
  void expectSameAsNative(const std::string& script, long frames, const std::string& profile,
                          const std::string& extra = "", std::vector<std::string> nativeArgs = {}) {
    SCOPED_TRACE(profile.empty() ? "portrait16" : profile);
    std::vector<std::string> args = {"--frames", std::to_string(frames)};
    std::string query = "script=script.txt&frames=" + std::to_string(frames) + extra;
    if (!profile.empty()) {
      args.insert(args.end(), {"--device", profile});
      query += "&device=" + profile;
    }
    args.insert(args.end(), nativeArgs.begin(), nativeArgs.end());
    ProgramRun native = runHeadless(script, args);
    ASSERT_FALSE(native.trace.empty());
    ServedSite site(std::map<std::string, std::string>{{"script.txt", script}});
    last = open(site, query);
    ASSERT_EQ(last.trace.size(), native.trace.size());
    for (size_t i = 0; i < native.trace.size(); ++i)
      ASSERT_EQ(last.trace[i], native.trace[i]) << "trace line " << i + 1;
  }
  Run last;
};

TEST_F(FirefoxPageTest, TheMenuTheTrainingTripAndEachDisplayAreTheNativeFrames) {
  std::string trip = "110 tap 100 50\n";
  for (int f = 140; f <= 1000; f += 30) trip += std::to_string(f) + " tap 20 200\n";
  for (int f = 1100; f <= 2000; f += 30) trip += std::to_string(f) + " tap 100 100\n";
  expectSameAsNative("", 200, "");
  expectSameAsNative(trip, 3000, "");
  for (const char* profile : {"wide16", "rotated16", "grey4", "h3800", "other8"})
    expectSameAsNative("110 tap 100 50\n", 160, profile);
}

// A whole match and back, with its mix: the trace and the WAV's bytes are the native ones.
TEST_F(FirefoxPageTest, AMatchAndItsMixAreTheNativeOnes) {
  long frames = 0;
  std::string script = matchScript(kMatches[1], &frames);
  ASSERT_FALSE(script.empty());
  std::string dir = makeTempDir();
  expectSameAsNative(script, frames, "", "&audio=1", {"--audio-out", dir + "/mix.wav"});
  std::vector<unsigned char> wav = readBytes(dir + "/mix.wav");
  ASSERT_GT(wav.size(), 44u);
  char bytes[40], crc[40];
  std::snprintf(bytes, sizeof bytes, "audio-bytes %zu", wav.size());
  std::snprintf(crc, sizeof crc, "audio-crc %08lx",
                crc32(crc32(0L, Z_NULL, 0), wav.data(), static_cast<uInt>(wav.size())));
  EXPECT_NE(std::find(last.stats.begin(), last.stats.end(), bytes), last.stats.end());
  EXPECT_NE(std::find(last.stats.begin(), last.stats.end(), crc), last.stats.end()) << crc;
}

TEST_F(FirefoxPageTest, TheDumpedFrameHasTheNativeDumpsPixels) {
  std::string dir = makeTempDir();
  expectSameAsNative("110 tap 100 68\n", 150, "", "&dump=140",
                     {"--dump-frame", "140:" + dir + "/n.png"});
  unsigned w = 0, h = 0, nw = 0, nh = 0;
  std::vector<unsigned char> pixels = decodePngRgb(last.dump, &w, &h);
  std::vector<unsigned char> nativePixels = decodePngRgb(readBytes(dir + "/n.png"), &nw, &nh);
  ASSERT_EQ(w, 240);
  ASSERT_EQ(h, 320);
  EXPECT_TRUE(pixels == nativePixels) << "the page's frame 140 differs from the native dump";
}

TEST_F(FirefoxPageTest, RefusalsAreOneLineAndStatus2) {
  const std::pair<const char*, const char*> cases[] = {
      {"script=%&frames=10", "zyrn: --script: cannot read '%'"},
      {"dump=5", "zyrn: --frames: missing (a scripted run of the page ends after frames=N frames)"},
      {"frames=ten", "zyrn: --frames: bad value 'ten' (a number of frames, 1 or more)"},
  };
  ServedSite site;
  for (const auto& [query, line] : cases) {
    SCOPED_TRACE(query);
    Run r = open(site, query);
    EXPECT_EQ(r.trace, (std::vector<std::string>{line, "exit 2"}));
  }
}

}  // namespace
