// Why the program cannot go on, as a value: a wrong option, value or file (status 2), something
// of the machine's that failed, such as no window (status 1), or an output that could not be
// written (status 3: a trace, recording, WAV or picture the run was asked for is missing or cut).
#pragma once
#include <optional>
#include <string>

#include "platform/message.h"

namespace automation {

struct Failure {
  enum Kind { Usage, Runtime, Output };
  Kind kind = Usage;
  std::string message;  // one line, without "zyrn: "
  int status() const { return kind == Usage ? 2 : kind == Output ? kOutputStatus : 1; }
  static constexpr int kOutputStatus = 3;
};

// Nothing when the step worked, else why it did not. Read with care: an Outcome tests true when the
// step FAILED (`if (auto f = step()) return f;` passes the failure on), false when it worked. The
// name is kept because every host and test uses it; read it as "a failure, if any".
using Outcome = std::optional<Failure>;

inline Failure usage(std::string message) { return {Failure::Usage, std::move(message)}; }
inline Failure runtime(std::string message) { return {Failure::Runtime, std::move(message)}; }
inline Failure output(std::string message) { return {Failure::Output, std::move(message)}; }

// A user's text for a message: at most `max` bytes of it, any byte that is not printable ASCII as
// \xNN, and "..." when it was cut.
inline std::string excerpt(const std::string& text, size_t max = 40) {
  return device::printable(text.substr(0, max)) + (text.size() > max ? "..." : "");
}

}  // namespace automation
