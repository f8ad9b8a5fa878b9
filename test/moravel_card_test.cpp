// SPDX-License-Identifier: GPL-2.0-or-later
// Device tests of the simulated Moravel card: a bench drives it through its ports and its
// memory window alone, with a clock stepped by hand and the interrupt lines recorded.
#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "sim/sim_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using devices::MoravelCard;

namespace {

constexpr uint16_t kBase = 0x2A0;
// NTSC field starts (1001/60000 s fields): start(n) = floor(n * 50050000 / 3) ns.
constexpr uint64_t ntscField(uint64_t n) { return n * 50050000 / 3; }
constexpr uint64_t palField(uint64_t n) { return n * 20000000; }
constexpr uint64_t kMs = 1000000;
constexpr uint32_t kWindow14 = 0xE00000;    // power-on window (0x06 = 0x1E)
constexpr uint32_t kAcquisition = 0x00A200;  // power-on acquisition address

struct FakeClock : devices::Clock {
    uint64_t t = 0;
    uint64_t nowNs() const override { return t; }
};

struct FakeIrq : devices::IrqLines {
    bool level[16] = {};
    int rises[16] = {};
    void setIrqLine(int line, bool value) override {
        if (value && !level[line]) ++rises[line];
        level[line] = value;
    }
    void clearCounts() { std::fill(std::begin(rises), std::end(rises), 0); }
};

// Keeps each event as the text trace writes it, without the time ("reg W 80 22").
struct RecordingTrace : devices::TraceSink {
    std::set<devices::TraceKind> kinds;
    std::vector<std::string> lines;
    bool wants(devices::TraceKind kind) const override { return kinds.count(kind) != 0; }
    void event(devices::TraceRecord record) override {
        lines.push_back(std::string(sim::traceKindName(record.kind)) + " " + sim::traceDetails(record));
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

class MoravelBench : public ::testing::Test {
protected:
    FakeClock clock;
    FakeIrq irq;
    RecordingTrace trace;
    uint16_t base = kBase;
    std::unique_ptr<MoravelCard> card;

    void SetUp() override { make(); }

    void make(const std::vector<std::string>& faults = {}, uint16_t basePort = kBase) {
        base = basePort;
        card = std::make_unique<MoravelCard>(clock, irq, &trace, MoravelCard::jumpersFor(base));
        for (const std::string& f : faults) {
            std::string error;
            ASSERT_TRUE(card->addFault(f, &error)) << f << ": " << error;
        }
    }

    // --- ports, as a bus maps the card at base and the card layer uses them ---
    devices::PortRange ports() const { return MoravelCard::portsAt(base); }
    void outPort(uint16_t port, uint8_t v) {
        uint16_t offset = 0;
        if (ports().holds(port, offset)) card->writePort(offset, v);
    }
    uint8_t inPort(uint16_t port) {
        uint16_t offset = 0;
        return ports().holds(port, offset) ? card->readPort(offset) : 0xFF;
    }
    void outIndex(uint8_t i) { outPort(base, i); }
    uint8_t inIndex() { return inPort(base); }
    void outData(uint8_t v) { outPort(uint16_t(base + 1), v); }
    uint8_t inData() { return inPort(uint16_t(base + 1)); }
    void writeReg(uint8_t i, uint8_t v) {
        outIndex(i);
        outData(v);
    }
    void writeRegWord(uint8_t i, uint8_t v) {
        devices::writePortWordTo(*card, ports(), MoravelCard::kIndexOffset, uint16_t(i | v << 8), clock.nowNs());
    }
    uint8_t readReg(uint8_t i) {
        outIndex(i);
        return inData();
    }
    void writeMixer(uint8_t i, uint8_t v) {
        writeReg(0x80, i);
        writeReg(0x81, v);
    }
    uint8_t readMixer(uint8_t i) {
        writeReg(0x80, i);
        return readReg(0x81);
    }
    void enableCardPort() { outIndex(uint8_t(base & 0xFF)); }
    void open() {
        enableCardPort();
        writeReg(0xFF, 0x03);
    }

    // --- time, as the machine runs it: every device event on time ---
    void runTo(uint64_t t) {
        for (uint64_t next = card->nextEventNs(); next <= t; next = card->nextEventNs()) {
            ASSERT_GE(next, clock.t) << "event in the past";
            clock.t = next;
            card->advanceTo(next);
            ASSERT_NE(card->nextEventNs(), next) << "event does not move on";
        }
        clock.t = std::max(clock.t, t);
        card->advanceTo(clock.t);
    }
    void step(uint64_t ns) { runTo(clock.t + ns); }

    // --- memory window ---
    void writeWords(uint32_t address, const std::vector<uint16_t>& words) {
        std::vector<uint8_t> bytes;
        for (uint16_t w : words) {
            bytes.push_back(uint8_t(w));
            bytes.push_back(uint8_t(w >> 8));
        }
        card->writeMemory(address, bytes.data(), uint32_t(bytes.size()));
    }
    uint16_t readWord(uint32_t address) {
        uint8_t b[2];
        card->readMemory(address, b, 2);
        return uint16_t(b[0] | b[1] << 8);
    }

    // --- I2C master on register 0x18 (three port accesses per line change) ---
    void line(uint8_t mask, bool level) {
        outIndex(0x18);
        uint8_t v = inData();
        v = uint8_t((v & ~mask) | (level ? mask : 0));
        writeRegWord(0x18, v);
    }
    void scl(bool b) { line(0x01, b); }
    void sda(bool b) { line(0x02, b); }
    void i2cStart() { sda(1), scl(1), sda(0), scl(0); }
    void i2cBit(bool b) { sda(b), scl(1), scl(0); }
    void i2cAck() {
        sda(1), scl(1);
        outIndex(0x18), inData();
        scl(0);
    }
    void i2cStop() { sda(0), scl(1), sda(1); }
    void i2cByte(uint8_t b) {
        for (int i = 7; i >= 0; --i) i2cBit((b >> i) & 1);
        i2cAck();
    }
    void i2cWrite(uint8_t device, uint8_t sub, uint8_t value) {
        i2cStart();
        i2cByte(device);
        i2cByte(sub);
        i2cByte(value);
        i2cStop();
    }
    // Tokens: S start, P stop, b0/b1 one data bit, two hex digits a byte with its ack clock.
    void i2cScript(const std::string& script) {
        std::istringstream in(script);
        std::string t;
        while (in >> t) {
            if (t == "S")
                i2cStart();
            else if (t == "P")
                i2cStop();
            else if (t == "b0" || t == "b1")
                i2cBit(t == "b1");
            else
                i2cByte(uint8_t(std::stoul(t, nullptr, 16)));
        }
    }

    // --- the bring-up checks, the way the program's tests drive the card ---
    // Port address test: 0 or the failing part.
    int portAddressCheck() {
        enableCardPort();
        writeReg(0xFF, 0x03);
        uint8_t snapshot[0x51];
        int count = 0;
        for (int i = 0; i <= 0x50; ++i) count += (snapshot[i] = readReg(uint8_t(i))) == 0xFF;
        int failed = count == 0x51 ? 1 : 0;
        if (!failed) {
            writeReg(0xFF, 0x00);
            count = 0;
            for (int i = 0; i <= 0x50; ++i) count += readReg(uint8_t(i)) == 0xFF;
            if (count != 0x51) failed = 2;
        }
        if (!failed) {
            writeReg(0xFF, 0x03);
            count = 0;
            for (int i = 0; i <= 0x50; ++i) count += readReg(uint8_t(i)) == snapshot[i];
            if (count < 80) failed = 3;
        }
        if (!failed) {
            count = 0;
            for (int i = 0; i <= 0x50; ++i) {
                outIndex(uint8_t(i));
                count += inIndex() == i;
            }
            if (count != 0x51) failed = 4;
        }
        if (!failed) {
            const uint8_t idx[5] = {0x22, 0x0A, 0x26, 0x2E, 0x28}, test[5] = {0x11, 0x15, 0xFF, 0x99, 0x33};
            uint8_t kept[5];
            for (int k = 0; k < 5; ++k) kept[k] = readMixer(idx[k]);
            for (int k = 0; k < 5; ++k) writeMixer(idx[k], test[k]);
            for (int k = 0; k < 5 && !failed; ++k)
                if (readMixer(idx[k]) != test[k]) failed = 5;
            if (!failed)
                for (int k = 0; k < 5; ++k) writeMixer(idx[k], kept[k]);
        }
        writeReg(0xFF, 0x03);
        return failed;
    }

    struct RegMask {
        uint8_t reg, mask;
    };
    static const std::vector<RegMask>& maskTable() {
        static const std::vector<RegMask> t = {
            {0x01, 0x10}, {0x06, 0x0F}, {0x07, 0xFF}, {0x08, 0xFF}, {0x20, 0xBE}, {0x21, 0xFF}, {0x22, 0xFF},
            {0x23, 0x03}, {0x24, 0xFF}, {0x25, 0x03}, {0x26, 0xFF}, {0x27, 0x03}, {0x28, 0xFF}, {0x29, 0x03},
            {0x2A, 0xFF}, {0x2B, 0xFF}, {0x2C, 0x0F}, {0x2D, 0x3F}, {0x2E, 0x3F}, {0x2F, 0x3F}, {0x30, 0x3F},
            {0x41, 0xFF}, {0x42, 0x03}, {0x43, 0xFF}, {0x44, 0x03}, {0x45, 0xFF}, {0x46, 0x03}, {0x47, 0xFF},
            {0x48, 0x03}, {0x49, 0xFF}, {0x4A, 0xFF}, {0x4B, 0x11}, {0x4C, 0x7F}, {0x4D, 0x3F}, {0x4E, 0xFF},
            {0x4F, 0xFF}, {0x50, 0x1F}};
        return t;
    }
    // Register functionality sweep: -1 or the failing register; registers put back after.
    int registerCheck() {
        uint8_t snapshot[0x51];
        for (int i = 0; i <= 0x50; ++i) snapshot[i] = readReg(uint8_t(i));
        int failed = -1;
        for (int value = 0; value < 256 && failed < 0; ++value) {
            for (const RegMask& e : maskTable()) writeRegWord(e.reg, uint8_t(value & e.mask));
            for (const RegMask& e : maskTable()) {
                if ((readReg(e.reg) & e.mask) != (value & e.mask)) {
                    failed = e.reg;
                    break;
                }
            }
        }
        for (int i = 0; i <= 0x50; ++i) writeReg(uint8_t(i), snapshot[i]);
        return failed;
    }
    // Interrupt probe of one line: a quiet window, then a request window.
    bool probeLine(int line) {
        static const int lines[4] = {5, 10, 11, 12};
        int k = int(std::find(lines, lines + 4, line) - lines);
        writeRegWord(0x82, uint8_t(1 << k));
        writeRegWord(0x83, 0x00);
        int before = irq.rises[line];
        step(385 * kMs);
        if (irq.rises[line] != before) return false;
        writeRegWord(0x83, 0x01);
        step(385 * kMs);
        writeRegWord(0x83, 0x00);
        return irq.rises[line] != before;
    }
    int interruptCheck() {  // bit k set: line k of 5, 10, 11, 12 failed
        int failed = 0, k = 0;
        for (int l : {5, 10, 11, 12}) {
            if (!probeLine(l)) failed |= 1 << k;
            ++k;
        }
        return failed;
    }
    // Waits for 0x20 bit 0 to clear, one read every 2 us, at most `limit` reads.
    bool waitFrozen(int limit = 65536) {
        for (int i = 0; i < limit; ++i) {
            if (!(readReg(0x20) & 0x01)) return true;
            step(2000);
        }
        return false;
    }
    // Frame buffer test over `blocks` 32 KB blocks at each window position; each move takes
    // 1.6 ms. 0 or the failing megabyte.
    int frameBufferCheck(int blocks = 24) {
        uint8_t saved06 = readReg(0x06);
        uint8_t saved20 = readReg(0x20);
        writeReg(0x20, saved20 & 0xFE);
        waitFrozen();
        int failed = 0;
        std::vector<uint8_t> buffer(0x8000);
        for (int m : {5, 9, 12, 15}) {
            writeReg(0x06, uint8_t((readReg(0x06) & 0xF0) | m));
            for (int b = 0; b < blocks && !failed; ++b) {
                uint32_t address = uint32_t(m) << 20 | uint32_t(b) * 0x8000;
                for (uint8_t pattern : {0x55, 0xAA}) {
                    std::fill(buffer.begin(), buffer.end(), pattern);
                    if (!card->claimsAddress(address)) {
                        failed = m;
                        break;
                    }
                    card->writeMemory(address, buffer.data(), 0x8000);
                    step(1600000);
                    card->readMemory(address, buffer.data(), 0x8000);
                    step(1600000);
                    uint16_t expected = uint16_t((pattern * 0x101) & 0xF0FE);
                    for (size_t i = 0; i < buffer.size() && !failed; i += 2)
                        if (((buffer[i] | buffer[i + 1] << 8) & 0xF0FE) != expected) failed = m;
                }
            }
            if (failed) break;
        }
        writeReg(0x20, saved20);
        writeReg(0x06, saved06);
        return failed;
    }
    bool freezeCheck(uint8_t request) {  // request 0x00: freeze; 0x03: single frame
        uint8_t v = readReg(0x20);
        writeReg(0x20, request ? uint8_t(v | 0x03) : uint8_t(v & 0xFE));
        bool ok = waitFrozen(100000);
        writeReg(0x20, uint8_t((v & 0xFD) | 0x01));
        return ok;
    }
    bool vsyncCheck(uint8_t fieldEnable) {
        writeReg(0x82, 0x01);
        writeReg(0x09, fieldEnable);
        int before = irq.rises[5];
        step(40 * kMs);
        bool ok = irq.rises[5] > before;
        writeReg(0x09, 0x00);
        return ok;
    }
};

// --- power-on, port enable, index, access enable ---

// Fresh from power-on the data port is closed until the base's low byte is written to the index
// port, and the register file until 0xFF = 0x03; then the default table reads back.
TEST_F(MoravelBench, PowerOnOpensWithPortEnableThenAccessEnable) {
    EXPECT_EQ(readReg(0x01), 0xFF);
    EXPECT_EQ(readReg(0xFF), 0xFF);
    writeReg(0xFF, 0x03);  // lost: the port is still closed
    enableCardPort();
    EXPECT_EQ(readReg(0xFF), 0x00);
    EXPECT_EQ(readReg(0x06), 0xFF);
    writeReg(0xFF, 0x03);
    EXPECT_EQ(readReg(0xFF), 0x03);
    const uint8_t table[0x60] = {
        0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0x26, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x21, 0x0D, 0x10, 0x00, 0x20, 0x00, 0xBC, 0x02, 0xEC, 0x01, 0x00, 0xA2, 0x00, 0x2A, 0x28, 0x28,
        0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xA3, 0x32, 0x01, 0x4B, 0x00, 0xF1, 0x02, 0x6B, 0x01, 0xFE, 0xDD, 0x11, 0x12, 0x20, 0x01, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 1; i < 0x60; ++i) {
        uint8_t v = readReg(uint8_t(i));
        if (i == 0x09) v &= 0x03;  // live levels aside
        EXPECT_EQ(v, table[i]) << "register " << std::hex << i;
    }
    EXPECT_EQ(readReg(0x00), 0xA0);
    EXPECT_FALSE(card->acquisitionFrozen());
    EXPECT_EQ(card->peekBusDevice(0x8A, 0x06), 0x22);
    EXPECT_EQ(card->peekBusDevice(0x88, 0x0C), 0x81);
}

// The start-up checks pass on a card fresh from power-on, before any initialisation.
TEST_F(MoravelBench, BringUpChecksPassFromPowerOn) {
    EXPECT_EQ(portAddressCheck(), 0);
    EXPECT_EQ(registerCheck(), -1);
    EXPECT_EQ(interruptCheck(), 0);
    EXPECT_EQ(frameBufferCheck(), 0);
    EXPECT_EQ(readReg(0x06), 0x1E);
    EXPECT_EQ(readReg(0x20), 0x21);
}

// The index port reads back the last index written, whatever the access enable.
TEST_F(MoravelBench, IndexPortReadsBackLastIndex) {
    for (int i = 0; i < 256; ++i) {
        if (i == 0x84) continue;  // that read is the reset
        outIndex(uint8_t(i));
        EXPECT_EQ(inIndex(), i);
    }
    open();
    writeReg(0xFF, 0x00);
    outIndex(0x35);
    EXPECT_EQ(inIndex(), 0x35);
}

// Access disabled: the main file and 0x80-0x83 read 0xFF and ignore writes; 0xFF stays usable.
TEST_F(MoravelBench, AccessEnableGatesRegisterFile) {
    open();
    writeReg(0x22, 0x5A);
    writeMixer(0x10, 0x77);
    writeReg(0xFF, 0x00);
    for (int i : {0x00, 0x01, 0x06, 0x09, 0x20, 0x22, 0x50, 0x5F, 0x80, 0x81, 0x82, 0x83}) {
        EXPECT_EQ(readReg(uint8_t(i)), 0xFF) << std::hex << i;
    }
    EXPECT_EQ(readReg(0xFF), 0x00);
    writeReg(0x22, 0x11);
    writeReg(0x80, 0x10);
    writeReg(0x81, 0x00);
    writeReg(0x82, 0x01);
    writeReg(0x83, 0x01);
    EXPECT_FALSE(irq.level[5]);
    writeReg(0xFF, 0x03);
    EXPECT_EQ(readReg(0x22), 0x5A);
    EXPECT_EQ(readMixer(0x10), 0x77);
    EXPECT_EQ(readReg(0x82), 0x00);
    EXPECT_EQ(readReg(0x83), 0x00);
}

// Every read/write bit of the register map stores each of the 256 values, with the other
// registers of the table all written before any is read back.
TEST_F(MoravelBench, ReadWriteBitsHoldEveryValue) {
    open();
    for (int value = 0; value < 256; ++value) {
        for (const RegMask& e : maskTable()) writeRegWord(e.reg, uint8_t(value & e.mask));
        for (const RegMask& e : maskTable())
            ASSERT_EQ(readReg(e.reg) & e.mask, value & e.mask) << "register " << std::hex << int(e.reg) << " value " << value;
    }
}

// Bits outside a register's read/write bits read 0; whole-byte registers store all eight.
TEST_F(MoravelBench, BitsOutsideTheMaskReadZero) {
    open();
    struct Case {
        uint8_t reg, written, read;
    };
    const Case cases[] = {{0x2C, 0xFF, 0x0F}, {0x23, 0xFF, 0x03}, {0x4B, 0xFF, 0x11}, {0x50, 0xFF, 0x1F},
                          {0x01, 0xFF, 0x10}, {0x06, 0xA5, 0xA5}, {0x18, 0x31, 0x31}, {0x38, 0x87, 0x87},
                          {0x40, 0x89, 0x89}, {0x3A, 0x5C, 0x5C}, {0x82, 0xFF, 0x0F}, {0x83, 0xFF, 0x01}};
    for (const Case& c : cases) {
        writeReg(c.reg, c.written);
        EXPECT_EQ(readReg(c.reg), c.read) << std::hex << int(c.reg);
    }
    writeReg(0x20, 0xFF);  // live, single frame, bit 6 not stored
    EXPECT_EQ(readReg(0x20), 0xBF);
    writeReg(0x09, 0xFF);
    EXPECT_EQ(readReg(0x09) & 0xC3, 0x03);
    EXPECT_EQ(readReg(0x60), 0xFF);  // no register there
    EXPECT_EQ(readReg(0x90), 0xFF);
}

// Register 0x00 is read only and holds the low byte of the card's base port.
TEST_F(MoravelBench, Register00IsBaseLowByte) {
    for (uint16_t port : {uint16_t(0x2A0), uint16_t(0x2D6), uint16_t(0x305)}) {
        make({}, port);
        open();
        writeReg(0x00, 0x00);
        EXPECT_EQ(readReg(0x00), port & 0xFF) << std::hex << port;
    }
}

// The card decodes ten address bits: an alias 0x400 above answers as the card.
TEST_F(MoravelBench, DecodesTenAddressBits) {
    uint16_t offset = 0;
    EXPECT_TRUE(ports().holds(0x2A0, offset) && offset == MoravelCard::kIndexOffset);
    EXPECT_TRUE(ports().holds(0x2A1, offset) && offset == MoravelCard::kDataOffset);
    EXPECT_TRUE(ports().holds(0x6A1, offset) && offset == MoravelCard::kDataOffset);
    EXPECT_FALSE(ports().holds(0x2A2, offset));
    EXPECT_FALSE(ports().holds(0x29F, offset));
    open();
    outPort(0x6A0, 0x22);
    EXPECT_EQ(inPort(0x2A1), 0x10);
}

// --- acquisition control ---

// A freeze request takes effect at the end of the field in progress: bit 0 reads 1 until then.
TEST_F(MoravelBench, FreezeTakesEffectAtFieldEnd) {
    for (uint64_t requestAt : {uint64_t(1000), ntscField(1) - 10, ntscField(3), ntscField(7) + 5 * kMs}) {
        clock.t = 0;
        make();
        open();
        runTo(requestAt);
        uint64_t end = ntscField(requestAt < ntscField(1) ? 1 : requestAt < ntscField(3) + 1 ? 4 : 8);
        writeReg(0x20, 0x20);
        EXPECT_EQ(readReg(0x20), 0x21) << requestAt;
        runTo(end - 1);
        EXPECT_EQ(readReg(0x20) & 0x01, 1) << requestAt;
        EXPECT_FALSE(card->acquisitionFrozen());
        runTo(end);
        EXPECT_EQ(readReg(0x20), 0x20) << requestAt;
        EXPECT_TRUE(card->acquisitionFrozen());
        // A request while frozen shows frozen at once; live again at once.
        writeReg(0x20, 0x20);
        EXPECT_EQ(readReg(0x20), 0x20);
        writeReg(0x20, 0x21);
        EXPECT_EQ(readReg(0x20), 0x21);
    }
}

// Bits 0 and 1 together: the card finishes the field in progress, captures one frame (two
// fields), then freezes by itself.
TEST_F(MoravelBench, SingleFrameFreezesAfterOneFrame) {
    open();
    runTo(ntscField(2) + 3 * kMs);
    writeReg(0x20, 0x23);
    runTo(ntscField(5) - 1);
    EXPECT_EQ(readReg(0x20), 0x23);
    runTo(ntscField(5));
    EXPECT_EQ(readReg(0x20), 0x22);
    // Live again, then a plain freeze during a capture comes at the end of its field.
    writeReg(0x20, 0x21);
    writeReg(0x20, 0x23);
    writeReg(0x20, 0x22);
    runTo(ntscField(6) - 1);
    EXPECT_EQ(readReg(0x20) & 1, 1);
    runTo(ntscField(6));
    EXPECT_EQ(readReg(0x20) & 1, 0);
}

// While live, acquisition writes a moving picture at the acquisition address; frozen, the
// frame buffer keeps what the program wrote.
TEST_F(MoravelBench, AcquisitionWritesOnlyWhileLive) {
    open();
    const uint32_t at = kWindow14 + kAcquisition;
    writeWords(at, {0x5555, 0x5555});
    runTo(1 * kMs);
    uint16_t first = readWord(at + 2);
    EXPECT_NE(first & 0xF0FE, 0x5054) << "live acquisition paints over the program's data";
    runTo(ntscField(1) + kMs);
    EXPECT_NE(readWord(at + 2), first) << "the picture moves from field to field";
    writeReg(0x20, 0x20);
    runTo(ntscField(2));
    EXPECT_EQ(readReg(0x20) & 1, 0);
    uint16_t frozen = readWord(at + 2);
    runTo(ntscField(9));
    EXPECT_EQ(readWord(at + 2), frozen);
    writeWords(at, {0xA0AA});
    runTo(ntscField(12));
    EXPECT_EQ(readWord(at), 0xA0AA);
    EXPECT_EQ(readWord(kWindow14), 0x0000) << "nothing outside the picture";
    // A new acquisition address moves the picture.
    writeReg(0x2C, 0x03);
    writeReg(0x20, 0x21);
    runTo(ntscField(12) + kMs);
    EXPECT_EQ(readWord(at), 0xA0AA);
    EXPECT_NE(readWord(kWindow14 + 0x03A200), 0x0000);
}

// --- mixer ---

// All 256 mixer indices hold what is written; accesses are traced with the mixer index.
TEST_F(MoravelBench, MixerFileHoldsEveryIndex) {
    open();
    EXPECT_EQ(readMixer(0x22), 0xCC);
    for (int i = 0; i < 256; ++i) writeMixer(uint8_t(i), uint8_t(i ^ 0x5A));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(readMixer(uint8_t(i)), i ^ 0x5A);
    EXPECT_EQ(card->peekMixer(0x2E), 0x2E ^ 0x5A);
    trace.kinds = {devices::TraceKind::Mixer, devices::TraceKind::Reg};
    trace.take();
    readMixer(0x22);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"reg W 80 22", "mixer R 22 78"}));
    writeMixer(0x2E, 0x99);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"reg W 80 2E", "mixer W 2E 99"}));
    trace.kinds = {};
    readMixer(0x22);
    EXPECT_TRUE(trace.take().empty());
}

