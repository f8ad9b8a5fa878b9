// SPDX-License-Identifier: GPL-2.0-or-later
// The board's DOS: the environment, files (written through, never half a line), standard output
// and error, the interrupt vectors, and memory blocks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devices/cost_model.h"
#include "devices/pc_board.h"

namespace devices {
namespace {

// A write to a file that may be a named pipe: a reader that went away fails the write (EPIPE)
// instead of ending the process with SIGPIPE. The signal is held for the write; one that the
// write raised is taken back, one that was already waiting stays.
ssize_t writeFile(int fd, const char* data, size_t count) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    const int writeErrno = errno;
    if (n < 0 && writeErrno == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeErrno;
    return n;
}

// A write that stopped part way (a full disk) takes back what it wrote of a regular file, so the
// file never ends in half a line. The part is at the file's end: every write appends.
void dropPartialWrite(int fd, size_t written) {
    if (written == 0) return;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < off_t(written)) return;
    while (::ftruncate(fd, info.st_size - off_t(written)) != 0 && errno == EINTR) {
    }
}

}  // namespace

PcBoard::~PcBoard() {
    for (auto& [handle, fd] : files_) ::close(fd);
    if (handedFile_ >= 0) ::close(handedFile_);
}

void PcBoard::hostHandFile(const char* name, int fd) {
    if (handedFile_ >= 0) ::close(handedFile_);
    handedFile_ = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    handedName_ = handedFile_ >= 0 ? name : "";
}

// The handed file, emptied when it is a regular file as the create's O_TRUNC would; -1 and errno.
int PcBoard::takeHandedFile() {
    const int fd = handedFile_;
    handedFile_ = -1;
    handedName_.clear();
    struct stat info;
    int emptied = ::fstat(fd, &info);
    if (emptied == 0 && S_ISREG(info.st_mode)) {
        do emptied = ::ftruncate(fd, 0);
        while (emptied != 0 && errno == EINTR);
    }
    if (emptied == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// DOS

const char* PcBoard::dosGetEnvironment(const char* name) {
    call(cost::kBiosCallNs);
    return environment(name);
}

int PcBoard::dosCreateFile(const char* name) {
    call(cost::kBiosCallNs);
    // Never blocks: a named pipe without a reader is a file that cannot be opened (ENXIO), as
    // DOS would say of a device that is not ready. Once open, writes block as usual. Every write
    // goes to the file's end, whoever else writes there, so another writer's lines and ours stand
    // whole beside each other (the program itself keeps a second run off its log with a lock).
    // The file the program checked and holds under that name, else the name opened now.
    const int fd = handedFile_ >= 0 && handedName_ == name
                       ? takeHandedFile()
                       : ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        fileError_ = errno;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, (flags | O_APPEND) & ~O_NONBLOCK) < 0) {
        fileError_ = errno;
        ::close(fd);
        return -1;
    }
    int handle = nextHandle_++;
    files_[handle] = fd;
    return handle;
}

bool PcBoard::dosWriteFile(int handle, const void* data, uint16_t count) {
    call(cost::kBiosCallNs);
    auto it = files_.find(handle);
    if (it == files_.end()) {
        fileError_ = EBADF;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = writeFile(it->second, bytes + done, count - done);
        if (n <= 0) {
            fileError_ = n < 0 ? errno : ENOSPC;  // a write of nothing: no room
            dropPartialWrite(it->second, done);
            return false;
        }
        done += size_t(n);
    }
    fileWritten(handle, bytes, count);
    return true;
}

bool PcBoard::dosCloseFile(int handle) {
    call(cost::kBiosCallNs);
    auto it = files_.find(handle);
    if (it == files_.end()) {
        fileError_ = EBADF;
        return false;
    }
    ::close(it->second);
    files_.erase(it);
    return true;
}

int PcBoard::dosExtendedError() {
    call(cost::kBiosCallNs);
    return fileError_;
}

void PcBoard::dosWriteStdout(const char* data, size_t count) {
    call(cost::kBiosCallNs);
    writeStdout(data, count);
}

void PcBoard::dosWriteStderr(const char* data, size_t count) {
    call(cost::kBiosCallNs);
    writeStderr(data, count);
}

void PcBoard::writeStderr(const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, count);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        data += n;
        count -= size_t(n);
    }
}

platform::InterruptHandler PcBoard::dosGetVector(uint8_t vector) {
    call(cost::kBiosCallNs);
    if (tracing(TraceKind::Vector)) traceVector(false, vector, vectors_[vector]);
    return vectors_[vector];
}

void PcBoard::dosSetVector(uint8_t vector, platform::InterruptHandler handler) {
    call(cost::kBiosCallNs);
    vectors_[vector] = handler;
    if (tracing(TraceKind::Vector)) traceVector(true, vector, handler);
}

// A handler by whose it is: the BIOS's own routines, none, or one of the program's.
void PcBoard::traceVector(bool write, uint8_t vector, platform::InterruptHandler handler) {
    const char* whose = "program";
    if (handler == nullptr) {
        whose = "none";
    } else if (handler == &PcBoard::biosTimerVector || handler == &PcBoard::biosSpuriousVector) {
        whose = "bios";
    }
    trace_->event({.kind = TraceKind::Vector, .write = write, .index = vector, .text = whose});
}

bool PcBoard::dosAllocate(uint16_t paragraphs, uint16_t& segment) {
    call(cost::kBiosCallNs);
    if (options_.dosNoMemory || paragraphs == 0) return false;
    uint32_t candidate = kFirstFreeSegment;
    for (const auto& [start, size] : dosBlocks_) {
        if (candidate + paragraphs <= start) break;
        candidate = std::max<uint32_t>(candidate, uint32_t(start) + size);
    }
    if (candidate + paragraphs > kEndOfConventional) return false;
    segment = uint16_t(candidate);
    dosBlocks_[segment] = paragraphs;
    return true;
}

bool PcBoard::dosFree(uint16_t segment) {
    call(cost::kBiosCallNs);
    return dosBlocks_.erase(segment) == 1;
}

}  // namespace devices
