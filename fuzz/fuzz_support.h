// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets share: a check that stops the run with the reason, a reader over the
// input's bytes, simulated machines, and a PC that watches the program on one: it notes where the
// program writes memory and may answer the environment and the clock itself, so that one machine
// serves every input (a machine's megabytes cost more than most inputs). A target builds two
// ways: with libFuzzer (clang, fuzz/CMakeLists.txt) and with regression_main.cpp, which feeds it
// the committed corpus under the normal compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/pc.h"
#include "../test/forwarding_pc.h"
#include "sim/sim_machine.h"

// A property that does not hold is a fault: print it and abort, so the fuzzer keeps the input and
// the regression run fails on it.
#define FUZZ_CHECK(condition, ...)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fprintf(stderr, "\n");                                                        \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

// The input, taken from the front: fixed-size fields first, then text. Past the end every field
// reads 0 and every text is empty, so any input is a valid one.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word() {
        const uint16_t low = byte();
        return uint16_t(low | uint16_t(byte()) << 8);
    }
    bool empty() const { return pos_ >= size_; }
    // Everything that is left, NULs included.
    std::string rest() {
        std::string text(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return text;
    }
    // Up to the next separator (taken, not returned) or the end. nullptr-free: C strings made
    // from it end at its first NUL, as the program's own would.
    std::string until(char separator) {
        std::string text;
        while (pos_ < size_ && char(data_[pos_]) != separator) text += char(data_[pos_++]);
        if (pos_ < size_) ++pos_;
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The text a C string made from s holds: up to the first NUL.
inline std::string cText(const std::string& s) { return std::string(s.c_str()); }

// A simulated machine, installed as the program's PC, with the program's state at its start
// values. The destructor uninstalls it.
class Machine {
public:
    explicit Machine(const sim::SimConfig& config) {
        std::string error;
        machine_ = sim::SimMachine::create(config, &error);
        FUZZ_CHECK(machine_ != nullptr, "the machine could not be made: %s", error.c_str());
        platform::installPc(machine_.get());
        app::resetProgramState();
    }
    ~Machine() { platform::installPc(nullptr); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    sim::SimMachine& operator*() { return *machine_; }
    sim::SimMachine* operator->() { return machine_.get(); }

private:
    std::unique_ptr<sim::SimMachine> machine_;
};

// A memory write the program made through the platform: linear address, byte count, and the
// value of a word or byte write.
struct MemoryWrite {
    uint32_t linear;
    uint32_t count;
    uint16_t value;
};
struct ScrollCall {
    uint8_t lines;
    uint8_t attribute;
    uint16_t topLeft;
    uint16_t bottomRight;
};

inline uint32_t linearOf(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & 0xFFFFF;
}

// Thrown by a WatchedPc told to refuse video: the program began to draw where it must not.
struct VideoStarted {};

inline uint8_t toBcd(int value) { return uint8_t((value / 10 % 10) << 4 | value % 10); }

// The PC the program sees: every call goes on to a machine, each memory write and BIOS window
// clear (the only two ways the console changes the screen) noted on the way; standard output and
// standard error kept here for the input (the machine's own would grow with every input); the
// environment and the real-time clock may be answered here instead.
class WatchedPc final : public testing_support::ForwardingPc {
public:
    explicit WatchedPc(platform::Pc& machine) : ForwardingPc(machine) {}

    std::vector<MemoryWrite> writes;
    std::vector<ScrollCall> scrolls;
    std::string output, errors;
    const std::map<std::string, std::string>* environment = nullptr;  // set: the whole environment
    const std::tm* clock = nullptr;                                   // set: what the RTC reads
    bool refuseVideo = false;  // a video mode set throws VideoStarted

    // A fresh start for the next input: nothing noted, the machine's own environment and clock.
    void clear() {
        writes.clear();
        scrolls.clear();
        output.clear();
        errors.clear();
        environment = nullptr;
        clock = nullptr;
        refuseVideo = false;
    }

    void writeByte(uint16_t segment, uint16_t offset, uint8_t value) override {
        writes.push_back({linearOf(segment, offset), 1, value});
        m_.writeByte(segment, offset, value);
    }
    void writeWord(uint16_t segment, uint16_t offset, uint16_t value) override {
        writes.push_back({linearOf(segment, offset), 2, value});
        m_.writeWord(segment, offset, value);
    }
    void writeBlock(uint16_t segment, uint16_t offset, const void* data, uint16_t count) override {
        writes.push_back({linearOf(segment, offset), count, 0});
        m_.writeBlock(segment, offset, data, count);
    }
    void biosSetVideoMode(uint8_t mode) override {
        if (refuseVideo) throw VideoStarted{};
        m_.biosSetVideoMode(mode);
    }
    void biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) override {
        scrolls.push_back({lines, attribute, topLeft, bottomRight});
        m_.biosScrollUp(lines, attribute, topLeft, bottomRight);
    }
    platform::RtcTime biosReadRtcTime() override {
        if (clock == nullptr) return m_.biosReadRtcTime();
        return {toBcd(clock->tm_hour), toBcd(clock->tm_min), toBcd(clock->tm_sec), false};
    }
    platform::RtcDate biosReadRtcDate() override {
        if (clock == nullptr) return m_.biosReadRtcDate();
        const int year = clock->tm_year + 1900;
        return {toBcd(year / 100), toBcd(year % 100), toBcd(clock->tm_mon + 1), toBcd(clock->tm_mday), false};
    }
    const char* dosGetEnvironment(const char* name) override {
        if (environment == nullptr) return m_.dosGetEnvironment(name);
        const auto it = environment->find(name);
        return it == environment->end() ? nullptr : it->second.c_str();
    }
    void dosWriteStdout(const char* data, size_t count) override { output.append(data, count); }
    void dosWriteStderr(const char* data, size_t count) override { errors.append(data, count); }
};

// One machine for every input of a process, the program watched through a WatchedPc. Each input
// begins with the program's state at its start values and nothing noted.
class SharedMachine {
public:
    explicit SharedMachine(const sim::SimConfig& config) : machine_(config), pc_(*machine_) {}

    // The program's PC for the next input.
    WatchedPc& begin() {
        pc_.clear();
        platform::installPc(&pc_);
        app::resetProgramState();
        return pc_;
    }
    sim::SimMachine& machine() { return *machine_; }

private:
    Machine machine_;
    WatchedPc pc_;
};

// A machine that runs for as long as fuzzing does: its time limit is far off.
inline sim::SimConfig lastingMachine(bool cardFitted = false) {
    sim::SimConfig config;
    config.keepTrace = false;
    config.cardFitted = cardFitted;
    config.untilSeconds = 1e12;
    return config;
}

}  // namespace fuzz