// The index port's accesses are traced apart (asked for as Index): the index written, the index
// read back as the port answers it (a dead index port answers 0xFF), the reset's write and read.
TEST_F(MoravelBench, IndexPortAccessesAreTracedWhenAsked) {
    open();
    trace.kinds = {devices::TraceKind::Index};
    trace.take();
    writeReg(0x41, 0x12);
    EXPECT_EQ(inIndex(), 0x41);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"index W 41", "index R 41"}));
    outIndex(0x84);
    inIndex();
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"index W 84", "index R 84"}));
    EXPECT_EQ(card->peekRegister(0x41), 0x32);  // the reset's power-on value
    trace.kinds = {devices::TraceKind::Reg};
    writeReg(0x41, 0x12);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"reg W 41 12"}));

    make({"index-dead"});
    trace.kinds = {devices::TraceKind::Index};
    outIndex(0x20);
    EXPECT_EQ(inIndex(), 0xFF);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"index W 20", "index R FF"}));
}

// --- I2C ---

// A complete register write on the lines of 0x18 reaches the device and the trace.
TEST_F(MoravelBench, I2cRegisterWriteReachesDevice) {
    open();
    trace.take();
    i2cWrite(0x8A, 0x06, 0x5A);
    i2cWrite(0x88, 0x04, 0x21);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"i2c 8A 06 5A", "i2c 88 04 21"}));
    EXPECT_EQ(card->peekBusDevice(0x8A, 0x06), 0x5A);
    EXPECT_EQ(card->peekBusDevice(0x88, 0x04), 0x21);
    EXPECT_EQ(readReg(0x18), 0x33) << "both lines released, bits 7-2 kept";
}

