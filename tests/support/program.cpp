#include "support/program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/process.h"
#include "support/device_fixture.h"

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

ProgramRun runHeadless(const std::string& script, const std::vector<std::string>& args) {
  std::string dir = makeTempDir();
  std::string scriptPath = dir + "/script.txt", tracePath = dir + "/trace.txt";
  std::ofstream(scriptPath) << script;
  std::vector<std::string> argv = {"--headless", "--script", scriptPath, "--trace", tracePath};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun r;
  pid_t pid = fork();
  if (pid == 0) proc::execProgram(ZYRN_BINARY, argv);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.trace = readLines(tracePath);
  for (auto& l : r.trace) {
    std::istringstream in(l);
    std::string word, tick, crc;
    long n = 0;
    if (in >> word >> n >> tick >> crc && word == "frame") r.crcs[n] = crc;
  }
  return r;
}

long frameBefore(const std::vector<std::string>& trace, const std::string& prefix, int nth) {
  long frame = 0;
  for (auto& l : trace) {
    if (l.rfind("frame ", 0) == 0) frame = std::stol(l.substr(6));
    if (l.rfind(prefix, 0) == 0 && --nth == 0) return frame;
  }
  return -1;
}

bool onPath(const char* program) {
  std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}
