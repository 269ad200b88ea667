// The headless host: virtual clock, scripted input, dumps, the trace and the mix as a WAV file.
#include "host/headless/headless.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include "host/common/session.h"
#include "host/common/signals.h"
#include "platform/crt.h"

namespace headless {

uint32_t VirtualClock::read() { return now_++; }

void VirtualClock::frame() {
  if (fps_ <= 0) { ++frames_; return; }
  // Whole periods from the start, so 60 fps gives 16, 17, 17, 16, 17, 17, ... and frame k ends
  // exactly floor(k * 1000 / fps) after the start (plus the reads).
  uint64_t before = frames_ * 1000 / static_cast<uint64_t>(fps_);
  ++frames_;
  uint64_t after = frames_ * 1000 / static_cast<uint64_t>(fps_);
  now_ += static_cast<uint32_t>(after - before);
}

namespace {

constexpr int kChannels = 2;
constexpr int kChunkFrames = 4096;
HeadlessHost* installedHost = nullptr;

void put16(unsigned char* p, uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void put32(unsigned char* p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

// A canonical 44-byte PCM header; the sizes are patched when the file is closed.
void wavHeader(unsigned char* h, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);                                   // PCM
  put16(h + 22, kChannels);
  put32(h + 24, device::kAudioRate);
  put32(h + 28, device::kAudioRate * kChannels * 2);  // bytes per second
  put16(h + 32, kChannels * 2);                       // bytes per frame
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

}  // namespace

struct HeadlessHost::Files {
  explicit Files(automation::SessionOptions o) : session(std::move(o)) {}
  automation::Session session;
  bool opened = false;
  std::FILE* wav = nullptr;
  uint64_t wavBytes = 0;
  uint32_t lastTick = 0;      // the clock when the audio was last brought up to date
  uint64_t elapsedMs = 0;     // virtual milliseconds since the host was made
  std::vector<std::function<void()>> exitActions;
};

HeadlessHost::HeadlessHost(Options options)
    : options_(std::move(options)), clock_(0, options_.fps), files_(nullptr) {
  automation::SessionOptions s;
  s.maxFrames = options_.maxFrames;
  s.script = options_.script;
  s.dumps = options_.dumps;
  s.tracePath = options_.tracePath;
  s.recordPath = options_.recordPath;
  s.onFrameLimit = options_.onFrameLimit;
  if (options_.keepTrace) s.onLine = [this](const std::string& line) { trace_.push_back(line); };
  files_ = new Files(std::move(s));
  files_->lastTick = clock_.peek();
}

HeadlessHost::~HeadlessHost() {
  if (installedHost == this) {
    device::setHost(nullptr);
    device::setClock(nullptr);
    installedHost = nullptr;
  }
  if (files_->wav) std::fclose(files_->wav);
  delete files_;
}

bool HeadlessHost::openOutputs(std::string* error) {
  if (files_->opened) return true;
  if (!files_->session.open(error)) return false;
  if (!options_.audioOut.empty()) {
    files_->wav = std::fopen(options_.audioOut.c_str(), "wb");
    if (!files_->wav) {
      if (error)
        *error = "--audio-out: cannot write '" + options_.audioOut + "': " + std::strerror(errno);
      return false;
    }
    unsigned char h[44];
    wavHeader(h, 0);
    std::fwrite(h, 1, sizeof h, files_->wav);
  }
  files_->opened = true;
  return true;
}

void HeadlessHost::install() {
  std::string error;
  if (!openOutputs(&error)) {
    std::fprintf(stderr, "zyrn: %s\n", error.c_str());
    std::exit(2);
  }
  installedHost = this;
  device::setClock(&clock_);
  device::setHost(this);
  const auto& script = files_->session.script();
  while (nextEvent_ < script.size() && script[nextEvent_].frame == 0)
    files_->session.post(script[nextEvent_++]);
}

void HeadlessHost::atExit(std::function<void()> action) {
  files_->exitActions.push_back(std::move(action));
}

void HeadlessHost::flushAudio() {
  if (!files_->wav) return;
  uint32_t now = clock_.peek();
  files_->elapsedMs += static_cast<uint32_t>(now - files_->lastTick);   // modulo 2^32
  files_->lastTick = now;
  uint64_t due = files_->elapsedMs * device::kAudioRate / 1000;
  std::vector<int16_t> buf(kChunkFrames * kChannels);
  std::vector<unsigned char> bytes(buf.size() * 2);
  while (audioFramesRendered_ < due) {
    int n = static_cast<int>(std::min<uint64_t>(kChunkFrames, due - audioFramesRendered_));
    device::renderAudio(buf.data(), n);
    for (int i = 0; i < n * kChannels; ++i) put16(&bytes[2 * i], static_cast<uint16_t>(buf[i]));
    std::fwrite(bytes.data(), 1, static_cast<size_t>(n) * kChannels * 2, files_->wav);
    files_->wavBytes += static_cast<uint64_t>(n) * kChannels * 2;
    audioFramesRendered_ += n;
  }
}

void HeadlessHost::onFrame(uint64_t n) {
  if (int sig = automation::pendingStopSignal()) ce::exit(128 + sig);
  flushAudio();
  // The clock has already moved on by this frame's period (device::Clock::frame).
  automation::Session& s = files_->session;
  s.present(n, clock_.peek());
  const auto& script = s.script();
  while (nextEvent_ < script.size() && script[nextEvent_].frame <= n) s.post(script[nextEvent_++]);
  s.limit(n);
}

void HeadlessHost::onShowRequest() {
  ++showRequests_;
  files_->session.trace("show");
}

void HeadlessHost::onTrace(const std::string& line) { files_->session.trace(line); }

void HeadlessHost::onExit(int code) {
  if (exited_) return;
  exited_ = true;
  flushAudio();
  if (files_->wav) {
    // A WAV's sizes are 32-bit: a longer mix keeps its samples but says the largest size.
    uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(files_->wavBytes, 0xFFFFFFFFull - 36));
    unsigned char h[44];
    wavHeader(h, data);
    std::fseek(files_->wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, files_->wav);
    std::fclose(files_->wav);
    files_->wav = nullptr;
  }
  files_->session.finish(code);
  for (auto& action : files_->exitActions) action();
  files_->exitActions.clear();
}

}  // namespace headless
