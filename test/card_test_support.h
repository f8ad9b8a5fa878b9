// SPDX-License-Identifier: GPL-2.0-or-later
// Test bench for the card access layer: a simulated machine without the card model, with a
// recording stand-in on the card's two ports and, where wanted, on its frame buffer window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/card_config.h"
#include "card/card_state.h"
#include "card/registers.h"
#include "devices/device.h"
#include "platform/pc.h"
#include "sim/sim_machine.h"

namespace cardtest {

inline constexpr uint16_t kBase = 0x2A0;

struct PortEvent {
    enum Kind { In, Out, OutWord } kind;
    uint16_t port;
    uint16_t value;
    bool interruptsEnabled;  // CPU flag at the time of the access

    bool operator==(const PortEvent& o) const {
        return kind == o.kind && port == o.port && value == o.value;
    }
};

inline PortEvent in(uint16_t port, uint8_t value) { return {PortEvent::In, port, value, false}; }
inline PortEvent out(uint16_t port, uint8_t value) { return {PortEvent::Out, port, value, false}; }
inline PortEvent outWord(uint16_t port, uint16_t value) {
    return {PortEvent::OutWord, port, value, false};
}

inline void PrintTo(const PortEvent& e, std::ostream* os) {
    static const char* kinds[] = {"in", "out", "outw"};
    char text[40];
    snprintf(text, sizeof text, "%s %03X %0*X%s", kinds[e.kind], e.port,
             e.kind == PortEvent::OutWord ? 4 : 2, e.value, e.interruptsEnabled ? "" : " (cli)");
    *os << text;
}

// Stands in for the card on its two ports: records every access in order, keeps an index
// register, a 256-byte register file and a mixer file behind 0x80/0x81. Hooks change answers.
class CardRecorder : public devices::PortDevice {
public:
    explicit CardRecorder(uint16_t base = kBase) : base_(base) {}

    const devices::PcBoard* board = nullptr;  // for the interrupt flag in the record
    std::vector<PortEvent> events;
    uint8_t index = 0;
    uint8_t regs[256] = {};
    uint8_t mixer[256] = {};
    // Answer to a data port read of the selected register (default: the register file).
    std::function<uint8_t(uint8_t index)> onRead;
    // Called after a register write (index, value), byte or word form.
    std::function<void(uint8_t index, uint8_t value)> onWrite;
    // Called after an index port write.
    std::function<void(uint8_t index)> onIndex;

    // Where the board maps it: the pair at its base, taking words at the index port.
    devices::PortRange ports() const { return {.base = base_, .count = 2, .wordAccess = true}; }

    uint8_t readPort(uint16_t offset) override {
        const uint16_t port = uint16_t(base_ + offset);
        uint8_t value;
        if (port == base_) value = index;
        else if (onRead) value = onRead(index);
        else value = dataValue();
        record(PortEvent::In, port, value);
        return value;
    }

    void writePort(uint16_t offset, uint8_t value) override {
        const uint16_t port = uint16_t(base_ + offset);
        record(PortEvent::Out, port, value);
        if (port == base_) {
            index = value;
            if (onIndex) onIndex(value);
        } else {
            store(value);
        }
    }

    bool writePortWordAt(uint16_t offset, uint16_t value, uint64_t) override {
        if (offset != 0) return false;
        record(PortEvent::OutWord, base_, value);
        index = uint8_t(value);
        store(uint8_t(value >> 8));
        return true;
    }

    void clear() { events.clear(); }

    // Register indices written to the index port, in order (byte and word forms).
    std::vector<uint8_t> indexWrites() const {
        std::vector<uint8_t> out;
        for (const PortEvent& e : events)
            if (e.port == base_ && e.kind != PortEvent::In) out.push_back(uint8_t(e.value));
        return out;
    }
    int countReadsOf(uint8_t reg) const {
        int n = 0;
        uint8_t selected = 0;
        for (const PortEvent& e : events) {
            if (e.port == base_ && e.kind != PortEvent::In) selected = uint8_t(e.value);
            if (e.port == base_ + 1 && e.kind == PortEvent::In && selected == reg) ++n;
        }
        return n;
    }

private:
    uint8_t dataValue() const { return index == card::mixerData ? mixer[regs[card::mixerIndex]] : regs[index]; }
    void store(uint8_t value) {
        if (index == card::mixerData) mixer[regs[card::mixerIndex]] = value;
        else regs[index] = value;
        if (onWrite) onWrite(index, value);
    }
    void record(PortEvent::Kind kind, uint16_t port, uint16_t value) {
        events.push_back({kind, port, value, board ? board->interruptsEnabled() : true});
    }
    uint16_t base_;
};

// A window of card memory on the physical bus: stores what block moves write and counts calls.
class WindowRecorder : public devices::MemoryDevice {
public:
    explicit WindowRecorder(uint32_t start, uint32_t size = card::frameBufferSize)
        : bytes(size, 0), start_(start) {}

