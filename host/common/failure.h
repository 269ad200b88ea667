// Why the program cannot go on, as a value: a wrong option, value or file (status 2) or something
// of the machine's that failed, such as no window (status 1).
#pragma once
#include <optional>
#include <string>

namespace automation {

struct Failure {
  enum Kind { Usage, Runtime };
  Kind kind = Usage;
  std::string message;  // one line, without "zyrn: "
  int status() const { return kind == Usage ? 2 : 1; }
};

// Nothing when the step worked, else why it did not.
using Outcome = std::optional<Failure>;

inline Failure usage(std::string message) { return {Failure::Usage, std::move(message)}; }
inline Failure runtime(std::string message) { return {Failure::Runtime, std::move(message)}; }

}  // namespace automation
