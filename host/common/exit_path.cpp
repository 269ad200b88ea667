// The one way out.
#include "host/common/exit_path.h"

#include "host/common/failure.h"
#include "platform/crt.h"

namespace automation {

void ExitPath::at(Step step, std::function<void(int)> action) { steps_[step] = std::move(action); }

int ExitPath::status(int code) const {
  if (code != 0) return code;
  return usageFailed_ ? 2 : outputFailed_ ? Failure::kOutputStatus : 0;
}

void ExitPath::run(int code) {
  if (done_) return;
  done_ = true;
  for (auto& step : steps_)
    if (step) step(status(code));
  // The process was about to end with `code` (ce::exit or main): it ends with the final status
  // instead, through the same exit (whose path has now run).
  if (status(code) != code) ce::exit(status(code));
}

}  // namespace automation
