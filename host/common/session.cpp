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

Session::Session(const Options& options, SessionHooks hooks)
    : script_(options.script),
      maxFrames_(options.frames),
      dumps_(options.dumps),
      tracePath_(options.tracePath),
      recordPath_(options.recordPath),
      hooks_(std::move(hooks)) {
  header_.fps = options.fps;
  header_.profile = options.profile;
  header_.version = ZYRN_VERSION;
}

Session::~Session() { closeFiles(); }

Outcome Session::open() {
  auto create = [&](const std::string& path, const char* option, std::FILE** f) -> Outcome {
    if (path.empty() || *f) return {};
    *f = std::fopen(path.c_str(), "w");
    if (*f) return {};
    return usage(std::string(option) + ": cannot write '" + path + "': " + std::strerror(errno));
  };
  if (auto f = create(tracePath_, "--trace", &trace_)) return f;
  bool fresh = !record_;
  if (auto f = create(recordPath_, "--record", &record_)) return f;
  if (record_ && fresh) writeRecord(formatRecordingHeader(header_));
  return {};
}

void Session::post(const Event& e) {
  // Recorded first: a quit ends the run inside postEvent.
  if (record_) writeRecord(formatEvent(e));
  postEvent(e);
}

void Session::writeRecord(const std::string& line) {
  std::fputs(line.c_str(), record_);
  std::fputc('\n', record_);
  // Flushed at once: a session killed mid-way keeps every event up to its last frame.
  std::fflush(record_);
}

void Session::start() { postDue(0); }

void Session::postDue(uint64_t n) {
  while (next_ < script_.size() && script_[next_].frame <= n) post(script_[next_++]);
}

void Session::postInput(Event e) {
  e.frame = presented_;
  post(e);
}

void Session::present(uint64_t n, uint32_t tick) {
  presented_ = n;
  bool wantsLine = trace_ || hooks_.onLine;
  bool dumpNow = false;
  for (auto& d : dumps_) dumpNow = dumpNow || d.first == n;
  if (dumpNow) screenPicture(&picture_);
  if (wantsLine) {
    char line[64];
    std::snprintf(line, sizeof line, "frame %" PRIu64 " %" PRIu32 " %08" PRIx32, n, tick,
                  screenChecksum());
    trace(line);
  }
  if (dumpNow)
    for (auto& d : dumps_)
      if (d.first == n && !writePng(d.second, picture_.data()))
        std::fprintf(stderr, "zyrn: --dump-frame: cannot write '%s'\n", d.second.c_str());
  device::pollInstanceRequests();
}

void Session::limit(uint64_t n) {
  if (maxFrames_ && n >= maxFrames_) {
    if (hooks_.onFrameLimit) hooks_.onFrameLimit();
    else ce::exit(0);
  }
}

void Session::trace(const std::string& line) {
  if (hooks_.onLine) hooks_.onLine(line);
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
