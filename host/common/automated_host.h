// What both hosts do the same way: the session (script, trace, recording, dumps, frame limit), the
// "show" line, and the one way out, whose Trace step is the session's "exit CODE".
#pragma once
#include <string>

#include "host/common/exit_path.h"
#include "host/common/options.h"
#include "host/common/session.h"
#include "platform/device.h"

namespace automation {

class AutomatedHost : public device::Host {
 public:
  // exitPath: the program's (main adds its own steps to it); nullptr: one of the host's own.
  AutomatedHost(const Options& options, SessionHooks hooks, ExitPath* exitPath);
  ~AutomatedHost() override;

  void onTrace(const std::string& line) override { session_.trace(line); }
  // Runs the exit path (once, whoever calls).
  void onExit(int code) override { exit_->run(code); }
  ExitPath& exitPath() { return *exit_; }
  // Every frame's input goes through `source` (the network session); before install().
  void useLockstep(LockstepSource* source) { session_.setLockstep(source); }

 protected:
  // Makes this the device's host and `clock` its clock; posts the script's frame-0 events.
  void install(device::Clock* clock);
  // Whether install() made this the device's host.
  bool installed() const { return installed_; }
  Session& session() { return session_; }

 private:
  Session session_;
  ExitPath ownExit_;
  ExitPath* exit_;
  bool installed_ = false;
};

}  // namespace automation
