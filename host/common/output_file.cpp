// The files a run is given by name.
#include "host/common/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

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

constexpr char kTempMark[] = ".zyrn-tmp-";
constexpr char kReserved[] = "-reserved";

// PATH's folder ("" for the current one, else ending in '/') and its last part.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The writer's process number of a temporary's name ".NAME.zyrn-tmp-PID" or ".NAME.zyrn-tmp-PID-X"
// (X letters and digits) with *of set to NAME; 0 when NAME is not of that form.
pid_t temporaryWriter(const std::string& entry, std::string* of) {
  size_t mark = entry.rfind(kTempMark);
  if (entry.size() < 2 || entry[0] != '.' || mark == std::string::npos || mark < 2) return 0;
  size_t at = mark + sizeof kTempMark - 1, digits = 0;
  long long pid = 0;
  while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && digits < 10) {
    pid = pid * 10 + (entry[at++] - '0');
    ++digits;
  }
  if (digits == 0 || pid <= 0 || pid > INT_MAX) return 0;
  if (at < entry.size()) {
    if (entry[at] != '-' || at + 1 == entry.size()) return 0;
    for (size_t i = at + 1; i < entry.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return 0;
  }
  *of = entry.substr(1, mark - 1);
  return static_cast<pid_t>(pid);
}

// Whether no process has the number (one of another user's is there: EPERM).
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::string reservationOf(const std::string& name) {
  return "." + name + kTempMark + std::to_string(getpid()) + kReserved;
}

}  // namespace

void sweepTemporaries(const std::string& folder) {
  const std::string dir = folder.empty() ? "." : folder;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  // Bounded: a folder of a million entries is read once, nothing more per entry than a stat.
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    struct stat st;
    if (fstatat(dfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string of;
    if (S_ISLNK(st.st_mode)) {  // a reservation: NAME -> .NAME.zyrn-tmp-PID-reserved
      char target[NAME_MAX + 1];
      ssize_t n = readlinkat(dfd, entry.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string t(target, static_cast<size_t>(n));
      pid_t pid = temporaryWriter(t, &of);
      if (pid && of == entry && t.size() > sizeof kReserved &&
          t.compare(t.size() - (sizeof kReserved - 1), std::string::npos, kReserved) == 0 &&
          gone(pid))
        unlinkat(dfd, entry.c_str(), 0);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    pid_t pid = temporaryWriter(entry, &of);
    if (!pid || !gone(pid)) continue;
    int fd = openat(dfd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dfd, entry.c_str(), 0);
    ::close(fd);
  }
  closedir(d);
}

int makeTemporary(const std::string& path, std::string* temp, std::string* why) {
  std::string folder, name;
  splitPath(path, &folder, &name);
  {
    // Once a folder per process: a run dumping thousands of pictures into one folder reads it once.
    static std::mutex m;
    static std::set<std::string> swept;
    std::lock_guard<std::mutex> hold(m);
    if (swept.insert(folder).second) sweepTemporaries(folder);
  }
  const std::string base = folder + "." + name + kTempMark + std::to_string(getpid());
  for (int n = 1; n <= 100; ++n) {
    std::string t = n == 1 ? base : base + "-" + std::to_string(n);
    int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    // Held while it is written: a sweep in another process namespace, where this number means
    // nothing, still sees a writer.
    // Best effort: a file system without locks still has the name's process number.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    *temp = t;
    return fd;
  }
  *why = std::strerror(errno);
  return -1;
}

bool reserveName(const std::string& path) {
  std::string folder, name;
  splitPath(path, &folder, &name);
  return symlink(reservationOf(name).c_str(), path.c_str()) == 0;
}

void releaseName(const std::string& path) {
  std::string folder, name;
  splitPath(path, &folder, &name);
  char target[NAME_MAX + 1];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == reservationOf(name))
    unlink(path.c_str());
}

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
      static_cast<unsigned long long>(st.st_size) > whole_) {
    // Back to the last whole line. Should that fail too, the write's error is still the one told.
    [[maybe_unused]] const int cut = ftruncate(fileno(f_), static_cast<off_t>(whole_));
  }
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
