// Where a host can be reached, as the joiners type it: the machine's IPv4 addresses and the
// command for each, the same on the waiting screen and in the terminal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace automation {

// The machine's IPv4 addresses other than the loopback (at most four).
std::vector<std::string> localAddresses();
// "zyrn --join 10.77.0.13:7941" for each address, or "zyrn --join ADDRESS:7941" when the machine
// has none to list (in small letters, as the command is typed).
std::vector<std::string> joinCommands(uint16_t port, const std::vector<std::string>& addresses);

}  // namespace automation
