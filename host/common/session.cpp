// The automation both hosts share.
#include "host/common/session.h"
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include "host/common/checksum.h"
#include "host/common/png.h"
#include "platform/crt.h"
#include "platform/device.h"

namespace automation {

void screenPicture(std::vector<uint16_t>* out) {
  out->resize(240 * 320);
  device::decodeScreen(out->data());
}

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Session::~Session() { closeFiles(); }

bool Session::open(std::string* error) {
  auto create = [&](const std::string& path, const char* option, std::FILE** f) {
    if (path.empty() || *f) return true;
    *f = std::fopen(path.c_str(), "w");
    if (*f) return true;
    if (error) *error = std::string(option) + ": cannot write '" + path + "': " + std::strerror(errno);
    return false;
  };
  if (!create(options_.tracePath, "--trace", &trace_)) return false;
  if (!create(options_.recordPath, "--record", &record_)) return false;
  if (record_) std::fputs("# zyrn input recording: FRAME EVENT [ARGS]\n", record_);
  return true;
}

void Session::post(const Event& e) {
  // Recorded first: a quit ends the process inside postEvent.
  recordInput(e);
  postEvent(e);
}

void Session::start() {
  while (next_ < options_.script.size() && options_.script[next_].frame == 0)
    post(options_.script[next_++]);
}

void Session::frame(uint64_t n, uint32_t tick) {
  present(n, tick);
  postDue(n);
  limit(n);
}

void Session::postDue(uint64_t n) {
  while (next_ < options_.script.size() && options_.script[next_].frame <= n)
    post(options_.script[next_++]);
}

void Session::present(uint64_t n, uint32_t tick) {
  lastFrame_ = n;
  bool wantsLine = trace_ || options_.onLine;
  bool dumpNow = false;
  for (auto& d : options_.dumps) dumpNow = dumpNow || d.first == n;
  if (dumpNow) screenPicture(&picture_);
  if (wantsLine) {
    char line[64];
    std::snprintf(line, sizeof line, "frame %" PRIu64 " %" PRIu32 " %08" PRIx32, n, tick,
                  screenChecksum());
    trace(line);
  }
  if (dumpNow)
    for (auto& d : options_.dumps)
      if (d.first == n && !writePng(d.second, picture_.data()))
        std::fprintf(stderr, "zyrn: --dump-frame: cannot write '%s'\n", d.second.c_str());
  device::pollInstanceRequests();
}

void Session::limit(uint64_t n) {
  if (options_.maxFrames && n >= options_.maxFrames) {
    if (options_.onFrameLimit) options_.onFrameLimit();
    else ce::exit(0);
  }
}

void Session::recordInput(const Event& e) {
  if (!record_) return;
  std::fputs(formatEvent(e).c_str(), record_);
  std::fputc('\n', record_);
}

void Session::trace(const std::string& line) {
  if (options_.onLine) options_.onLine(line);
  if (!trace_) return;
  std::fputs(line.c_str(), trace_);
  std::fputc('\n', trace_);
  // Flushed at once, so the trace of a run still going (or one that crashed) can be read.
  std::fflush(trace_);
}

void Session::finish(int code) {
  if (finished_) return;
  finished_ = true;
  trace("exit " + std::to_string(code));
  closeFiles();
}

void Session::closeFiles() {
  if (trace_) std::fclose(trace_);
  if (record_) std::fclose(record_);
  trace_ = record_ = nullptr;
}

}  // namespace automation
