// SPDX-License-Identifier: GPL-2.0-or-later
// The board's memory: conventional memory as the program reads and writes it (the tick count's
// reads, which tell an idle poll, and the text page's rows written), the physical address space
// of the block move (extended memory and the memory devices), and the direct views of tests.
#include <algorithm>
#include <cstring>

#include "devices/cost_model.h"
#include "devices/pc_board.h"
#include "devices/pc_memory_map.h"
#include "platform/card_window.h"

namespace devices {
using namespace memory_map;

// ---------------------------------------------------------------------------------------------
// Memory

void PcBoard::noteTickRead(uint32_t linear) {
    if (linear != kBdaTickCount) return;
    uint32_t ticks = tickCount();
    if (idleStreak_ && ticks == lastTickSeen_) {
        // Nothing but tick and keyboard polls since the last reading, and no tick since: the
        // program is waiting. Pass the time to whatever can change what it sees next.
        idlePoll(nextEventNs());
        ticks = tickCount();
    }
    lastTickSeen_ = ticks;
    idleStreak_ = true;
}

uint32_t PcBoard::noteRead(uint16_t segment, uint16_t offset) {
    step(cost::kMemoryAccessNs);
    uint32_t linear = linearOf(segment, offset);
    if (linear >= kBdaTickCount && linear < kBdaTickCount + 4) {
        noteTickRead(linear);
    } else {
        idleStreak_ = false;
    }
    return linear;
}

uint8_t PcBoard::readByte(uint16_t segment, uint16_t offset) { return mem(noteRead(segment, offset)); }

uint16_t PcBoard::readWord(uint16_t segment, uint16_t offset) {
    uint32_t linear = noteRead(segment, offset);
    return uint16_t(mem(linear) | mem(linear + 1) << 8);
}

void PcBoard::markDirty(uint32_t linear) {
    if (linear - textPageBase_ < kTextPageBytes) dirtyRows_ |= 1u << ((linear - textPageBase_) / kRowBytes);
}

void PcBoard::markDirtyRange(uint32_t linear, uint32_t count) {
    if (count == 0) return;
    const uint32_t first = std::max(linear, textPageBase_);
    const uint32_t last = std::min(linear + count - 1, textPageBase_ + kTextPageBytes - 1);
    if (first > last) return;
    const uint32_t firstRow = (first - textPageBase_) / kRowBytes, lastRow = (last - textPageBase_) / kRowBytes;
    dirtyRows_ |= ((2u << lastRow) - 1) & ~((1u << firstRow) - 1);
}

void PcBoard::clearTextPage() {
    for (uint32_t i = 0; i < kTextPageBytes; i += 2) {
        memory_[textPageBase_ + i] = ' ';
        memory_[textPageBase_ + i + 1] = 0x07;
    }
}

void PcBoard::writeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    call(cost::kMemoryAccessNs);
    uint32_t linear = linearOf(segment, offset);
    mem(linear) = value;
    markDirty(linear);
}

void PcBoard::writeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    call(cost::kMemoryAccessNs);
    uint32_t linear = linearOf(segment, offset);
    mem(linear) = uint8_t(value);
    mem(linear + 1) = uint8_t(value >> 8);
    markDirty(linear);
    if (linear & 1) markDirty((linear + 1) & 0xFFFFF);  // an even address's two bytes share a row
}

void PcBoard::readBlock(uint16_t segment, uint16_t offset, void* data, uint16_t count) {
    call(uint64_t(count) * cost::kMemoryAccessNs);
    uint8_t* out = static_cast<uint8_t*>(data);
    uint32_t linear = linearOf(segment, offset);
    if (uint32_t(offset) + count <= 0x10000 && linear + count <= kConventionalBytes) {
        std::memcpy(out, &memory_[linear], count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = mem(linearOf(segment, uint16_t(offset + i)));
}

void PcBoard::writeBlock(uint16_t segment, uint16_t offset, const void* data, uint16_t count) {
    call(uint64_t(count) * cost::kMemoryAccessNs);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint32_t linear = linearOf(segment, offset);
    bool clearOfPage = linear + count <= textPageBase_ || linear >= textPageBase_ + kTextPageBytes;
    if (uint32_t(offset) + count <= 0x10000 && linear + count <= kConventionalBytes && clearOfPage) {
        std::memcpy(&memory_[linear], in, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t linear = linearOf(segment, uint16_t(offset + i));
        mem(linear) = in[i];
        markDirty(linear);
    }
}

uint8_t PcBoard::physicalByte(uint32_t address) const {
    address &= platform::kBusAddressMask;
    if (address < kConventionalBytes) return memory_[address];
    if (address - kExtendedBase < kExtendedBytes) return extendedMemory_[address - kExtendedBase];
    return 0xFF;
}

void PcBoard::setPhysicalByte(uint32_t address, uint8_t value) {
    address &= platform::kBusAddressMask;
    if (address < kConventionalBytes) {
        memory_[address] = value;
        markDirty(address);
    } else if (address - kExtendedBase < kExtendedBytes) {
        extendedMemory_[address - kExtendedBase] = value;
    }
}

const uint8_t* PcBoard::textPage() const { return &memory_[textPageBase_]; }

uint32_t PcBoard::takeDirtyRows() {
    uint32_t rows = dirtyRows_;
    dirtyRows_ = 0;
    return rows;
}


// Moves bytes between a buffer and the 24-bit physical address space: a memory device where one
// decodes the address (above the first megabyte), else conventional or extended memory.
void PcBoard::transferPhysical(uint32_t address, uint8_t* data, uint32_t count, bool toMemory) {
    for (uint32_t done = 0; done < count;) {
        uint32_t at = (address + done) & platform::kBusAddressMask;
        MemoryDevice* device = nullptr;
        if (at >= platform::megabyteAddress(platform::kFirstWindowMegabyte)) {
            for (MemoryDevice* d : memoryDevices_) {
                if (d->claimsAddress(at)) device = d;
            }
        }
        if (!device) {
            // Plain memory up to the next megabyte boundary (where a device may start).
            uint32_t chunk = std::min(count - done, platform::megabyteAddress(platform::busMegabyte(at) + 1) - at);
            uint8_t* base = nullptr;
            if (at < kConventionalBytes) {
                base = &memory_[at];
            } else if (at - kExtendedBase < kExtendedBytes) {
                base = &extendedMemory_[at - kExtendedBase];
            }
            if (toMemory) {
                if (base) std::memcpy(base, &data[done], chunk);
                // Marked as the words the BIOS stores: from at, every second byte.
                if (at < kConventionalBytes) markDirtyRange(at, (chunk - 1) / 2 * 2 + 1);
            } else if (base) {
                std::memcpy(&data[done], base, chunk);
            } else {
                std::memset(&data[done], 0xFF, chunk);  // nothing answers: the bus floats high
            }
            done += chunk;
            continue;
        }
        uint32_t chunk = std::min(count - done, device->claimEnd(at) - at);
        if (toMemory) {
            device->writeMemory(at, &data[done], chunk);
        } else {
            device->readMemory(at, &data[done], chunk);
        }
        done += chunk;
    }
}
}  // namespace devices
