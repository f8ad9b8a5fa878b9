// SPDX-License-Identifier: GPL-2.0-or-later
// The card's clocks: the video fields of its decoder, the VGA picture it overlays, and the other
// device that pulses a noisy interrupt line. All of them are functions of machine time alone.
//
// Fields alternate even (field 0 at power-on) and odd at the decoder's field rate: 50 Hz (PAL)
// or 59.94 Hz (NTSC, 1001/60000 s a field). A new rate takes effect from the next field: the
// fields are counted on from an epoch, the start of the first field at the new rate.
// The live levels of register 0x09: bit 2 high for the first 0.5 ms of every field, bit 3 the
// same for odd fields only, bit 4 high for 63.5 us (two lines) of every 70 Hz VGA frame, bit 5
// high for 3.8 us of every 31.5 kHz VGA line.
#pragma once

#include <cstdint>

namespace devices::field_timing {

// Field periods as num / den nanoseconds.
inline constexpr uint64_t kPalNum = 20'000'000, kPalDen = 1;
inline constexpr uint64_t kNtscNum = 50'050'000, kNtscDen = 3;  // 1001/60000 s

// The fields' timeline: field n >= epochField starts at epochNs + (n - epochField) * num / den;
// field epochField - 1 (only after a change of rate) started at prevStartNs.
struct FieldTimeline {
    uint64_t epochNs = 0, epochField = 0, prevStartNs = 0;
    uint64_t periodNum = kNtscNum, periodDen = kNtscDen;

    // The field in progress at t.
    uint64_t fieldAt(uint64_t t) const {
        if (t < epochNs) return epochField - 1;
        const uint64_t d = t - epochNs;
        return epochField + ((d + 1) * periodDen - 1) / periodNum;
    }
    uint64_t fieldStart(uint64_t n) const {
        if (n < epochField) return prevStartNs;
        return epochNs + (n - epochField) * periodNum / periodDen;
    }
    // A new period from the field after the one in progress at nowNs; false when it is the same.
    bool setPeriod(uint64_t num, uint64_t den, uint64_t nowNs) {
        if (num == periodNum && den == periodDen) return false;
        const uint64_t current = fieldAt(nowNs);
        const uint64_t next = fieldStart(current + 1);
        prevStartNs = fieldStart(current);
        epochField = current + 1;
        epochNs = next;
        periodNum = num;
        periodDen = den;
        return true;
    }
};

// Register 0x09's level bits.
inline constexpr uint8_t kSyncVideo = 0x04;          // bit 2
inline constexpr uint8_t kSyncVideoOdd = 0x08;       // bit 3
inline constexpr uint8_t kSyncVgaVertical = 0x10;    // bit 4
inline constexpr uint8_t kSyncVgaHorizontal = 0x20;  // bit 5

inline constexpr uint64_t kVideoSyncPulseNs = 500'000;
// VGA: 70 Hz frames (period 1e8/7 ns), 31.5 kHz lines (period 2e6/63 ns).
inline constexpr uint64_t kVgaFrameScaled = 100'000'000, kVgaFrameScale = 7;
inline constexpr uint64_t kVgaFramePulseNs = 63'500;
inline constexpr uint64_t kVgaLineScaled = 2'000'000, kVgaLineScale = 63;
inline constexpr uint64_t kVgaLinePulseNs = 3'800;

// Bits 3-2 at t, in field number field that started at fieldStartNs.
inline uint8_t videoSyncLevels(uint64_t field, uint64_t fieldStartNs, uint64_t t) {
    if (t - fieldStartNs >= kVideoSyncPulseNs) return 0;
    return (field & 1) ? uint8_t(kSyncVideo | kSyncVideoOdd) : kSyncVideo;
}
// Bits 5-4 at t.
inline uint8_t vgaSyncLevels(uint64_t t) {
    uint8_t v = 0;
    if ((t * kVgaFrameScale) % kVgaFrameScaled < kVgaFramePulseNs * kVgaFrameScale) v |= kSyncVgaVertical;
    if ((t * kVgaLineScale) % kVgaLineScaled < kVgaLinePulseNs * kVgaLineScale) v |= kSyncVgaHorizontal;
    return v;
}

// The other device on a noisy line: a 1 ms pulse every 50 ms, from 5 ms on.
inline constexpr uint64_t kNoisePeriodNs = 50'000'000, kNoiseWidthNs = 1'000'000, kNoiseOffsetNs = 5'000'000;
inline bool noiseLevel(uint64_t t) {
    return t >= kNoiseOffsetNs && (t - kNoiseOffsetNs) % kNoisePeriodNs < kNoiseWidthNs;
}
inline uint64_t nextNoiseEdge(uint64_t t) {
    if (t < kNoiseOffsetNs) return kNoiseOffsetNs;
    const uint64_t r = (t - kNoiseOffsetNs) % kNoisePeriodNs;
    const uint64_t start = t - r;
    return r < kNoiseWidthNs ? start + kNoiseWidthNs : start + kNoisePeriodNs;
}

}  // namespace devices::field_timing
