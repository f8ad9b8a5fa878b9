// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/log_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

LogLock::Taken LogLock::take(const std::string& path, std::string& why) {
    release();
    // Non-blocking, so a named pipe without a reader is not waited for (the program's own open
    // says it cannot be opened); never O_TRUNC: the file is emptied only once the lock is ours.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        made_ = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            // Made by someone else just now, or a link to a file not made yet (O_EXCL never
            // follows a link): the program's own open would make its target.
            fd = ::open(path.c_str(), kFlags);
            if (fd < 0 && errno == ENOENT) {
                fd = ::open(path.c_str(), kFlags | O_CREAT, 0644);
                made_ = fd >= 0;
            }
        }
    }
    if (fd < 0) {
        made_ = false;
        if (errno == ENXIO) return Taken::Unlocked;  // a named pipe that nobody reads yet
        why = std::strerror(errno);
        return Taken::Unopenable;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        made_ = false;
        return Taken::Unlocked;  // a device or a pipe is not emptied, and may be shared
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        made_ = false;
        if (error == EWOULDBLOCK) {
            why = "another run is writing this log (it holds the file's lock)";
            return Taken::InUse;
        }
        return Taken::Unlocked;  // a file system without locks: the run goes on unlocked
    }
    fd_ = fd;
    // The file itself, not a link to it: what release() may remove.
    char* real = ::realpath(path.c_str(), nullptr);
    path_ = real != nullptr ? real : path;
    std::free(real);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return Taken::Held;
}

void LogLock::release(bool removeMade) {
    if (fd_ < 0) return;
    if (removeMade && made_) {
        struct stat info;
        // Only the file this lock made, not whatever took its name since.
        if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
            ::unlink(path_.c_str());
    }
    ::close(fd_);  // the lock goes with the descriptor
    fd_ = -1;
    made_ = false;
    path_.clear();
}

bool LogLock::isFile(const std::string& path) const {
    if (fd_ < 0) return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

int probeLock(const std::string& path) {
    constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);  // never emptied
    if (fd < 0) return 0;
    struct stat info;
    int result = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Shared: two runs that look at one file at once do not see each other as its holder.
        int locked;
        do {
            locked = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) result = errno;
    }
    ::close(fd);  // the lock, if had, goes with it
    return result;
}

bool heldByAnotherRun(const std::string& path) { return probeLock(path) == EWOULDBLOCK; }

}  // namespace app
