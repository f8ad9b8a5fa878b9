// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/trace_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/sim_machine.h"

namespace sim {
namespace {

// Threshold for writing out, checked only after a whole line has been appended, so the buffer may
// grow past it by one line.
constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

// Drops the error text: a caller that must know whether the trace reached its target has to call
// close() itself first.
TraceFileWriter::~TraceFileWriter() { close(nullptr); }

// An already open target is finished first; only then are the error and the byte count reset, so
// neither carries over to the new one.
bool TraceFileWriter::open(const std::string& path, std::string* error) {
    close(nullptr);
    writeErrno_ = 0;
    written_ = 0;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        ownFd_ = false;
    } else {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        ownFd_ = true;
    }
    buffer_.reserve(kBufferBytes + 512);
    return true;
}

void TraceFileWriter::record(const devices::TraceRecord& record) {
    if (fd_ < 0) return;
    buffer_ += traceLine(record);
    buffer_ += '\n';
    if (buffer_.size() >= kBufferBytes) writeOut();
}

void TraceFileWriter::flush() {
    if (fd_ >= 0) writeOut();
}

// Repeats after short writes and EINTR. After the first real error the loop no longer runs, but
// the buffer is still emptied, so it cannot grow without end.
void TraceFileWriter::writeOut() {
    size_t done = 0;
    while (done < buffer_.size() && writeErrno_ == 0) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            writeErrno_ = errno;
            break;
        }
        done += size_t(n);
    }
    written_ += done;
    buffer_.clear();  // what could not be written is lost either way; the error tells it
}

bool TraceFileWriter::close(std::string* error) {
    if (fd_ < 0) return writeErrno_ == 0;
    writeOut();
    // Standard output is not owned and stays open. A close error counts only if no write failed
    // before it.
    if (ownFd_ && ::close(fd_) != 0 && writeErrno_ == 0) writeErrno_ = errno;
    fd_ = -1;
    ownFd_ = false;
    if (writeErrno_ != 0 && error) *error = std::strerror(writeErrno_);
    return writeErrno_ == 0;
}

}  // namespace sim
