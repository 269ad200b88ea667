// libFuzzer target of the page's check of a recording it reads in pieces
// (host/web/recording_check.cpp), against the program's own reading of the same file as --replay
// reads it (readRecordingHeader, readRecordingEnd, then loadScript): the input's first byte sets
// the size of the pieces, the rest is the file. Both refuse it with the same line, or both take it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/common/options.h"
#include "host/common/recording.h"
#include "platform/device.h"

extern "C" void zyrn_recording_begin(const char* name);
extern "C" const char* zyrn_recording_take(const char* bytes, int size, int end);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  if (n < 1) return 0;
  // 1 to 9436 bytes a piece: lines cut across pieces, and pieces within lines of any length.
  const size_t piece = 1 + static_cast<size_t>(bytes[0]) * 37;
  const std::string file(reinterpret_cast<const char*>(bytes) + 1, n - 1);
  static const bool inFolder = [] {
    char dir[] = "/tmp/zyrn-recording-check-XXXXXX";
    return mkdtemp(dir) && chdir(dir) == 0;
  }();
  if (!inFolder) std::abort();

  zyrn_recording_begin("r.rec");
  const char* refused = nullptr;
  for (size_t at = 0; !refused && at < file.size(); at += piece)
    refused = zyrn_recording_take(file.data() + at,
                                  static_cast<int>(std::min(piece, file.size() - at)), 0);
  if (!refused) refused = zyrn_recording_take(nullptr, 0, 1);

  if (std::FILE* f = std::fopen("r.rec", "wb")) {
    if (!file.empty() && std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
    std::fclose(f);
  } else {
    std::abort();
  }
  std::string native;
  automation::RecordingHeader h;
  std::optional<automation::RecordingEnd> end;
  if (auto f = automation::readRecordingHeader("r.rec", &h))
    native = "zyrn: " + device::printable("--replay: " + f->message);
  else if (auto e = automation::readRecordingEnd("r.rec", &end))
    native = "zyrn: " + device::printable("--replay: " + e->message);
  else if (auto g = automation::loadScript("r.rec", nullptr))
    native = "zyrn: " + device::printable(g->message);
  if ((refused ? std::string(refused) : std::string()) != native) std::abort();
  return 0;
}
