// The program's lines on standard error, all through one place: "zyrn: " and the message, with
// every byte of it that is not printable ASCII (a newline, an escape, a byte of UTF-8, a NUL)
// shown as \xNN, so that no path, key name or value a message quotes can forge a second line or
// reach the terminal as a control sequence.
#pragma once
#include <string>

namespace device {

// The text with every byte outside 0x20..0x7E as \xNN (upper-case hex).
std::string printable(const std::string& text);
// Writes "zyrn: " + printable(message) + "\n" to standard error in one write.
void tell(const std::string& message);
// The same, the message made as printf makes it (the formatted text goes through printable()).
void tellf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Also given every line told from now on (as written, without its newline): the browser's page
// shows the session's lines beside the screen. nullptr: none.
void alsoTell(void (*listener)(const std::string& line));
// Nothing is told from now on, to standard error or the listener: this process is a checkpoint's
// copy running again (device::detachCopy), whose run has told, or will tell, every line itself.
void quiet();

}  // namespace device
