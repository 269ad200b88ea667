// The paths of files beside the executable: the executable's own path with its file name
// replaced, in a narrow and a wide form, each in one buffer of 100 characters.
#include "gfx/paths.h"

#include <cstring>

#include "platform/crt.h"

namespace {

constexpr int kPathChars = 100;  // both path buffers

WCHAR modulePathW[kPathChars];  // the executable's full path, then resourcePathW's result
char pathBuffer[kPathChars];    // resourcePath's result

size_t wideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The executable's path with everything after its last backslash replaced by name, in
// pathBuffer. The search for the backslash goes from the last character down to the second
// (index 1); with none, name goes in after the first character. False, with an empty buffer,
// when the executable's path cannot be had or when the joined path and its terminator would
// not fit the 100 bytes. Mended: the join used to run past the buffer; the loaders now fail
// instead.
bool joinResourcePath(const char* name) {
  pathBuffer[0] = 0;
  if (!name) return false;
  const DWORD n = GetModuleFileNameW(nullptr, modulePathW, kPathChars);
  if (n == 0 || n >= static_cast<DWORD>(kPathChars)) return false;
  char converted[2 * kPathChars + 2];
  const int room = 2 * static_cast<int>(wideLength(modulePathW)) + 2;
  const int got =
      WideCharToMultiByte(CP_ACP, 0, modulePathW, -1, converted, room, nullptr, nullptr);
  if (got <= 0) return false;
  const size_t length = strnlen(converted, static_cast<size_t>(got));
  if (length + 1 > static_cast<size_t>(kPathChars)) return false;
  std::memcpy(pathBuffer, converted, length);
  pathBuffer[length] = 0;
  size_t p = 0;
  for (size_t i = length; i-- > 1;) {
    if (pathBuffer[i] == '\\') {
      p = i;
      break;
    }
  }
  const size_t nameLength = std::strlen(name);
  if (p + 1 + nameLength + 1 > static_cast<size_t>(kPathChars)) {
    pathBuffer[0] = 0;
    return false;
  }
  std::memcpy(pathBuffer + p + 1, name, nameLength + 1);
  return true;
}

}  // namespace

char* resourcePath(const char* name) {
  joinResourcePath(name);
  return pathBuffer;
}

WCHAR* resourcePathW(const WCHAR* name) {
  const DWORD n = GetModuleFileNameW(nullptr, modulePathW, kPathChars);
  if (!name || n == 0 || n >= static_cast<DWORD>(kPathChars)) {
    modulePathW[0] = 0;
    return modulePathW;
  }
  const size_t length = wideLength(modulePathW);
  size_t p = 0;
  for (size_t i = length; i-- > 1;) {
    if (modulePathW[i] == u'\\') {
      p = i;
      break;
    }
  }
  const size_t nameLength = wideLength(name);
  if (p + 1 + nameLength + 1 > static_cast<size_t>(kPathChars)) {
    // Mended: would not fit; an empty path, as resourcePath gives.
    modulePathW[0] = 0;
    return modulePathW;
  }
  std::memcpy(modulePathW + p + 1, name, (nameLength + 1) * sizeof(WCHAR));
  return modulePathW;
}

std::FILE* openResource(const char* name) {
  return joinResourcePath(name) ? ce::fopen(pathBuffer, "rb") : nullptr;
}

long fileSize(const char* name) {
  std::FILE* f = openResource(name);
  if (!f) return 0;
  long size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size > 0 ? size : 0;
}