// Malformed transfers are reported and store nothing that was not complete.
TEST_F(MoravelBench, I2cTransfersAndMalformedOnes) {
    struct Case {
        const char* script;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"S 8A 06 5A P", {"i2c 8A 06 5A"}},
        {"S 8A 0E 5A 5B P", {"i2c 8A 0E 5A", "i2c 8A 0F 5B"}},
        {"S 8A 06 5A S 88 00 3F P", {"i2c 8A 06 5A", "i2c 88 00 3F"}},
        {"S 8A 06 P", {"i2c bad no value"}},
        {"S 8A P", {"i2c bad no value"}},
        {"S P", {"i2c bad no address"}},
        {"S 8C 06 5A P", {"i2c bad address 8C"}},
        {"S 8B 06 P", {"i2c bad read 8B"}},
        {"S 8A 06 b1 b0 b1 P", {"i2c bad STOP in byte"}},
        {"S 8A 06 b0 b1 S 88 00 3F P", {"i2c bad START in byte", "i2c 88 00 3F"}},
        {"8A 06 5A P", {}},
    };
    for (const Case& c : cases) {
        make();
        open();
        trace.take();
        i2cScript(c.script);
        EXPECT_EQ(trace.take(), c.trace) << c.script;
        if (c.trace.empty() || c.trace[0].find("bad") != std::string::npos) {
            EXPECT_EQ(card->peekBusDevice(0x8A, 0x06), 0x22) << c.script;
        }
    }
}

