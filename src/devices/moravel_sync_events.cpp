// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_sync_events.h"

#include <algorithm>
#include <iterator>

#include "devices/moravel_registers.h"

namespace devices {

using moravel_registers::kSyncEnableEven;

void MoravelSyncEvents::reset() {
    late_.clear();
    latch_[0] = latch_[1] = false;
}

// An event of a field of parity p reaches the latch.
bool MoravelSyncEvents::latch(int p, uint8_t enables) {
    if (!(enables & (kSyncEnableEven << p)) || latch_[p]) return false;
    latch_[p] = true;
    return true;
}

bool MoravelSyncEvents::pass(uint64_t f0, uint64_t f1, uint64_t nowNs, uint8_t enables) {
    bool moved = false;
    if (!late_.empty() || f_.irqLateNs != 0) {
        sendOrLatch(f0, f1, nowNs, enables, moved);
    } else if (f1 > f0 && !f_.noVideo) {
        for (int p = 0; p < 2; ++p) {
            const bool fieldOfParity = (f1 - f0 >= 2) || int(f1 & 1) == p;
            if (fieldOfParity) moved |= latch(p, enables);
        }
    }
    return moved;
}

// irq-late: the events that arrived by now, and the fields started since the last sync (f0 + 1
// to f1) sent on their way, each with its enable bit as it is at the field's start.
void MoravelSyncEvents::sendOrLatch(uint64_t f0, uint64_t f1, uint64_t nowNs, uint8_t enables, bool& moved) {
    while (!late_.empty() && late_.front().atNs <= nowNs) {
        moved |= latch(late_.front().parity, enables);
        late_.pop_front();
    }
    if (f1 <= f0 || f_.noVideo) return;
    // More fields than any delay covers (10 s is some 600 fields): the older ones have arrived.
    constexpr uint64_t kFieldsOnTheWay = 1024;
    uint64_t first = f0 + 1;
    if (f1 - f0 > kFieldsOnTheWay) {
        first = f1 - kFieldsOnTheWay + 1;
        moved |= latch(0, enables);
        moved |= latch(1, enables);
    }
    for (uint64_t n = first; n <= f1; ++n) {
        const int p = int(n & 1);
        if (!(enables & (kSyncEnableEven << p))) continue;
        const uint64_t at = fields_.fieldStart(n) + f_.irqLateNs;
        if (at <= nowNs) {
            moved |= latch(p, enables);
            continue;
        }
        auto place = late_.end();  // in time order (a shorter delay may follow a longer one)
        while (place != late_.begin() && std::prev(place)->atNs > at) --place;
        late_.insert(place, LateEvent{at, p});
    }
}

void MoravelSyncEvents::enablesWritten(uint8_t enables) {
    for (int p = 0; p < 2; ++p)
        if (!(enables & (kSyncEnableEven << p))) latch_[p] = false;
    // A late event whose enable bit is cleared on its way is lost.
    for (auto e = late_.begin(); e != late_.end();)
        e = (enables & (kSyncEnableEven << e->parity)) ? std::next(e) : late_.erase(e);
}

uint64_t MoravelSyncEvents::nextLatchNs(uint64_t lastSyncNs, uint8_t enables) const {
    uint64_t next = kNever;
    const uint64_t field = fields_.fieldAt(lastSyncNs);
    for (int p = 0; p < 2; ++p) {
        if (!(enables & (kSyncEnableEven << p)) || latch_[p]) continue;
        for (const LateEvent& e : late_) {
            if (e.parity != p) continue;
            next = std::min(next, e.atNs);
            break;
        }
        if (f_.noVideo) continue;
        const uint64_t n = (int((field + 1) & 1) == p) ? field + 1 : field + 2;
        next = std::min(next, fields_.fieldStart(n) + f_.irqLateNs);
    }
    return next;
}

}  // namespace devices
