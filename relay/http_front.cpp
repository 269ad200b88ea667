#include "relay/http_front.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace relay {
namespace {

// The bytes of a request's line and of the header fields the library knows (an unknown field
// counts only against the library's own header space, kLibraryHeadSpace).
size_t requestHeadSize(lws* wsi) {
  size_t total = 0;
  for (int t = 0; t < WSI_TOKEN_COUNT; ++t) {
    const int n = lws_hdr_total_length(wsi, static_cast<lws_token_indexes>(t));
    if (n > 0) total += static_cast<size_t>(n);
  }
  return total;
}

}  // namespace

void HttpFront::started(lws_context* context, lws_vhost* vhost) {
  context_ = context;
  vhost_ = vhost;
  handOverTimer_.front = this;
}

void HttpFront::stop() {
  lws_sul_cancel(&handOverTimer_.sul);
  dropHandOvers();
}

void HttpFront::dropHandOvers() {
  for (HandOver& h : handOvers_) {
    ::close(h.fd);
    sockets_.release(h.address);
  }
  handOvers_.clear();
}

void HttpFront::made(lws* wsi) {
  http_[wsi];
  sockets_.madeHttp(wsi);
}

// What the library does not take as HTTP comes here with the bytes it read (the vhost's fallback
// to a raw socket of this protocol), to be answered by the relay's own reading. Every accepted
// connection comes here first (the vhost adopts each as a raw socket), for the relay to read its
// first head; one the library served before comes back on a later request.
void HttpFront::rawAdopted(lws* wsi) {
  RawState& r = raw_[wsi];
  r = RawState();
  r.front = !http_.count(wsi);
  sockets_.made(wsi);
  lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_CONTENT, config_.handshakeSeconds);
}

void HttpFront::destroyed(lws* wsi) {
  http_.erase(wsi);
  rawDestroyed(wsi);
}

int HttpFront::respond(lws* wsi, unsigned status, const char* type, const std::string* body,
                       std::string owned, const char* etag, bool gzip, bool vary,
                       const char* cache) {
  HttpState& h = http_[wsi];
  h = HttpState();
  h.owned = std::move(owned);
  h.body = body ? body : &h.owned;
  const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  const bool noBody = head || status == HTTP_STATUS_NOT_MODIFIED;
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
  auto add = [&](const char* name, const std::string& value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), &p, end) == 0;
  };
  bool ok;
  if (status == HTTP_STATUS_NOT_MODIFIED)
    ok = lws_add_http_header_status(wsi, status, &p, end) == 0;
  else
    ok = lws_add_http_common_headers(wsi, status, type, h.body->size(), &p, end) == 0;
  // The site's headers come from the vhost's list (kSiteHeaders), which the library puts in every
  // answer it makes, its own refusals too.
  ok = ok && add("cache-control:", cache);
  if (status == HTTP_STATUS_METHOD_NOT_ALLOWED) ok = ok && add("allow:", "GET, HEAD");
  if (etag) ok = ok && add("etag:", etag);
  if (gzip) ok = ok && add("content-encoding:", "gzip");
  if (vary) ok = ok && add("vary:", "Accept-Encoding");
  if (!ok || lws_finalize_write_http_header(wsi, start, &p, end)) return 1;
  if (noBody || h.body->empty()) return lws_http_transaction_completed(wsi) ? -1 : 0;
  if (!body) {  // a short answer of its own (/status, errors): at once, whatever the method
    std::vector<unsigned char> out(LWS_PRE + h.owned.size());
    std::memcpy(out.data() + LWS_PRE, h.owned.data(), h.owned.size());
    const int n = lws_write(wsi, out.data() + LWS_PRE, h.owned.size(), LWS_WRITE_HTTP_FINAL);
    h = HttpState();
    if (n != static_cast<int>(out.size() - LWS_PRE)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  lws_callback_on_writable(wsi);
  return 0;
}

int HttpFront::request(lws* wsi, const char* uri) {
  ++httpRequests_;
  if (requestHeadSize(wsi) > kMaxRequestHead)
    return respond(wsi, 431, "text/plain; charset=utf-8", nullptr,
                   "request header fields too large\n", nullptr, false, false, "no-store");
  const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
  const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  if (!get && !head)
    return respond(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", nullptr,
                   "GET or HEAD only\n", nullptr, false, false, "no-store");
  const std::string path = uri ? uri : "";
  if (path == "/status") {
    std::string json = hub_.statusJson(httpRequests_);  // "{...}}\n": the latency goes in last
    json.insert(json.size() - 2, "," + latency_.json());
    return respond(wsi, HTTP_STATUS_OK, "application/json", nullptr, json, nullptr, false, false,
                   "no-store");
  }
  const SiteFile* f = site_.find(path);
  if (!f)
    return respond(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", nullptr, "not found\n",
                   nullptr, false, false, "no-store");
  bool gzip = false;
  if (!f->gzip.empty()) {
    char value[512] = "";
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING) <
            static_cast<int>(sizeof value) &&
        lws_hdr_copy(wsi, value, sizeof value, WSI_TOKEN_HTTP_ACCEPT_ENCODING) > 0)
      gzip = acceptsGzip(value);
  }
  const std::string& etag = gzip ? f->gzipEtag : f->etag;
  char match[1024] = "";
  if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH) < static_cast<int>(sizeof match) &&
      lws_hdr_copy(wsi, match, sizeof match, WSI_TOKEN_HTTP_IF_NONE_MATCH) > 0 &&
      etagMatches(match, etag))
    return respond(wsi, HTTP_STATUS_NOT_MODIFIED, f->type.c_str(), nullptr, "", etag.c_str(), false,
                   !f->gzip.empty(), "no-cache");
  // no-cache: the browser asks again each time with the validator; a new build answers in full.
  return respond(wsi, HTTP_STATUS_OK, f->type.c_str(), gzip ? &f->gzip : &f->body, "", etag.c_str(),
                 gzip, !f->gzip.empty(), "no-cache");
}

