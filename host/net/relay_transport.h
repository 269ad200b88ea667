// The desktop's transport through a zyrn-relay room (relay_client.h) over libwebsockets' client.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/net/relay_client.h"

struct lws_context;
struct lws;

namespace net {

class RelayTransport : public RelayClient {
 public:
  ~RelayTransport() override;
  // Opens ws[s]://host:port/path and sends CREATE or JOIN; *why on a failure to reach the relay
  // or its refusal. waitMs bounds the wait for the answer.
  static automation::Outcome open(bool tls, const std::string& host, uint16_t port,
                                  const std::string& path, RelayLink::Want want,
                                  const std::string& code, int waitMs,
                                  std::unique_ptr<RelayTransport>* out);

  // libwebsockets' callback (internal).
  int event(struct lws* wsi, int reason, void* in, size_t len);

 private:
  RelayTransport(RelayLink::Want want, const std::string& code, std::string where)
      : RelayClient(want, code, std::move(where)) {}
  bool choked() override;
  bool write(const std::vector<uint8_t>& message) override;
  void serve(int waitMs) override;
  void shut() override;
  lws_context* ctx_ = nullptr;
  lws* wsi_ = nullptr;
  // Inside libwebsockets' callback a connection is ended by the callback's answer, not here.
  bool inCallback_ = false, endInCallback_ = false;
  std::vector<uint8_t> partial_;  // a message arriving in fragments
};

}  // namespace net
