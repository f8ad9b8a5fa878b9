// SPDX-License-Identifier: GPL-2.0-or-later
// The card on a Linux PC's ISA bus: the two ports through ioperm and IN/OUT, the window through
// /dev/mem mapped with O_SYNC (one mapping a granted megabyte), the interrupt lines through the
// moravel_irq module's /dev/uioN (read: the 32-bit count; write of 1: the line enabled again).
// Everything is granted by the start-up (start_up.h) before the privileges are dropped; the bus
// only uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hardware/card_bus.h"
#include "hardware/start_up.h"

namespace hardware {

class LinuxBus final : public CardBus {
public:
    explicit LinuxBus(const StartedCard& card);

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    void out16(uint16_t port, uint16_t value) override;
    void readPhysical(uint32_t address, uint8_t* data, uint32_t count) override;
    void writePhysical(uint32_t address, const uint8_t* data, uint32_t count) override;
    uint16_t firedLines() override;
    void enableLine(int line) override;
    std::vector<int> waitDescriptors() const override;

    // The count a line's device shows now, without changing what firedLines() reports next
    // (the dry run); false when the line has no device or the read failed.
    bool readCount(int line, uint32_t& count);

private:
    volatile uint8_t* window_[platform::kBusMegabytes] = {};
    int fd_[16];
    uint32_t lastCount_[16] = {};
    bool counted_[16] = {};
};

// The machine for the start-up: /proc, /sys, the lock, ioperm, /dev/mem, /dev/uioN, and the drop
// to the invoking user.
std::unique_ptr<System> linuxSystem();

}  // namespace hardware
