// --feed and --feed-server.
#include "host/feed/feed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/common/descriptors.h"
#include "host/common/feed_record.h"
#include "host/common/session.h"
#include "platform/crt.h"
#include "platform/message.h"

namespace clip {

void Feed::frame(uint64_t n, uint32_t tick) {
  const bool send = n >= from_;
  sound_.clear();
  mix_.catchUp(tick, [&](const int16_t* s, int count) {
    if (send) sound_.insert(sound_.end(), s, s + 2 * count);
    return true;
  });
  if (!send) return;
  automation::screenPicture(&picture_);
  automation::encodeFeedRecord(n, tick, picture_, sound_, &record_);
  const unsigned char* at = record_.data();
  size_t left = record_.size();
  while (left > 0) {
    ssize_t w = write(out_, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // The viewer went (a seek, the window closed): nothing more to do.
      if (quick_) _exit(0);
      ce::exit(0);
    }
    at += w;
    left -= static_cast<size_t>(w);
  }
}

FeedServer::FeedServer(int control, std::function<void()> silence, uint64_t expected)
    : control_(control), silence_(std::move(silence)) {
  while (expected && 1 + expected / every_ > kMaxHeld) every_ *= 2;
  // In the copy a seek resumes: silent, its frames from the seek's target to the pipe handed over,
  // and it ends after the recording's last frame.
  cps_.onResume([this](uint64_t, uint64_t target, uint64_t last, int out) {
    close(control_);
    if (silence_) silence_();
    feed_.redirect(target, out);
    stopAt_ = last;
  });
}

void FeedServer::frame(uint64_t n, uint32_t tick) {
  // Taken before the frame's sound is rendered and its picture read: a copy resumed from it feeds
  // frame n itself when the seek asks for it.
  if (!cps_.resumed() && (n == 1 || n % every_ == 0)) {
    if (auto f = cps_.take(n)) {
      device::tell("--feed-server: " + f->message);
      ce::exit(f->status());
    }
    if (!cps_.resumed()) thin();
  }
  last_ = n;
  feed_.frame(n, tick);
  if (cps_.resumed() && n >= stopAt_) _exit(0);
}

void FeedServer::thin() {
  if (cps_.held() <= kMaxHeld) return;
  every_ *= 2;
  for (uint64_t f : cps_.frames())
    if (f != 1 && f % every_ != 0) cps_.releaseOne(f);
}

void FeedServer::end(int code) {
  if (cps_.resumed()) _exit(0);  // (never: it ends at the last frame)
  if (code == 0) {
    const uint64_t ready[2] = {last_, every_};
    if (send(control_, ready, sizeof ready, MSG_NOSIGNAL) == sizeof ready) {
      for (;;) {
        // A seek: the frame (8 bytes) and the pipe its frames go down.
        uint64_t target = 0;
        int out = -1;
        if (!automation::receiveWithDescriptor(control_, &target, sizeof target, &out))
          break;  // the viewer let go
        if (out < 0) continue;
        target = std::clamp<uint64_t>(target, 1, std::max<uint64_t>(last_, 1));
        // The nearest checkpoint at or before the target (frame 1's is always held).
        uint64_t from = 0;
        for (uint64_t f : cps_.frames())
          if (f <= target) from = std::max(from, f);
        if (live_ && *live_ != from) cps_.stopResumed(*live_);
        if (from) {
          if (auto f = cps_.resume(from, target, last_, out))
            device::tell("--feed-server: " + f->message);
          live_ = from;
        }
        close(out);  // (no copy could serve it: the viewer reads the pipe's end)
      }
    }
  }
  cps_.release(UINT64_MAX);
}

}  // namespace clip
