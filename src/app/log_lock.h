// SPDX-License-Identifier: GPL-2.0-or-later
// The log file held for the whole run: an exclusive advisory lock (flock) on it, taken before
// anything is drawn and before the program empties the file, so that a second run on the same
// log is refused instead of emptying the first run's record. The program hands the descriptor to
// the machine, whose DOS create of the log's name writes it: the file checked is the file written.
#pragma once

#include <sys/types.h>

#include <string>

namespace app {

class LogLock {
public:
    enum class Taken {
        Held,     // the lock is ours until release()
        Unlocked, // no lock to take: the file is a character device, or its file system has no
                  // locks; its descriptor is held all the same
        InUse,    // another run holds it: why says so
        Unopenable, // it cannot be made or opened for writing, it is no regular file or character
                    // device (a named pipe, with a reader or not: one that stops reading would stop
                    // the run), or a link on the way is another user's in a shared folder: why
    };

    LogLock() = default;
    ~LogLock() { release(); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

    // Opens the file for writing without emptying it, making it (empty) when missing; never
    // through a link that another user planted in a shared folder (record_path.h).
    Taken take(const std::string& path, std::string& why);
    // Gives the lock back; a file that take() made is removed again when asked (a run refused
    // after the lock was taken leaves nothing behind).
    void release(bool removeMade = false);
    // The held file is the one path names (same device and inode).
    bool isFile(const std::string& path) const;
    // The descriptor opened and checked for path (-1: none): the log is written through it, so
    // nothing put at the name since take() is written instead.
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    bool made_ = false;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// What a lock on the regular file at path would meet, without keeping it: 0 when it could be
// had (or path is no regular file, or is not there), EWOULDBLOCK when another run holds it (the
// file is that run's log), else the reason locks cannot be had there (EINVAL, ENOLCK,
// EOPNOTSUPP: a file system without them).
int probeLock(const std::string& path);
// Another run holds path's lock: the file is its log, which no rename or removal may replace.
bool heldByAnotherRun(const std::string& path);

}  // namespace app
