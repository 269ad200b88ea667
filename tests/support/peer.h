// Copies of the built program a network test starts and watches: each with its own script,
// trace, recording, standard error and --instance-dir in the test's folder.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// One copy of the program: --headless unless started as a desktop copy (then muted, under SDL's
// dummy drivers, paced as the desktop is).
struct Peer {
  std::string name, dir;
  pid_t pid = -1;
  int status = -1;
  bool signalled = false;  // it ended by a signal, not through the program's exit
  std::string err() const;
  std::string tracePath() const;   // dir/NAME.trace
  std::string recordPath() const;  // dir/NAME.rec
  std::vector<std::string> trace() const;
};

std::string slurp(const std::string& path);

// Starts `zyrn --script S --trace T --record R --instance-dir I ARGS...` in dir. `instance`: the
// name of another copy whose instance folder this one takes, as a program started again does (a
// guest coming back with the folder that keeps its seat); its own otherwise.
Peer startPeer(const std::string& dir, const std::string& name, const std::string& script,
               std::vector<std::string> args, const std::string& instance = "",
               bool desktop = false);
// Waits for the copy to end, at most `seconds`; one still running then is killed (status -1, and
// a failure of the test).
int finish(Peer& p, int seconds = 90);
// Waits until the copy's standard error holds a match of `pattern`: its first group (the whole
// match when it has none), or "" and a failure of the test.
std::string waitForLine(const Peer& p, const std::string& pattern, int seconds = 20);
// Waits until the copy's trace reaches frame n; whether it did (a failure of the test if not).
bool waitForFrame(const Peer& p, long n, int seconds = 30);
// N of the trace's last "frame N ..." line, -1 before the first.
long lastFrame(const std::vector<std::string>& trace);
// The UDP port a hosting copy says it listens on, 0 when it never says.
uint16_t hostPort(const Peer& host);
// --join's or --watch's argument for a port of 127.0.0.1.
std::string joinArg(uint16_t port);
