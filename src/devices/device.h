// SPDX-License-Identifier: GPL-2.0-or-later
// What a device on the PC's buses sees of the machine: its clock, the interrupt lines it can
// drive, and the trace. Devices never see program code.
#pragma once

#include <cstdint>
#include <string>

namespace devices {

inline constexpr uint64_t kNever = UINT64_MAX;

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowNs() const = 0;  // machine time since power-on
};

// Machine time as a board keeps it. It only moves forward, and only through advanceTo: the
// board owns one, and its machine moves it (the host as it paces itself against the monotonic
// clock, the simulated machine by the virtual cost of each operation).
class MachineClock final : public Clock {
public:
    uint64_t nowNs() const override { return now_; }
    void advanceTo(uint64_t nowNs) {
        if (nowNs > now_) now_ = nowNs;
    }

private:
    uint64_t now_ = 0;
};

class IrqLines {
public:
    virtual ~IrqLines() = default;
    // Level of ISA interrupt line 0..15 as driven by one source; the PIC sees the rising edge.
    virtual void setIrqLine(int line, bool level) = 0;
};

// One event of the machine's trace. Each kind fills only the fields named for it; the sink
// stamps the time.
enum class TraceKind : uint8_t {
    Reg,     // card register access: write, index, value
    Mixer,   // mixer access behind 0x80/0x81: write, index (the mixer index), value
    I2c,     // register write on the card's I2C bus: device, index (subaddress), value
    I2cBad,  // a malformed transfer: text
    Screen,  // a text row that changed: row, text (80 characters, UTF-8)[, attributes]
    Key,     // a key the program took: key (BIOS code)
    Irq,     // an interrupt handler the program ran: line
    Log,     // a line written to a file: text (without its line end)
    Out,     // a line of standard output: text
    Bell,    // BEL on standard output
    Exit,    // the run's end: status
    // Asked for apart (testmv-sim's --trace-machine):
    Port,    // an access that no device decodes: write, port, value
    Index,   // the card's index port: write, value (the index written, or read back)
    Pic,     // the program's access to an interrupt controller port: write, port, value
    Vector,  // the program reads or sets an interrupt vector: write, index (vector), text (handler)
    Move,    // a BIOS block move: words, source, destination, status (1: carry set, it failed)
};

struct TraceRecord {
    uint64_t timeNs = 0;
    TraceKind kind{};
    bool write = false;
    uint8_t device = 0;
    uint8_t index = 0;
    uint8_t value = 0;
    uint16_t key = 0;
    int row = 0;
    int line = 0;
    int status = 0;
    std::string text{};
    // A run of identical reads in one record: count of them, intervalNs apart from timeNs on.
    uint32_t count = 1;
    uint64_t intervalNs = 0;
    // Screen, when the machine traces attributes: the row's 80 attribute bytes.
    std::string attributes{};
    uint16_t port = 0;
    uint16_t words = 0;
    uint32_t source = 0, destination = 0;
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual bool wants(TraceKind kind) const = 0;  // asked before each register or mixer access
    // True when wants() gives the same answers for the sink's whole life, so a device may ask
    // once and keep the answers; a sink whose wishes change (a test bench's) is asked each time.
    virtual bool wantsFixed() const { return false; }
    virtual void event(TraceRecord record) = 0;
};

class CountedRegisterReads;

// Address bits an ISA card decodes: it answers at its ports and at every alias of them 0x400
// apart.
inline constexpr uint16_t kIsaPortDecode = 0x3FF;
inline constexpr uint16_t kFullPortDecode = 0xFFFF;

// Where a bus maps a device's ports: count ports from base, decoded on the address bits in
// decode; the device sees an offset (0 at base). With wordAccess the device takes a 16-bit write
// whose two bytes are both its own as one access (writePortWordAt); otherwise the bus splits it.
struct PortRange {
    uint16_t base = 0;
    uint16_t count = 1;
    uint16_t decode = kFullPortDecode;
    bool wordAccess = false;

    // The offset of port within the range; false when the range does not hold it.
    constexpr bool holds(uint16_t port, uint16_t& offset) const {
        offset = uint16_t(uint16_t(port - base) & decode);
        return offset < count;
    }
};

