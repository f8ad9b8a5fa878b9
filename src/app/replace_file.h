// SPDX-License-Identifier: GPL-2.0-or-later
// Files that are written whole and replaced in one step (the run report, the status file): each
// version goes to a temporary file of its own beside the target, made with O_EXCL (mkstemp), and
// is renamed over it, so no existing file is emptied on the way and a reader sees one whole version.
#pragma once

#include <signal.h>

#include <string>

namespace app {

// What is at path, when it is there and is not a regular file ("is a folder", ...); else nullptr.
const char* notRegularFile(const std::string& path);
// A new file beside path, named after it (path.XXXXXX; .testmv-XXXXXX in the same folder when
// that name would be too long), with the modes any new file gets; its descriptor and name, or -1
// with errno set.
int makeTemporaryBeside(const std::string& path, std::string& name);

// How a replacement went.
enum class Replaced {
    Written,
    Failed,            // why says so
    HeldByAnotherRun,  // the file at path is another run's log: left alone (why says so)
};
// Writes text to path through a temporary file beside it. A device, a pipe or a folder put at
// path is never replaced, nor a file another run holds.
Replaced replaceFile(const std::string& path, const std::string& text, std::string& why);
// Why a file another run holds is left alone.
inline constexpr char kHeldByAnotherRun[] = "another run holds the file: it is that run's log";
// While one lives, the host's forced end (SIGALRM, 3 seconds after a stop signal) waits, so it
// never cuts a record halfway nor leaves a temporary file behind. Nests.
class ForcedEndHeld {
public:
    ForcedEndHeld();
    ~ForcedEndHeld();
    ForcedEndHeld(const ForcedEndHeld&) = delete;
    ForcedEndHeld& operator=(const ForcedEndHeld&) = delete;

private:
    sigset_t before_;
};

// Removes the regular file at path (an earlier version that could not be replaced) unless another
// run holds it; true when one was removed.
bool removeRegularFile(const std::string& path);

}  // namespace app