    std::vector<uint8_t> bytes;
    struct Access {
        uint32_t address;
        uint32_t count;
    };
    std::vector<Access> writes, reads;

    bool claimsAddress(uint32_t a) const override { return a >= start_ && a - start_ < bytes.size(); }
    uint32_t claimEnd(uint32_t) const override { return start_ + uint32_t(bytes.size()); }
    void readMemory(uint32_t a, uint8_t* data, uint32_t count) override {
        reads.push_back({a, count});
        for (uint32_t n = 0; n < count; ++n) data[n] = bytes[a - start_ + n];
    }
    void writeMemory(uint32_t a, const uint8_t* data, uint32_t count) override {
        writes.push_back({a, count});
        for (uint32_t n = 0; n < count; ++n) bytes[a - start_ + n] = data[n];
    }
    uint32_t bytesWritten() const {
        uint32_t total = 0;
        for (const Access& w : writes) total += w.count;
        return total;
    }

private:
    uint32_t start_;
};

// A fresh machine with no card model, the program's card state at its start values and the
// recorder on 0x2A0/0x2A1.
class CardBench : public ::testing::Test {
protected:
    CardRecorder recorder;
    std::unique_ptr<sim::SimMachine> machine;

    void SetUp() override { boot({}); }
    void TearDown() override { platform::installPc(nullptr); }

    void boot(const std::vector<std::string>& faults, bool attachRecorder = true) {
        platform::installPc(nullptr);
        machine.reset();
        sim::SimConfig config;
        config.cardFitted = false;
        config.faults = faults;
        std::string error;
        machine = sim::SimMachine::create(config, &error);
        ASSERT_TRUE(machine) << error;
        platform::installPc(machine.get());
        run::resetCardConfiguration();
        card::resetCardLayerState();
        run::cardBasePort = kBase;
        recorder.board = machine.get();
        if (attachRecorder) machine->attachPortDevice(&recorder, recorder.ports());
    }
};

// Decodes the I²C bus from the values written to register 0x18: START, STOP and nine-clock
// bytes (eight data bits and the acknowledge bit, sampled on each clock's rising edge).
struct BusDecoder {
    struct Transaction {
        std::vector<uint8_t> bytes;
        std::vector<int> ackBits;  // SDA at each ninth clock: 1 = released by the master
        bool stopped = false;
    };
    std::vector<Transaction> transactions;
    int startsOutsideIdle = 0;  // START with a transaction still open
    int strayClocks = 0;        // clock pulses outside a transaction
    int dataChangesWhileClockHigh = 0;  // other than START and STOP

    void feed(const std::vector<PortEvent>& events, uint16_t base = kBase, uint8_t initial = 0x33) {
        bool scl = initial & card::i2cLinesClock, sda = initial & card::i2cLinesData;
        bool open = false;
        int bitCount = 0;
        unsigned shift = 0;
        for (const PortEvent& e : events) {
            if (e.kind != PortEvent::OutWord || e.port != base || uint8_t(e.value) != card::i2cLines)
                continue;
            uint8_t v = uint8_t(e.value >> 8);
            bool nscl = v & card::i2cLinesClock, nsda = v & card::i2cLinesData;
            if (scl && nscl && sda != nsda) {
                if (!nsda) {  // START
                    if (open) ++startsOutsideIdle;
                    transactions.push_back({});
                    open = true;
                    bitCount = 0;
                    shift = 0;
                } else if (open) {  // STOP
                    transactions.back().stopped = true;
                    open = false;
                } else {
                    ++dataChangesWhileClockHigh;
                }
            } else if (!scl && nscl) {  // rising clock: sample SDA
                if (!open) {
                    ++strayClocks;
                } else if (bitCount < 8) {
                    shift = (shift << 1) | (nsda ? 1u : 0u);
                    ++bitCount;
                } else {
                    transactions.back().bytes.push_back(uint8_t(shift));
                    transactions.back().ackBits.push_back(nsda ? 1 : 0);
                    bitCount = 0;
                    shift = 0;
                }
            }
            scl = nscl;
            sda = nsda;
        }
    }
};

}  // namespace cardtest
