// SPDX-License-Identifier: GPL-2.0-or-later
// The card's acquisition, driven by register 0x20: bit 0 written 1 = live; written 0 = freeze at
// the end of the current field; bits 0 and 1 written 1 = capture one frame: stay live to the end
// of the current field and the two fields after it, then freeze. A second freeze request never
// delays one pending. While live the card keeps writing a 32 x 8 pixel moving grey picture (line
// pitch 1024 bytes, chroma 0) at the acquisition address (0x2A-0x2C, 20 bits, a byte offset). It
// is painted lazily: whenever the frame buffer is reached or the acquisition state changes, with
// the picture of the field in progress (or of the last field before the freeze). Faults: no-freeze
// (no request takes effect), no-single-frame (a capture never freezes), no-video (no picture).
#pragma once

#include <cstdint>

#include "devices/moravel_fault_set.h"
#include "devices/moravel_field_timing.h"
#include "devices/moravel_frame_buffer.h"

namespace devices {

class MoravelAcquisition {
public:
    // The card's frame buffer, faults in force, fields and main register file, read at each use.
    MoravelAcquisition(MoravelFrameBuffer& frameBuffer, const FaultSet& faults,
                       const field_timing::FieldTimeline& fields, const uint8_t* registers)
        : frameBuffer_(frameBuffer), f_(faults), fields_(fields), regs_(registers) {}

    void reset();  // live, no freeze pending (power-on, the card's reset)

    bool live() const { return live_; }
    // Live at t (not before the card's last sync, which lies in field syncedField; it ends at
    // syncedFieldEndNs, 0 when not known): the field's start is only worked out when needed.
    bool liveAt(uint64_t t, uint64_t syncedField, uint64_t syncedFieldEndNs) const;
    // When a pending freeze takes effect (its field's start); kNever when none is pending.
    uint64_t freezeNs() const;

    // Register 0x20 written with value at nowNs.
    void control(uint8_t value, uint64_t nowNs);
    // Time has reached nowNs: a freeze whose field has begun takes effect, with the picture of the
    // last field before it.
    void reach(uint64_t nowNs);
    // Live acquisition has painted the frame buffer up to nowNs.
    void paintIfLive(uint64_t nowNs);

private:
    static constexpr uint64_t kNoField = UINT64_MAX;

    uint32_t address() const;
    void paint(uint64_t field, uint64_t atNs);

    MoravelFrameBuffer& frameBuffer_;
    const FaultSet& f_;
    const field_timing::FieldTimeline& fields_;
    const uint8_t* regs_;
    bool live_ = true;
    uint64_t freezeField_ = kNoField;  // acquisition stops at this field's start
    bool singleFramePending_ = false;
    uint64_t lastPaintNs_ = 0;
    bool painted_ = false;
};

}  // namespace devices
