// SPDX-License-Identifier: GPL-2.0-or-later
// The real card on the host's board: a port and memory device that passes only the card's two
// ports, its granted window megabytes and its granted interrupt lines to a bus (card_bus.h).
// Everything else on the board stays modelled: the program's interrupt controller writes, its
// vectors, CLI/STI, the tick and the adapter status never reach the bus.
//
// The guards, whatever the program does:
// - only base and base + 1 are decoded, on all sixteen address bits (ports), so an alias never
//   reaches the bus; the card takes a 16-bit write at base whole (one bus cycle), and the board
//   splits one at base + 1, whose high byte goes to base + 2, which is not the card's;
// - a data write while the index is 0x82 (or before any index was written) has the routing bits
//   of lines without an open interrupt device cleared, so the card never drives a line the
//   kernel has not handed over;
// - a block move that touches an address at or above 1 MB outside the granted megabytes moves
//   nothing and returns carry.
// A line that fired becomes a pulse on the board's line (the modelled 8259 takes the edge); once
// a handler for it has returned the bus lets the line's next request in.
//
// No counted-poll fast path: a card on a real bus answers each read itself, so polls are loops.
#pragma once

#include <cstdint>

#include "devices/device.h"
#include "hardware/card_bus.h"
#include "platform/card_settings.h"

namespace hardware {

// The card decodes ten bits: its whole pair lies below 0x400.
inline constexpr uint16_t kLowestBasePort = platform::kFirstCardPort;
inline constexpr uint16_t kHighestBasePort = 0x3FE;
constexpr bool isHardwareBasePort(uint32_t port) { return port >= kLowestBasePort && port <= kHighestBasePort; }

// Bits of register 0x82 that route the card's interrupt to a line not in lines (bit k: line k
// of 5, 10, 11, 12).
uint8_t routingBitsRefused(uint16_t lines);

class HardwareCard final : public devices::PortDevice, public devices::MemoryDevice {
public:
    // grant.basePort must satisfy isHardwareBasePort.
    HardwareCard(devices::IrqLines& board, CardBus& bus, const Grant& grant);

    // Where the board maps the card: its two ports, exactly, taking words.
    devices::PortRange ports() const {
        return {.base = grant_.basePort, .count = 2, .decode = devices::kFullPortDecode, .wordAccess = true};
    }

    // PortDevice, at the offsets of the pair: the index port at 0, the data port at 1.
    uint8_t readPort(uint16_t offset) override;
    void writePort(uint16_t offset, uint8_t value) override;
    bool writePortWordAt(uint16_t offset, uint16_t value, uint64_t nowNs) override;
    uint64_t nextEventNs() const override { return bus_.nextEventNs(); }
    void advanceTo(uint64_t nowNs) override;
    void interruptServiced(int line) override;

    // MemoryDevice
    bool claimsAddress(uint32_t address) const override;
    void readMemory(uint32_t address, uint8_t* data, uint32_t count) override;
    void writeMemory(uint32_t address, const uint8_t* data, uint32_t count) override;
    uint32_t claimEnd(uint32_t address) const override;
    bool refusesMove(uint32_t address, uint32_t count) override;

    // Lines that fired become pulses on the board; the host calls it at its pace and when a
    // descriptor of the bus became readable. True when any line fired.
    bool takeInterrupts();

    const Grant& grant() const { return grant_; }
    // What the guards did, for the end-of-run line.
    uint32_t routingsCleared() const { return routingsCleared_; }
    uint32_t movesRefused() const { return movesRefused_; }

private:
    uint8_t guardedData(uint8_t value);

    devices::IrqLines& board_;
    CardBus& bus_;
    const Grant grant_;
    const uint8_t refusedRouting_;
    bool indexKnown_ = false;
    uint8_t index_ = 0;
    uint16_t awaitingService_ = 0;  // lines pulsed whose handler has not returned yet
    uint32_t routingsCleared_ = 0;
    uint32_t movesRefused_ = 0;
};

}  // namespace hardware
