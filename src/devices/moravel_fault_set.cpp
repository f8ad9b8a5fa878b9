// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_fault_set.h"

#include <algorithm>

namespace devices {
namespace {

// An intermittent fault's next edge is looked for this many stretches ahead at most; past them
// the card looks again (an edge that changes nothing).
constexpr uint64_t kEdgeSearchStretches = 1u << 20;
constexpr uint64_t kNsPerMs = 1'000'000;

}  // namespace

// Takes the state at t, then finds the start of the first later stretch whose state differs. With
// stretchNs = 1000 and t = 2500 the search starts at stretch 3; if that one matches and 4 differs,
// the edge is at 4000.
void Intermittent::settle(uint64_t t) {
    inForce = inForceAt(t);
    if (oneIn <= 1) {
        nextEdgeNs = kNever;
        return;
    }
    uint64_t stretch = t / stretchNs + 1;
    const uint64_t last = stretch + kEdgeSearchStretches;
    while (stretch < last && intermittentInForce(seed, oneIn, stretch) == inForce) ++stretch;
    // Strictly after t, even when t lies exactly on a boundary. If the search ran out, this is
    // merely the time to settle again.
    nextEdgeNs = stretch * stretchNs;
}

const CardFault& GivenFaults::add(const CardFault& fault) {
    if (fault.kind != CardFault::Kind::Intermittent) return always.emplace_back(fault);
    Intermittent i;
    i.oneIn = fault.oneIn;
    i.stretchNs = uint64_t(fault.stretchMs) * kNsPerMs;
    i.seed = fault.seed;
    parseCardFault(fault.inner, i.fault, nullptr);  // read as the plain name of a card fault
    return intermittents.emplace_back(std::move(i)).fault;
}

uint64_t GivenFaults::settle(uint64_t t) {
    uint64_t next = kNever;
    for (Intermittent& i : intermittents) {
        if (i.nextEdgeNs <= t || i.nextEdgeNs == kNever) i.settle(t);
        next = std::min(next, i.nextEdgeNs);
    }
    return next;
}

void GivenFaults::inForce(FaultSet& set) const {
    set = FaultSet{};
    for (const CardFault& fault : always) applyCardFault(fault, set);
    for (const Intermittent& i : intermittents)
        if (i.inForce) applyCardFault(i.fault, set);
}

bool GivenFaults::anyFrameBufferFault() const {
    FaultSet every;
    for (const CardFault& fault : always) applyCardFault(fault, every);
    for (const Intermittent& i : intermittents) applyCardFault(i.fault, every);
    return every.fbForce0 != 0 || every.fbForce1 != 0 || every.addressFaults() || every.decayBits != 0;
}

}  // namespace devices
