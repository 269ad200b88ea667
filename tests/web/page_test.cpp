// The web version in a real browser: headless Chromium opens the built site (./web.sh) served on
// 127.0.0.1 and runs the whole-program tests' scripts (the menu, each mode's match, back to the
// menu, EXIT) on the page's scripted clock. Every trace line (each frame's tick and CRC, the sound
// library's calls, the exit) must equal the native headless host's for the same script and frame
// count; a dumped frame must show the native dump's pixels; bad addresses and scripts end with one
// line and "exit 2".
//
// The site is ZYRN_WEB_SITE, else build-web/site in the source tree. Without it or without
// chromium these tests are skipped, unless ZYRN_WEB_REQUIRED=1 (./test.sh) makes that a failure.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "support/device_fixture.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;

std::string siteDir() {
  const char* site = std::getenv("ZYRN_WEB_SITE");
  return site && *site ? site : ZYRN_SOURCE_DIR "/build-web/site";
}

bool required() {
  const char* r = std::getenv("ZYRN_WEB_REQUIRED");
  return r && *r == '1';
}

// Output of a shell command (stderr dropped).
std::string capture(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string unescapeHtml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (auto& [from, to] : entities)
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
      s.replace(at, std::strlen(from), to);
  return s;
}

// The inside of the first element that starts with `open` (e.g. "<pre id=\"trace\">").
std::string element(const std::string& dom, const std::string& open, const std::string& close) {
  size_t at = dom.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = dom.find(close, at);
  return end == std::string::npos ? "" : dom.substr(at, end - at);
}

std::vector<unsigned char> decodeBase64(const std::string& text) {
  std::vector<unsigned char> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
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

// 8-bit RGB pixels of a PNG held in memory; empty when it does not decode.
std::vector<unsigned char> pngPixels(const std::vector<unsigned char>& file, int* w, int* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  return pixels;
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

// The site's files linked into a fresh folder beside the test's own files (scripts), served by
// python's http.server on a free port of 127.0.0.1 for as long as this lives.
class ServedSite {
 public:
  explicit ServedSite(const std::map<std::string, std::string>& files) : dir_(makeTempDir()) {
    for (const auto& entry : fs::directory_iterator(siteDir()))
      fs::create_symlink(fs::absolute(entry.path()), dir_ + "/" + entry.path().filename().string());
    for (const auto& [name, text] : files) std::ofstream(dir_ + "/" + name) << text;
    int out[2];
    if (pipe(out) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
             "--directory", dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    size_t at = line.find(" port ");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  }
  ~ServedSite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }
  int port() const { return port_; }

  // Opens index.html?QUERY in headless Chromium and reads the page once it is idle.
  PageRun open(const std::string& query) const {
    std::string profile = makeTempDir();
    std::string command =
        "timeout 240 chromium --headless --disable-gpu --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir=" + quote(profile) + (geteuid() == 0 ? " --no-sandbox" : "") +
        " --virtual-time-budget=3600000 --dump-dom " +
        quote("http://127.0.0.1:" + std::to_string(port_) + "/index.html?" + query);
    std::string dom = capture(command);
    PageRun r;
    r.done = dom.find("<title>done</title>") != std::string::npos;
    r.trace = lines(unescapeHtml(element(dom, "<pre id=\"trace\">", "</pre>")));
    std::string src = element(dom, "<img id=\"dump\" alt=\"\" src=\"data:image/png;base64,", "\"");
    r.dump = decodeBase64(src);
    return r;
  }

 private:
  std::string dir_;
  pid_t server_ = -1;
  int port_ = 0;
};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!fs::exists(siteDir() + "/zyrn.wasm"))
      why = "no browser build at " + siteDir() + " (run ./web.sh)";
    else if (capture("command -v chromium").empty())
      why = "no chromium (Debian's package chromium)";
    if (why.empty()) return;
    if (required()) FAIL() << why;
    GTEST_SKIP() << why;
  }

  // The same script and frame limit natively and in the page: the traces are the same lines.
  void expectSameAsNative(const std::string& script, long frames) {
    ProgramRun native = runHeadless(script, {"--frames", std::to_string(frames)});
    ASSERT_FALSE(native.trace.empty());
    ServedSite site({{"script.txt", script}});
    ASSERT_GT(site.port(), 0) << "the server did not start";
    PageRun page = site.open("script=script.txt&frames=" + std::to_string(frames));
    ASSERT_TRUE(page.done) << "the page never finished";
    ASSERT_EQ(page.trace.size(), native.trace.size());
    for (size_t i = 0; i < native.trace.size(); ++i)
      ASSERT_EQ(page.trace[i], native.trace[i]) << "trace line " << i + 1;
    EXPECT_EQ("exit " + std::to_string(native.status), page.trace.back());
  }
};

