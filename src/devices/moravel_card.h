// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated Moravel card: a register-level model on the ISA bus, with its two ports where the
// bus maps them (portsAt) and its frame buffer window in the 24-bit physical address space.
// (Contract used by the machines; the model's details are documented in moravel_card.cpp, its
// parts in moravel_registers.h (the register table), moravel_field_timing.h (fields, VGA levels),
// moravel_frame_buffer.h (the frame buffer and its memory's faults), moravel_acquisition.h (live,
// freeze, the painted picture), moravel_sync_events.h (the vertical-sync latches), moravel_window.h
// (the frame buffer's window on the bus), moravel_i2c.h (the I2C devices), moravel_fault_set.h
// (the faults as they act) and moravel_faults.h (their names and rows).)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/device.h"
#include "platform/card_settings.h"

namespace devices {

// The lines the card can drive (bit k of register 0x82 routes its interrupt to line k): the PC's
// card settings.
using platform::cardIrqLinePosition;
using platform::kCardIrqLines;

// What the card's jumpers set, besides where a bus maps it: the low byte of the base port they
// select. Register 0x00 reads it back, and writing it to the index port opens the data port.
struct CardFault;

struct CardJumpers {
    uint8_t portLow = 0;
};

class MoravelCard final : public PortDevice, public MemoryDevice, public CountedRegisterReads {
public:
    // The card's ports, as offsets of its pair.
    static constexpr uint16_t kIndexOffset = 0;
    static constexpr uint16_t kDataOffset = 1;
    // Where a bus maps a card at basePort: the pair, decoded on ten address bits.
    static constexpr PortRange portsAt(uint16_t basePort) {
        return {.base = basePort, .count = 2, .decode = kIsaPortDecode};
    }
    // The jumpers that select basePort.
    static constexpr CardJumpers jumpersFor(uint16_t basePort) { return {.portLow = uint8_t(basePort & 0xFF)}; }

    MoravelCard(Clock& clock, IrqLines& irq, TraceSink* trace, CardJumpers jumpers);
    ~MoravelCard() override;

    // A card fault by name ("reg-stuck:2C.0=0", "no-freeze", ...; moravel_faults.h); false and
    // an error text when the name or its arguments are not in the catalogue. Machine faults are
    // not the card's.
    bool addFault(const std::string& fault, std::string* error);
    // A card fault as parseCardFault read it.
    void addFault(const CardFault& fault);

    void reset();  // back to the power-on state (as the card's own reset does)

    // PortDevice, at the offsets of the pair (a card that is away answers nothing: readPort 0xFF).
    uint8_t readPort(uint16_t offset) override;
    void writePort(uint16_t offset, uint8_t value) override;
    uint64_t nextEventNs() const override;
    void advanceTo(uint64_t nowNs) override;
    bool answers() const override;

    // The board's path: as readPort and writePort at the board's time.
    bool readPortAt(uint16_t offset, uint64_t nowNs, uint8_t& value) override;
    bool writePortAt(uint16_t offset, uint8_t value, uint64_t nowNs) override;
    // Time alone never moves the next event: it stays where it is until it has passed.
    bool takeEventMoved() override;
    CountedRegisterReads* countedRegisterReads() override { return this; }

    // CountedRegisterReads: through the card's own index and data port (offsets 0 and 1); never
    // register 0x09 (its live levels follow the clock too closely), nor past a freeze that ends a
    // field or an intermittent fault's edge.
    bool steadyRegisterRead(uint16_t indexOffset, uint16_t dataOffset, uint8_t index, uint64_t atNs, uint8_t& value,
                            uint64_t& untilNs) const override;
    void repeatIndexWrite(uint8_t index, uint64_t intervalNs, uint32_t count) override;
    void repeatRegisterRead(uint8_t index, uint64_t firstNs, uint64_t intervalNs, uint32_t count) override;

    // MemoryDevice
    bool claimsAddress(uint32_t address) const override;
    void readMemory(uint32_t address, uint8_t* data, uint32_t count) override;
    void writeMemory(uint32_t address, const uint8_t* data, uint32_t count) override;
    uint32_t claimEnd(uint32_t address) const override;

    // For a card served to another process (testmv-card): the frame buffer's 1 MB from now on in
    // storage (MoravelFrameBuffer::kSize bytes that outlive the card: a memory file that the
    // other process maps), what it holds copied there first. Only the card writes it, and only
    // the bits its memory stores.
    void placeFrameBuffer(uint8_t* storage);
    // True when a read of the window, where claimsAddress, answers exactly the stored bytes and
    // goes on doing so while only time passes: the card is there, no frame buffer fault was given
    // (stuck data bits, address lines, decay; as an intermittent fault too) and acquisition does
    // not paint (frozen, or no video). As of the card's last access or advanceTo. The write masks
    // do not matter (writes go through the card); nor does a window that does not decode
    // (claimsAddress says so).
    bool windowReadsStored() const;
    // When a freeze request that waits for its field's start takes effect, so that
    // windowReadsStored may change by time alone; kNever when none waits. Not an event of the
    // card's (nextEventNs): no line moves then.
    uint64_t freezeTakesEffectNs() const;

    // Inspection for tests: no side effects, not traced, no access enable or fault applied.
    // peekRegister answers as a read would (0x00 the jumpers' port low byte, 0x09 with its live levels,
    // 0x20 with the acquisition state now); the frame buffer word is the stored one, with live
    // acquisition painted as of the card's last access.
    uint8_t peekRegister(uint8_t index) const;
    uint8_t peekMixer(uint8_t index) const;
    uint8_t peekBusDevice(uint8_t address, uint8_t subaddress) const;  // 0x8A or 0x88
    uint16_t peekFrameBufferWord(uint32_t byteOffset) const;           // offset within the 1 MB
    bool acquisitionFrozen() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace devices
