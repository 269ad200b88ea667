// Running the real binary as a child process in whole-program tests.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace proc {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The environment of a desktop copy without a display or a sound card: SDL's dummy drivers, and
// a runtime folder of its own (dir).
inline std::vector<std::string> dummyDesktop(const std::string& dir) {
  return {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "XDG_RUNTIME_DIR=" + dir};
}

// How many of the lines start with prefix.
inline int countPrefix(const std::vector<std::string>& ls, const std::string& prefix) {
  int n = 0;
  for (auto& l : ls) n += l.rfind(prefix, 0) == 0;
  return n;
}

// In a forked child: runs `bin` with the arguments (argv[0] is bin); 127 when it cannot.
[[noreturn]] inline void execProgram(const std::string& bin, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string b = bin;
  argv.push_back(b.data());
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(b.c_str(), argv.data());
  _exit(127);
}

struct Child {
  pid_t pid = -1;
  std::string out, err;  // files that receive its standard output and error
};

// Starts ZYRN_BINARY with the arguments; its output goes to files in `dir`. `env` entries
// ("NAME=value") are added to the environment.
inline Child start(const std::vector<std::string>& args, const std::string& dir,
                   const std::string& tag = "run", const std::vector<std::string>& env = {}) {
  Child c;
  c.out = dir + "/" + tag + ".stdout";
  c.err = dir + "/" + tag + ".stderr";
  c.pid = fork();
  if (c.pid == 0) {
    int o = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    for (auto& v : env) putenv(const_cast<char*>(v.c_str()));
    execProgram(ZYRN_BINARY, args);
  }
  return c;
}

// Waits up to `seconds`; the exit status, 128 + signal when killed, -1 on time-out (then killed).
inline int wait(Child& c, double seconds = 60) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      c.pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      c.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Result {
  int status;
  std::string out, err;
};

inline Result run(const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::string>& env = {}, double seconds = 60) {
  Child c = start(args, dir, "run", env);
  int status = wait(c, seconds);
  return {status, slurp(c.out), slurp(c.err)};
}

// Polls until pred() holds or the time runs out.
template <class Pred>
bool waitFor(Pred pred, double seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace proc
