// The relay's HTTP side (docs/relay.md, "The site"): the site's files from memory (site.h) and
// /status, and the front door every accepted connection comes through first as a raw socket, where
// the relay reads its first request head itself and answers it, or hands the socket with what was
// read to the library's HTTP.
#pragma once

#include <libwebsockets.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "relay/hub.h"
#include "relay/latency.h"
#include "relay/options.h"
#include "relay/site.h"
#include "relay/socket_count.h"

namespace relay {

// The header space the library keeps for one request: room for a head at the relay's bound
// (kMaxRequestHead) with slack. A connection's first head the relay reads itself (431 over the
// bound); a later one on a kept-alive connection past this space the library ends without an
// answer.
constexpr size_t kLibraryHeadSpace = 2 * kMaxRequestHead;

class HttpFront {
 public:
  HttpFront(const Config& config, Hub& hub, const Site& site, SocketCount& sockets,
            const AddedLatency& latency)
      : config_(config), hub_(hub), site_(site), sockets_(sockets), latency_(latency) {}
  // The context's vhost is there (the handed-over sockets are adopted into it).
  void started(lws_context* context, lws_vhost* vhost);
  // Gives back every socket still waiting to be handed over (the relay is stopping).
  void stop();

  // The library's callbacks.
  void made(lws* wsi);                                // SERVER_NEW_CLIENT_INSTANTIATED
  int request(lws* wsi, const char* uri);             // HTTP
  int writeable(lws* wsi);                            // HTTP_WRITEABLE
  void rawAdopted(lws* wsi);                          // RAW_ADOPT
  int rawRead(lws* wsi, const char* in, size_t len);  // RAW_RX
  int rawWrite(lws* wsi);                             // RAW_WRITEABLE
  void destroyed(lws* wsi);                           // WSI_DESTROY

 private:
  struct HttpState {
    const std::string* body = nullptr;
    std::string owned;  // /status and error pages
    size_t sent = 0;
  };
  // A connection whose head the relay reads itself: every accepted one, up to its first request's
  // head (front), and one the library hands back on a later request as not HTTP it takes (an
  // unknown method, not HTTP at all). Its head so far, then the relay's own answer, or, for a head
  // the library takes, a copy of the socket kept while the library lets go of this connection.
  struct RawState {
    bool front = false;
    std::string head;
    std::string answer;      // once decided
    int fd = -1, kept = -1;  // handed to the library: the socket's number and its copy
  };
  // A connection on its way to the library as HTTP: the socket, what was read of it, its address.
  struct HandOver {
    int fd;
    std::string read;
    std::string address;
  };

  int respond(lws* wsi, unsigned status, const char* type, const std::string* body,
              std::string owned, const char* etag, bool gzip, bool vary, const char* cache);
  void rawDestroyed(lws* wsi);
  static void handOver(lws_sorted_usec_list_t* sul);
  void dropHandOvers();

  const Config& config_;
  Hub& hub_;
  const Site& site_;
  SocketCount& sockets_;
  const AddedLatency& latency_;
  lws_context* context_ = nullptr;
  lws_vhost* vhost_ = nullptr;
  uint64_t httpRequests_ = 0;
  std::unordered_map<lws*, HttpState> http_;
  std::unordered_map<lws*, RawState> raw_;
  std::vector<HandOver> handOvers_;
  struct HandOverTimer {
    lws_sorted_usec_list_t sul;  // first: the timer's callback finds the front from it
    HttpFront* front;
  } handOverTimer_{};
};

}  // namespace relay
