// SPDX-License-Identifier: GPL-2.0-or-later
// A trace that leaves the machine as the run makes it, record by record, instead of being kept.
// The machine hands a record over once it is final (a run of identical reads once no later read
// can join it), so the lines written are exactly those of the kept trace's text.
#pragma once

#include <cstdint>
#include <string>

#include "devices/device.h"

namespace sim {

class TraceStream {
public:
    virtual ~TraceStream() = default;
    virtual void record(const devices::TraceRecord& record) = 0;
    // What was handed over goes out now (the machine asks at least once a virtual second).
    virtual void flush() = 0;
};

// Trace lines (traceLine) into a file or standard output, buffered: written out when the buffer
// fills and at each flush, so a run that is killed keeps its trace up to the last flush.
class TraceFileWriter final : public TraceStream {
public:
    TraceFileWriter() = default;
    ~TraceFileWriter() override;  // flushes and closes
    TraceFileWriter(const TraceFileWriter&) = delete;
    TraceFileWriter& operator=(const TraceFileWriter&) = delete;

    // Creates (or empties) the file; "-" is standard output. False and why when it cannot be.
    bool open(const std::string& path, std::string* error);
    void record(const devices::TraceRecord& record) override;
    void flush() override;
    // Flushes and closes; false when any write went wrong (why in error).
    bool close(std::string* error);
    uint64_t bytesWritten() const { return written_; }

private:
    void writeOut();

    int fd_ = -1;
    bool ownFd_ = false;
    std::string buffer_;
    int writeErrno_ = 0;  // the first failed write's
    uint64_t written_ = 0;
};

}  // namespace sim
