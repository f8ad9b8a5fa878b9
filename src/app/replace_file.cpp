// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "app/log_lock.h"

namespace app {

namespace {

// Replaces a file in one step: replaceFile refuses a target that is no regular file, writes the
// text to a temporary file beside it, checks that no other run holds the target, and renames. The
// failure paths after the temporary file is made remove it again. SIGALRM stays blocked for the
// whole of replaceFile, so the forced end cannot fall between making that file and renaming or
// removing it. removeRegularFile applies the same check for another run before it deletes.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

// stat follows links, so a link to a device is named as a device. A path that cannot be examined
// gives nullptr as well, so nullptr does not prove that a file is there.
const char* notRegularFile(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (S_ISCHR(info.st_mode)) return "is a character device, not a regular file";
    if (S_ISBLK(info.st_mode)) return "is a block device, not a regular file";
    if (S_ISFIFO(info.st_mode)) return "is a named pipe, not a regular file";
    if (S_ISSOCK(info.st_mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

int makeTemporaryBeside(const std::string& path, std::string& name) {
    constexpr char kSuffix[] = ".XXXXXX";
    const size_t slash = path.rfind('/');
    const size_t baseLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    // sizeof counts the terminator, hence the - 1: with a NAME_MAX of 255, a base name of up to
    // 248 characters still has room for the seven of the suffix.
    if (baseLength + sizeof kSuffix - 1 <= NAME_MAX) {
        name = path + kSuffix;
    } else {
        // A name near the limit still gets its file: only the temporary one is shortened.
        name = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".testmv-XXXXXX";
    }
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    // mkstemp makes it for the owner alone; a dashboard or a collector may read as another user.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}

ForcedEndHeld::ForcedEndHeld() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // Keeps the thread's former mask, so when two of these nest, the end of the inner one restores
    // a mask that still blocks SIGALRM.
    pthread_sigmask(SIG_BLOCK, &alarm, &before_);
}

ForcedEndHeld::~ForcedEndHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

Replaced replaceFile(const std::string& path, const std::string& text, std::string& why) {
    const ForcedEndHeld held;  // from the temporary file's making to its rename or removal
    if (const char* what = notRegularFile(path)) {
        why = what;
        return Replaced::Failed;
    }
    std::string temporary;
    const int fd = makeTemporaryBeside(path, temporary);
    if (fd < 0) {
        why = std::strerror(errno);
        return Replaced::Failed;
    }
    const bool written = writeAll(fd, text);
    // close may change errno, so the write's error is saved before it.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = std::string("write failed: ") + std::strerror(written ? errno : writeError);
        ::unlink(temporary.c_str());
        return Replaced::Failed;
    }
    // Looked at last, so the file is the one the rename would replace.
    if (heldByAnotherRun(path)) {
        why = kHeldByAnotherRun;
        ::unlink(temporary.c_str());
        return Replaced::HeldByAnotherRun;
    }
    // Both names are in one folder, so the rename swaps the directory entry instead of copying
    // data.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return Replaced::Failed;
    }
    return Replaced::Written;
}

bool removeRegularFile(const std::string& path) {
    struct stat info;
    // lstat, so a link is left alone even when it leads to a regular file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || heldByAnotherRun(path)) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace app
