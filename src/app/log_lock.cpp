// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/log_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/record_path.h"

namespace app {

namespace {

// What a log must not be: a named pipe or a socket whose reader stops would stop the run.
const char* notALogFile(mode_t mode) {
    if (S_ISREG(mode) || S_ISCHR(mode)) return nullptr;
    if (S_ISFIFO(mode)) return "it is a named pipe; a log is a regular file or a character device";
    if (S_ISSOCK(mode)) return "it is a socket; a log is a regular file or a character device";
    if (S_ISBLK(mode)) return "it is a block device; a log is a regular file or a character device";
    return "it is no regular file or character device";
}

}  // namespace

LogLock::Taken LogLock::take(const std::string& path, std::string& why) {
    release();
    // A link that another user planted in a shared folder is never followed; where the checked
    // name is no link, none put there since is followed either (O_NOFOLLOW).
    const LinkCheck links = checkLinks(path, why);
    if (links == LinkCheck::Refused) return Taken::Unopenable;
    // Non-blocking, so a named pipe without a reader is not waited for; never O_TRUNC: the file
    // is emptied only once the lock is ours.
    const int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == LinkCheck::NoLink ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        made_ = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            // Made by someone else just now, or a link to a file not made yet (O_EXCL never
            // follows a link): the open makes its target.
            fd = ::open(path.c_str(), kFlags);
            if (fd < 0 && errno == ENOENT) {
                fd = ::open(path.c_str(), kFlags | O_CREAT, 0644);
                made_ = fd >= 0;
            }
        }
    }
    if (fd < 0) {
        const int error = errno;
        made_ = false;
        struct stat info;
        const char* what = error == ENXIO && ::stat(path.c_str(), &info) == 0 ? notALogFile(info.st_mode) : nullptr;
        if (what != nullptr) why = what;  // a named pipe that nobody reads yet, a socket
        else if (error == ELOOP && links == LinkCheck::NoLink) why = "a link was put at its name as it was opened";
        else why = std::strerror(error);
        return Taken::Unopenable;
    }
    struct stat info;
    const char* what = ::fstat(fd, &info) != 0 ? std::strerror(errno) : notALogFile(info.st_mode);
    if (what != nullptr) {  // a named pipe with a reader
        why = what;
        ::close(fd);
        made_ = false;
        return Taken::Unopenable;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    // A character device is not emptied and may be shared: held, with no lock.
    if (S_ISCHR(info.st_mode)) {
        fd_ = fd;
        made_ = false;
        return Taken::Unlocked;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            ::close(fd);
            made_ = false;
            why = "another run is writing this log (it holds the file's lock)";
            return Taken::InUse;
        }
        fd_ = fd;
        made_ = false;
        return Taken::Unlocked;  // a file system without locks: the run goes on unlocked
    }
    fd_ = fd;
    // The file itself, not a link to it: what release() may remove.
    char* real = ::realpath(path.c_str(), nullptr);
    path_ = real != nullptr ? real : path;
    std::free(real);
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
