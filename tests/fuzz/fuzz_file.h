// The one device file of the fuzz target: whatever ce::fopen opens reads these bytes.
#pragma once
#include <cstddef>

namespace fuzzfile {
extern const unsigned char* data;
extern size_t size;
extern bool missing;  // ce::fopen fails
}  // namespace fuzzfile
