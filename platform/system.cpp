// The system services: the millisecond counter, the OEM string, the executable's path, the
// conversion of wide text.
#include "platform/system.h"

#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/internal.h"

namespace {
// Without a host clock the counter moves one millisecond per read, so waits still end.
struct CountingClock : device::Clock {
  uint32_t now = 0;
  uint32_t read() override { return now++; }
} countingClock;

}  // namespace

// Every wait of the game spins on the counter (the intro, the instruction screens, the explosions),
// some of them a second or more between two frames: another copy's request to show this one is
// answered here too, not only at frames (a non-blocking look, at most every 10 ms of real time).
DWORD GetTickCount() {
  auto& st = device::internal::state();
  device::Clock* c = st.clock ? st.clock : &countingClock;
  const DWORD now = c->read();
  device::pollInstanceRequests();
  return now;
}

// Mended: a buffer without room for the string and its terminator is refused, never overrun.
BOOL SystemParametersInfoW(UINT action, UINT size, PVOID param, UINT) {
  if (action != SPI_GETOEMINFO || !param) return FALSE;
  const std::u16string& oem = device::internal::state().config.oemInfo;
  size_t need = (oem.size() + 1) * sizeof(WCHAR);
  if (size < need) return FALSE;
  std::memcpy(param, oem.c_str(), need);
  return TRUE;
}

// Mended: a path cut to the buffer is still terminated.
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

// Mended: an output too small for the whole text gets nothing (0) rather than a cut or an overrun.
int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int count, char* out, int outSize, const char*,
                        BOOL* usedDefault) {
  if (!text) return 0;
  int n = count;
  if (n < 0) {
    n = 0;
    while (text[n]) ++n;
    ++n;
  }
  if (usedDefault) *usedDefault = FALSE;
  if (outSize == 0) return n;
  if (!out || outSize < n) return 0;
  for (int i = 0; i < n; ++i) {
    WCHAR c = text[i];
    if (c > 255) {
      out[i] = '?';
      if (usedDefault) *usedDefault = TRUE;
    } else
      out[i] = static_cast<char>(c);
  }
  return n;
}