// The decoder's format registers set the field rate: PAL values give 50 Hz fields, the NTSC
// values 59.94 Hz again.
TEST_F(MoravelBench, I2cFormatSetsFieldRate) {
    open();
    writeReg(0x82, 0x01);
    auto fieldsPerSecond = [&] {
        step(50 * kMs);  // the new standard is in force from the next field
        writeReg(0x09, 0x03);
        int count = 0;
        uint64_t end = clock.t + 1000 * kMs;
        while (clock.t < end) {
            int before = irq.rises[5];
            step(kMs);
            if (irq.rises[5] != before) {
                ++count;
                writeReg(0x09, 0x00);
                writeReg(0x09, 0x03);
            }
        }
        writeReg(0x09, 0x00);
        return count;
    };
    EXPECT_NEAR(fieldsPerSecond(), 60, 1);
    i2cWrite(0x8A, 0x06, 0x32);
    i2cWrite(0x8A, 0x08, 0x38);
    EXPECT_EQ(fieldsPerSecond(), 50);
    i2cWrite(0x8A, 0x06, 0x22);
    i2cWrite(0x8A, 0x08, 0x77);
    EXPECT_NEAR(fieldsPerSecond(), 60, 1);
}

// --- interrupts ---

// 0x82 routes the card's interrupt to one of four lines; 0x83 raises and withdraws it.
TEST_F(MoravelBench, IrqRoutingAndRequest) {
    open();
    const int lines[4] = {5, 10, 11, 12};
    for (int k = 0; k < 4; ++k) {
        writeRegWord(0x82, uint8_t(1 << k));
        writeRegWord(0x83, 0x01);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(irq.level[lines[j]], j == k) << lines[k];
        writeRegWord(0x83, 0x00);
        EXPECT_FALSE(irq.level[lines[k]]);
    }
    writeReg(0x83, 0x01);
    writeReg(0x82, 0x01);
    EXPECT_TRUE(irq.level[5]);
    writeReg(0x82, 0x02);  // moved: the old line drops
    EXPECT_FALSE(irq.level[5]);
    EXPECT_TRUE(irq.level[10]);
    writeReg(0x83, 0x00);
    EXPECT_EQ(card->nextEventNs(), devices::kNever);
}

