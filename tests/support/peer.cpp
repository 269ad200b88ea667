/*
 * Runs copies of the program as child processes and follows them through the files they write.
 * startPeer launches a copy, the wait functions poll its standard error or trace until a deadline,
 * and finish reaps it. Running out of time is recorded as a test failure and a fallback value is
 * returned, so the caller carries on.
 */
#include "support/peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "host/process.h"
#include "support/program.h"

using namespace std::chrono_literals;

// A file that does not exist yet reads as "", which lets the waiting functions poll before the
// copy has written anything.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Peer::err() const { return slurp(dir + "/" + name + ".err"); }
std::string Peer::tracePath() const { return dir + "/" + name + ".trace"; }
std::string Peer::recordPath() const { return dir + "/" + name + ".rec"; }
std::vector<std::string> Peer::trace() const { return readLines(tracePath()); }

Peer startPeer(const std::string& dir, const std::string& name, const std::string& script,
               std::vector<std::string> args, const std::string& instance, bool desktop) {
  Peer p;
  p.name = name;
  p.dir = dir;
  std::string scriptPath = dir + "/" + name + ".script";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the fork.
  std::ofstream(scriptPath) << script;
  std::vector<std::string> argv = {desktop ? "--mute" : "--headless",
                                   "--script",
                                   scriptPath,
                                   "--trace",
                                   p.tracePath(),
                                   "--record",
                                   p.recordPath(),
                                   "--instance-dir",
                                   dir + "/" + (instance.empty() ? name : instance) + ".instance"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string errPath = dir + "/" + name + ".err";
  p.pid = fork();
  if (p.pid == 0) {
    // Set after the fork, so the test process and the other copies keep their own environment.
    if (desktop) {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    (void)!std::freopen(errPath.c_str(), "w", stderr);
    // Standard error is redirected before this, so whatever the program prints from its first
    // moment lands in the .err file.
    proc::execProgram(ZYRN_BINARY, argv);
  }
  return p;
}

int finish(Peer& p, int seconds) {
  // A failed fork, or a copy already reaped, has no process to wait for: the stored status is
  // returned, so calling finish twice is harmless.
  if (p.pid <= 0) return p.status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (true) {
    if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
      p.signalled = WIFSIGNALED(status);
      p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(p.pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
      waitpid(p.pid, &status, 0);
      p.status = -1;
      ADD_FAILURE() << p.name << " did not end within " << seconds << " s";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Forgets the reaped pid, which the system may give to another process.
  p.pid = -1;
  return p.status;
}

std::string waitForLine(const Peer& p, const std::string& pattern, int seconds) {
  std::regex re(pattern);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    // The whole file is read again on each pass, so a line written between two polls is still
    // found.
    std::string text = p.err();
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << p.name << " never said /" << pattern << "/; it said:\n" << p.err();
  return "";
}

long lastFrame(const std::vector<std::string>& trace) {
  for (auto it = trace.rbegin(); it != trace.rend(); ++it)
    if (it->rfind("frame ", 0) == 0) return std::stol(it->substr(6));
  // Searching from the end finds the newest frame first: in "frame 120 ..." the number starts at
  // index 6 and stol stops at the space, giving 120.
  return -1;
}

bool waitForFrame(const Peer& p, long n, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // At least n, not exactly n, since the copy can run through several frames between two polls.
    if (lastFrame(p.trace()) >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << p.name << " never reached frame " << n;
  return false;
}

uint16_t hostPort(const Peer& host) {
  std::string port = waitForLine(host, "UDP port ([0-9]+)");
  return port.empty() ? 0 : static_cast<uint16_t>(std::stoi(port));
}

std::string joinArg(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
