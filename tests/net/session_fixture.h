// What the session's tests share: the options of each side, a host and a guest over the memory
// link (Sides), device folders made from a table, and the other end of a link made by hand (Hand,
// and HandGuest: a real host with a guest made by hand).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/recording.h"
#include "host/net/device_files.h"
#include "host/net/host_session.h"
#include "host/net/joiner_session.h"
#include "host/net/memory_transport.h"
#include "host/net/proof.h"
#include "platform/device.h"
#include "support/device_fixture.h"

namespace sessiontest {

using automation::Event;
using net::Packet;
using net::Type;

inline automation::Options options(automation::NetOptions::Mode mode, const std::string& password) {
  automation::Options o;
  o.net.mode = mode;
  o.net.password = password;
  o.net.inputDelay = mode == automation::NetOptions::Mode::Host ? 2 : 0;
  o.net.timeoutMs = 3000;
  o.fps = mode == automation::NetOptions::Mode::Host ? 60 : 30;
  return o;
}

// Frame n as a run hands it to its session: the frame's check (n >= 1: its counter and screen
// checksum, as the writer of the confirmed frames gives them), then its exchange.
inline std::vector<Event> frame(net::NetSession& s, uint64_t n, uint32_t tick, uint32_t crc,
                                std::vector<Event> local) {
  s.check(n, tick, crc);
  return s.exchange(n, std::move(local));
}

inline Event key(int code) {
  Event e;
  e.kind = Event::KeyPress;
  e.code = code;
  return e;
}

struct Sides {
  net::MemoryLink link;
  automation::Options hostOptions, guestOptions;
  net::HostSession host;
  net::GuestSession guest;
  bool hostStarted = false, guestStarted = false;
  std::string hostWhy, guestWhy;
  std::vector<int> ends;  // statuses the sessions ended the run with

  Sides(const std::string& hostPassword, const std::string& guestPassword)
      : hostOptions(options(automation::NetOptions::Mode::Host, hostPassword)),
        guestOptions(options(automation::NetOptions::Mode::Join, guestPassword)),
        host(hostOptions, &link.a()),
        guest(guestOptions, &link.b()) {
    auto ended = [this](const net::SessionEvent& e) {
      if (e.kind == net::SessionEvent::Ended) ends.push_back(e.status);
    };
    host.listen(ended);
    guest.listen(ended);
  }
  void start() {
    std::thread h([this] { hostStarted = host.start(&hostOptions, &hostWhy); });
    guestStarted = guest.start(&guestOptions, &guestWhy);
    h.join();
  }
  // Frames 0..frames-1 on both sides; each side's posted input, frame by frame.
  void play(uint64_t frames, std::vector<std::string>* hostPosted,
            std::vector<std::string>* guestPosted,
            const std::function<void(uint64_t)>& between = {}) {
    auto side = [&](net::NetSession& s, int code, std::vector<std::string>* posted) {
      for (uint64_t n = 0; n < frames; ++n) {
        if (between && &s == &host) between(n);
        std::vector<Event> local;
        if (n % 9 == 4) local.push_back(key(code));
        std::string line;
        for (const Event& e : frame(s, n, static_cast<uint32_t>(n * 17), 7, local))
          line += automation::formatEvent(e) + ";";
        posted->push_back(line);
      }
    };
    std::thread h([&] { side(host, device::kKeyLeft, hostPosted); });
    side(guest, device::kKeyDown, guestPosted);  // the guest's down is its button 2
    h.join();
  }
};

// A device folder of files given by path.
inline std::string folderOf(const std::map<std::string, std::string>& files) {
  std::string root = makeTempDir() + "/device";
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
    std::ofstream(root + "/" + path, std::ios::binary) << bytes;
  }
  std::filesystem::create_directories(root);
  return root;
}

inline std::map<std::string, std::string> filesOf(const std::string& root) {
  std::map<std::string, std::string> all;
  for (auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file()) {
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      all[std::filesystem::relative(f.path(), root).generic_string()] = bytes.str();
    }
  return all;
}