// A dead line never rises; a noisy line rises without the card, enough to spoil a quiet window.
TEST_F(MoravelBench, IrqDeadAndNoisyLines) {
    make({"irq-dead:10", "irq-noisy:11"});
    open();
    EXPECT_TRUE(probeLine(5));
    EXPECT_FALSE(probeLine(10));
    EXPECT_FALSE(probeLine(11));
    EXPECT_TRUE(probeLine(12));
    irq.clearCounts();
    writeReg(0x82, 0x00);
    step(385 * kMs);
    EXPECT_GE(irq.rises[11], 7);
    EXPECT_EQ(irq.rises[5] + irq.rises[10] + irq.rises[12], 0);
}

// The vertical-sync event of the enabled field raises the line at the field's start; the
// handler's acknowledge (enables dropped, then set again) lowers it.
TEST_F(MoravelBench, VsyncLatchAndAcknowledge) {
    for (uint8_t enable : {uint8_t(0x01), uint8_t(0x02)}) {
        clock.t = 0;
        irq = FakeIrq();
        make();
        open();
        writeReg(0x82, 0x08);
        writeReg(0x09, enable);
        uint64_t firstField = enable == 0x01 ? 2 : 1;
        EXPECT_EQ(card->nextEventNs(), ntscField(firstField));
        runTo(ntscField(firstField) - 1);
        EXPECT_FALSE(irq.level[12]);
        runTo(ntscField(firstField));
        EXPECT_TRUE(irq.level[12]);
        EXPECT_EQ(irq.rises[12], 1);
        runTo(ntscField(firstField + 1) + kMs);  // the other field adds nothing
        EXPECT_EQ(irq.rises[12], 1);
        outIndex(0x09);
        uint8_t v = inData();
        writeRegWord(0x09, v & 0xFC);
        writeRegWord(0x09, v & 0x03);
        EXPECT_FALSE(irq.level[12]);
        runTo(ntscField(firstField + 2));
        EXPECT_EQ(irq.rises[12], 2);
        writeReg(0x09, 0x00);
        EXPECT_FALSE(irq.level[12]);
        EXPECT_EQ(card->nextEventNs(), devices::kNever);
    }
}

// Register 0x09 bits 5-2 follow the video and VGA sync signals as time passes.
TEST_F(MoravelBench, SyncLevelsFollowTheClock) {
    open();
    struct Case {
        uint64_t t;
        uint8_t levels;  // bits 5-2
    };
    const Case cases[] = {
        {2 * kMs, 0x20},                      // a VGA line start
        {2 * kMs + 3700, 0x20},
        {2 * kMs + 3900, 0x00},
        {ntscField(1) + 100000, 0x0C},        // odd field sync
        {ntscField(2) + 100000, 0x04},        // even field sync
        {ntscField(2) + 600000, 0x00},        // after the pulse
        {100 * kMs, 0x20 | 0x10},             // a VGA frame and line start together
        {100 * kMs + 5000, 0x10},             // line pulse over, frame pulse on
        {100 * kMs + 70000, 0x00},            // both over
    };
    for (const Case& c : cases) {
        runTo(c.t);
        EXPECT_EQ(readReg(0x09) & 0x3C, c.levels) << c.t;
        EXPECT_EQ(card->peekRegister(0x09) & 0x3C, c.levels) << c.t;
    }
    // Over one second hsync is high about 12 % of the time.
    int high = 0;
    for (int i = 0; i < 10000; ++i) {
        step(100003);
        high += (readReg(0x09) >> 5) & 1;
    }
    EXPECT_NEAR(high, 1200, 150);
}

// --- frame buffer ---

// Bit 0 of the luma byte and bits 3-0 of the chroma byte store nothing.
TEST_F(MoravelBench, FrameBufferPixelFormat) {
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    struct Case {
        uint16_t written, read;
    };
    const Case cases[] = {{0xFFFF, 0xF0FE}, {0x0101, 0x0000}, {0x30A6, 0x30A6}, {0x5555, 0x5054}, {0xAAAA, 0xA0AA}};
    for (const Case& c : cases) {
        writeWords(kWindow14 + 0x100, {c.written});
        EXPECT_EQ(readWord(kWindow14 + 0x100), c.read) << std::hex << c.written;
        EXPECT_EQ(card->peekFrameBufferWord(0x100), c.read);
    }
}

// With 0x01 bit 4 set a write changes only the luma bits of 0x07 and the chroma bits of 0x08.
TEST_F(MoravelBench, FrameBufferWriteMasks) {
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    struct Case {
        uint8_t control, luma, chroma;
        uint16_t old, written, read;
    };
    const Case cases[] = {
        {0x10, 0xFF, 0xFF, 0x0000, 0xFFFF, 0xF0FE}, {0x10, 0x0F, 0xF0, 0x0000, 0xFFFF, 0xF00E},
        {0x10, 0xF0, 0x0F, 0x0000, 0xFFFF, 0x00F0}, {0x10, 0x00, 0x00, 0x30A6, 0xFFFF, 0x30A6},
        {0x10, 0xAA, 0x55, 0xF0FE, 0x0000, 0xA054}, {0x00, 0x00, 0x00, 0x30A6, 0xFFFF, 0xF0FE},
    };
    for (const Case& c : cases) {
        writeReg(0x01, 0x00);
        writeWords(kWindow14 + 0x200, {c.old});
        writeReg(0x07, c.luma);
        writeReg(0x08, c.chroma);
        writeReg(0x01, c.control);
        writeWords(kWindow14 + 0x200, {c.written});
        EXPECT_EQ(readWord(kWindow14 + 0x200), c.read)
            << std::hex << int(c.control) << " " << int(c.luma) << " " << int(c.chroma) << " " << c.written;
    }
}

