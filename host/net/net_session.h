// One side of a network session over a transport: the host, a guest or a watcher. Before the
// device boots, start() waits for the other player (host) or asks the host to join (the others);
// then every frame's input goes through exchange() (the session's lockstep source).
//
// The host accepts one guest and any number of watchers; a guest that falls silent may come back
// (the same --join) before the session times out: it catches up like a watcher and plays on.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/lockstep_source.h"
#include "host/common/options.h"
#include "host/net/lockstep.h"
#include "host/net/role.h"
#include "host/net/transport.h"

namespace net {

// The exit statuses of a session that ends badly (README, --help).
constexpr int kOutOfSyncStatus = 4;  // the two devices showed different frames
constexpr int kLostStatus = 5;       // nothing came from the other side for --net-timeout
constexpr int kRefusedStatus = 6;    // the handshake refused, or the host could not be reached
// The host's connections at most: its guest, the watchers and the handshakes under way. A
// transport answers a few more than these, each with a Refuse saying the host is full.
constexpr size_t kMaxConnections = 32;
constexpr size_t kFullAnswers = 8;
// The device files go to one joiner at a time (players first), at most this many of their bytes
// sent and not yet acknowledged at once, whatever the number of joiners asking.
constexpr size_t kFileBudget = 1u << 20;

// What a session tells its host (NetSession::listen). The host acts on it: the banner, its pacing,
// and the end of the run.
struct SessionEvent {
  enum Kind {
    Started,     // the handshake is over: the device may boot
    Waiting,     // `on`: "waiting for the other player" starts (true) or ends (false)
    PeerPaused,  // `who` ("THE HOST", "THE GUEST") paused (`on`) or resumed
    CatchingUp,  // `on`: this side starts or ends posting confirmed frames unpaced
    Waited,      // `ms`: how long a frame waited for the other side (negative: catching up, the
                 // frame need not wait for its end): a paced host slips its pacing by it
    Ended,       // the session is over (`status`, `line` told, `reason`, at `frame`): the other
                 // side was told; the run ends with `status`
    Stopped,     // a stop signal came while this waited: the run ends with `status` (128 + the
                 // signal) through its exit, which tells the other side (finish())
  };
  Kind kind = Started;
  bool on = false;
  std::string who;
  double ms = 0;
  int status = 0;
  std::string line;
  EndReason reason = EndReason::Done;
  uint32_t frame = 0;
};

// What every side of a session is: its host's interface (the LockstepSource, and start, listen,
// pause, idle, serve, describe, the device's folder), and the core the three roles share: the
// link (messages in and out, what the transport says of each peer), pings, the players' lockstep
// (session_exchange.cpp), the waits and the end (session_ending.cpp), the events told. The roles
// are types of their own over it: HostSession (host_session.h), GuestSession and WatcherSession
// (joiner_session.h); makeSession builds the one the options name.
class NetSession : public automation::LockstepSource {
 public:
  using Role = SessionRole;
  ~NetSession() override;

  // Host: waits for a player and agrees the run with it; the others: the handshake, and *o takes
  // the host's fps and device profile. False with *why (one line) when the session cannot start.
  bool start(automation::Options* o, std::string* why);

  // A player's exchange in two halves, for a caller that does not wait: offer() hands over this
  // side's input after frame n (false: the session ended, this side left); poll() is frame n's
  // whole input once it is in, nothing ("not yet") while the other player's has not come, and an
  // empty list when the session ended meanwhile. exchange() is offer() and poll() until it
  // answers, serving the link and the waits between (the players' only caller, for now).
  bool offer(uint32_t n, std::vector<automation::Event> local);
  // Frame n's check (the writer of the confirmed frames gives it): held for the frame's offer,
  // which hands it to the lockstep with the frame's input.
  void check(uint64_t n, uint32_t tick, uint32_t crc) override;
  std::optional<std::vector<automation::Event>> poll(uint32_t n);
  void finish(int code) override;

