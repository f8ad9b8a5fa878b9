// SPDX-License-Identifier: GPL-2.0-or-later
// The card's frame buffer: 1 MB of 16-bit words, luma in the low byte (bit 0 not stored) and
// chroma in the high byte (bits 3-0 not stored), with the faults of its memory: stuck data bits,
// stuck or shorted word address lines (byte address bits 1-19; bit 0 is the byte lane), so two
// words share one cell, and decaying bits (each word keeps the time of its last write; a 1 in
// the bit reads 0 once the delay has passed, and a masked write keeps it 0). The bus and the
// card's acquisition reach the same cells through the same address lines.
// Where the buffer sits in the address space (the window) and what the write masks are is the
// card's: here a bus access is already an offset within the 1 MB and a mask for each byte lane.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/moravel_fault_set.h"
#include "platform/card_window.h"

namespace devices {

class MoravelFrameBuffer {
public:
    static constexpr uint32_t kSize = platform::kMegabyte;  // one window
    static constexpr uint8_t kLumaStored = 0xFE;
    static constexpr uint8_t kChromaStored = 0xF0;

    // faults: the card's faults in force, read at each access (the card makes them afresh).
    explicit MoravelFrameBuffer(const FaultSet& faults) : f_(faults) {}
    MoravelFrameBuffer(const MoravelFrameBuffer&) = delete;  // cells_ may point into ownCells_
    MoravelFrameBuffer& operator=(const MoravelFrameBuffer&) = delete;

    // From the first decay fault on, in force or not, each word's write time is kept.
    void keepWriteTimes();

    // span bytes from offset on as the bus reads them at nowNs (offset + span within the 1 MB).
    void read(uint32_t offset, uint8_t* data, uint32_t span, uint64_t nowNs) const;
    // span bytes written by the bus at nowNs: only the bits of laneMask[0] in luma (even offsets)
    // and of laneMask[1] in chroma (odd) change.
    void write(uint32_t offset, const uint8_t* data, uint32_t span, const uint8_t laneMask[2], uint64_t nowNs);
    // Live acquisition's picture of one field at origin (a byte offset): a 32 x 8 pixel grey
    // ramp, line pitch 1024 bytes, chroma 0, that moves two pixels a field. Not masked.
    void paintPicture(uint32_t origin, uint64_t field, uint64_t atNs);

    // The stored word at byteOffset (even), faults aside.
    uint16_t peekWord(uint32_t byteOffset) const;

    // The cells from now on in storage (kSize bytes that outlive the buffer: a memory file that
    // another process maps, say), with what they hold copied there first. The buffer alone
    // writes them, so storage holds the stored bits only.
    void placeIn(uint8_t* storage);

private:
    // The plain paths (memcpy, eight bytes at a time) serve a buffer without address or decay
    // faults; otherwise each run of bytes that the address lines pass whole reaches its cells
    // together, and each byte goes through the write times.
    bool plain() const { return !f_.addressFaults() && wordWrittenNs_.empty(); }
    uint32_t cellOf(uint32_t offset) const;
    uint8_t decayedCell(uint32_t cell, uint64_t nowNs) const;
    void writeCell(uint32_t cell, uint8_t value, uint64_t atNs);
    uint32_t passedRun() const;

    const FaultSet& f_;
    std::vector<uint8_t> ownCells_ = std::vector<uint8_t>(kSize, 0);  // none once placed elsewhere
    uint8_t* cells_ = ownCells_.data();
    std::vector<uint64_t> wordWrittenNs_;  // fb-decay, once any is given
};

}  // namespace devices
