// A virtual X display of the test's own (Xvfb on a free display number, -displayfd) with openbox
// as its window manager (full-screen and resizes go through a window manager as on a desktop),
// and what a window shows on that screen, read back by xwd: what reached the display, not the
// memory the program drew into.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"

namespace xdisplay {

// A picture read from the screen: 0xRRGGBB a pixel, row by row.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;
};

// Parses an xwd file of a TrueColor (or DirectColor) window of 24 or 32 bits a pixel; false when
// it is not one.
inline bool parseXwd(const std::vector<unsigned char>& f, Picture* out) {
  if (f.size() < 100) return false;
  auto field = [&](int i) {
    const unsigned char* p = &f[size_t(i) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const uint32_t masks[3] = {field(14), field(15), field(16)};
  const uint32_t colours = field(19);
  const size_t start = size_t(headerSize) + size_t(colours) * 12;
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
      f.size() < start + size_t(bytesPerLine) * height)
    return false;
  auto shift = [](uint32_t m) {
    int s = 0;
    while (m && !(m & 1)) m >>= 1, ++s;
    return s;
  };
  out->w = int(width);
  out->h = int(height);
  out->rgb.assign(size_t(width) * height, 0);
  const size_t bytes = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = &f[start + size_t(y) * bytesPerLine + x * bytes];
      uint32_t v = 0;
      for (size_t k = 0; k < bytes; ++k)
        v |= uint32_t(p[k]) << (8 * (byteOrder == 0 ? k : bytes - 1 - k));
      uint32_t c = 0;
      for (int i = 0; i < 3; ++i) c = c << 8 | ((v & masks[i]) >> shift(masks[i]) & 0xFF);
      out->rgb[size_t(y) * width + x] = c;
    }
  return true;
}

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { stop(); }

  // Starts Xvfb (a screen of w x h at 24 bits) and openbox in `dir`; the display's name, "" when
  // either did not start within a few seconds (`why` says which).
  std::string start(const std::string& dir, int w, int h, std::string* why) {
    int fds[2];
    if (pipe(fds) != 0) return *why = "pipe", "";
    const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
    const std::string fd = std::to_string(fds[1]);
    xvfb_ =
        spawn(dir + "/xvfb.log",
              {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"}, {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
      char c;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return *why = "Xvfb did not start: " + slurp(dir + "/xvfb.log"), "";
    display_ = ":" + number;
    // openbox with a home of its own (it keeps a cache there), told to say when it runs.
    const std::string ready = dir + "/openbox.ready";
    mkdir((dir + "/home").c_str(), 0700);
    wm_ = spawn(dir + "/openbox.log", {"openbox", "--sm-disable", "--startup", "touch " + ready},
                {"DISPLAY=" + display_, "HOME=" + dir + "/home"}, -1);
    const auto wmUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < wmUntil)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (access(ready.c_str(), F_OK) != 0)
      return *why = "openbox did not start: " + slurp(dir + "/openbox.log"), "";
    dir_ = dir;
    return display_;
  }

  // What the window of this title shows on the screen now; false when xwd could not read it.
  bool capture(const std::string& title, Picture* out, std::string* why) {
    const std::string path = dir_ + "/capture.xwd";
    const std::string command = "DISPLAY=" + display_ + " xwd -silent -name '" + title +
                                "' -out '" + path + "' 2>'" + dir_ + "/xwd.log'";
    if (std::system(command.c_str()) != 0) return *why = "xwd: " + slurp(dir_ + "/xwd.log"), false;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (!parseXwd(bytes, out)) return *why = "not a TrueColor xwd picture", false;
    return true;
  }

  void stop() {
    for (pid_t* pid : {&wm_, &xvfb_})
      if (*pid > 0) {
        kill(*pid, SIGTERM);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(*pid, &status, WNOHANG) == 0) {
          if (std::chrono::steady_clock::now() > until) {
            kill(*pid, SIGKILL);
            waitpid(*pid, &status, 0);
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        *pid = -1;
      }
  }

 private:
  pid_t xvfb_ = -1, wm_ = -1;
  std::string display_, dir_;

  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Starts the program (found on PATH) with its output in `log`; `keep` stays open in it.
  static pid_t spawn(const std::string& log, std::vector<std::string> args,
                     const std::vector<std::string>& env, int keep) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int l = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(l, 1);
    dup2(l, 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep) close(fd);
    for (const auto& v : env) putenv(const_cast<char*>(v.c_str()));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
};

}  // namespace xdisplay
