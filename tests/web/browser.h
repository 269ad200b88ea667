// Headless Chromium and Firefox on the built site (./web.sh), served on 127.0.0.1, for the browser
// tests.
//
// The site is ZYRN_WEB_SITE, else build-web/site in the source tree. Without it or without
// chromium (firefox-esr for the Firefox tests) the tests are skipped, unless ZYRN_WEB_REQUIRED=1
// (./test.sh) makes that a failure.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/device_fixture.h"

namespace browser {

inline std::string siteDir() {
  const char* site = std::getenv("ZYRN_WEB_SITE");
  return site && *site ? site : ZYRN_SOURCE_DIR "/build-web/site";
}

// Output of a shell command (stderr dropped).
inline std::string capture(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline std::string unescapeHtml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (auto& [from, to] : entities)
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
      s.replace(at, std::strlen(from), to);
  return s;
}

// The text between `open` and the next `close` in dom; "" when absent.
inline std::string element(const std::string& dom, const std::string& open,
                           const std::string& close) {
  size_t at = dom.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = dom.find(close, at);
  return end == std::string::npos ? "" : dom.substr(at, end - at);
}

inline std::string chromiumFlags(const std::string& profile) {
  return "--headless --disable-gpu --no-first-run --disable-background-networking "
         "--disable-component-update --disable-sync --user-data-dir=" +
         quote(profile) + (geteuid() == 0 ? " --no-sandbox" : "");
}

// The site's files linked into a fresh folder beside the test's own files (scripts), served by
// python's http.server on a free port of 127.0.0.1 for as long as this lives.
class ServedSite {
 public:
  explicit ServedSite(const std::map<std::string, std::string>& files = {}) : dir_(makeTempDir()) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(siteDir()))
      fs::create_symlink(fs::absolute(entry.path()), dir_ + "/" + entry.path().filename().string());
    for (const auto& [name, text] : files) std::ofstream(dir_ + "/" + name) << text;
    int out[2];
    if (pipe(out) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      dup2(out[1], 1);
      int quiet = open("/dev/null", O_WRONLY);  // its request log
      if (quiet >= 0) dup2(quiet, 2);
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
  ServedSite(const ServedSite&) = delete;
  ServedSite& operator=(const ServedSite&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/index.html?" + query;
  }

  // The page's DOM once it is idle, run on Chromium's virtual time (index.html?QUERY).
  std::string dumpDom(const std::string& query) const {
    return capture("timeout 240 chromium " + chromiumFlags(makeTempDir()) +
                   " --virtual-time-budget=3600000 --dump-dom " + quote(url(query)));
  }

  // tests/web/drive.py on index.html?QUERY in a window of width x height CSS pixels at this pixel
  // ratio (touch: a touch screen; mode, drive.py's: "fine-touch"), with these steps; its output's
  // lines.
  std::vector<std::string> drive(const std::string& query, const std::string& steps,
                                 int width = 1280, int height = 800, double ratio = 1,
                                 bool touch = false, const char* mode = nullptr) const {
    std::string stepsFile = makeTempDir() + "/steps.txt";
    std::ofstream(stepsFile) << steps;
    char size[64];
    std::snprintf(size, sizeof size, " %d %d %g %s", width, height, ratio,
                  mode    ? mode
                  : touch ? "touch"
                          : "");
    return lines(capture("timeout 120 python3 " ZYRN_SOURCE_DIR "/tests/web/drive.py " +
                         quote(url(query)) + size + " < " + quote(stepsFile)));
  }

  // The same in headless Firefox (WebDriver BiDi): no touch screen there, only touch events on a
  // page that does not take the screen for one (mode "fine-touch").
  std::vector<std::string> driveFirefox(const std::string& query, const std::string& steps,
                                        int width = 1280, int height = 800, double ratio = 1,
                                        const char* mode = "") const {
    std::string stepsFile = makeTempDir() + "/steps.txt";
    std::ofstream(stepsFile) << steps;
    char size[64];
    std::snprintf(size, sizeof size, " %d %d %g %s", width, height, ratio, mode);
    return lines(capture("timeout 240 python3 " ZYRN_SOURCE_DIR "/tests/web/drive.py --firefox " +
                         quote(url(query)) + size + " < " + quote(stepsFile)));
  }

 private:
  std::string dir_;
  pid_t server_ = -1;
  int port_ = 0;
};

// A test of the built page in a browser: skipped (or failed, with ZYRN_WEB_REQUIRED=1) when
// there is no site or no browser (`probe`, a shell command that prints its path, finds none;
// `lacking` says which package it is).
class EngineTest : public ::testing::Test {
 protected:
  EngineTest(const char* probe, const char* lacking) : probe_(probe), lacking_(lacking) {}
  void SetUp() override {
    std::string why;
    if (!std::filesystem::exists(siteDir() + "/zyrn.wasm"))
      why = "no browser build at " + siteDir() + " (run ./web.sh)";
    else if (capture(probe_).empty())
      why = lacking_;
    if (why.empty()) return;
    const char* required = std::getenv("ZYRN_WEB_REQUIRED");
    if (required && *required == '1') FAIL() << why;
    GTEST_SKIP() << why;
  }

 private:
  const char *probe_, *lacking_;
};

// The page in headless Chromium.
class BrowserTest : public EngineTest {
 protected:
  BrowserTest() : EngineTest("command -v chromium", "no chromium (Debian's package chromium)") {}
};

// What drive.py printed, taken apart: its print steps' values (as JSON), the page's recording's
// lines ("FRAME EVENT ARGS", from ?record=1) and every other line as it is.
struct Driven {
  std::vector<std::string> values, record, other;
};

inline Driven split(const std::vector<std::string>& output) {
  Driven d;
  for (const std::string& l : output) {
    if (l.rfind("value: ", 0) == 0)
      d.values.push_back(l.substr(7));
    else
      d.other.push_back(l);
    if (l.rfind("record: ", 0) == 0) d.record.push_back(l.substr(8));
  }
  return d;
}

// The value of a drive.py "value: JSON" line that holds a JSON string; "" when it is not one.
inline std::string jsonString(const std::string& line) {
  std::string json = line.rfind("value: ", 0) == 0 ? line.substr(7) : line;
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return "";
  std::string out;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    char c = json[i];
    if (c != '\\' || i + 2 >= json.size()) {
      out += c;
      continue;
    }
    char e = json[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | code >> 6);
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | code >> 12);
          out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default:
        out += e;  // " \ /
    }
  }
  return out;
}

// The page in headless Firefox ESR.
class FirefoxTest : public EngineTest {
 protected:
  FirefoxTest()
      : EngineTest("command -v firefox-esr || command -v firefox",
                   "no firefox (Debian's package firefox-esr)") {}
};

}  // namespace browser
