// SPDX-License-Identifier: GPL-2.0-or-later
// The AT's pair of 8259A interrupt controllers: the master at 0x20/0x21 (IRQ 0-7, vectors
// 08h-0Fh) and the slave at 0xA0/0xA1 (IRQ 8-15, vectors 70h-77h), cascaded on master line 2.
//
// Modelled: edge-triggered requests (a rising line sets its bit of the request register, IRR);
// the mask register (IMR), written and read at the odd port; the in-service register (ISR);
// fully nested priorities, line 0 highest, the slave's highest deliverable request presented
// on master line 2; non-specific (0x20) and specific (0x60 + n) end of interrupt; a read of the
// even port returns IRR. The CPU's acknowledge moves the presented line into service (on both
// chips for a slave line). The program's writes are logged, oldest first.
// Not modelled: the initialisation words (ICW1 is taken and ignored, so the BIOS's setting and
// vector bases stay), OCW3 (reads keep returning IRR; no poll mode, no special mask mode),
// rotation, automatic EOI, level-triggered mode, spurious IRQ 7.
// Read this way: a source on line 2 reaches nothing (on the AT the cascade owns that input); an
// EOI to the slave leaves the master's line 2 in service (handlers send both, as the BIOS's do).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "devices/device.h"

namespace devices {

struct PicChip {
    uint8_t imr = 0xFF;  // masked lines
    uint8_t irr = 0;     // requested lines
    uint8_t isr = 0;     // lines in service
    uint8_t lines = 0;   // input levels, for the edge
};

struct PicState {
    PicChip chip[2];  // master, slave
};

class PicPair final : public PortDevice, public IrqLines {
public:
    // Where the AT maps the chips, and the pair's offsets: the master's two ports, then the
    // slave's.
    static constexpr PortRange kMasterPorts{.base = 0x20, .count = 2};
    static constexpr PortRange kSlavePorts{.base = 0xA0, .count = 2};
    static constexpr uint16_t kMasterCommand = 0;
    static constexpr uint16_t kMasterData = 1;
    static constexpr uint16_t kSlaveCommand = 2;
    static constexpr uint16_t kSlaveData = 3;
    // The AT's port of an offset of the pair (0x20, 0x21, 0xA0, 0xA1).
    static constexpr uint16_t portOf(uint16_t offset) {
        return uint16_t((offset < kSlaveCommand ? kMasterPorts.base : kSlavePorts.base - kSlaveCommand) + offset);
    }
    static constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific EOI

    PicPair() { reset(); }
    // Power-on: every line masked, nothing requested or in service; the log is kept.
    void reset();

    // PortDevice, at the pair's offsets: the program's accesses (its writes go to the log).
    uint8_t readPort(uint16_t offset) override;
    void writePort(uint16_t offset, uint8_t value) override;
    // The BIOS's own writes (its set-up, its handlers' end of interrupt): not in the log.
    void biosWrite(uint16_t offset, uint8_t value) { write(offset, value); }

    // IrqLines: ISA line 0..15 as one source drives it.
    void setIrqLine(int line, bool level) override;

    // The CPU's side: the line (0-15) the pair presents now, or -1.
    int pendingLine() const { return pending_; }
    // INTA: the presented line goes into service; returns it (-1 when none is presented).
    int acknowledge();
    static uint8_t vectorOf(int line) { return uint8_t(line < 8 ? 0x08 + line : 0x70 + line - 8); }

    uint8_t mask(int chip) const { return s_.chip[chip & 1].imr; }
    uint8_t inService(int chip) const { return s_.chip[chip & 1].isr; }
    // The program's writes to 0x20, 0x21, 0xA0, 0xA1 as (port, value); the most recent few
    // thousand are kept.
    const std::vector<std::pair<uint16_t, uint8_t>>& writes() const { return writes_; }

private:
    void write(uint16_t offset, uint8_t value);
    static void writeCommand(PicChip& chip, uint8_t value);
    void updateIrq();  // the presented line, from the state alone

    PicState s_;
    int pending_ = -1;
    std::vector<std::pair<uint16_t, uint8_t>> writes_;
};

}  // namespace devices
