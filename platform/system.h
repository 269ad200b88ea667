// The handheld's system services the game calls: the millisecond counter, the OEM string, the
// executable's path and the conversion of wide text. win.h includes this header as well.
#pragma once
#include "platform/windef.h"

constexpr UINT SPI_GETOEMINFO = 258;
constexpr UINT CP_ACP = 0;

// Milliseconds since the device started; wraps modulo 2^32.
DWORD GetTickCount();
// SPI_GETOEMINFO copies the OEM string (NUL-terminated, at most size bytes) into param; FALSE
// for any other action or a null buffer.
BOOL SystemParametersInfoW(UINT action, UINT size, PVOID param, UINT winIni);
// Copies the executable's device path (\Program Files\Zyrn\zyrn.exe), truncated to size
// characters with its terminator; returns the characters copied, not counting the terminator.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// Converts wide text to bytes (characters above 255 become '?'). count -1 means up to and including
// the terminator. Returns bytes written, or the bytes needed when outSize is 0; 0 when out is too
// small.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int count, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault);
