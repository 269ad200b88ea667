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
// ("instance folder 'DIR': why") when it is not ours, not a folder, or open to others.
Outcome preparePrivateFolder(const std::string& dir);
// The desktop's single-instance folder: $XDG_RUNTIME_DIR/zyrn, else /tmp/zyrn-<uid>.
std::string desktopInstanceDir();
// A fresh private temporary folder (mkdtemp, 0700) for one headless run; "" on failure.
std::string makePrivateTempDir();

}  // namespace automation
