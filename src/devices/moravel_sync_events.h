// SPDX-License-Identifier: GPL-2.0-or-later
// The card's vertical-sync events: at each field start whose enable bit is set (register 0x09
// bit 0 even, bit 1 odd) the card latches an event; writing the enable bit as 0 clears that
// field's latch. Without a video input (no-video) no field has one. irq-late: a field's event
// reaches the latch that long after the field's start, if its enable bit is set then and has
// stayed set since the field started (clearing it drops the events on their way). Across a change
// of field rate the events on their way keep their times.
#pragma once

#include <cstdint>
#include <deque>

#include "devices/moravel_fault_set.h"
#include "devices/moravel_field_timing.h"

namespace devices {

class MoravelSyncEvents {
public:
    // The card's fields and faults in force, read at each use.
    MoravelSyncEvents(const field_timing::FieldTimeline& fields, const FaultSet& faults) : fields_(fields), f_(faults) {}

    void reset();  // no latch, nothing on the way

    bool latched() const { return latch_[0] || latch_[1]; }
    // The fields f0 + 1 to f1 have started by now (the card's last sync was in field f0), with the
    // enable bits as they are: their events latched or sent on their way, and the events on
    // their way that arrived by now latched. True when a latch was set.
    bool pass(uint64_t f0, uint64_t f1, uint64_t nowNs, uint8_t enables);
    // The enable bits written: a cleared one drops its field's latch and the events on their way.
    void enablesWritten(uint8_t enables);
    // When the next latch is set, as of the card's last sync at lastSyncNs; kNever when none.
    uint64_t nextLatchNs(uint64_t lastSyncNs, uint8_t enables) const;
    // When the first event on its way arrives; kNever when none is.
    uint64_t nextArrivalNs() const { return late_.empty() ? kNever : late_.front().atNs; }

private:
    struct LateEvent {
        uint64_t atNs;
        int parity;
    };
    bool latch(int parity, uint8_t enables);
    void sendOrLatch(uint64_t f0, uint64_t f1, uint64_t nowNs, uint8_t enables, bool& moved);

    const field_timing::FieldTimeline& fields_;
    const FaultSet& f_;
    bool latch_[2] = {false, false};  // the event of the even / odd field
    std::deque<LateEvent> late_;      // irq-late: the events on their way, oldest first
};

}  // namespace devices
