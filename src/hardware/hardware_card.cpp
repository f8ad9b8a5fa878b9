// SPDX-License-Identifier: GPL-2.0-or-later
#include "hardware/hardware_card.h"

#include <algorithm>

#include "platform/card_window.h"

namespace hardware {

namespace {

// Checks each port and memory access of the board against the grant before passing it to the bus,
// and turns lines that fired on the bus into pulses on the board. Index writes are remembered,
// because the guard on data writes depends on the last index. A pulsed line is marked in
// awaitingService_ until interruptServiced clears the mark and enables it on the bus again. When
// the bus reports lines at once, accesses collect them directly; otherwise they arrive through
// advanceTo or the host's own calls of takeInterrupts.
constexpr uint8_t kRoutingRegister = 0x82;
using platform::kBusAddressMask;
using platform::kBusAddressSpace;
using platform::kMegabyte;
constexpr uint16_t kIndexOffset = 0, kDataOffset = 1;

bool megabyteGranted(const Grant& grant, uint32_t address) {
    // The window test comes first, so the grant's mask is shifted only by the number of a window
    // megabyte.
    const int megabyte = platform::busMegabyte(address);
    return platform::isWindowMegabyte(megabyte) && (grant.windowMegabytes >> megabyte & 1) != 0;
}

}  // namespace

uint8_t routingBitsRefused(uint16_t lines) {
    uint8_t bits = 0;
    for (int k = 0; k < platform::kCardIrqLineCount; ++k)
        if ((lines >> platform::kCardIrqLines[k] & 1) == 0) bits = uint8_t(bits | 1u << k);
    return bits;
}

HardwareCard::HardwareCard(devices::IrqLines& board, CardBus& bus, const Grant& grant)
    : board_(board), bus_(bus), grant_(grant), refusedRouting_(routingBitsRefused(grant.lines)) {}

uint8_t HardwareCard::readPort(uint16_t offset) {
    if (offset > kDataOffset) return 0xFF;
    const uint8_t value = bus_.in8(uint16_t(grant_.basePort + offset));
    if (bus_.linesFollowAccesses()) takeInterrupts();
    return value;
}

// The index register is the card's; a write to the data port reaches the register it names.
// Until an index has been written, any register may be named: the data is taken for 0x82.
uint8_t HardwareCard::guardedData(uint8_t value) {
    if (indexKnown_ && index_ != kRoutingRegister) return value;
    // With 0x0A refused, a value of 0x0F goes out as 0x05 and counts as one cleared routing,
    // however many bits were dropped.
    const uint8_t kept = uint8_t(value & ~refusedRouting_);
    if (kept != value) ++routingsCleared_;
    return kept;
}

void HardwareCard::writePort(uint16_t offset, uint8_t value) {
    if (offset == kIndexOffset) {
        index_ = value;
        indexKnown_ = true;
        bus_.out8(grant_.basePort, value);
    } else if (offset == kDataOffset) {
        bus_.out8(uint16_t(grant_.basePort + 1), guardedData(value));
    } else {
        return;
    }
    if (bus_.linesFollowAccesses()) takeInterrupts();
}

bool HardwareCard::writePortWordAt(uint16_t offset, uint16_t value, uint64_t nowNs) {
    (void)nowNs;
    if (offset != kIndexOffset) return false;
    // The index must be stored before guardedData runs, so that the high byte is judged by the
    // index it travels with: with 0x0A refused, the word 0x0F82 goes out as 0x0582.
    index_ = uint8_t(value);
    indexKnown_ = true;
    bus_.out16(grant_.basePort, uint16_t(index_ | guardedData(uint8_t(value >> 8)) << 8));
    if (bus_.linesFollowAccesses()) takeInterrupts();
    return true;
}

void HardwareCard::advanceTo(uint64_t nowNs) {
    bus_.advanceTo(nowNs);
    takeInterrupts();
}

bool HardwareCard::takeInterrupts() {
    const uint16_t fired = uint16_t(bus_.firedLines() & grant_.lines);
    if (fired == 0) return false;
    for (int line = 0; line < 16; ++line) {
        if ((fired >> line & 1) == 0) continue;
        awaitingService_ = uint16_t(awaitingService_ | 1u << line);
        board_.setIrqLine(line, true);  // the 8259 takes the edge
        board_.setIrqLine(line, false);
    }
    return true;
}

void HardwareCard::interruptServiced(int line) {
    // Lines that takeInterrupts has not pulsed are ignored, so the end of some other interrupt on
    // the board sends no enable to the bus.
    if (line < 0 || line > 15 || (awaitingService_ >> line & 1) == 0) return;
    awaitingService_ = uint16_t(awaitingService_ & ~(1u << line));
    bus_.enableLine(line);
    if (bus_.linesFollowAccesses()) takeInterrupts();  // a request that waited comes now
}

bool HardwareCard::claimsAddress(uint32_t address) const {
    return address >= platform::megabyteAddress(platform::kFirstWindowMegabyte) && address < kBusAddressSpace &&
           megabyteGranted(grant_, address);
}

void HardwareCard::readMemory(uint32_t address, uint8_t* data, uint32_t count) {
    // An access passes whole or not at all. One that would run beyond its megabyte is dropped, and
    // the caller's buffer then keeps its contents.
    if (count == 0 || !claimsAddress(address) || claimEnd(address) - address < count) return;
    bus_.readPhysical(address, data, count);
}

void HardwareCard::writeMemory(uint32_t address, const uint8_t* data, uint32_t count) {
    if (count == 0 || !claimsAddress(address) || claimEnd(address) - address < count) return;
    bus_.writePhysical(address, data, count);
    if (bus_.linesFollowAccesses()) takeInterrupts();
}

uint32_t HardwareCard::claimEnd(uint32_t address) const { return (address | (kMegabyte - 1)) + 1; }

bool HardwareCard::refusesMove(uint32_t address, uint32_t count) {
    // Megabyte by megabyte, as the address wraps: every byte at or above 1 MB must be granted.
    uint32_t at = address & kBusAddressMask;
    for (uint32_t left = count; left > 0;) {
        // A chunk ends at the latest at a megabyte boundary, so one check of its first address
        // covers all of it.
        const uint32_t chunk = std::min<uint32_t>(left, ((at | (kMegabyte - 1)) + 1) - at);
        if (at >= platform::megabyteAddress(platform::kFirstWindowMegabyte) && !megabyteGranted(grant_, at)) {
            ++movesRefused_;
            return true;
        }
        left -= chunk;
        at = (at + chunk) & kBusAddressMask;
    }
    return false;
}

}  // namespace hardware
