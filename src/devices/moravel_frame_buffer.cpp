// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/moravel_frame_buffer.h"

#include <algorithm>
#include <cstring>

namespace devices {
namespace {

constexpr int kPictureWidth = 32, kPictureLines = 8;
constexpr uint32_t kPictureLinePitch = 1024;

}  // namespace

void MoravelFrameBuffer::keepWriteTimes() {
    if (wordWrittenNs_.empty()) wordWrittenNs_.assign(kSize / 2, 0);
}

// The cell a byte offset reaches through the address lines (fb-addr-stuck, fb-addr-short).
uint32_t MoravelFrameBuffer::cellOf(uint32_t offset) const {
    uint32_t a = offset;
    for (const AddressShort& s : f_.addressShorts) {
        const uint32_t both = (1u << s.a) | (1u << s.b);
        if ((a & both) != both) a &= ~both;  // the AND of the two lines on both
    }
    return (a & ~f_.addressForce0) | f_.addressForce1;
}

// The cell's byte as it is at nowNs: a decayed 1 reads 0 (fb-decay in force).
uint8_t MoravelFrameBuffer::decayedCell(uint32_t cell, uint64_t nowNs) const {
    uint8_t v = cells_[cell];
    if (f_.decayBits == 0) return v;
    const int lane = int(cell & 1);
    const uint8_t bits = uint8_t(f_.decayBits >> (lane * 8));
    if ((v & bits) == 0) return v;
    const uint64_t written = wordWrittenNs_[cell >> 1];
    const uint64_t age = nowNs > written ? nowNs - written : 0;
    for (int b = 0; b < 8; ++b) {
        if ((bits & (1u << b)) && age >= f_.decayNs[lane * 8 + b]) v = uint8_t(v & ~(1u << b));
    }
    return v;
}

// A cell written at atNs (by the bus or by acquisition).
void MoravelFrameBuffer::writeCell(uint32_t cell, uint8_t value, uint64_t atNs) {
    cells_[cell] = value;
    if (!wordWrittenNs_.empty()) wordWrittenNs_[cell >> 1] = atNs;
}

// Address lines below the lowest faulty one pass through: a run of that many aligned bytes
// reaches a run of as many cells.
uint32_t MoravelFrameBuffer::passedRun() const {
    uint32_t lines = f_.addressForce0 | f_.addressForce1;
    for (const AddressShort& s : f_.addressShorts) lines |= (1u << s.a) | (1u << s.b);
    return lines == 0 ? kSize : (lines & (~lines + 1));
}

void MoravelFrameBuffer::read(uint32_t offset, uint8_t* data, uint32_t span, uint64_t nowNs) const {
    if (plain()) {
        std::memcpy(data, &cells_[offset], span);
    } else {
        const uint32_t run = passedRun();
        for (uint32_t k = 0; k < span;) {
            const uint32_t within = (offset + k) & (run - 1);
            const uint32_t n = std::min(span - k, run - within);
            const uint32_t cell = cellOf(offset + k - within) + within;
            if (f_.decayBits == 0) {
                std::memcpy(&data[k], &cells_[cell], n);
            } else {
                for (uint32_t i = 0; i < n; ++i) data[k + i] = decayedCell(cell + i, nowNs);
            }
            k += n;
        }
    }
    if (f_.fbForce0 == 0 && f_.fbForce1 == 0) return;
    const uint8_t force0[2] = {uint8_t(f_.fbForce0), uint8_t(f_.fbForce0 >> 8)};
    const uint8_t force1[2] = {uint8_t(f_.fbForce1), uint8_t(f_.fbForce1 >> 8)};
    for (uint32_t k = 0; k < span; ++k) {
        const uint32_t lane = (offset + k) & 1;
        data[k] = uint8_t((data[k] & ~force0[lane]) | force1[lane]);
    }
}

// The byte lanes alternate luma (even) and chroma (odd); a lane's write mask and the bits the
// memory stores are the same for the whole run.
void MoravelFrameBuffer::write(uint32_t offset, const uint8_t* data, uint32_t span, const uint8_t laneMask[2],
                               uint64_t nowNs) {
    const uint8_t laneStored[2] = {kLumaStored, kChromaStored};
    if (!plain()) {
        // Byte by byte in the bus's order (two offsets may reach one cell); a lane written whole
        // keeps nothing of the old cell, so its decay need not be worked out.
        const uint32_t run = passedRun();
        for (uint32_t k = 0; k < span;) {
            const uint32_t within = (offset + k) & (run - 1);
            const uint32_t n = std::min(span - k, run - within);
            const uint32_t cell = cellOf(offset + k - within) + within;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t lane = (offset + k + i) & 1;
                const uint8_t mask = laneMask[lane];
                const uint8_t old = mask == 0xFF ? 0 : decayedCell(cell + i, nowNs);
                writeCell(cell + i, uint8_t(((old & ~mask) | (data[k + i] & mask)) & laneStored[lane]), nowNs);
            }
            k += n;
        }
        return;
    }
    uint8_t* cells = &cells_[offset];
    const uint8_t* in = data;
    uint32_t k = 0;
    auto store = [&](uint32_t at) {
        const uint32_t lane = (offset + at) & 1;
        cells[at] = uint8_t(((cells[at] & ~laneMask[lane]) | (in[at] & laneMask[lane])) & laneStored[lane]);
    };
    if (offset & 1) store(k++);
    // Word by word from an even offset: lane 0 then lane 1; four words at a time where they can.
    const uint8_t keep0 = uint8_t(~laneMask[0]), keep1 = uint8_t(~laneMask[1]);
    const uint8_t take0 = uint8_t(laneMask[0] & kLumaStored), take1 = uint8_t(laneMask[1] & kChromaStored);
    uint8_t keepLanes[8], takeLanes[8];
    for (int b = 0; b < 8; b += 2) {
        keepLanes[b] = uint8_t(keep0 & kLumaStored);
        keepLanes[b + 1] = uint8_t(keep1 & kChromaStored);
        takeLanes[b] = take0;
        takeLanes[b + 1] = take1;
    }
    uint64_t keep8, take8;
    std::memcpy(&keep8, keepLanes, 8);
    std::memcpy(&take8, takeLanes, 8);
    for (; k + 8 <= span; k += 8) {
        uint64_t old8, in8;
        std::memcpy(&old8, &cells[k], 8);
        std::memcpy(&in8, &in[k], 8);
        old8 = (old8 & keep8) | (in8 & take8);
        std::memcpy(&cells[k], &old8, 8);
    }
    for (; k + 1 < span; k += 2) {
        cells[k] = uint8_t((cells[k] & keep0 & kLumaStored) | (in[k] & take0));
        cells[k + 1] = uint8_t((cells[k + 1] & keep1 & kChromaStored) | (in[k + 1] & take1));
    }
    if (k < span) store(k);
}

void MoravelFrameBuffer::paintPicture(uint32_t origin, uint64_t field, uint64_t atNs) {
    for (int y = 0; y < kPictureLines; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            const uint32_t at = (origin + uint32_t(y) * kPictureLinePitch + uint32_t(x) * 2) % kSize;
            const uint8_t luma = uint8_t(((x + int(field % 32) * 2) * 8 + y * 16) & kLumaStored);
            if (plain()) {
                cells_[at] = luma;
                cells_[at + 1] = 0;
            } else {
                writeCell(cellOf(at), luma, atNs);
                writeCell(cellOf(at + 1), 0, atNs);
            }
        }
    }
}

uint16_t MoravelFrameBuffer::peekWord(uint32_t byteOffset) const {
    const uint32_t o = byteOffset & (kSize - 2);
    return uint16_t(cells_[o] | (cells_[o + 1] << 8));
}

void MoravelFrameBuffer::placeIn(uint8_t* storage) {
    if (storage == cells_) return;
    std::memcpy(storage, cells_, kSize);
    cells_ = storage;
    ownCells_ = std::vector<uint8_t>();
}

}  // namespace devices
