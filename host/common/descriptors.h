// Whole reads and writes on a descriptor, and a message that carries a descriptor with it over a
// unix socket (SCM_RIGHTS): the viewer's seeks to its feed and the run's requests to its held
// checkpoints. Each call retries what a signal interrupts.
#pragma once
#include <cstddef>

namespace automation {

// Reads exactly `size` bytes: false at the end (or an error) before them.
bool readAll(int fd, void* data, size_t size);
// Writes all `size` bytes: false on an error (errno says which; ENOSPC for a write of nothing).
bool writeAll(int fd, const void* data, size_t size);
// Sends one message of `size` bytes with the descriptor `passed` (-1: none), without SIGPIPE:
// true when the whole message went.
bool sendWithDescriptor(int socket, const void* data, size_t size, int passed);
// Receives one message into `data` and the descriptor it carried into *passed (-1: none; it is
// close-on-exec). True only for a whole message of `size` bytes; on any other outcome (the
// socket's end, an error, a short message) a descriptor that came is closed and false returned.
bool receiveWithDescriptor(int socket, void* data, size_t size, int* passed);

}  // namespace automation
