// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_fault_set.h"

namespace devices {
namespace {

// An intermittent fault's next edge is looked for this many stretches ahead at most; past them
// the card looks again (an edge that changes nothing).
constexpr uint64_t kEdgeSearchStretches = 1u << 20;

}  // namespace

void Intermittent::settle(uint64_t t) {
    inForce = inForceAt(t);
    if (oneIn <= 1) {
        nextEdgeNs = kNever;
        return;
    }
    uint64_t stretch = t / stretchNs + 1;
    const uint64_t last = stretch + kEdgeSearchStretches;
    while (stretch < last && intermittentInForce(seed, oneIn, stretch) == inForce) ++stretch;
    nextEdgeNs = stretch * stretchNs;
}

}  // namespace devices