// The window follows 0x06 bits 3-0 over the same 1 MB of memory.
TEST_F(MoravelBench, FrameBufferWindowMoves) {
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    EXPECT_TRUE(card->claimsAddress(0xE00000));
    EXPECT_TRUE(card->claimsAddress(0xEFFFFF));
    EXPECT_FALSE(card->claimsAddress(0xF00000));
    EXPECT_FALSE(card->claimsAddress(0xDFFFFF));
    EXPECT_EQ(card->claimEnd(0xE12345), 0xF00000u);
    writeWords(0xE00010, {0x1234});
    writeReg(0x06, 0x15);
    EXPECT_FALSE(card->claimsAddress(0xE00010));
    EXPECT_TRUE(card->claimsAddress(0x500010));
    EXPECT_EQ(card->claimEnd(0x500010), 0x600000u);
    EXPECT_EQ(readWord(0x500010), 0x1034);
    writeReg(0x06, 0x1F);
    EXPECT_EQ(readWord(0xF00010), 0x1034);
    EXPECT_TRUE(card->claimsAddress(0xFFFFFF));
    EXPECT_FALSE(card->claimsAddress(0x1000000));
    // Access past the window's end inside one call is answered 0xFF and dropped, not wrapped.
    uint8_t bytes[4] = {1, 2, 3, 4};
    card->writeMemory(0xFFFFFE, bytes, 4);
    card->readMemory(0xFFFFFE, bytes, 4);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(card->peekFrameBufferWord(0), 0x0000);
}

// A stuck data bit shows on every word read; the other bits and the stored data are intact.
TEST_F(MoravelBench, FrameBufferStuckBit) {
    make({"fb-stuck:13=0", "fb-stuck:4=1"});
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    writeWords(kWindow14, {0xFFFF, 0x0000, 0xAAAA});
    EXPECT_EQ(readWord(kWindow14), 0xD0FE);
    EXPECT_EQ(readWord(kWindow14 + 2), 0x0010);
    EXPECT_EQ(readWord(kWindow14 + 4), 0x80BA);
    EXPECT_EQ(card->peekFrameBufferWord(0), 0xF0FE);
}

// A dead window position does not decode; the other positions work.
TEST_F(MoravelBench, FrameBufferWindowDead) {
    make({"fb-window-dead:9"});
    open();
    EXPECT_EQ(frameBufferCheck(2), 9);
    writeReg(0x06, 0x19);
    EXPECT_FALSE(card->claimsAddress(0x900000));
    uint8_t b = 0;
    card->readMemory(0x900000, &b, 1);
    EXPECT_EQ(b, 0xFF);
    writeReg(0x06, 0x15);
    EXPECT_TRUE(card->claimsAddress(0x500000));
}

// --- reset ---

// 0x84 in the index port and a read of it: registers, enables and bus devices return to their
// power-on state; mixer and frame buffer keep their contents.
TEST_F(MoravelBench, ResetReturnsToPowerOn) {
    for (uint16_t port : {uint16_t(0x2A0), uint16_t(0x12A0)}) {
        make({}, port);
        open();
        writeReg(0x22, 0x55);
        writeReg(0x06, 0x15);
        writeReg(0x20, 0x20);
        writeMixer(0x22, 0x77);
        writeReg(0x82, 0x01);
        writeReg(0x83, 0x01);
        i2cWrite(0x8A, 0x06, 0x32);
        runTo(clock.t + 40 * kMs);
        writeWords(0x500100, {0x30A6});
        EXPECT_TRUE(irq.level[5]);
        outPort(port, 0x84);
        inPort(uint16_t(port & 0x3FF));
        EXPECT_FALSE(irq.level[5]);
        EXPECT_EQ(readReg(0x22), 0xFF) << "port closed again";
        enableCardPort();
        EXPECT_EQ(readReg(0xFF), 0x00) << "access enable off";
        writeReg(0xFF, 0x03);
        EXPECT_EQ(readReg(0x22), 0x10);
        EXPECT_EQ(readReg(0x06), 0x1E);
        EXPECT_EQ(readReg(0x20), 0x21);
        EXPECT_EQ(readReg(0x82), 0x00);
        EXPECT_EQ(readMixer(0x22), 0x77);
        EXPECT_EQ(card->peekBusDevice(0x8A, 0x06), 0x22);
        EXPECT_EQ(card->peekFrameBufferWord(0x100), 0x30A6);
    }
}

// --- faults ---

enum Check { kT01 = 1, kT02 = 2, kT03 = 4, kT04 = 8, kFreeze = 16, kSingle = 32, kVsync = 64 };

struct FaultCase {
    const char* fault;
    int failing;  // checks that fail
    int detail;   // T01 part, T02 register or T04 megabyte where one fails
};

class MoravelFaultBench : public MoravelBench, public ::testing::WithParamInterface<FaultCase> {};

