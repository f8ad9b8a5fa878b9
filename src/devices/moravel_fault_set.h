// SPDX-License-Identifier: GPL-2.0-or-later
// The card's faults as they act: one set of them in force at a time, and the intermittent
// faults, each in force in the stretches its seed draws. The card keeps the list of faults given;
// the set in force is made afresh from it (each fault's row applies it: applyCardFault) at each
// edge of an intermittent fault's stretches.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/device.h"
#include "devices/moravel_faults.h"

namespace devices {

struct Coupling {
    uint8_t index, bit;              // the register written and the bit of the written value
    uint8_t victimIndex, victimBit;  // the cell that follows it
};
struct AddressShort {
    uint8_t a, b;  // byte address bits
};

// Faults of the card as they act; one set is in force at a time (the union of those in force).
struct FaultSet {
    bool absent = false, accessEnableIgnored = false, indexDead = false;
    bool noFreeze = false, noSingleFrame = false, noVideo = false;
    uint8_t regForce0[256] = {}, regForce1[256] = {};
    uint8_t mixerForce0[256] = {}, mixerForce1[256] = {};
    uint16_t fbForce0 = 0, fbForce1 = 0;
    uint16_t windowDead = 0;  // bit M
    uint8_t irqDead = 0, irqNoisy = 0;  // bit k: line kCardIrqLines[k]
    std::vector<Coupling> couplings;
    uint32_t addressForce0 = 0, addressForce1 = 0;  // byte address bits stuck at 0 / 1
    std::vector<AddressShort> addressShorts;
    uint16_t decayBits = 0;
    uint64_t decayNs[16] = {};  // for each bit of decayBits
    uint64_t irqLateNs = 0;
    bool decoderDeaf = false, colourDeaf = false;  // i2c-no-ack

    bool addressFaults() const { return addressForce0 != 0 || addressForce1 != 0 || !addressShorts.empty(); }

    // A bit stuck at level: a later fault on the same bit wins.
    template <typename T>
    static void stick(T& force0, T& force1, T mask, bool level) {
        force0 = T(level ? force0 & ~mask : force0 | mask);
        force1 = T(level ? force1 | mask : force1 & ~mask);
    }
};

// An intermittent fault: its inner fault, in force in the stretches the seed draws.
struct Intermittent {
    uint32_t oneIn = 1;
    uint64_t stretchNs = 0;
    uint32_t seed = 0;
    CardFault fault;
    bool inForce = false;
    uint64_t nextEdgeNs = kNever;

    bool inForceAt(uint64_t t) const { return intermittentInForce(seed, oneIn, t / stretchNs); }
    // The state at t and the first stretch start after t where it changes (or where the search stops).
    void settle(uint64_t t);
};

// The faults given to a card, as they were given: those always in force and the intermittent ones.
struct GivenFaults {
    std::vector<CardFault> always;
    std::vector<Intermittent> intermittents;

    // A parsed fault kept; the fault that acts (an intermittent one's inner fault) is returned.
    const CardFault& add(const CardFault& fault);
    // Each intermittent fault's state at t (looked at again only where it may change); the
    // earliest next edge among them, kNever when none.
    uint64_t settle(uint64_t t);
    // The set in force made afresh in set: those always in force, then each intermittent one in
    // force, in the order given.
    void inForce(FaultSet& set) const;
    // Whether any fault given, in force or not, is one of the frame buffer's memory: a read then
    // answers other than the stored bits, or (decay) will.
    bool anyFrameBufferFault() const;
};

}  // namespace devices
