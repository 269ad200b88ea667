// The program's lines on standard error.
#include "platform/message.h"

#include <cstdarg>
#include <cstdio>

namespace device {

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

namespace {
void (*listener_)(const std::string&) = nullptr;
bool quiet_ = false;
}  // namespace

void alsoTell(void (*listener)(const std::string& line)) { listener_ = listener; }

void quiet() { quiet_ = true; }

void tell(const std::string& message) {
  if (quiet_) return;
  const std::string line = "zyrn: " + printable(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (listener_) listener_(line.substr(0, line.size() - 1));
}

void tellf(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  tell(line);
}

}  // namespace device
