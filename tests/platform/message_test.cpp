// The one way to standard error: every line "zyrn: " and the message, each byte that is not
// printable ASCII shown as \xNN, whether the message was made as a string or as printf makes it
// (the network's lines quote what a peer sent: its version, its reasons).
#include "platform/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// What `say` writes to standard error.
std::string stderrOf(const std::function<void()>& say) {
  std::fflush(stderr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  say();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(Message, EveryLineShowsItsControlBytesAsHex) {
  struct Case {
    const char* what;
    std::function<void()> say;
    std::string line;
  };
  const std::string forged = "1.0\nzyrn: forged\x1B[2J\x7F\xC3\xA9";
  const Case cases[] = {
      {"tell", [&] { device::tell("refused: " + forged); },
       "zyrn: refused: 1.0\\x0Azyrn: forged\\x1B[2J\\x7F\\xC3\\xA9\n"},
      {"tellf", [&] { device::tellf("yours %s, frame %d", forged.c_str(), 7); },
       "zyrn: yours 1.0\\x0Azyrn: forged\\x1B[2J\\x7F\\xC3\\xA9, frame 7\n"},
      {"plain", [] { device::tellf("the other player is here again"); },
       "zyrn: the other player is here again\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(stderrOf(c.say), c.line) << c.what;
}

}  // namespace
