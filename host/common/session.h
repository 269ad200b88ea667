// The automation both hosts share: the script walked frame by frame, the recording of every input
// event, the trace, frame dumps and the frame limit. The session alone owns the script's cursor.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/common/lockstep_source.h"
#include "host/common/options.h"
#include "host/common/output_file.h"
#include "host/common/recording.h"

namespace automation {

// What a host (or a test) wants to hear from the session.
struct SessionHooks {
  // Called when --frames is reached; default: the run ends with status 0 (ce::exit).
  std::function<void()> onFrameLimit;
  // Also given every trace line (for hosts that keep them).
  std::function<void(const std::string&)> onLine;
};

class Session {
 public:
  Session(const Options& options, SessionHooks hooks);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the trace and the recording (its header first: this build's format and clock rule,
  // the options' fps and device, the program's version); a usage failure "--trace: cannot write
  // 'FILE': why", an output failure when the header cannot be written. The recording's lines are
  // written out as they come.
  Outcome open();
  // Posts (and records) the script's events of frame 0.
  void start();
  // Frame n has been presented and the clock reads `tick`: its trace line, its dumps, the other
  // copies' requests. Then the host posts the script's events with postDue(n) and calls limit(n).
  void present(uint64_t n, uint32_t tick);
  // Posts (and records) the script's events up to frame n not yet posted; first the key-ups of
  // the key taps due by frame n (not recorded: a recording holds the tap, which brings its up).
  // With a lockstep a key tap is handed over as what it stands for, its key down now and its key
  // up on the frame it falls on here (the frame's first event of this side): a session carries
  // key events only, and its recording holds the two.
  void postDue(uint64_t n);
  // Ends the run when n is the last frame asked for (--frames, or else the end of the recording
  // replayed).
  void limit(uint64_t n);
  // Input the host made itself (the desktop's keys and mouse), stamped with the frame last
  // presented: recorded, then posted.
  void postInput(Event e);
  // A trace line (the sound library's calls, "show").
  void trace(const std::string& line);
  // Says which dumps were never written (their frame never came), ends the recording with its end
  // line (the frame last presented, and whether the run ended within that frame's input or after
  // it), writes "exit CODE" (3 instead of 0 when one of the session's outputs failed), then the
  // files are flushed and closed. Only the first call counts.
  void finish(int code);
  // Whether an output of the session (trace, recording, dump) could not be written; each failure
  // printed one line "zyrn: --trace: cannot write 'FILE': why" when it happened.
  bool outputFailed() const { return failed_; }
  // Every frame's input then goes through `source` (not owned; before start()): this side's
  // script and host input are handed to it, and what it returns is posted and recorded.
  void setLockstep(LockstepSource* source) { lockstep_ = source; }
  // From now on the session writes nothing (no trace or recording line, no dump, no hook's line,
  // no message) and finish() does nothing: this is a checkpoint's copy running again
  // (host/common/checkpoints.h), whose run writes every output itself. Its script is walked as
  // before: the frames run again get the same input.
  void silence() { silent_ = true; }

 private:
  std::vector<Event> script_;             // frames never go down
  size_t next_ = 0;                       // the next event of script_ to post
  std::shared_ptr<ScriptReader> stream_;  // or the events read as they come
  Event pending_;                         // stream_'s next event, when havePending_
  bool havePending_ = false;
  // The key-ups of `key tap` events: (the frame after which it is posted, the key), in order.
  std::vector<std::pair<uint64_t, int>> tapUps_;
  uint64_t maxFrames_;
  // Without --frames, where the recording replayed ended (its end line).
  std::optional<RecordingEnd> end_;
  // Between a frame's present() and the end of its limit() (and through start()): the run ends
  // then within the frame's input, not in the game's own time after it.
  bool inFrame_ = false;
  std::vector<std::pair<uint64_t, std::string>> dumps_;
  std::string tracePath_, recordPath_;
  SessionHooks hooks_;
  LineWriter trace_{"--trace"};
  LineWriter record_{"--record"};
  bool opened_ = false;
  uint64_t presented_ = 0;  // the frame last presented
  bool finished_ = false;
  bool failed_ = false;
  bool silent_ = false;
  std::vector<bool> dumped_;  // per dump: its frame has come
  std::vector<uint16_t> picture_;
  RecordingHeader header_;
  LockstepSource* lockstep_ = nullptr;
  std::vector<Event> localInput_;  // this side's input for the lockstep, since the last frame
  void post(const Event& e);
  // What a frame writes, in one place: its trace line, its recording's lines and, in a session,
  // its check (the tick and the screen's checksum the other side compares, given to the
  // lockstep). Each is held with its frame and goes out once that frame is confirmed
  // (confirm()), in the order written. A frame is confirmed when its input is final: so far that
  // is when it is posted (a session's input comes whole before its frame is posted), so every
  // frame is confirmed as it writes and nothing waits.
  enum class FrameOutput { Trace, Recording, Check };
  struct HeldLine {
    uint64_t frame;
    FrameOutput to;
    std::string line;            // Trace, Recording
    uint32_t tick = 0, crc = 0;  // Check
  };
  std::deque<HeldLine> held_;
  void frameLine(uint64_t frame, FrameOutput to, std::string line);
  void frameCheck(uint64_t frame, uint32_t tick, uint32_t crc);
  void hold(HeldLine h);
  // Frames up to n are confirmed: what they hold is written.
  void confirm(uint64_t n);
  // Writes the line; a failure is told (once: the file is then closed).
  void writeLine(LineWriter& f, const std::string& line);
  void failed(const char* option, const std::string& path, int error);
  void told(const Failure& f);
  bool nextStreamed();
  void closeFiles();
  void stopRun();
};

// The picture on the device's screen now, 240x320 RGB565.
void screenPicture(std::vector<uint16_t>* out);

}  // namespace automation
