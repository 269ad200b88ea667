/*
 * Collects up to four of the machine's IPv4 addresses and turns each, with a port, into a join
 * command line; the Emscripten build finds none.
 */
#include "host/common/local_addresses.h"

#ifndef __EMSCRIPTEN__
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace automation {

std::vector<std::string> localAddresses() {
  std::vector<std::string> out;
#ifndef __EMSCRIPTEN__
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a && out.size() < 4; a = a->ifa_next) {
    // An interface may have no address at all, so the null test must come before the family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char ip[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip)) out.push_back(ip);
  }
  freeifaddrs(list);
#endif
  return out;
}

std::vector<std::string> joinCommands(uint16_t port, const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const std::string& a : addresses)
    out.push_back("zyrn --join " + a + ":" + std::to_string(port));
  // With no address found, the one line still shows the port.
  if (out.empty()) out.push_back("zyrn --join ADDRESS:" + std::to_string(port));
  return out;
}

}  // namespace automation