// A device on the port bus, at the offsets of the range a bus maps it at.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t readPort(uint16_t offset) = 0;
    virtual void writePort(uint16_t offset, uint8_t value) = 0;
    // Time-driven behaviour: the machine calls advanceTo() with the current time before every
    // access and whenever time passes nextEventNs(), so interrupts are raised on time.
    virtual uint64_t nextEventNs() const { return kNever; }
    virtual void advanceTo(uint64_t nowNs) { (void)nowNs; }

    // The board's path on every access, at the time the board hands in; false (nothing done)
    // when the device does not answer now (a card that is away), so the bus goes on to the next
    // device that maps the port. A device may answer these faster than the calls they stand for;
    // it must answer the same.
    virtual bool readPortAt(uint16_t offset, uint64_t nowNs, uint8_t& value) {
        (void)nowNs;
        if (!answers()) return false;
        value = readPort(offset);
        return true;
    }
    virtual bool writePortAt(uint16_t offset, uint8_t value, uint64_t nowNs) {
        (void)nowNs;
        if (!answers()) return false;
        writePort(offset, value);
        return true;
    }
    // Whether the device answers at its ports, as of its last access or advanceTo (a card that is
    // away does not): what the board's lookup of a port's device goes by, without an access.
    virtual bool answers() const { return true; }
    // One 16-bit bus cycle, low byte at offset, high byte at offset + 1: only for a device mapped
    // with wordAccess, and only when both offsets are in its range.
    virtual bool writePortWordAt(uint16_t offset, uint16_t value, uint64_t nowNs) {
        (void)offset, (void)value, (void)nowNs;
        return false;
    }
    // True when something other than the passing of time (a write, a reset, a fault) may have
    // moved nextEventNs() since the last call; the call clears it. A device that cannot say
    // answers true, and the board asks for its next event after each of its writes.
    virtual bool takeEventMoved() { return true; }
    // The counted-poll fast path, for a device that offers it (below); none by default, and a
    // device on a real bus offers none: a poll of its registers runs as the loop it is.
    virtual CountedRegisterReads* countedRegisterReads() { return nullptr; }
    // A handler for line has returned (the program's or the BIOS's own). A device whose requests
    // come from outside the board (a real card behind the kernel) lets the line's next one in.
    virtual void interruptServiced(int line) { (void)line; }
};

// A 16-bit write at offset on a bus that holds only device, mapped at ports: one access where the
// device takes words there, else the low byte at offset and the high one at offset + 1 (lost when
// that is not in the range).
inline void writePortWordTo(PortDevice& device, const PortRange& ports, uint16_t offset, uint16_t value,
                            uint64_t nowNs) {
    const bool highOwn = uint32_t(offset) + 1 < ports.count;
    if (ports.wordAccess && highOwn && device.writePortWordAt(offset, value, nowNs)) return;
    device.writePortAt(offset, uint8_t(value), nowNs);
    if (highOwn) device.writePortAt(uint16_t(offset + 1), uint8_t(value >> 8), nowNs);
}

// What a port device offers a machine that answers a run of identical register reads at once
// (a counted poll: the index written, then the data read, the same register each time). The
// machine leaves the device as the loop would and charges the loop's time to the nanosecond.
class CountedRegisterReads {
public:
    virtual ~CountedRegisterReads() = default;
    // What a read of register index through the index and data port at these offsets of the
    // device's ports answers at atNs (its data read), and until when (exclusive) every such read
    // answers the same and changes nothing but the device's time; false when the answer follows
    // the clock too closely to say, the offsets are not the device's index and data port, or
    // nothing would answer.
    virtual bool steadyRegisterRead(uint16_t indexOffset, uint16_t dataOffset, uint8_t index, uint64_t atNs,
                                    uint8_t& value, uint64_t& untilNs) const = 0;
    // count such reads at once, their index writes intervalNs apart from the machine's time on:
    // only their trace (one record with the count); the machine stands at the first write.
    virtual void repeatIndexWrite(uint8_t index, uint64_t intervalNs, uint32_t count) = 0;
    // Their data reads at firstNs, firstNs + intervalNs, ...: the state as after them, and one
    // trace record with the count. Only inside the time steadyRegisterRead gave; the machine
    // stands at firstNs.
    virtual void repeatRegisterRead(uint8_t index, uint64_t firstNs, uint64_t intervalNs, uint32_t count) = 0;
};

// A device decoding part of the 24-bit physical address space (reached by the block move).
class MemoryDevice {
public:
    virtual ~MemoryDevice() = default;
    virtual bool claimsAddress(uint32_t address) const = 0;
    // Bulk access within one claimed range; the machine never crosses a device boundary.
    virtual void readMemory(uint32_t address, uint8_t* data, uint32_t count) = 0;
    virtual void writeMemory(uint32_t address, const uint8_t* data, uint32_t count) = 0;
    // Where the claimed range that holds address ends (exclusive).
    virtual uint32_t claimEnd(uint32_t address) const = 0;
    // A device that guards the address space may refuse a block move that touches these bytes
    // (address wraps at 24 bits): the BIOS then moves nothing and returns with carry.
    virtual bool refusesMove(uint32_t address, uint32_t count) { (void)address; (void)count; return false; }
};

}  // namespace devices
