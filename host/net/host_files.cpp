// The joiners' device files: one joiner's at a time (players before watchers), fed to the
// transport as it takes them (at most kFileBudget bytes not yet acknowledged), the joiner admitted
// once all of its came. What the host holds for joiners is then the one copy of its files and a
// budget's worth of messages, however many ask.
#include <algorithm>

#include "host/net/host_session.h"
#include "host/net/session_timing.h"
#include "platform/message.h"

namespace net {

void HostSession::queueFiles(PeerId peer, Pending& st, std::vector<uint16_t> wanted) {
  st.stage = Pending::Queued;
  FileJob job;
  job.peer = peer;
  job.player = st.role == SessionRole::Guest;
  job.wanted = std::move(wanted);
  // Chosen: a player goes before the watchers waiting (not before the joiner whose files go now).
  auto at = fileJobs_.begin();
  if (job.player) {
    while (at != fileJobs_.end() && (at->started || at->player)) ++at;
  } else {
    at = fileJobs_.end();
  }
  fileJobs_.insert(at, std::move(job));
}

void HostSession::serveFiles() {
  while (!fileJobs_.empty()) {
    FileJob& job = fileJobs_.front();
    auto pend = pending_.find(job.peer);
    if (pend == pending_.end() || pend->second.stage != Pending::Queued) {  // it went
      fileJobs_.pop_front();
      continue;
    }
    const uint64_t now = steadyMs();
    if (!job.started) {
      job.started = true;
      job.progressMs = now;
      job.lastBacklog = backlogOf(job.peer);
    }
    while (!job.sent && backlogOf(job.peer) < kFileBudget) {
      const uint16_t index = job.wanted[job.file];
      const std::vector<uint8_t>& bytes = shared_.contents[index];
      if (job.offset < bytes.size()) {  // (an empty file has no piece)
        Packet piece = message(Type::FileData);
        piece.fileIndex = index;
        piece.offset = job.offset;
        const size_t n = std::min(kMaxChunk, bytes.size() - job.offset);
        piece.data.assign(bytes.begin() + job.offset, bytes.begin() + job.offset + n);
        send(job.peer, Channel::Reliable, piece);
        job.offset += static_cast<uint32_t>(n);
        job.progressMs = now;
      }
      if (job.offset >= bytes.size()) {
        job.offset = 0;
        job.sent = ++job.file == job.wanted.size();
      }
    }
    const size_t backlog = backlogOf(job.peer);
    if (backlog < job.lastBacklog) job.progressMs = now;
    job.lastBacklog = backlog;
    if (job.sent && backlog == 0) {  // all of them arrived: its turn ends
      const PeerId peer = job.peer;
      fileJobs_.pop_front();
      admit(peer, pend->second);
      continue;
    }
    if (now - job.progressMs > timing::kHandshakeMs) {
      const PeerId peer = job.peer;
      fileJobs_.pop_front();
      refuse(peer, "device files: nothing of them arrived for " +
                       std::to_string(timing::kHandshakeMs / 1000) + " s");
      continue;
    }
    break;
  }
}

}  // namespace net
