// The folders the program needs: the device's storage and the private single-instance folder.
#pragma once
#include <string>

#include "host/common/failure.h"

namespace automation {

// The device's storage folder: --root, else the installed one beside the executable
// (<bin>/../share/zyrn/device), else the build's when the executable lies in the build tree, else
// the configured prefix's. A usage failure (naming the folder it looked for) when that one is
// missing.
Outcome findStorageRoot(const std::string& given, std::string* root);

// Whether a folder exists at path.
bool isDirectory(const std::string& path);

// Makes sure DIR is a folder only this user can enter, creating it (0700) when missing. A failure
// ("instance folder 'DIR': why") when it is not ours, not a folder (a link is not), open to
// others, or too long for its endpoints' socket addresses.
Outcome preparePrivateFolder(const std::string& dir);
// The path where the desktop's single-instance folder belongs: $XDG_RUNTIME_DIR/zyrn, else
// /tmp/zyrn-<uid>. Only the path: nothing is made or checked (desktopInstanceFolder does that).
std::string desktopInstanceDir();
// The folder the desktop uses: desktopInstanceDir() made and checked private
// (preparePrivateFolder); "" (single instance off) with one line on standard error when it cannot
// be trusted. Call this one to use the folder; the other only names it.
std::string desktopInstanceFolder();
// A fresh private temporary folder (mkdtemp, 0700) under $TMPDIR (else /tmp) for one headless
// run, locked by this process while it lives; "" on failure. Removes dead runs' folders first.
std::string makePrivateTempDir();
// Removes the private folders of this user's runs that have ended (their lock is free) under
// BASE; nothing that is a link, another user's, open to others or not named as ours.
void removeStalePrivateFolders(const std::string& base);

}  // namespace automation