  // This side's device storage folder, before start(): the host shares its files; a joiner
  // compares its own with them and boots on a private copy (deviceFolder() after start()).
  void setDeviceFolder(std::string folder) { ownFolder_ = std::move(folder); }
  // The folder the device boots on: a joiner's private copy, else the one set.
  virtual std::string deviceFolder() const { return ownFolder_; }
  // The private folder of a joiner's copy ("": none); the caller removes it when the run ends.
  virtual std::string privateCopy() const { return ""; }
  // Where this side's trace and recording are (told in the out-of-sync line).
  void setOutputs(std::string trace, std::string record);
  // Told of everything that happens to the session (SessionEvent), in order, each listener in
  // the order it was added. The session never ends the process itself: its host's listener does,
  // on Ended and Stopped (program_start.h's startSession, the page's startWebSession); without one
  // the session stays ended and exchange() returns nothing.
  void listen(std::function<void(const SessionEvent&)> listener) {
    if (listener) listeners_.push_back(std::move(listener));
  }
  // The desktop's pump while this waits (its window stays alive): false when the player closed
  // the window (this side then leaves the session, status 0); default: nothing.
  std::function<bool()> whileWaiting;
  // Where a guest keeps its seat's secret between runs (its instance folder; the page's session
  // storage), so a killed program or a reloaded page that joins again proves it is the same
  // player: loadSeat gives what saveSeat kept ("" for nothing).
  std::function<std::string()> loadSeat;
  std::function<void(const std::string&)> saveSeat;
  // This side paused (true) or resumed: the other player is told (a watcher tells no one).
  void pause(bool on);
  // Serves the session while this side is held (paused): answers, keeps the link alive.
  void idle();
  // Takes what has come, and nothing more (no input sent): a host that sleeps between frames
  // reads the pongs and answers the pings as they come, not at its next frame.
  void serve() {
    if (!ended_) pump(0);
  }

  virtual Role role() const = 0;
  int delay() const { return delay_; }
  // "host, peer 127.0.0.1:4000, round trip 12 ms, D 2, loss 0.0 %": the help's session line.
  std::string describe() const;
  uint64_t dropped() const { return dropped_; }

 protected:
  // `transport` is made by the caller (enet_transport.h) and outlives this.
  NetSession(const automation::Options& options, Transport* transport);

  // What each role does its own way.
  // Its start: the host waits for its player, a joiner makes its handshake.
  virtual bool begin(automation::Options* o, std::string* why) = 0;
  // The transport's Connected and Disconnected (the name kept, and forgotten, here).
  virtual void connected(const Incoming& in) = 0;
  virtual void disconnected(PeerId peer) = 0;
  // A datagram, parsed (r: whether it was, and why not).
  virtual void received(const Incoming& in, ParseResult r, const Packet& p) = 0;
  // After each look at the transport (the host's handshakes and files).
  virtual void served() {}
  // Every timing::kPingMs once the session has its number: the peers this side pings.
  virtual void pingPeers() {}
  // The other player's peer (none: a watcher, a host without its guest).
  virtual std::optional<PeerId> otherPlayer() const = 0;
  // Before an End: what the peers still lack of the confirmed frames goes first (the host's);
  // the peers the End then goes to.
  virtual std::vector<PeerId> prepareEnd() = 0;
  // The Pause message's seat of this side (0: the host, 1: the guest); none: it tells no one.
  virtual std::optional<uint8_t> pauseSeat() const { return std::nullopt; }
  // A player's input: whether this event of this side's goes to the other (it may be changed on
  // the way: the guest's arrows become its buttons); whether a quit leaves the session.
  virtual bool sendable(automation::Event*) const { return true; }
  virtual bool quitLeaves() const { return false; }
  // A player's frame begins (its offer): a guest that caught up ends its catch-up.
  virtual void startsFrame() {}
  // The line when the other player ended the session before the frame.
  virtual const char* otherEndedLine() const { return "the host ended the session"; }
  // Frame n's whole input, posted (the host keeps it for the watchers).
  virtual void posted(const std::vector<automation::Event>&) {}
  // The run ended with `code` and the other side was told (a joiner says so).
  virtual void toldTheEnd(int) {}

  bool isOtherPlayer(PeerId peer) const {
    auto other = otherPlayer();
    return other && *other == peer;
  }
  // The players' exchange: offer() and poll() until it answers, serving the link and the waits.
  std::vector<automation::Event> exchangePlayers(uint32_t n, std::vector<automation::Event> local);

  void tell(const SessionEvent& e) {
    for (auto& l : listeners_) l(e);
  }
  void tellOn(SessionEvent::Kind kind, bool on) {
    SessionEvent e;
    e.kind = kind;
    e.on = on;
    tell(e);
  }
  // A stop signal pending: Stopped told (the host's exit then runs); true when one was.
  bool stopSignalled();

