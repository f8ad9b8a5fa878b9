// SPDX-License-Identifier: GPL-2.0-or-later
// Files that are written whole and replaced in one step (the run report, the status file): each
// version goes to a temporary file of its own beside the target, made with O_EXCL (mkstemp), and
// is renamed over it, so no existing file is emptied on the way and a reader sees one whole version.
#pragma once

#include <string>

namespace app {

// What is at path, when it is there and is not a regular file ("is a folder", ...); else nullptr.
const char* notRegularFile(const std::string& path);
// A new file beside path, named after it, with the modes any new file gets; its descriptor and
// name, or -1 with errno set.
int makeTemporaryBeside(const std::string& path, std::string& name);
// Writes text to path through a temporary file beside it; false and the reason. A device, a pipe
// or a folder put at path is never replaced.
bool replaceFile(const std::string& path, const std::string& text, std::string& why);
// Removes the regular file at path (an earlier version that could not be replaced); true when
// one was removed.
bool removeRegularFile(const std::string& path);

}  // namespace app
