// --feed.
#include "host/clip/feed.h"

#include <unistd.h>

#include <cerrno>

#include "host/common/feed_record.h"
#include "host/common/session.h"
#include "platform/crt.h"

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
    ssize_t w = write(1, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ce::exit(0);  // the viewer went (a seek, the window closed): nothing more to do
    at += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace clip