// Each fault spoils exactly the checks it is meant to spoil; the card is right everywhere else.
// Given as an intermittent fault in force in every stretch, on a card of its own from time 0, it
// spoils the same checks in the same way.
TEST_P(MoravelFaultBench, FaultSpoilsOnlyItsCheck) {
    const FaultCase& c = GetParam();
    std::vector<std::string> forms = {c.fault};
    if (c.fault[0] && std::string(c.fault).rfind("intermittent:", 0) != 0)
        forms.push_back(std::string("intermittent:1:1000:0:") + c.fault);
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        card.reset();
        clock.t = 0;
        irq = FakeIrq{};
        make(form.empty() ? std::vector<std::string>{} : std::vector<std::string>{form});
        int failing = 0;
        int t01 = portAddressCheck();
        if (t01) failing |= kT01;
        int t02 = registerCheck();
        if (t02 >= 0) failing |= kT02;
        if (interruptCheck()) failing |= kT03;
        int t04 = frameBufferCheck(2);
        if (t04) failing |= kT04;
        if (!freezeCheck(0x00)) failing |= kFreeze;
        if (!freezeCheck(0x03)) failing |= kSingle;
        if (!vsyncCheck(0x01) || !vsyncCheck(0x02)) failing |= kVsync;
        EXPECT_EQ(failing, c.failing) << c.fault;
        if (c.detail != 0) {
            if (c.failing == kT01) {
                EXPECT_EQ(t01, c.detail);
            }
            if (c.failing == kT02) {
                EXPECT_EQ(t02, c.detail);
            }
            if (c.failing & kT04) {
                EXPECT_EQ(t04, c.detail);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moravel, MoravelFaultBench,
    ::testing::Values(FaultCase{"", 0, 0}, FaultCase{"absent", 127, 0}, FaultCase{"reg-stuck:2C.0=0", kT02, 0x2C},
                      FaultCase{"reg-stuck:2C.4=1", 0, 0}, FaultCase{"reg-stuck:20.0=1", kFreeze | kSingle, 0},
                      FaultCase{"reg-stuck:4F.7=1", kT02, 0x4F}, FaultCase{"access-enable-ignored", kT01, 2},
                      FaultCase{"index-dead", kT01, 4}, FaultCase{"mixer-stuck:2E.0=0", kT01, 5},
                      FaultCase{"mixer-stuck:30.0=1", 0, 0}, FaultCase{"no-freeze", kT04 | kFreeze | kSingle, 5},
                      FaultCase{"no-single-frame", kSingle, 0}, FaultCase{"irq-dead:10", kT03, 0},
                      FaultCase{"irq-noisy:12", kT03, 0}, FaultCase{"no-video", kVsync, 0},
                      FaultCase{"fb-stuck:13=0", kT04, 5}, FaultCase{"fb-stuck:0=1", 0, 0},
                      FaultCase{"fb-stuck:9=0", 0, 0}, FaultCase{"fb-window-dead:12", kT04, 12},
                      FaultCase{"reg-coupled:2D.0>22.1", kT02, 0x22}, FaultCase{"reg-coupled:22.0>2D.1", 0, 0},
                      FaultCase{"fb-addr-stuck:3=1", 0, 0}, FaultCase{"fb-addr-short:2+17", 0, 0},
                      FaultCase{"fb-decay:3@1", kT04, 5}, FaultCase{"fb-decay:3@2", 0, 0},
                      FaultCase{"irq-late:50000", kVsync, 0}, FaultCase{"irq-late:1000", 0, 0},
                      FaultCase{"intermittent:1:1000:0:reg-stuck:2C.0=0", kT02, 0x2C}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.fault[0] ? info.param.fault : "healthy";
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Faults of the right syntax are taken; everything else is refused with a reason.
TEST(MoravelFaults, FaultNamesAreCheckedStrictly) {
    FakeClock clock;
    FakeIrq irq;
    MoravelCard card(clock, irq, nullptr, MoravelCard::jumpersFor(kBase));
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"absent", true}, {"reg-stuck:2C.0=0", true}, {"reg-stuck:ff.7=1", true}, {"reg-stuck:2C.8=0", false},
        {"reg-stuck:2C.0=2", false}, {"reg-stuck:12C.0=0", false}, {"reg-stuck:2G.0=0", false},
        {"reg-stuck:2C0=0", false}, {"reg-stuck", false}, {"mixer-stuck:2E.0=1", true}, {"mixer-stuck:2E.0", false},
        {"irq-dead:5", true}, {"irq-dead:10", true}, {"irq-dead:7", false}, {"irq-noisy:12", true},
        {"irq-noisy:", false}, {"fb-stuck:15=1", true}, {"fb-stuck:16=1", false}, {"fb-stuck:13=0x", false},
        {"fb-window-dead:0", true}, {"fb-window-dead:15", true}, {"fb-window-dead:16", false},
        {"no-freeze", true}, {"no-freeze:1", false}, {"no-single-frame", true}, {"no-video", true},
        {"index-dead", true}, {"access-enable-ignored", true}, {"move-fails", false}, {"dos-no-memory", false},
        {"no-tick", false},
        {"", false}, {"frobnicate", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(card.addFault(c.text, &error), c.ok) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text << ": " << error;
    }
}

// An absent card claims no port and no memory and reads 0xFF.
TEST_F(MoravelBench, AbsentCardAnswersNothing) {
    make({"absent"});
    uint8_t value = 0;
    EXPECT_FALSE(card->answers());
    EXPECT_FALSE(card->readPortAt(MoravelCard::kIndexOffset, clock.nowNs(), value));
    EXPECT_FALSE(card->writePortAt(MoravelCard::kDataOffset, 0x00, clock.nowNs()));
    EXPECT_FALSE(card->claimsAddress(kWindow14));
    EXPECT_EQ(inIndex(), 0xFF);
    EXPECT_EQ(card->nextEventNs(), devices::kNever);
    EXPECT_EQ(portAddressCheck(), 1);
}

// Register accesses are traced as the bus saw them, only when the trace asks for them.
TEST_F(MoravelBench, RegisterTrace) {
    trace.kinds = {devices::TraceKind::Reg};
    enableCardPort();
    writeRegWord(0xFF, 0x03);
    readReg(0x06);
    writeReg(0xFF, 0x00);
    readReg(0x06);
    EXPECT_EQ(trace.take(),
              (std::vector<std::string>{"reg W FF 03", "reg R 06 1E", "reg W FF 00", "reg R 06 FF"}));
    MoravelCard quiet(clock, irq, nullptr, MoravelCard::jumpersFor(kBase));  // no sink at all
    quiet.writePort(MoravelCard::kIndexOffset, 0xA0);
    devices::writePortWordTo(quiet, ports(), MoravelCard::kIndexOffset, 0x03FF, clock.nowNs());
    EXPECT_EQ(quiet.readPort(MoravelCard::kDataOffset), 0x03);
}

// A stuck register bit reads stuck only where the register answers; elsewhere all is right.
TEST_F(MoravelBench, StuckRegisterBitLeavesTheRestIntact) {
    make({"reg-stuck:2C.0=0"});
    open();
    writeReg(0x2C, 0x0F);
    writeReg(0x2B, 0xFF);
    EXPECT_EQ(readReg(0x2C), 0x0E);
    EXPECT_EQ(readReg(0x2B), 0xFF);
    EXPECT_EQ(card->peekRegister(0x2C), 0x0F);
    writeReg(0xFF, 0x00);
    EXPECT_EQ(readReg(0x2C), 0xFF);
}

// --- coupled registers, address lines, decaying bits, late interrupts, intermittent faults ---

// A write that reaches the first register sets the second's bit to the written bit and leaves its
// other bits; the second's own writes store as usual; a write the access enable stops couples
// nothing.
TEST_F(MoravelBench, CoupledRegisterBitFollowsTheWrite) {
    make({"reg-coupled:2D.0>22.7"});
    open();
    writeReg(0x22, 0x0F);
    writeReg(0x2D, 0x01);
    EXPECT_EQ(readReg(0x22), 0x8F);
    writeReg(0x2D, 0x3E);
    EXPECT_EQ(readReg(0x22), 0x0F);
    EXPECT_EQ(readReg(0x2D), 0x3E);
    writeReg(0x22, 0xF0);
    EXPECT_EQ(readReg(0x22), 0xF0);
    writeReg(0xFF, 0x00);
    writeReg(0x2D, 0x01);
    writeReg(0xFF, 0x03);
    EXPECT_EQ(readReg(0x22), 0xF0);
}

// Only a cell the register stores follows, with what it drives: 0x2C bit 6 stores nothing,
// 0x20's live bit is no cell (no freeze is asked), 0x82 bit 0 routes the interrupt to line 5.
TEST_F(MoravelBench, CoupledCellsAreStoredBitsOnly) {
    make({"reg-coupled:22.0>2C.6", "reg-coupled:22.1>20.0", "reg-coupled:22.2>82.0"});
    open();
    writeReg(0x83, 0x01);
    writeReg(0x22, 0x05);
    EXPECT_EQ(readReg(0x2C), 0x00);
    EXPECT_TRUE(irq.level[5]);
    runTo(ntscField(2));
    EXPECT_EQ(readReg(0x20) & 0x01, 0x01);
    EXPECT_FALSE(card->acquisitionFrozen());
    writeReg(0x22, 0x00);
    EXPECT_FALSE(irq.level[5]);
}

// A stuck address line makes two words one cell: a write to either reads back at both. A block
// written with one value and read back at once, as the memory test does, shows nothing.
TEST_F(MoravelBench, StuckAddressLineAliasesWords) {
    make({"fb-addr-stuck:4=1"});
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    writeWords(kWindow14, {0x5054});
    EXPECT_EQ(readWord(kWindow14 + 0x10), 0x5054);
    writeWords(kWindow14 + 0x10, {0xA0A6});
    EXPECT_EQ(readWord(kWindow14), 0xA0A6);
    EXPECT_EQ(card->peekFrameBufferWord(0x10), 0xA0A6);
    EXPECT_EQ(card->peekFrameBufferWord(0x00), 0x0000);
    EXPECT_EQ(frameBufferCheck(2), 0);
}

// Two shorted lines both carry their AND: an address with one of them set reaches the cell with
// neither; with both set it is its own.
TEST_F(MoravelBench, ShortedAddressLinesCarryTheirAnd) {
    make({"fb-addr-short:2+17"});
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    writeWords(kWindow14 + 0x00004, {0x5054});
    EXPECT_EQ(readWord(kWindow14), 0x5054);
    EXPECT_EQ(readWord(kWindow14 + 0x20000), 0x5054);
    writeWords(kWindow14 + 0x20004, {0xA0A6});
    EXPECT_EQ(readWord(kWindow14 + 0x00004), 0x5054);
    EXPECT_EQ(readWord(kWindow14 + 0x20004), 0xA0A6);
    EXPECT_EQ(card->peekFrameBufferWord(0x20004), 0xA0A6);
}

// Acquisition writes through the same lines: with line 9 stuck at 0 the picture for 0xA200 lands
// at 0xA000 and the words at 0xA200 keep what they held.
TEST_F(MoravelBench, AcquisitionWritesThroughTheAddressLines) {
    make({"fb-addr-stuck:9=0"});
    open();
    step(kMs);
    EXPECT_EQ(readWord(kWindow14 + kAcquisition + 2), readWord(kWindow14 + (kAcquisition & ~0x200u) + 2));
    EXPECT_NE(card->peekFrameBufferWord((kAcquisition & ~0x200u) + 2), 0x0000);
    EXPECT_EQ(card->peekFrameBufferWord(kAcquisition + 2), 0x0000);
}

// A 1 in the decaying bit reads 0 once the delay has passed since its word's last write; a new
// write brings it back; a masked write that leaves the bit alone leaves it decayed.
TEST_F(MoravelBench, DecayingBitReadsZeroAfterItsDelay) {
    make({"fb-decay:4@2"});
    open();
    writeReg(0x20, 0x20);
    runTo(ntscField(1));
    writeWords(kWindow14, {0xF0FE, 0xF0FE});
    step(2 * kMs - 1);
    EXPECT_EQ(readWord(kWindow14), 0xF0FE);
    step(1);
    EXPECT_EQ(readWord(kWindow14), 0xF0EE);
    writeWords(kWindow14 + 2, {0xF0FE});
    EXPECT_EQ(readWord(kWindow14 + 2), 0xF0FE);
    EXPECT_EQ(readWord(kWindow14), 0xF0EE);
    writeReg(0x07, 0x01);
    writeReg(0x08, 0x00);
    writeReg(0x01, 0x10);
    writeWords(kWindow14, {0xFFFF});
    EXPECT_EQ(readWord(kWindow14), 0xF0EE);
    writeReg(0x01, 0x00);
    writeWords(kWindow14, {0xF0FE});
    EXPECT_EQ(readWord(kWindow14), 0xF0FE);
}

// A late field interrupt rises its delay after its field's start, and each field still brings
// one. The handler's acknowledge (enables dropped and set again) loses the event on its way: the
// next comes from the first field that starts after it.
TEST_F(MoravelBench, LateFieldInterruptComesAfterItsDelay) {
    make({"irq-late:30000"});
    open();
    writeReg(0x82, 0x08);
    writeReg(0x09, 0x03);
    constexpr uint64_t kLate = 30 * kMs;
    EXPECT_EQ(card->nextEventNs(), ntscField(1) + kLate);
    runTo(ntscField(1) + kLate - 1);
    EXPECT_FALSE(irq.level[12]);
    runTo(ntscField(1) + kLate);
    EXPECT_TRUE(irq.level[12]);
    EXPECT_EQ(irq.rises[12], 1);
    writeRegWord(0x09, 0x00);
    writeRegWord(0x09, 0x03);
    EXPECT_FALSE(irq.level[12]);
    EXPECT_EQ(card->nextEventNs(), ntscField(3) + kLate);
    runTo(ntscField(3) + kLate);
    EXPECT_EQ(irq.rises[12], 2);
    writeReg(0x09, 0x00);
    EXPECT_FALSE(irq.level[12]);
    EXPECT_EQ(card->nextEventNs(), devices::kNever);
}

// With a delay of several fields the events of the fields in between are on their way at once:
// an acknowledge loses all of them, and the next comes from the first field after it.
TEST_F(MoravelBench, LateEventsQueueInFieldOrder) {
    make({"irq-late:100000"});
    open();
    writeReg(0x82, 0x01);
    writeReg(0x09, 0x01);  // even fields: 2, 4, 6 ...
    runTo(ntscField(2) + 100 * kMs - 1);
    EXPECT_FALSE(irq.level[5]);
    EXPECT_EQ(card->nextEventNs(), ntscField(2) + 100 * kMs);
    runTo(ntscField(2) + 100 * kMs);
    EXPECT_TRUE(irq.level[5]);
    writeRegWord(0x09, 0x00);
    writeRegWord(0x09, 0x01);
    // Fields 4 and 6 started before the acknowledge (at 133.4 ms): lost; field 8 is the first after it.
    EXPECT_EQ(card->nextEventNs(), ntscField(8) + 100 * kMs);
    runTo(ntscField(8) + 100 * kMs);
    EXPECT_EQ(irq.rises[5], 2);
}

// A device that never acknowledges takes no byte of its transfers, and the bus reports nothing
// amiss (its address is a good one); the other device is unaffected.
TEST_F(MoravelBench, I2cDeviceThatNeverAcknowledgesTakesNothing) {
    make({"i2c-no-ack:8A"});
    trace.kinds = {devices::TraceKind::I2c, devices::TraceKind::I2cBad};
    open();
    i2cWrite(0x8A, 0x06, 0x32);
    i2cWrite(0x88, 0x00, 0x2A);
    EXPECT_EQ(card->peekBusDevice(0x8A, 0x06), 0x22);
    EXPECT_EQ(card->peekBusDevice(0x88, 0x00), 0x2A);
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"i2c 88 00 2A"}));
}

