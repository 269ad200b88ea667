// The device's files in a session: the host lists its storage folder (every file's device path,
// size and SHA-256) and sends the files a joiner lacks or has otherwise; the joiner plays on a
// private copy (its own unchanged files and the host's others) and never writes into its own
// storage folder. Nothing here knows the transport.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/net/packet.h"

namespace net {

// The host's side: every regular file under root, by path, and their bytes (within the bounds of
// packet.h). False with *why when the folder cannot be shared as it is.
struct DeviceFiles {
  std::vector<FileEntry> files;
  std::vector<std::vector<uint8_t>> contents;
};
bool listDeviceFiles(const std::string& root, DeviceFiles* out, std::string* why);

// The Manifest pages of the files and the FileData messages of the wanted ones.
std::vector<Packet> manifestPages(const std::vector<FileEntry>& files, uint32_t session);
std::vector<Packet> fileMessages(const DeviceFiles& files, const std::vector<uint16_t>& wanted,
                                 uint32_t session);

// The joiner's side. Told every Manifest and FileData from the host, it says what to ask for
// (once the manifest is whole) and, once every wanted file came and proved equal to the manifest,
// makes the private copy. Any fault gives failed() (one line): the host's messages are never
// trusted beyond what they prove.
class DeviceCopy {
 public:
  // own: this side's storage folder ("": none, nothing is compared or copied).
  explicit DeviceCopy(std::string own, bool keepOwn = false);
  ~DeviceCopy();
  // A Manifest page: the list to ask for when it was the last (else nothing).
  std::optional<std::vector<uint16_t>> takeManifest(const Packet& p);
  void takeData(const Packet& p);
  // Every wanted file came (or none was wanted) and the copy is made.
  bool ready() const { return ready_; }
  // Nothing will be shared (a watcher through a relay, which makes no handshake): the device
  // boots on the own folder, as it is.
  void takeNothing() { ready_ = true; }
  const std::string& failed() const { return failed_; }
  void fail(const std::string& why) {
    if (failed_.empty()) failed_ = why;
  }
  // The folder the device boots on: the private copy (or the own one when nothing was shared).
  const std::string& folder() const { return folder_; }
  // The private folder holding the copy ("" when none was made); the caller removes it (all of
  // it) when the run ends.
  const std::string& privateCopy() const { return copy_; }
  size_t received() const { return fromHost_; }

 private:
  std::string own_, folder_, copy_, failed_;
  bool keepOwn_;
  bool ready_ = false;
  uint16_t count_ = 0;
  bool listed_ = false;
  std::vector<FileEntry> files_;
  std::vector<bool> wanted_;
  std::vector<std::vector<uint8_t>> data_;  // the host's bytes of the wanted files
  size_t pending_ = 0, fromHost_ = 0;
  uint64_t total_ = 0;
  void finish();
};

// The SHA-256 of the file at path, or nothing when it is not a readable regular file (or over
// kMaxFileSize); *bytes takes its bytes when given.
std::optional<std::array<uint8_t, 32>> fileSha(const std::string& path,
                                               std::vector<uint8_t>* bytes = nullptr);

}  // namespace net
