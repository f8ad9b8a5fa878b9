// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/pic_pair.h"

namespace devices {
namespace {

constexpr uint8_t kIcw1 = 0x10;          // command bit 4: initialisation starts
constexpr uint8_t kOcw3 = 0x08;          // command bit 3 (bit 4 clear): read select, poll, special mask
constexpr uint8_t kEoiKind = 0xE0;       // command bits 7-5 of an OCW2
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;   // + the line in bits 2-0
constexpr uint8_t kCascadeLine = 2;

constexpr size_t kLogLimit = 4096;  // then the older half goes

// The chip's highest-priority request, unless a line of the same or a higher priority is in
// service: the line, or -1.
int highestRequest(uint8_t requests, uint8_t inService) {
    for (int i = 0; i < 8; ++i) {
        if (inService & (1u << i)) return -1;
        if (requests & (1u << i)) return i;
    }
    return -1;
}

}  // namespace

void PicPair::reset() {
    s_ = PicState{};
    updateIrq();
}

uint8_t PicPair::readPort(uint16_t offset) {
    switch (offset) {
    case kMasterCommand: return s_.chip[0].irr;
    case kMasterData: return s_.chip[0].imr;
    case kSlaveCommand: return s_.chip[1].irr;
    case kSlaveData: return s_.chip[1].imr;
    default: return 0xFF;
    }
}

void PicPair::writePort(uint16_t offset, uint8_t value) {
    if (offset > kSlaveData) return;
    if (writes_.size() >= kLogLimit) writes_.erase(writes_.begin(), writes_.begin() + kLogLimit / 2);
    writes_.emplace_back(portOf(offset), value);
    write(offset, value);
}

void PicPair::write(uint16_t offset, uint8_t value) {
    switch (offset) {
    case kMasterCommand: writeCommand(s_.chip[0], value); break;
    case kMasterData: s_.chip[0].imr = value; break;
    case kSlaveCommand: writeCommand(s_.chip[1], value); break;
    case kSlaveData: s_.chip[1].imr = value; break;
    default: return;
    }
    updateIrq();
}

void PicPair::writeCommand(PicChip& chip, uint8_t value) {
    if (value & kIcw1) return;  // the BIOS's initialisation stays
    if (value & kOcw3) return;  // reads keep returning the request register
    switch (value & kEoiKind) {
    case kNonSpecificEoi:  // the highest priority in service
        for (int i = 0; i < 8; ++i) {
            if (chip.isr & (1u << i)) {
                chip.isr &= uint8_t(~(1u << i));
                break;
            }
        }
        break;
    case kSpecificEoi: chip.isr &= uint8_t(~(1u << (value & 7))); break;
    default: break;
    }
}

void PicPair::setIrqLine(int line, bool level) {
    if (line < 0 || line > 15 || line == kCascadeLine) return;
    PicChip& chip = s_.chip[line >> 3];
    const uint8_t bit = uint8_t(1u << (line & 7));
    const bool rising = level && !(chip.lines & bit);
    chip.lines = level ? uint8_t(chip.lines | bit) : uint8_t(chip.lines & ~bit);
    if (!rising) return;
    chip.irr |= bit;
    updateIrq();
}

int PicPair::acknowledge() {
    const int line = pending_;
    if (line < 0) return -1;
    PicChip& chip = s_.chip[line >> 3];
    const uint8_t bit = uint8_t(1u << (line & 7));
    chip.irr &= uint8_t(~bit);
    chip.isr |= bit;
    if (line >= 8) s_.chip[0].isr |= uint8_t(1u << kCascadeLine);
    updateIrq();
    return line;
}

void PicPair::updateIrq() {
    const PicChip& master = s_.chip[0];
    const PicChip& slave = s_.chip[1];
    const int slaveLine = highestRequest(uint8_t(slave.irr & ~slave.imr), slave.isr);
    uint8_t requests = master.irr;
    if (slaveLine >= 0) requests |= uint8_t(1u << kCascadeLine);
    const int line = highestRequest(uint8_t(requests & ~master.imr), master.isr);
    pending_ = line == kCascadeLine ? 8 + slaveLine : line;
}

}  // namespace devices