  Transport* t_;
  std::string password_;
  int timeoutMs_;
  int fps_;
  uint8_t profile_;
  std::string trace_, record_;
  uint32_t session_ = 0;
  int delay_ = 1;
  std::unique_ptr<Lockstep> lock_;
  std::optional<Check> check_;  // the last frame's check, until its offer
  uint64_t lastHeard_ = 0;      // ms, the other player's last message
  uint64_t lastSent_ = 0, lastPing_ = 0;
  bool waiting_ = false, ended_ = false;
  std::optional<uint32_t> peerEnd_;  // the other side ended after this frame
  uint8_t peerEndStatus_ = 0;
  bool peerLeft_ = false;
  bool droppedTold_ = false;
  bool uncarriedTold_ = false;  // an event the messages cannot carry was left out (said once)
  uint64_t dropped_ = 0;
  // The other player's pings (the guest's at the host, the host's at the guest; a watcher's
  // answers keep its link alive and measure nothing): those not answered yet, by sequence and
  // when they left; the answered ones, and those lost (unanswered for timing::kPingLostMs).
  uint32_t pingSeq_ = 0;
  std::deque<std::pair<uint32_t, uint64_t>> unanswered_;
  uint64_t answered_ = 0, lost_ = 0;
  uint64_t arrivedAt_ = 0;  // when the message being handled reached this side's transport
  double rtt_ = 0;
  std::vector<double> samples_;
  std::string peerName_;
  // The guest seat's secret: the host's choice at its player's first Welcome; a guest's from that
  // Welcome (or from loadSeat, for the session it names).
  std::array<uint8_t, 32> seat_{};
  std::string ownFolder_;
  // For measuring (ZYRN_NET_STATS=1 prints them at the end): frames exchanged, those that had
  // to wait for the other side and for how long, and the bytes of messages each way.
  uint64_t frames_ = 0, stalled_ = 0, stallMs_ = 0, longestMs_ = 0, bytesOut_ = 0, bytesIn_ = 0;
  void stats() const;

  void pump(int waitMs);
  void handle(const Incoming& in);
  // A message of this type for this session (its number set; the rest at their defaults).
  Packet message(Type type) const {
    Packet p;
    p.type = type;
    p.session = session_;
    return p;
  }
  void send(PeerId peer, Channel c, const Packet& p);
  // Every datagram and every end of a connection goes through these two: what the transport
  // says of a peer (its name, its backlog: handle()) is kept here, and a reliable datagram counts
  // in its peer's backlog until the transport tells it again.
  void transmit(PeerId peer, Channel c, std::vector<uint8_t> bytes);
  void endConnection(PeerId peer);
  std::string nameOf(PeerId peer) const;
  size_t backlogOf(PeerId peer) const;
  bool linkEnded_ = false;  // the transport's Ended: no one can come any more
  void sendInput();
  void ping(PeerId peer);
  void answerPing(PeerId peer, const Packet& p);
  // A pong from the other player: its round trip (less the time the other side held the ping)
  // and the ping answered.
  void takePong(const Packet& p);
  void expirePings();
  // The session ends from here (out of sync, the other side lost or gone, this side leaving):
  // the line told, the End sent to every peer, Ended told to the host. finish() is the other
  // way: the run ends (the host's exit path) and the other side is told.
  void endSession(int status, const std::string& line, EndReason reason, uint32_t frame);
  // A player that ends sends the other what it still lacks of this side's input (at most
  // timing::kDrainMs, until `until`), and no longer once the other ended or went.
  void sendWhatThePeerLacks(uint64_t until);
  bool waitFor(const std::function<bool()>& done, uint64_t timeoutMs, std::string* why);
  // The players' wait: see session_ending.cpp.
  void stalled(uint64_t n);
  // `quiet`: how long nothing counted came (the end at --net-timeout); `late`: how long the frame
  // has been late ("waiting for the other player" at half a second).
  void silent(uint64_t n, uint64_t quiet, uint64_t late);
  // The players' wait (stalled()): since when frame n's input has not come, the peer's lists
  // held then, whether the other player pauses, whether a returning guest catches up (for at
  // most rejoinHoldMs_).
  uint64_t stallFrom_ = 0;
  uint64_t waitFrom_ = 0;  // when the frame being exchanged began waiting (after its offer)
  uint32_t stallHeld_ = 0;
  bool peerPaused_ = false, rejoinHold_ = false;
  uint64_t rejoinHoldMs_ = 0;

 private:
  std::vector<std::function<void(const SessionEvent&)>> listeners_;
  std::map<PeerId, std::string> names_;
  std::map<PeerId, size_t> backlogs_;
};

// The side the options name (--host, --join, --watch) over `transport`, which the caller made
// and which outlives it.
std::unique_ptr<NetSession> makeSession(const automation::Options& options, Transport* transport);

// The banner a host shows over the screen in a session: "PAUSED BY THE GUEST" while the other
// player pauses (which wins over the wait it causes), "WAITING FOR THE OTHER PLAYER" while a frame
// waits for the other side, else "".
std::string sessionBanner(const std::string& pausedBy, bool waiting);

}  // namespace net
