// The files a run is given by name, opened the one way: a stored file, a named pipe, a terminal or
// a device. No open waits for ever: a named pipe has kPipeWaitMs for its other end (a reader of an
// output, a writer of an input), as a script has, and is refused without one.
#pragma once
#include <cstdio>
#include <string>

#include "host/common/failure.h"

namespace automation {

constexpr int kPipeWaitMs = 2000;

// Opens PATH to write. A stored file is created (or emptied, when `empty`) and locked while it is
// open, so two runs never write one file (one asked to by a copy that does not answer, say): one
// another run holds is refused. Anything else (a pipe, a terminal, /dev/null) is written into as it
// is. -1 on failure, with *why ("a pipe with no reader", "another run of zyrn is writing it", the
// system's reason).
int openOutput(const std::string& path, bool empty, std::string* why);
// Opens PATH to read; a named pipe with no writer within kPipeWaitMs is refused ("a pipe with no
// writer"). What was read while looking for the writer is put in *taken. -1 with *why on failure.
int openInput(const std::string& path, std::string* taken, std::string* why);
// Why a write to PATH failed with `error`: the system's reason, but "a pipe with no reader" for a
// named pipe nobody opened to read (ENXIO).
std::string writeError(const std::string& path, int error);

// A file of lines written as they come (the trace, the recording, the frame times): every line is
// flushed at once, so a run killed mid-way (or one still going) can be read. The first failure
// closes the file for good: its whole lines stay (a line the failure cut is taken off a stored file
// again) and nothing more is tried on it.
class LineWriter {
 public:
  explicit LineWriter(const char* option) : option_(option) {}
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Creates (or empties) PATH: a usage failure "OPTION: cannot write 'PATH': why".
  Outcome open(const std::string& path);
  bool isOpen() const { return f_ != nullptr; }
  // Writes LINE and a newline; an output failure "OPTION: cannot write 'PATH': why" when this write
  // failed (for the caller to tell); nothing when it worked or the file is not open.
  Outcome write(const std::string& line);
  // Closes it; an output failure when the last bytes could not go out.
  Outcome close();
  // Whether a write or the close failed.
  bool failed() const { return failed_; }

 private:
  const char* option_;
  std::string path_;
  std::FILE* f_ = nullptr;
  unsigned long long whole_ = 0;  // the bytes of whole lines written
  bool failed_ = false;
  Failure failure(int error);
};

}  // namespace automation