int HttpFront::writeable(lws* wsi) {
  auto it = http_.find(wsi);
  if (it == http_.end() || !it->second.body) return 0;
  HttpState& h = it->second;
  constexpr size_t kChunk = 32 * 1024;
  unsigned char buffer[LWS_PRE + kChunk];
  const size_t n = std::min(kChunk, h.body->size() - h.sent);
  std::memcpy(buffer + LWS_PRE, h.body->data() + h.sent, n);
  const bool last = h.sent + n == h.body->size();
  if (lws_write(wsi, buffer + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
      static_cast<int>(n))
    return -1;
  h.sent += n;
  if (last) {
    h = HttpState();
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  lws_callback_on_writable(wsi);
  return 0;
}

int HttpFront::rawRead(lws* wsi, const char* in, size_t len) {
  RawState& r = raw_[wsi];
  if (!r.answer.empty() || r.kept >= 0) return 0;  // answered: the rest is dropped until the close
  // Each read is at most the protocol's receive buffer: the head stays within the bound and one.
  r.head.append(in, len);
  const unsigned status = r.front ? frontHeadStatus(r.head) : refusedHeadStatus(r.head);
  if (!status) return 0;
  if (status == kHandOver) {
    // The library takes it: it lets go of this raw connection (closing its descriptor, never
    // shutting the socket down) and adopts the kept copy as HTTP with what was read (handOver).
    r.fd = lws_get_socket_fd(wsi);
    r.kept = r.fd < 0 ? -1 : fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
    return -1;
  }
  ++httpRequests_;
  r.answer = plainAnswer(status);
  r.head.clear();
  r.head.shrink_to_fit();
  lws_callback_on_writable(wsi);
  return 0;
}

// The library has closed the raw connection's descriptor: the kept copy takes its number back (so
// the event loop's registration of that socket stays the one it knows), and the library adopts it.
void HttpFront::rawDestroyed(lws* wsi) {
  auto it = raw_.find(wsi);
  if (it == raw_.end()) return;
  RawState r = std::move(it->second);
  raw_.erase(it);
  std::string address = sockets_.take(wsi);
  if (r.kept < 0) {
    sockets_.release(address);
    return;
  }
  int fd = r.kept;
  if (dup2(r.kept, r.fd) == r.fd) {
    ::close(r.kept);
    fd = r.fd;
  }
  handOvers_.push_back({fd, std::move(r.head), std::move(address)});
  lws_sul_schedule(context_, 0, &handOverTimer_.sul, handOver, 1);
}

void HttpFront::handOver(lws_sorted_usec_list_t* sul) {
  HttpFront* f = reinterpret_cast<HandOverTimer*>(sul)->front;
  std::vector<HandOver> pending;
  pending.swap(f->handOvers_);
  for (HandOver& h : pending) {
    if (!f->vhost_) {
      ::close(h.fd);
      f->sockets_.release(h.address);
      continue;
    }
    // The library reads what was read first; it closes the socket itself if it cannot adopt it.
    // (It logs every such adoption as an error: muted for the call.)
    f->sockets_.adopting(h.address, [&] {
      lws_set_log_level(0, nullptr);
      lws_adopt_socket_vhost_readbuf(f->vhost_, h.fd, h.read.data(), h.read.size());
      lws_set_log_level(LLL_ERR, nullptr);
    });
  }
}

int HttpFront::rawWrite(lws* wsi) {
  auto it = raw_.find(wsi);
  if (it == raw_.end() || it->second.answer.empty()) return 0;
  std::vector<unsigned char> out(LWS_PRE + it->second.answer.size());
  std::memcpy(out.data() + LWS_PRE, it->second.answer.data(), it->second.answer.size());
  lws_write(wsi, out.data() + LWS_PRE, it->second.answer.size(), LWS_WRITE_RAW);
  return -1;  // answered: the connection ends (what the library still holds of it is written first)
}

}  // namespace relay
