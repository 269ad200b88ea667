// The host's side of a session: it waits for a player that proves itself and has the device's
// files, measures the round trip and welcomes it; admits watchers and a returning guest; sends
// every posted frame to the watchers; plays as the lockstep's host. Its parts: host_admission.cpp
// (the handshake), host_files.cpp (the device files, one joiner at a time), host_playing.cpp (its
// guest's messages in the running session, the confirmed frames out, its link's events).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "host/net/device_files.h"
#include "host/net/net_session.h"

namespace net {

class HostSession final : public NetSession {
 public:
  HostSession(const automation::Options& options, Transport* transport);
  Role role() const override { return Role::Host; }
  std::vector<automation::Event> exchange(uint64_t n,
                                          std::vector<automation::Event> local) override;

 private:
  struct Pending {
    // Queued: its device files wait their turn or go (host_files.cpp).
    enum Stage { AwaitHello, AwaitAnswer, AwaitWant, Queued, Measuring } stage = AwaitHello;
    uint64_t since = 0;  // ms, when the stage began (the joiner has kHandshakeMs for each)
    SessionRole role = SessionRole::Guest;  // what its Hello asked to be
    std::array<uint8_t, 16> nonce{};
    std::array<uint8_t, 32> seatProof{};  // its Answer's: zeros unless it comes back
    uint32_t logged = 0;  // the confirmed frames it read from a room's log (its Connected's)
  };
  // The joiners' device files, one joiner at a time: what is left of the first one's, then the
  // others' in turn.
  struct FileJob {
    PeerId peer = 0;
    bool player = false;
    std::vector<uint16_t> wanted;
    size_t file = 0;      // in wanted
    uint32_t offset = 0;  // in that file
    bool started = false, sent = false;
    uint64_t progressMs = 0;  // the last piece sent or acknowledged
    size_t lastBacklog = 0;
  };

  bool begin(automation::Options* o, std::string* why) override;
  void connected(const Incoming& in) override;
  void disconnected(PeerId peer) override;
  void received(const Incoming& in, ParseResult r, const Packet& p) override;
  void served() override;
  void pingPeers() override;
  std::optional<PeerId> otherPlayer() const override { return guest_; }
  std::vector<PeerId> prepareEnd() override;
  std::optional<uint8_t> pauseSeat() const override { return 0; }
  const char* otherEndedLine() const override { return "the other player left the session"; }
  void posted(const std::vector<automation::Event>& input) override;

  // The handshake (host_admission.cpp).
  void takeJoiners(const Incoming& in, const Packet& p);
  void refuse(PeerId peer, const std::string& why);
  void expireHandshakes();
  bool holdsSeat(const Pending& st) const;
  uint32_t welcome(PeerId peer, SessionRole role);
  void admit(PeerId peer, Pending& st);
  // The device files (host_files.cpp).
  void queueFiles(PeerId peer, Pending& st, std::vector<uint16_t> wanted);
  void serveFiles();
  // The running session (host_playing.cpp).
  void takeGuest(PeerId from, const Packet& p);
  void sendConfirmed(bool all = true);
  bool guestProgress(const Packet& p);
  bool readsOnly(PeerId peer) const { return readsOnly_ && *readsOnly_ == peer; }

  int fixedDelay_;
  // The guest (when one joined), the watchers and the handshakes under way.
  std::optional<PeerId> guest_;
  std::map<PeerId, Pending> pending_;
  std::map<PeerId, uint32_t> watchers_;                  // -> the next confirmed frame to send
  std::vector<std::vector<automation::Event>> history_;  // every posted frame's input
  // The frames a returning guest catches up with (0: none) and the last one it said it posted;
  // each report further on holds the session for it.
  uint32_t guestCatchUp_ = 0;
  std::optional<uint32_t> guestReached_;
  // The peer that reads what is sent to it and answers nothing (a relay room's watchers), once
  // the transport said there is one.
  std::optional<PeerId> readsOnly_;
  DeviceFiles shared_;  // the storage folder's files, listed and read once
  std::deque<FileJob> fileJobs_;
};

}  // namespace net
