// The device's runtime library where it differs from the host's: files are opened by device
// path inside the device's storage folder, rand() is the device's generator (0 to 32767),
// and exit() ends the device's process. Named in namespace ce so they never meet the host's.
// The game never calls hostPath: the sound library uses it.
#pragma once
#include <cstdio>

namespace ce {
constexpr int RAND_MAX_ = 32767;
// Opens a device path ("\Program Files\Zyrn\grid.tga" or "/Program Files/Zyrn/cycle.wav"; both
// separators; relative paths start at the root) inside the storage folder. Never reaches outside
// it, reading or writing: paths with ".." or through links out of the folder fail. Only a regular
// file opens (a named pipe, device node or folder there is missing); never blocks. Null on failure.
std::FILE* fopen(const char* devicePath, const char* mode);
// The host path a device path maps to, or an empty string when it would leave the storage folder
// or names something there that is not a regular file. Prefer fopen: a path can change under it.
const char* hostPath(const char* devicePath);
// The device's rand: 0 to 32767, the same sequence for the same seed on every host.
int rand();
void srand(unsigned seed);
// Ends the process with the code, through the host's exit handlers (trace, audio, window).
[[noreturn]] void exit(int code);
}  // namespace ce
