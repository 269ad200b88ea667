// The device's files in a session: the host's list and files, the joiner's private copy.
#include "host/net/device_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "host/common/folders.h"
#include "host/net/policies.h"
#include "host/net/proof.h"

namespace net {

namespace fs = std::filesystem;

std::optional<std::array<uint8_t, 32>> fileSha(const std::string& path,
                                               std::vector<uint8_t>* bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> b(static_cast<size_t>(size));
  if (size && !in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  if (in.peek() != EOF) return std::nullopt;  // it grew while read
  auto sha = sha256(b.data(), b.size());
  if (bytes) *bytes = std::move(b);
  return sha;
}

bool listDeviceFiles(const std::string& root, DeviceFiles* out, std::string* why) {
  *out = DeviceFiles{};
  std::error_code ec;
  std::vector<std::string> paths;
  // Folders that are links are not followed (what lies beyond is not the device's).
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (ec) break;
    if (!safeDevicePath(rel)) {
      *why = "device files: '" + automation::excerpt(rel, 80) + "' cannot be shared (its name)";
      return false;
    }
    paths.push_back(rel);
    if (paths.size() > kMaxFiles) {
      *why = "device files: more than " + std::to_string(kMaxFiles) + " in " + root;
      return false;
    }
  }
  if (ec) {
    *why = "device files: cannot read " + root + ": " + ec.message();
    return false;
  }
  std::sort(paths.begin(), paths.end());
  uint64_t total = 0;
  for (const std::string& rel : paths) {
    std::vector<uint8_t> bytes;
    auto sha = fileSha(root + "/" + rel, &bytes);
    if (!sha) {
      *why = "device files: cannot read " + rel + " (or it is over " +
             std::to_string(kMaxFileSize >> 20) + " MiB)";
      return false;
    }
    total += bytes.size();
    if (total > kMaxDeviceBytes) {
      *why = "device files: over " + std::to_string(kMaxDeviceBytes >> 20) + " MiB in " + root;
      return false;
    }
    out->files.push_back({rel, static_cast<uint32_t>(bytes.size()), *sha});
    out->contents.push_back(std::move(bytes));
  }
  return true;
}

std::vector<Packet> manifestPages(const std::vector<FileEntry>& files, uint32_t session) {
  std::vector<Packet> pages;
  size_t at = 0;
  do {  // an empty list is one empty page
    Packet p;
    p.type = Type::Manifest;
    p.session = session;
    p.fileCount = static_cast<uint16_t>(files.size());
    p.firstIndex = static_cast<uint16_t>(at);
    for (; at < files.size() && p.files.size() < kMaxManifestEntries; ++at)
      p.files.push_back(files[at]);
    pages.push_back(std::move(p));
  } while (at < files.size());
  return pages;
}

std::vector<Packet> fileMessages(const DeviceFiles& files, const std::vector<uint16_t>& wanted,
                                 uint32_t session) {
  std::vector<Packet> out;
  for (uint16_t i : wanted) {
    if (i >= files.contents.size()) continue;
    const std::vector<uint8_t>& b = files.contents[i];
    for (size_t at = 0; at < b.size(); at += kMaxChunk) {
      Packet p;
      p.type = Type::FileData;
      p.session = session;
      p.fileIndex = i;
      p.offset = static_cast<uint32_t>(at);
      size_t n = std::min(kMaxChunk, b.size() - at);
      p.data.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
      out.push_back(std::move(p));
    }
  }
  return out;
}

DeviceCopy::DeviceCopy(std::string own, bool keepOwn)
    : own_(std::move(own)), folder_(own_), keepOwn_(keepOwn) {}

DeviceCopy::~DeviceCopy() = default;

std::optional<std::vector<uint16_t>> DeviceCopy::takeManifest(const Packet& p) {
  if (!failed_.empty() || listed_) return std::nullopt;
  // Pages come in order on the reliable channel: one out of place is a fault, not a reordering.
  if (files_.empty() && p.firstIndex == 0) count_ = p.fileCount;
  if (p.fileCount != count_ || p.firstIndex != files_.size()) {
    fail("device files: the host's list of them is out of order");
    return std::nullopt;
  }
  for (const FileEntry& f : p.files) {
    total_ += f.size;
    files_.push_back(f);
  }
  if (total_ > kMaxDeviceBytes) {
    fail("device files: the host's are over " + std::to_string(kMaxDeviceBytes >> 20) + " MiB");
    return std::nullopt;
  }
  if (files_.size() < count_) return std::nullopt;
  listed_ = true;
  std::set<std::string> seen;
  for (const FileEntry& f : files_)
    if (!safeDevicePath(f.path) || f.size > kMaxFileSize) {  // (the reader checked them too)
      fail("device files: the host lists one this side cannot take");
      return std::nullopt;
    } else if (!seen.insert(f.path).second) {
      fail("device files: the host lists " + f.path + " twice");
      return std::nullopt;
    }
  std::vector<uint16_t> want;
  wanted_.assign(files_.size(), false);
  data_.assign(files_.size(), {});
  if (own_.empty() || keepOwn_) {  // nothing to compare (tests), or the own folder kept
    ready_ = true;
    return want;
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    auto sha = fileSha(own_ + "/" + files_[i].path);
    if (sha && *sha == files_[i].sha) continue;
    wanted_[i] = true;
    want.push_back(static_cast<uint16_t>(i));
    if (files_[i].size == 0) {  // no data comes for an empty file: its list entry must say so
      if (files_[i].sha != sha256(nullptr, 0)) {
        fail("device files: the host's " + files_[i].path + " is not as its list says");
        return std::nullopt;
      }
      continue;
    }
    data_[i].reserve(files_[i].size);
    ++pending_;
  }
  if (pending_ == 0) finish();
  return want;
}

void DeviceCopy::takeData(const Packet& p) {
  if (!failed_.empty() || ready_) return;
  if (!listed_ || p.fileIndex >= files_.size() || !wanted_[p.fileIndex]) {
    fail("device files: the host sent a file that was not asked for");
    return;
  }
  std::vector<uint8_t>& d = data_[p.fileIndex];
  const FileEntry& f = files_[p.fileIndex];
  if (p.offset != d.size() || d.size() + p.data.size() > f.size || d.size() == f.size) {
    fail("device files: the host's " + f.path + " is not as its list says");
    return;
  }
  d.insert(d.end(), p.data.begin(), p.data.end());
  fromHost_ += p.data.size();
  if (d.size() < f.size) return;
  if (sha256(d.data(), d.size()) != f.sha) {
    fail("device files: the host's " + f.path + " is not as its list says");
    return;
  }
  if (--pending_ == 0) finish();
}

// The private copy: a fresh folder of this user's only (removed when the run ends), the files
// written there and nowhere else. A path is a checked device path (packet.cpp), so it names a
// place inside the copy; the folders on the way are made here, never found.
void DeviceCopy::finish() {
  // The copy is a folder inside the run's private one (which also holds the run's lock, so a
  // later run removes it should this one die before it could).
  copy_ = automation::makePrivateTempDir();
  if (copy_.empty()) {
    fail("device files: cannot make a private folder for the copy");
    return;
  }
  const std::string device = copy_ + "/device";
  for (size_t i = 0; i < files_.size(); ++i) {
    const FileEntry& f = files_[i];
    std::vector<uint8_t> bytes;
    if (!wanted_[i]) {
      // This side's own file, read again: it must still be the one the host lists.
      auto sha = fileSha(own_ + "/" + f.path, &bytes);
      if (!sha || *sha != f.sha) {
        fail("device files: " + f.path + " changed here while the session started");
        return;
      }
    }
    const std::vector<uint8_t>& b = wanted_[i] ? data_[i] : bytes;
    fs::path to = fs::path(device) / f.path;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (ec || !out ||
        !out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()))
             .flush()) {
      fail("device files: cannot write the private copy of " + f.path + " in " + device);
      return;
    }
  }
  std::error_code ec;
  fs::create_directories(device, ec);  // (a host with no files: an empty folder)
  data_.clear();
  folder_ = device;
  ready_ = true;
}

}  // namespace net
