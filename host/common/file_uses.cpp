// The files the options name, checked together: every output can be made, and no file is used
// twice when one of the uses writes it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/common/folders.h"
#include "host/common/options.h"

namespace automation {
namespace {

// A file name as messages show it.
std::string shown(const std::string& path) { return "'" + excerpt(path, 1024) + "'"; }

// The folder a file would be created in must exist and be writable. Mended: a pipe, a terminal
// or a device (/dev/stdout, /dev/null) is written into, never made: it must be writable itself,
// whatever its folder (/dev is not writable but by root, so no other user could name one).
bool canCreate(const std::string& path, std::string* why) {
  std::string dir = ".";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  if (isDirectory(path)) {
    *why = "it is a folder";
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (access(path.c_str(), W_OK) == 0) return true;
    *why = std::strerror(errno);
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// What names a file: its device and inode when it exists, else the path it would be made at, with
// links and the folders above it resolved.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool charDevice = false;
  std::string path;
  bool operator==(const FileId& o) const {
    return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : path == o.path);
  }
};

FileId identify(const std::string& path) {
  FileId id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.charDevice = S_ISCHR(st.st_mode);
    return id;
  }
  // Not there (or a dangling link): the link's target, then its folder resolved.
  std::string p = path;
  for (int links = 0; links < 40; ++links) {
    char target[PATH_MAX];
    ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    target[n] = 0;
    size_t slash = p.rfind('/');
    p = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                       : p.substr(0, slash + 1) + target;
  }
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  char resolved[PATH_MAX];
  id.path = realpath(folder.c_str(), resolved) ? std::string(resolved) + "/" + name : p;
  return id;
}

}  // namespace

// The one list of the files the options name. A new option that reads or writes a file is a row
// here, and is then checked like the others: an output can be created, and no file is used twice
// when one of the uses writes it. (options_test walks --help for every FILE: none may be missing.)
std::vector<FileUse> fileUses(const Options& o) {
  std::vector<FileUse> rows = {
      {o.replayPath.empty() ? "--script" : "--replay", o.scriptPath, false, 0},
      {"--keys", o.desktop.keysPath, false, 0},
      {"--trace", o.tracePath, true, 0},
      {"--record", o.recordPath, true, 0},
      {"--audio-out", o.headless.audioOut, true, 0},
      {"--export", o.headless.exportPath, true, 0},
      {"--frame-times", o.desktop.frameTimes, true, 0},
  };
  for (auto& d : o.dumps) rows.push_back({"--dump-frame", d.second, true, d.first});
  std::vector<FileUse> uses;
  for (FileUse& u : rows)
    if (!u.path.empty()) uses.push_back(std::move(u));
  return uses;
}

Outcome checkOutputsCanBeMade(const std::vector<FileUse>& uses) {
  std::string why;
  for (const FileUse& u : uses)
    if (u.output && !canCreate(u.path, &why))
      return usage(u.option + ": cannot write " + shown(u.path) + ": " + why);
  return {};
}

// Chosen: no file is used twice when one of the uses writes it: an output over an input would
// destroy it before it is read, two outputs on one file interleave, two dumps of different frames
// on one file keep only the later. What is allowed: two inputs on one file (reading harms
// nothing), dumps of the same frame on one file (the same picture), and character devices
// (/dev/null, /dev/stdout on a terminal), whose writes neither replace nor mix into a stored file.
// A named pipe is a file like any other here: two outputs would mix on it.
Outcome checkDistinctFiles(const std::vector<FileUse>& uses) {
  std::vector<FileId> ids;
  for (const FileUse& u : uses) ids.push_back(identify(u.path));
  for (size_t i = 0; i < uses.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const FileUse &a = uses[j], &b = uses[i];
      if (!(ids[j] == ids[i]) || (!a.output && !b.output) || ids[j].charDevice) continue;
      if (a.option == "--dump-frame" && b.option == "--dump-frame" && a.frame == b.frame) continue;
      return usage(b.option + " " + shown(b.path) + " is the same file as " + a.option + " " +
                   shown(a.path));
    }
  return {};
}

}  // namespace automation
