// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_acquisition.h"

#include "devices/moravel_registers.h"

namespace devices {

using namespace moravel_registers;

void MoravelAcquisition::reset() {
    live_ = true;
    freezeField_ = kNoField;
    singleFramePending_ = false;
}

// A pending freeze whose field has begun already counts as frozen here, even before reach() clears
// live_.
bool MoravelAcquisition::liveAt(uint64_t t, uint64_t syncedField, uint64_t syncedFieldEndNs) const {
    if (!live_ || freezeField_ == kNoField) return live_;
    // Fields after syncedField start no earlier than syncedFieldEndNs, so no fieldStart() is
    // needed; an unknown end of 0 fails the test and falls through.
    if (freezeField_ > syncedField && t < syncedFieldEndNs) return true;  // its field has not begun
    return fields_.fieldStart(freezeField_) > t;
}

uint64_t MoravelAcquisition::freezeNs() const {
    return live_ && freezeField_ != kNoField ? fields_.fieldStart(freezeField_) : kNever;
}

void MoravelAcquisition::control(uint8_t value, uint64_t nowNs) {
    paintIfLive(nowNs);
    const uint64_t current = fields_.fieldAt(nowNs);
    if (value & kAcqLive) {
        const bool single = value & kAcqSingleFrame;
        // Restarting would push freezeField_ out again, and a program repeating the request would
        // never see the freeze.
        if (single && live_ && singleFramePending_) return;  // the capture already runs
        live_ = true;
        freezeField_ = kNoField;
        singleFramePending_ = false;
        if (single && !f_.noFreeze && !f_.noSingleFrame) {
            // Requested in field 10, the freeze falls at the start of field 13, after the rest of
            // 10 and all of 11 and 12.
            freezeField_ = current + 3;
            singleFramePending_ = true;
        }
    } else if (live_ && !f_.noFreeze) {
        // The earlier freeze wins: in field 10, one pending for 13 moves up to 11.
        if (freezeField_ == kNoField || freezeField_ > current + 1) freezeField_ = current + 1;
    }
}

void MoravelAcquisition::reach(uint64_t nowNs) {
    if (!live_ || freezeField_ == kNoField || fields_.fieldStart(freezeField_) > nowNs) return;
    // Uses freezeField_ before it is cleared, and the freeze's own time, since nowNs may lie
    // fields later.
    paint(freezeField_ - 1, fields_.fieldStart(freezeField_));
    live_ = false;
    freezeField_ = kNoField;
    singleFramePending_ = false;
}

void MoravelAcquisition::paintIfLive(uint64_t nowNs) {
    if (!live_) return;
    // painted_ keeps a first paint at time 0 from being skipped.
    if (painted_ && lastPaintNs_ == nowNs) return;
    paint(fields_.fieldAt(nowNs), nowNs);
}

// Bytes 0x57, 0x34, 0xF2 give 0x23456: the top nibble and bit 0 are dropped.
uint32_t MoravelAcquisition::address() const {
    return (uint32_t(regs_[kAcquisitionAddress0]) | uint32_t(regs_[kAcquisitionAddress1]) << 8 |
            uint32_t(regs_[kAcquisitionAddress2] & 0x0F) << 16) & ~1u;
}

// The picture of one field at the acquisition address.
void MoravelAcquisition::paint(uint64_t field, uint64_t atNs) {
    lastPaintNs_ = atNs;
    painted_ = true;
    if (f_.noVideo) return;
    frameBuffer_.paintPicture(address(), field, atNs);
}

}  // namespace devices