// The frame presented last before the nth trace line starting with prefix, or -1.
long frameBefore(const std::vector<std::string>& trace, const std::string& prefix, int nth) {
  long frame = 0;
  for (auto& l : trace) {
    if (l.rfind("frame ", 0) == 0) frame = std::stol(l.substr(6));
    if (l.rfind(prefix, 0) == 0 && --nth == 0) return frame;
  }
  return -1;
}

// The matches of the whole-program tests (tests/e2e/modes_test.cpp): the menu item, then the
// match's input by frame from the mode's start.
struct Match {
  const char* name;
  const char* item;
  std::vector<std::pair<int, std::string>> input;
};
const Match kMatches[] = {
    {"training", "100 50",
     {{2, "key down right"}, {47, "key down down"}, {47, "key up right"},
      {117, "key down left"}, {117, "key up down"}, {147, "key down up"}, {147, "key up left"},
      {182, "key down right"}, {182, "key up up"}, {192, "key down down"},
      {192, "key up right"}}},
    {"versus", "100 68",
     {{2, "key down right"}, {97, "key down down"}, {97, "key up right"},
      {117, "key down left"}, {117, "key up down"}}},
    {"twoplayers", "100 84",
     {{4, "key down right"}, {20, "key press button2"}, {40, "key down down"},
      {40, "key up right"}, {60, "key press button4"}, {80, "key down left"},
      {80, "key up down"}}},
};

void PrintTo(const Match& m, std::ostream* os) { *os << m.name; }

// As the whole-program test does: find the mode's start natively, then its end, then the whole
// trip (the match, the end screen's tap, the menu, EXIT).
std::string matchScript(const Match& m, long* frames) {
  const std::string cycleLoad = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0";
  const std::string deadLoad = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0";
  std::string menu = "110 tap " + std::string(m.item) + "\n";
  long start = frameBefore(runHeadless(menu, {"--frames", "700"}).trace, cycleLoad, 2);
  if (start <= 110) return "";
  std::string match = menu;
  for (auto& [f, e] : m.input) match += std::to_string(start + f) + " " + e + "\n";
  long end = frameBefore(runHeadless(match, {"--frames", std::to_string(start + 600)}).trace,
                         deadLoad, 1);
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
  std::string script = "110 tap 100 68\n";   // into the versus mode's intro
  ProgramRun native = runHeadless(script, {"--frames", "150", "--dump-frame", "140:" + dir + "/n.png"});
  ASSERT_EQ(native.status, 0);
  ServedSite site({{"s.txt", script}});
  PageRun page = site.open("script=s.txt&frames=150&dump=140");
  ASSERT_TRUE(page.done);
  int w = 0, h = 0, nw = 0, nh = 0;
  std::vector<unsigned char> pixels = pngPixels(page.dump, &w, &h);
  std::vector<unsigned char> nativePixels = pngPixels(readBytes(dir + "/n.png"), &nw, &nh);
  ASSERT_EQ(w, 240);
  ASSERT_EQ(h, 320);
  ASSERT_EQ(nw, 240);
  EXPECT_TRUE(pixels == nativePixels) << "the page's frame 140 differs from the native dump";
  // The screen shows something (not a black frame that would match by chance).
  EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()));
}

struct BadRun {
  const char* what;
  std::map<std::string, std::string> files;
  const char* query;
  const char* line;   // the trace's first line; then "exit 2"
};

void PrintTo(const BadRun& c, std::ostream* os) { *os << c.what; }

class PageRefusalTest : public PageTest, public ::testing::WithParamInterface<BadRun> {};

TEST_P(PageRefusalTest, EndsWithOneLineAndStatus2) {
  const BadRun& c = GetParam();
  ServedSite site(c.files);
  PageRun page = site.open(c.query);
  ASSERT_TRUE(page.done);
  ASSERT_EQ(page.trace.size(), 2u);
  EXPECT_EQ(page.trace[0], c.line);
  EXPECT_EQ(page.trace[1], "exit 2");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PageRefusalTest,
    ::testing::Values(
        BadRun{"malformed", {{"s.txt", "5 tap 1 1\n7 jump\n"}}, "script=s.txt&frames=10",
               "zyrn: s.txt: script line 2: unknown event 'jump'"},
        BadRun{"missing", {}, "script=none.txt&frames=10", "zyrn: --script: cannot read 'none.txt'"},
        BadRun{"otherhost", {}, "script=//127.0.0.2:9/s.txt&frames=10",
               "zyrn: --script: not in the site folder: //127.0.0.2:9/s.txt"},
        BadRun{"elsewhere", {}, "script=http://127.0.0.2:9/s.txt&frames=10",
               "zyrn: --script: not in the site folder: http://127.0.0.2:9/s.txt"},
        BadRun{"frames", {}, "frames=ten", "zyrn: --frames: bad value 'ten'"},
        BadRun{"device", {}, "frames=5&device=colour", "zyrn: --device: bad value 'colour'"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
