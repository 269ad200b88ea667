// What the TGA loader calls outside itself, for the fuzz target: the executable's path and its
// conversion (as the device answers them), and a device file that holds the fuzzer's bytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz_file.h"
#include "platform/crt.h"
#include "platform/win.h"

namespace fuzzfile {
const unsigned char* data = nullptr;
size_t size = 0;
bool missing = false;
}  // namespace fuzzfile

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
  static const char16_t path[] = u"\\Program Files\\Zyrn\\zyrn.exe";
  if (!buffer || size == 0) return 0;
  DWORD n = 0;
  while (path[n] && n + 1 < size) {
    buffer[n] = path[n];
    ++n;
  }
  buffer[n] = 0;
  return n;
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int count, char* out, int outSize, const char*,
                        BOOL*) {
  int n = count;
  if (n < 0) {
    n = 0;
    while (text[n]) ++n;
    ++n;
  }
  if (outSize == 0) return n;
  if (!out || outSize < n) return 0;
  for (int i = 0; i < n; ++i) out[i] = text[i] > 255 ? '?' : static_cast<char>(text[i]);
  return n;
}

std::FILE* ce::fopen(const char*, const char*) {
  if (fuzzfile::missing) return nullptr;
  // An empty buffer cannot back a memory stream; an empty file reads the same.
  if (fuzzfile::size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<unsigned char*>(fuzzfile::data), fuzzfile::size, "rb");
}
