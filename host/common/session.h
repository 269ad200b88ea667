// The automation both hosts share: scripted input posted after its frame, the recording of every
// input event, the trace, frame dumps and the frame limit.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include "host/common/script.h"

namespace automation {

struct SessionOptions {
  uint64_t maxFrames = 0;                                    // 0: no limit
  std::vector<Event> script;                                 // frames never go down
  std::vector<std::pair<uint64_t, std::string>> dumps;       // frame -> PNG file
  std::string tracePath;                                     // "": no trace file
  std::string recordPath;                                    // "": no recording
  // Called when maxFrames is reached; default: the process ends with status 0 (ce::exit).
  std::function<void()> onFrameLimit;
  // Also given every trace line (for hosts that keep them).
  std::function<void(const std::string&)> onLine;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the trace and the recording; false with "--trace: cannot write 'FILE': why".
  bool open(std::string* error);
  // Posts (and records) the events of frame 0.
  void start();
  // Frame n has been presented and the clock reads `tick`: the frame's trace line, its dumps, the
  // other copies' requests, its scripted events, then the frame limit. The same as
  // present(n, tick), post() for each of the frame's events, then limit(n).
  void frame(uint64_t n, uint32_t tick);
  // The parts of frame(), for a host that walks the script itself.
  void present(uint64_t n, uint32_t tick);
  void post(const Event& e);   // records, then posts
  void postDue(uint64_t n);    // posts the script's events up to frame n not yet posted
  void limit(uint64_t n);
  const std::vector<Event>& script() const { return options_.script; }
  // Input the host made itself (the desktop's keys and mouse), already posted: recorded only.
  void recordInput(const Event& e);
  // A trace line (the sound library's calls, "show").
  void trace(const std::string& line);
  // "exit CODE", then the files are flushed and closed. Only the first call counts.
  void finish(int code);
  uint64_t lastFrame() const { return lastFrame_; }

 private:
  SessionOptions options_;
  std::FILE* trace_ = nullptr;
  std::FILE* record_ = nullptr;
  size_t next_ = 0;
  uint64_t lastFrame_ = 0;
  bool finished_ = false;
  std::vector<uint16_t> picture_;
  void closeFiles();
};

// The picture on the device's screen now, 240x320 RGB565.
void screenPicture(std::vector<uint16_t>* out);

}  // namespace automation
