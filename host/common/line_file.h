// Text inputs read a line at a time with a bound on every line: scripts, recordings, key files.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "host/common/failure.h"

namespace automation {

// The longest line of every text file the program reads (a script, a recording, a key file): a
// line longer than this is refused (no event or binding needs a tenth of it).
constexpr size_t kMaxLine = 4096;

// A text input read one line at a time, never more than kMaxLine + 1 bytes of a line held, so
// its size costs no memory and a file with no newline (/dev/zero) ends at once.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // Opens the file; a named pipe with no writer within 2 s is refused. The failure has no
  // option's prefix: "cannot read 'FILE': why".
  Outcome open(const std::string& path);
  // The next line without its newline, cut at kMaxLine + 1 bytes (enough to tell it is too
  // long; the rest of it is never read): false at the end, or with *why set ("cannot read: why")
  // on a read error.
  bool readLine(std::string* line, std::string* why);
  // Back to the first line; regular files only.
  bool rewind();
  bool regular() const { return regular_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  bool regular_ = false, ended_ = false;
  std::string path_;
  std::string buffer_;
  size_t at_ = 0;
  off_t offset_ = 0;  // a regular file's: where the next read starts (pread)
};

}  // namespace automation
