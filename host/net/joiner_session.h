// The sides that join a host: what a guest and a watcher share (JoinerSession: the handshake,
// the device's files into a private copy, the host's messages, posting the host's confirmed
// frames: joiner_handshake.cpp, joiner_confirmed.cpp), and each one's own part: the guest plays
// (its four buttons, its seat, coming back: guest_session.cpp), the watcher presents what the
// host presented (watcher_session.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/net/device_files.h"
#include "host/net/net_session.h"

namespace net {

class JoinerSession : public NetSession {
 public:
  std::string deviceFolder() const override { return copy_ ? copy_->folder() : ownFolder_; }
  std::string privateCopy() const override { return copy_ ? copy_->privateCopy() : ""; }

 protected:
  using NetSession::NetSession;

  // What the guest and the watcher do their own way.
  // The Challenge's Answer: a guest that held this session's seat proves it.
  virtual void proveSeat(const Packet&, Packet*) {}
  // A message of the room's log before this side has its session (the host came from a log):
  // true when it was taken here.
  virtual bool readLog(const Packet& p) = 0;
  // The host's Welcome came (its settings are taken).
  virtual void welcomed(const Packet&) {}
  // The host's End says out of sync: whether this side ends on it at once.
  virtual bool endsOutOfSync() const { return false; }
  // Before the Hello; once the handshake is over (delay_, fps_ set).
  virtual void beforeHello() {}
  virtual void joined() {}
  virtual const char* joinedWord() const = 0;  // "joined", "watching"
  // Posting confirmed frames: what this side is doing ("watching", "catching up"), whether frame
  // n is before its own play, and how far it came (a returning guest tells the host).
  virtual const char* postingWord() const = 0;
  virtual bool beforeItsPlay(uint32_t) const { return false; }
  virtual void reached(uint32_t) {}

  bool begin(automation::Options* o, std::string* why) override;
  void connected(const Incoming& in) override;
  void disconnected(PeerId peer) override;
  void received(const Incoming& in, ParseResult r, const Packet& p) override;
  void pingPeers() override;
  std::vector<PeerId> prepareEnd() override;
  void toldTheEnd(int code) override;
  void startsFrame() override {
    if (catchingUp_) catchingUp(false);
  }

  void takeHost(const Packet& p);
  void takeFiles(const Packet& p);
  // A watcher, and a guest catching up, post the host's confirmed frames (waiting for each).
  std::vector<automation::Event> exchangeConfirmed(uint32_t n,
                                                   const std::vector<automation::Event>& local);
  void catchingUp(bool on);
  // The wait for the host's confirmed frames: "waiting for the other player" once nothing came
  // for half a second (or, `due` set, half a second past when the next frame was due), the end
  // once nothing came for --net-timeout.
  void silence(uint64_t n, uint64_t due = 0);

  PeerId host_ = 0;
  // The host's messages come from a room's log first (its Connected said so).
  bool hostFromLog_ = false;
  // The confirmed frames the host sent (a watcher's input; a returning guest's catch-up), and
  // when the newest came.
  std::vector<std::vector<automation::Event>> confirmed_;
  uint64_t confirmedAt_ = 0;
  uint32_t playFrom_ = 0;  // the Welcome's frames to catch up with (a guest's first as a player)
  // Whether it posts confirmed frames unpaced (CatchingUp), and frames since the link was served.
  bool catchingUp_ = false;
  uint32_t sinceServed_ = 0;
  std::string refusal_;      // the host's reason, when it refused
  uint32_t logSession_ = 0;  // a guest through a relay: the session of the room's log it read
  std::unique_ptr<DeviceCopy> copy_;
};

class GuestSession final : public JoinerSession {
 public:
  GuestSession(const automation::Options& options, Transport* transport)
      : JoinerSession(options, transport) {}
  Role role() const override { return Role::Guest; }
  std::vector<automation::Event> exchange(uint64_t n,
                                          std::vector<automation::Event> local) override;

 private:
  std::optional<PeerId> otherPlayer() const override {
    return host_ ? std::optional<PeerId>(host_) : std::nullopt;
  }
  std::optional<uint8_t> pauseSeat() const override { return 1; }
  bool sendable(automation::Event* e) const override;
  bool quitLeaves() const override { return true; }
  void proveSeat(const Packet& challenge, Packet* answer) override;
  bool readLog(const Packet& p) override;
  void welcomed(const Packet& p) override;
  bool endsOutOfSync() const override { return true; }
  void joined() override;
  const char* joinedWord() const override { return "joined"; }
  const char* postingWord() const override { return "catching up"; }
  bool beforeItsPlay(uint32_t n) const override { return uint64_t{n} + 1 < playFrom_; }
  void reached(uint32_t n) override;

  uint64_t lastProgress_ = 0;  // when it last told the host how far its catch-up is
};

class WatcherSession final : public JoinerSession {
 public:
  WatcherSession(const automation::Options& options, Transport* transport)
      : JoinerSession(options, transport) {}
  Role role() const override { return Role::Watcher; }
  std::vector<automation::Event> exchange(uint64_t n,
                                          std::vector<automation::Event> local) override;
  void presenting(uint64_t n, uint32_t tick) override;

 private:
  std::optional<PeerId> otherPlayer() const override { return std::nullopt; }
  bool readLog(const Packet& p) override;
  void beforeHello() override;
  const char* joinedWord() const override { return "watching"; }
  const char* postingWord() const override { return "watching"; }

  uint32_t lastTick_ = 0;  // the counter of the frame it presented last
};

}  // namespace net
