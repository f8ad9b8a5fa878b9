// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card behind the bus seam, with the kernel's side of its interrupt lines: for the
// tests, so that the hardware card and its guards run against the same card as the board holds
// directly. A rising edge on a line with an open interrupt device is counted and masks the line
// (the module's handler); an edge while masked is kept and comes again at enableLine (the
// kernel's resend of an edge that came while the line was disabled).
#pragma once

#include <cstdint>
#include <memory>

#include "devices/device.h"
#include "devices/moravel_card.h"
#include "hardware/card_bus.h"

namespace hardware {

class SimulatedBus final : public CardBus, public devices::IrqLines {
public:
    // openLines: bit n, line n has an interrupt device (as Grant::lines). trace may be null.
    SimulatedBus(devices::Clock& clock, devices::TraceSink* trace, uint16_t cardPort, uint16_t openLines);
    ~SimulatedBus() override;

    devices::MoravelCard& card() { return *card_; }

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    void out16(uint16_t port, uint16_t value) override;
    void readPhysical(uint32_t address, uint8_t* data, uint32_t count) override;
    void writePhysical(uint32_t address, const uint8_t* data, uint32_t count) override;
    uint16_t firedLines() override;
    void enableLine(int line) override;
    std::vector<int> waitDescriptors() const override { return {}; }
    bool linesFollowAccesses() const override { return true; }
    uint64_t nextEventNs() const override { return card_->nextEventNs(); }
    void advanceTo(uint64_t nowNs) override { card_->advanceTo(nowNs); }

    // Counts as the UIO devices would show them (tests).
    uint32_t count(int line) const { return line >= 0 && line < 16 ? counts_[line] : 0; }

    // IrqLines: the card's own lines.
    void setIrqLine(int line, bool level) override;

private:

    devices::Clock& clock_;
    const uint16_t openLines_;
    const devices::PortRange ports_;  // the card's, as the bus decodes them
    std::unique_ptr<devices::MoravelCard> card_;
    uint16_t levels_ = 0;
    uint16_t fired_ = 0;
    uint16_t masked_ = 0;
    uint16_t waiting_ = 0;  // an edge came while masked
    uint32_t counts_[16] = {};
};

}  // namespace hardware
