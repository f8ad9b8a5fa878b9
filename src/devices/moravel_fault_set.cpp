// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_fault_set.h"

#include <algorithm>
#include <type_traits>

#include "devices/moravel_card.h"
#include "devices/moravel_i2c.h"

namespace devices {
namespace {

constexpr uint64_t kNsPerMs = 1'000'000, kNsPerUs = 1'000;
// An intermittent fault's next edge is looked for this many stretches ahead at most; past them
// the card looks again (an edge that changes nothing).
constexpr uint64_t kEdgeSearchStretches = 1u << 20;

}  // namespace

// Faults accumulate: each call adds to what the set already holds, and no case takes a fault out.
// The index and bit numbers are used as they come, so they must already be in range, bit 0 to 7
// for a register or mixer fault and 0 to 15 for the frame buffer.
void FaultSet::add(const CardFault& fault) {
    switch (fault.kind) {
    case CardFault::Kind::Absent: absent = true; break;
    case CardFault::Kind::AccessEnableIgnored: accessEnableIgnored = true; break;
    case CardFault::Kind::IndexDead: indexDead = true; break;
    case CardFault::Kind::NoFreeze: noFreeze = true; break;
    case CardFault::Kind::NoSingleFrame: noSingleFrame = true; break;
    case CardFault::Kind::NoVideo: noVideo = true; break;
    case CardFault::Kind::RegisterStuck:
        stick(regForce0[fault.index], regForce1[fault.index], uint8_t(1u << fault.bit), fault.level);
        break;
    case CardFault::Kind::MixerStuck:
        stick(mixerForce0[fault.index], mixerForce1[fault.index], uint8_t(1u << fault.bit), fault.level);
        break;
    case CardFault::Kind::IrqDead: irqDead |= uint8_t(1u << cardIrqLinePosition(fault.line)); break;
    case CardFault::Kind::IrqNoisy: irqNoisy |= uint8_t(1u << cardIrqLinePosition(fault.line)); break;
    case CardFault::Kind::FrameBufferStuck: stick(fbForce0, fbForce1, uint16_t(1u << fault.bit), fault.level); break;
    case CardFault::Kind::WindowDead: windowDead |= uint16_t(1u << fault.megabyte); break;
    case CardFault::Kind::RegisterCoupled:
        couplings.push_back({fault.index, uint8_t(fault.bit), fault.victimIndex, uint8_t(fault.victimBit)});
        break;
    case CardFault::Kind::AddressStuck:
        stick(addressForce0, addressForce1, uint32_t(1u << fault.addressLine), fault.level);
        break;
    case CardFault::Kind::AddressShort:
        addressShorts.push_back({uint8_t(fault.addressLine), uint8_t(fault.otherAddressLine)});
        break;
    case CardFault::Kind::FrameBufferDecay: {
        const uint64_t ns = uint64_t(fault.delayMs) * kNsPerMs;
        // decayNs[bit] counts only while its bit in decayBits is set, so the test must come before
        // the bit is set below. A first fault stores its time; later ones can only shorten it: 50
        // ms, then 20 ms, leaves 20'000'000 ns.
        if (!(decayBits & (1u << fault.bit)) || ns < decayNs[fault.bit]) decayNs[fault.bit] = ns;
        decayBits = uint16_t(decayBits | (1u << fault.bit));
        break;
    }
    // Here the longest delay wins: 300 us, then 100 us, stays 300'000 ns.
    case CardFault::Kind::IrqLate: irqLateNs = std::max(irqLateNs, uint64_t(fault.delayUs) * kNsPerUs); break;
    case CardFault::Kind::I2cNoAck:
        (fault.device == MoravelI2cBus::kDecoder ? decoderDeaf : colourDeaf) = true;
        break;
    case CardFault::Kind::Intermittent: break;  // the card keeps those apart
    }
}

void FaultSet::merge(const FaultSet& o) {
    absent |= o.absent;
    accessEnableIgnored |= o.accessEnableIgnored;
    indexDead |= o.indexDead;
    noFreeze |= o.noFreeze;
    noSingleFrame |= o.noSingleFrame;
    noVideo |= o.noVideo;
    // Where the two sets disagree on a bit, o wins, so the order of merges matters. With force0 =
    // 0x01 and o1 = 0x01, the bit leaves force0 and enters force1. No bit ends up in both masks
    // unless o itself has it in both.
    auto mergeForce = [](auto& force0, auto& force1, auto o0, auto o1) {
        using T = std::remove_reference_t<decltype(force0)>;
        force0 = T((force0 & ~o1) | o0);
        force1 = T((force1 & ~o0) | o1);
    };
    for (int i = 0; i < 256; ++i) {
        mergeForce(regForce0[i], regForce1[i], o.regForce0[i], o.regForce1[i]);
        mergeForce(mixerForce0[i], mixerForce1[i], o.mixerForce0[i], o.mixerForce1[i]);
    }
    mergeForce(fbForce0, fbForce1, o.fbForce0, o.fbForce1);
    windowDead |= o.windowDead;
    irqDead |= o.irqDead;
    irqNoisy |= o.irqNoisy;
    couplings.insert(couplings.end(), o.couplings.begin(), o.couplings.end());
    mergeForce(addressForce0, addressForce1, o.addressForce0, o.addressForce1);
    addressShorts.insert(addressShorts.end(), o.addressShorts.begin(), o.addressShorts.end());
    for (int b = 0; b < 16; ++b) {
        if (!(o.decayBits & (1u << b))) continue;
        if (!(decayBits & (1u << b)) || o.decayNs[b] < decayNs[b]) decayNs[b] = o.decayNs[b];
    }
    // Joined only after the loop, which needs the old bits to tell a real decay time here from an
    // unused entry.
    decayBits |= o.decayBits;
    irqLateNs = std::max(irqLateNs, o.irqLateNs);
    decoderDeaf |= o.decoderDeaf;
    colourDeaf |= o.colourDeaf;
}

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

}  // namespace devices
