// The one way out. However the program ends (the game's exit, the window's close button, a signal,
// --frames, an error before the game starts, main returning), run() undoes what was made, once,
// in the order of the steps below; then the process ends in ce::exit.
#pragma once
#include <array>
#include <functional>

namespace automation {

class ExitPath {
 public:
  // The order the steps run in: what makes output stops first, the trace says "exit CODE" once
  // nothing else can add to it, and the private folder goes last.
  enum Step { Sound, Window, Trace, Folder, kSteps };
  // The action of a step (one per step; a later one replaces it).
  void at(Step step, std::function<void(int code)> action);
  // Runs the steps with the exit status; only the first call does anything. When an output failed
  // (noteOutputFailure, before or during the steps) a status 0 becomes 3: each step is given the
  // status as it stands, and the process then ends in ce::exit with the final one.
  void run(int code);
  bool done() const { return done_; }
  // An output (trace, recording, WAV, picture) could not be written; its line is already printed.
  void noteOutputFailure() { outputFailed_ = true; }
  // What the run was asked for turned out wrong only as it ran (an --export range the recording
  // never reaches); its line is already printed. A status 0 becomes 2.
  void noteUsageFailure() { usageFailed_ = true; }
  // The status the run ends with for `code`: 2 instead of 0 once the ask was found wrong, else 3
  // instead of 0 once an output failed.
  int status(int code) const;

 private:
  std::array<std::function<void(int)>, kSteps> steps_;
  bool done_ = false;
  bool outputFailed_ = false;
  bool usageFailed_ = false;
};

}  // namespace automation
