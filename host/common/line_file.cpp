// Text inputs read a line at a time.
#include "host/common/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/common/output_file.h"

namespace automation {

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Chosen: a named pipe is a fair source of a script (`--script <(generator)`, a FIFO a generator
// writes into), so it is read as it comes; but a pipe nobody writes into would hold the run before
// its first frame for ever. It is opened without blocking and given 2 s for a writer to appear;
// without one it is refused. Once a writer is there, a slow one is waited for.
Outcome LineReader::open(const std::string& path) {
  path_ = path;
  std::string why;
  fd_ = openInput(path, &buffer_, &why);  // a pipe's first byte, when it came, is in buffer_
  if (fd_ < 0) return usage("cannot read '" + excerpt(path, 1024) + "': " + why);
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  return {};
}

bool LineReader::rewind() {
  if (!regular_) return false;
  offset_ = 0;
  buffer_.clear();
  at_ = 0;
  ended_ = false;
  return true;
}

// Reads up to the next newline, keeping at most kMaxLine + 1 bytes of the line (enough to tell
// that it is too long); false at the end of the file or on a read error.
bool LineReader::readLine(std::string* line, std::string* why) {
  line->clear();
  bool any = false;
  for (;;) {
    if (at_ == buffer_.size()) {
      if (ended_) return any;
      buffer_.resize(65536);
      at_ = 0;
      // Mended: a regular file is read at an offset of its own, never the file description's,
      // which a forked copy of the process shares (a checkpoint running again read on from where
      // the run had got to, and the run then skipped what the copy had read).
      ssize_t r;
      do
        r = regular_ ? ::pread(fd_, buffer_.data(), buffer_.size(), offset_)
                     : ::read(fd_, buffer_.data(), buffer_.size());
      while (r < 0 && errno == EINTR);
      if (r > 0 && regular_) offset_ += r;
      if (r <= 0) {
        const int error = errno;
        buffer_.clear();
        errno = error;
        ended_ = true;
        if (r < 0) *why = std::string("cannot read: ") + std::strerror(errno);
        return any && r == 0;
      }
      buffer_.resize(static_cast<size_t>(r));
    }
    any = true;
    const char* start = buffer_.data() + at_;
    const void* nl = std::memchr(start, '\n', buffer_.size() - at_);
    size_t take =
        nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : buffer_.size() - at_;
    line->append(start, std::min(take, kMaxLine + 1 - line->size()));
    at_ += take;
    if (nl) {
      ++at_;
      return true;
    }
    // Past the bound: the line is refused as it stands, the rest of it never read (it may have
    // no end: /dev/zero).
    if (line->size() > kMaxLine) return true;
  }
}

}  // namespace automation
