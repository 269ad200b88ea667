// The files a run is given by name.
#include "host/common/output_file.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "host/common/script.h"

namespace automation {
namespace {

constexpr int kPipeStepMs = 10;

bool isFifo(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

// Opened without blocking: a named pipe nobody reads refuses such an open (ENXIO) instead of
// holding it, so it is tried again every 10 ms until a reader comes or the time is up.
int openOutput(const std::string& path, bool empty, std::string* why) {
  int fd = -1;
  for (int waited = 0; fd < 0; waited += kPipeStepMs) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno == EINTR) continue;
    if (errno != ENXIO || !isFifo(path)) {
      *why = std::strerror(errno);
      return -1;
    }
    if (waited >= kPipeWaitMs) {
      *why = "a pipe with no reader";
      errno = ENXIO;
      return -1;
    }
    usleep(kPipeStepMs * 1000);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Locked before it is emptied: a file another run writes is left as it is.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      *why = "another run of zyrn is writing it";
      errno = EBUSY;
      return -1;
    }
    if (empty && ftruncate(fd, 0) != 0) {
      int error = errno;
      ::close(fd);
      *why = std::strerror(error);
      errno = error;
      return -1;
    }
  }
  blocking(fd);
  return fd;
}

int openInput(const std::string& path, std::string* taken, std::string* why) {
  taken->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  auto fail = [&](const std::string& what) {
    ::close(fd);
    *why = what;
    return -1;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("it is a folder");
  if (S_ISFIFO(st.st_mode)) {
    // Without a writer a read says the end at once; with one it has nothing yet (EAGAIN) or data.
    for (int waited = 0;; waited += kPipeStepMs) {
      char c;
      ssize_t r = ::read(fd, &c, 1);
      if (r == 1) {
        taken->assign(1, c);
        break;
      }
      if (r < 0 && errno == EAGAIN) break;
      if (r < 0 && errno != EINTR) return fail(std::strerror(errno));
      if (waited >= kPipeWaitMs) return fail("a pipe with no writer");
      usleep(kPipeStepMs * 1000);
    }
  }
  blocking(fd);
  return fd;
}

std::string writeError(const std::string& path, int error) {
  if (error == ENXIO && isFifo(path)) return "a pipe with no reader";
  return std::strerror(error);
}

LineWriter::~LineWriter() {
  if (f_) std::fclose(f_);
}

Failure LineWriter::failure(int error) {
  failed_ = true;
  return output(std::string(option_) + ": cannot write '" + excerpt(path_, 1024) +
                "': " + writeError(path_, error));
}

Outcome LineWriter::open(const std::string& path) {
  path_ = path;
  std::string why;
  int fd = openOutput(path, true, &why);
  std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) {
      why = std::strerror(errno);
      ::close(fd);
    }
    return usage(std::string(option_) + ": cannot write '" + excerpt(path, 1024) + "': " + why);
  }
  f_ = f;
  whole_ = 0;
  return {};
}

Outcome LineWriter::write(const std::string& line) {
  if (!f_) return {};
  errno = 0;
  std::fputs(line.c_str(), f_);
  std::fputc('\n', f_);
  if (std::fflush(f_) == 0 && !std::ferror(f_)) {
    whole_ += line.size() + 1;
    return {};
  }
  int error = errno ? errno : EIO;
  struct stat st;
  if (fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) > whole_)
    if (ftruncate(fileno(f_), static_cast<off_t>(whole_)) != 0) {}
  std::fclose(f_);
  f_ = nullptr;
  return failure(error);
}

Outcome LineWriter::close() {
  if (!f_) return {};
  errno = 0;
  bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  if (ok) return {};
  return failure(errno ? errno : EIO);
}

}  // namespace automation
