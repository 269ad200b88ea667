// What both hosts do the same way.
#include "host/common/automated_host.h"

namespace automation {
namespace {
AutomatedHost* installedHost = nullptr;  // the device's host, when it is one of these
}  // namespace

AutomatedHost::AutomatedHost(const Options& options, SessionHooks hooks, ExitPath* exitPath)
    : session_(options, std::move(hooks)), exit_(exitPath ? exitPath : &ownExit_) {
  exit_->at(ExitPath::Trace, [this](int code) {
    session_.finish(code);
    if (session_.outputFailed()) exit_->noteOutputFailure();
  });
}

AutomatedHost::~AutomatedHost() {
  // The path may outlive the host (it is the program's): it must not call into a host that is gone.
  if (!exit_->done()) exit_->at(ExitPath::Trace, nullptr);
  if (installedHost == this) {
    installedHost = nullptr;
    device::setHost(nullptr);
    device::setClock(nullptr);
  }
}

void AutomatedHost::install(device::Clock* clock) {
  installed_ = true;
  installedHost = this;
  device::setClock(clock);
  device::setHost(this);
  session_.start();
}

}  // namespace automation
