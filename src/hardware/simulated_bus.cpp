// SPDX-License-Identifier: GPL-2.0-or-later
#include "hardware/simulated_bus.h"

#include <algorithm>
#include <cstring>

namespace hardware {

// Routes port and memory accesses to a card object living in this process, and plays the kernel's
// part for its interrupt lines. Reads that the card does not answer give FF and such writes are
// dropped. The card gets this object as its line sink, so its level changes arrive at setIrqLine,
// which turns rising edges into bits of fired_. firedLines hands those bits over, and a line that
// fired stays masked until enableLine is called for it.
SimulatedBus::SimulatedBus(devices::Clock& clock, devices::TraceSink* trace, uint16_t cardPort, uint16_t openLines)
    : clock_(clock), openLines_(openLines),
      ports_(devices::MoravelCard::portsAt(cardPort)),
      card_(std::make_unique<devices::MoravelCard>(clock, *this, trace, devices::MoravelCard::jumpersFor(cardPort))) {}

SimulatedBus::~SimulatedBus() = default;

uint8_t SimulatedBus::in8(uint16_t port) {
    uint8_t value = 0xFF;  // nothing answers: the bus floats high
    uint16_t offset = 0;
    if (ports_.holds(port, offset)) card_->readPortAt(offset, clock_.nowNs(), value);
    return value;
}

void SimulatedBus::out8(uint16_t port, uint8_t value) {
    uint16_t offset = 0;
    if (ports_.holds(port, offset)) card_->writePortAt(offset, value, clock_.nowNs());
}

void SimulatedBus::out16(uint16_t port, uint16_t value) {
    uint16_t offset = 0;
    if (ports_.holds(port, offset)) {
        devices::writePortWordTo(*card_, ports_, offset, value, clock_.nowNs());
    } else {
        // With the card's range starting at 2A0, the word 1234 written to 29F loses its 34 and
        // puts 12 on 2A0.
        out8(uint16_t(port + 1), uint8_t(value >> 8));  // the low byte is on no port of the card's
    }
}

void SimulatedBus::readPhysical(uint32_t address, uint8_t* data, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t at = address + done;
        if (!card_->claimsAddress(at)) {
            // The first unclaimed address ends the transfer, and the rest of the buffer is filled
            // so that no byte stays unset.
            std::memset(data + done, 0xFF, count - done);
            return;
        }
        // claimEnd is exclusive; a block crossing it is split and the claim asked again for the
        // next part.
        const uint32_t chunk = std::min(count - done, card_->claimEnd(at) - at);
        card_->readMemory(at, data + done, chunk);
        done += chunk;
    }
}

void SimulatedBus::writePhysical(uint32_t address, const uint8_t* data, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t at = address + done;
        if (!card_->claimsAddress(at)) return;
        const uint32_t chunk = std::min(count - done, card_->claimEnd(at) - at);
        card_->writeMemory(at, data + done, chunk);
        done += chunk;
    }
}

void SimulatedBus::setIrqLine(int line, bool level) {
    if (line < 0 || line > 15) return;
    const uint16_t bit = uint16_t(1u << line);
    // Compared with the old level, so this must come before levels_ is updated; a level repeated
    // high is no new edge.
    const bool rising = level && !(levels_ & bit);
    levels_ = level ? uint16_t(levels_ | bit) : uint16_t(levels_ & ~bit);
    if (!rising || !(openLines_ & bit)) return;
    if (masked_ & bit) {
        waiting_ = uint16_t(waiting_ | bit);
        return;
    }
    ++counts_[line];
    fired_ = uint16_t(fired_ | bit);
    masked_ = uint16_t(masked_ | bit);
}

uint16_t SimulatedBus::firedLines() {
    const uint16_t fired = fired_;
    // Only the report is cleared: masked_ stays set, so reading it does not open the line again.
    fired_ = 0;
    return fired;
}

void SimulatedBus::enableLine(int line) {
    if (line < 0 || line > 15) return;
    const uint16_t bit = uint16_t(1u << line);
    masked_ = uint16_t(masked_ & ~bit);
    // One bit holds any number of edges, so three while masked add one count here, and the line is
    // masked again at once.
    if (waiting_ & bit) {
        waiting_ = uint16_t(waiting_ & ~bit);
        ++counts_[line];
        fired_ = uint16_t(fired_ | bit);
        masked_ = uint16_t(masked_ | bit);
    }
}

}  // namespace hardware