// An intermittent stuck bit reads stuck only in the stretches its seed draws; the card's next
// event is the next edge, so the machine is there when it changes.
TEST_F(MoravelBench, IntermittentFaultActsInItsStretches) {
    make({"intermittent:4:10:99:reg-stuck:2C.0=0"});
    open();
    writeReg(0x2C, 0x01);
    int inForce = 0;
    for (uint64_t k = 0; k < 400; ++k) {
        runTo(k * 10 * kMs + 5 * kMs);
        const bool on = devices::intermittentInForce(99, 4, k);
        ASSERT_EQ(readReg(0x2C), on ? 0x00 : 0x01) << k;
        inForce += on;
        uint64_t edge = k + 1;
        while (devices::intermittentInForce(99, 4, edge) == on) ++edge;
        ASSERT_EQ(card->nextEventNs(), edge * 10 * kMs) << k;
    }
    EXPECT_GT(inForce, 60);
    EXPECT_LT(inForce, 140);
}

// An intermittent absent card answers nothing in its stretches and comes back at the edge,
// which it names as its next event while it is away.
TEST_F(MoravelBench, IntermittentAbsentCardComesBackAtItsEdge) {
    make({"intermittent:3:10:5:absent"});
    uint64_t k = 0;
    while (!devices::intermittentInForce(5, 3, k)) ++k;
    uint64_t back = k + 1;
    while (devices::intermittentInForce(5, 3, back)) ++back;
    runTo(k * 10 * kMs + 1);
    EXPECT_FALSE(card->answers());
    EXPECT_EQ(inIndex(), 0xFF);
    EXPECT_EQ(card->nextEventNs(), back * 10 * kMs);
    runTo(back * 10 * kMs);
    EXPECT_TRUE(card->answers());
    enableCardPort();
    EXPECT_EQ(inIndex(), uint8_t(kBase & 0xFF));
}

}  // namespace