// A transport that counts the Input messages sent through it.
// It also notes whether a connection was ended after an End message went (the session's end:
// the transport then sends what it still holds, the End among it, before the connection goes).
struct Counting : net::Transport {
  explicit Counting(net::Transport& inner) : inner(inner) {}
  net::Transport& inner;
  std::atomic<int> inputs{0}, ends{0};
  std::atomic<bool> endedAfterItsEnd{false};
  void send(const net::Outgoing& o) override {
    if (!o.bytes.empty() && o.bytes[0] == static_cast<uint8_t>(Type::Input)) ++inputs;
    if (!o.bytes.empty() && o.bytes[0] == static_cast<uint8_t>(Type::End)) ++ends;
    if (o.kind == net::Outgoing::End && ends > 0) endedAfterItsEnd = true;
    inner.send(o);
  }
  void receive(std::vector<net::Incoming>* out, int waitMs) override { inner.receive(out, waitMs); }
};

// The other end of a link, made by hand: every message it reads, parsed.
struct Hand {
  net::Transport& t;
  uint32_t session = 0;
  std::vector<Packet> read(int waitMs = 0) {
    std::vector<net::Incoming> in;
    t.receive(&in, waitMs);
    std::vector<Packet> out;
    for (const net::Incoming& i : in) {
      Packet p;
      if (i.kind == net::Incoming::Data &&
          net::parse(i.bytes.data(), i.bytes.size(), &p) == net::ParseResult::Ok)
        out.push_back(p);
    }
    return out;
  }
  // Reads until a message of the type comes (within a bound).
  std::optional<Packet> await(Type type) {
    for (int i = 0; i < 2000; ++i)
      for (const Packet& p : read(1))
        if (p.type == type) return p;
    return std::nullopt;
  }
  void send(Packet p, net::Channel c = net::Channel::Reliable) {
    p.session = session;
    t.send(net::Outgoing::data(1, c, net::encode(p)));
  }
  static Packet of(Type type) {
    Packet p;
    p.type = type;
    return p;
  }
  // A Hello as this program says it (its version, its recording's format and clock rule).
  static Packet hello(net::Role role = net::Role::Player) {
    Packet hello = of(Type::Hello);
    hello.role = role;
    hello.program = ZYRN_VERSION;
    automation::RecordingHeader header;
    hello.format = static_cast<uint16_t>(header.format);
    hello.clock = header.clock;
    return hello;
  }
};

// A real host and a guest made by hand, joined: the host's D is 2, its --net-timeout short.
struct HandGuest {
  net::MemoryLink link;
  Counting counting{link.a()};
  automation::Options o = [] {
    automation::Options o = options(automation::NetOptions::Mode::Host, "");
    o.net.timeoutMs = 1000;
    return o;
  }();
  net::HostSession host{o, &counting};
  Hand guest{link.b()};
  std::vector<int> ends;
  std::atomic<bool> waited{false};
  HandGuest() {
    host.listen([this](const net::SessionEvent& e) {
      if (e.kind == net::SessionEvent::Ended) ends.push_back(e.status);
      if (e.kind == net::SessionEvent::Waiting) waited = waited || e.on;
    });
  }
  bool join() {
    bool started = false;
    std::string why;
    std::thread h([&] { started = host.start(&o, &why); });
    guest.send(Hand::hello());
    if (auto c = guest.await(Type::Challenge)) {
      guest.session = c->session;
      guest.send(Hand::of(Type::Answer));
      if (guest.await(Type::Manifest)) guest.send(Hand::of(Type::Want));
    }
    h.join();
    return started;
  }
  // The guest's Input with empty lists of frames [from, to).
  Packet lists(uint32_t from, uint32_t to) {
    Packet p = Hand::of(Type::Input);
    for (uint32_t f = from; f < to; ++f) p.ownInput.push_back({f, {}});
    return p;
  }
};

}  // namespace sessiontest
