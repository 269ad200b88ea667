// The one way out.
#include "host/common/exit_path.h"

namespace automation {

void ExitPath::at(Step step, std::function<void(int)> action) { steps_[step] = std::move(action); }

void ExitPath::run(int code) {
  if (done_) return;
  done_ = true;
  for (auto& step : steps_)
    if (step) step(code);
}

}  // namespace automation
