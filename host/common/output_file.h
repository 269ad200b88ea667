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

// Temporaries: an output that takes its name only when whole (a clip, a picture) is written under
// a name of the same folder that says whose it is, ".NAME.zyrn-tmp-PID" ("-2", "-3", ... after it
// when this process has one of that name already), so that one a run left behind (killed, or its
// machine gone down) is known for what it is: any later run that makes a temporary in that folder
// removes those whose writer is gone (no process of that number, and its lock free).
//
// Makes PATH's temporary exclusively (mode 0666 less the umask), locked while the descriptor is
// open, after removing the folder's abandoned ones (the first time this process makes one there).
// -1 with *why (the system's reason) on failure.
int makeTemporary(const std::string& path, std::string* temp, std::string* why);
// Removes FOLDER's abandoned temporaries, and the names reserved by runs that are gone
// (reserveName). Nothing else is ever touched: not a name of another form, not a temporary whose
// writer is alive (or holds its lock: a writer in another process namespace).
void sweepTemporaries(const std::string& folder);
// Reserves PATH, which must not exist, for a clip another run will write: a link named PATH to
// the temporary name ".NAME.zyrn-tmp-PID-reserved" (PID this process), made atomically, so no
// other run takes the name meanwhile; the clip's run renames its work over it. False when PATH
// exists (or cannot be made; errno says).
bool reserveName(const std::string& path);
// Takes back a reservation of this process that nothing replaced (a run that failed).
void releaseName(const std::string& path);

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
