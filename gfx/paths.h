// The paths of files beside the executable, and opening and sizing such a file. The game reaches
// them only through the TGA loaders; resourcePathW and fileSize serve nothing the game calls.
#pragma once
#include <cstdio>

#include "platform/win.h"

// The executable's folder with its trailing backslash, then name; one shared buffer. An empty
// string when the joined path would not fit its 100 bytes (the loaders then return 0).
char* resourcePath(const char* name);
WCHAR* resourcePathW(const WCHAR* name);
// The file beside the executable opened for reading ("rb"); null when its path cannot be
// joined or it does not open.
std::FILE* openResource(const char* name);
// The file's size in bytes; 0 when it does not open (or is empty).
long fileSize(const char* name);
