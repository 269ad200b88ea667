// F9's clips.
//
// Choices made here, as a player expects them:
// - The clip ends at the frame on the screen when F9 is pressed and starts 20 s of frames before
//   it (at the session's rate; from frame 1 when the session is younger).
// - The two runs start at once, at a lower priority (nice 10) so the game keeps its pace; each
//   prints "clip PATH" on standard output when its clip is whole, or one line on standard error
//   naming the clip and the run's own message when it failed. A clip never appears half-written:
//   the run gives it its name only when done.
// - The names are reserved as F9 is pressed, before the runs start: a link from each clip's name
//   to a temporary name of this process (output_file.h's reserveName), made atomically, so a
//   second F9 in the same second, or another copy of the program, takes the next name; the run
//   renames its clip over the link. A run that fails has its name taken back; a reservation whose
//   program is gone (killed, or quit while a run failed) is removed by the next run that writes
//   into the folder, as the temporaries of killed runs are.
// - The runs outlive the window: a clip asked for just before quitting is still made. Each run
//   reads the recording through a descriptor it inherits (`--replay /dev/fd/3`), so the session's
//   own recording in its private folder, removed when the window closes, stays readable to it.
#include "host/sdl/clips.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/common/output_file.h"
#include "platform/message.h"

namespace sdlhost {
namespace {

// Anything under the name, a link to nowhere (a name reserved) included.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool isFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string clipStem(const std::string& folder, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stem[64];
  std::strftime(stem, sizeof stem, "zyrn-%Y-%m-%d-%H-%M-%S", &tm);
  std::string base = folder + "/" + stem;
  for (int n = 1;; ++n) {
    std::string s = n == 1 ? base : base + "-" + std::to_string(n);
    if (!exists(s + ".mp4") && !exists(s + ".gif")) return s;
  }
}

ClipMaker::ClipMaker(std::string recording, std::string root, int fps, std::string scratch)
    : recording_(std::move(recording)),
      root_(std::move(root)),
      scratch_(std::move(scratch)),
      fps_(fps) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) program_.assign(self, static_cast<size_t>(n));
}

ClipMaker::~ClipMaker() = default;

uint64_t ClipMaker::firstFrame(uint64_t frame) const {
  uint64_t span = static_cast<uint64_t>(fps_) * kSeconds;
  return frame > span ? frame - span + 1 : 1;
}

void ClipMaker::make(uint64_t frame, const std::string& folder, std::time_t when) {
  if (recording_.empty() || program_.empty() || fps_ == 0 || frame == 0) {
    device::tell(std::string("clip: ") +
                 (fps_ == 0    ? "a session at --fps 0 has no time to make a clip of"
                  : frame == 0 ? "no frame shown yet"
                               : "this session has no recording to make a clip from"));
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  automation::sweepTemporaries(folder + "/");
  // A GIF's delays are hundredths: a session at more than 100 frames a second gets the MP4 only.
  const bool gif = fps_ <= 100;
  // The first free stem whose names this process reserved both; another run may take one between
  // the look and the reservation, and the next stem is tried (a bounded number of times).
  // Chosen: a folder that holds no links (a FAT card's) gets its clips unreserved, as before.
  std::string stem;
  auto noLinks = [] { return errno == EPERM || errno == EOPNOTSUPP; };
  for (int tries = 0; tries < 100 && stem.empty(); ++tries) {
    std::string s = clipStem(folder, when);
    if (!automation::reserveName(s + ".mp4")) {
      if (noLinks()) stem = s;
      if (errno != EEXIST) break;
      continue;
    }
    if (gif && !automation::reserveName(s + ".gif")) {
      int error = errno;
      automation::releaseName(s + ".mp4");
      errno = error;
      if (errno != EEXIST) break;
      continue;
    }
    stem = s;
  }
  if (stem.empty()) {
    device::tell("clip: cannot reserve a name in " + folder + ": " + std::strerror(errno));
    return;
  }
  uint64_t from = firstFrame(frame);
  std::printf("clip of frames %llu to %llu: making %s.mp4%s%s%s\n",
              static_cast<unsigned long long>(from), static_cast<unsigned long long>(frame),
              device::printable(stem).c_str(),
              gif ? " and " : " (no GIF above 100 frames a second)",
              gif ? device::printable(stem).c_str() : "", gif ? ".gif" : "");
  std::fflush(stdout);
  for (const char* ext : {".mp4", ".gif"}) {
    if (!gif && ext[1] == 'g') continue;
    Run r{-1, stem + ext, scratch_ + "/clip-" + std::to_string(++count_) + ".log"};
    int rec = open(recording_.c_str(), O_RDONLY | O_CLOEXEC);
    if (rec < 0) {
      automation::releaseName(r.path);
      device::tell("clip: " + r.path + " not made: cannot read the recording");
      continue;
    }
    std::vector<std::string> args = {
        program_, "--replay",           "/dev/fd/3", "--export",           r.path,
        "--from", std::to_string(from), "--to",      std::to_string(frame)};
    if (!root_.empty()) {
      args.push_back("--root");
      args.push_back(root_);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int log =
        scratch_.empty() ? -1 : open(r.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    r.pid = fork();
    if (r.pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      setpriority(PRIO_PROCESS, 0, 10);
      dup2(null, 0);
      dup2(null, 1);
      dup2(log >= 0 ? log : null, 2);
      // Last, as the others may have been 3: the run's recording, without close-on-exec.
      if (rec == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(rec, 3);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (log >= 0) close(log);
    if (null >= 0) close(null);
    close(rec);
    if (r.pid < 0) {
      automation::releaseName(r.path);
      device::tell("clip: " + r.path + " not made: cannot start a run");
      continue;
    }
    runs_.push_back(r);
  }
}

void ClipMaker::poll() {
  for (size_t i = 0; i < runs_.size();) {
    int status = 0;
    if (waitpid(runs_[i].pid, &status, WNOHANG) != runs_[i].pid) {
      ++i;
      continue;
    }
    const Run& r = runs_[i];
    automation::releaseName(r.path);  // the run's clip replaced it, unless it failed
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && isFile(r.path)) {
      std::printf("clip %s\n", device::printable(r.path).c_str());
      std::fflush(stdout);
    } else {
      std::string why;
      std::ifstream in(r.log);
      std::getline(in, why);
      if (why.rfind("zyrn: ", 0) == 0) why = why.substr(6);
      if (why.empty())
        why = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
      device::tell("clip: " + r.path + " not made: " + why);
    }
    unlink(r.log.c_str());
    runs_.erase(runs_.begin() + static_cast<long>(i));
  }
}

}  // namespace sdlhost
