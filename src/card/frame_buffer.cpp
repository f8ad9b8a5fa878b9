// SPDX-License-Identifier: GPL-2.0-or-later
#include "card/frame_buffer.h"

#include "card/data_segment.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "platform/pc.h"

namespace card {

namespace {

// The table is initial data: all zero but the two access bytes. It is laid down before the
// first move; each move then fills only the limits and the bases.
bool tableLaidDown = false;

// Clears the whole table first, because the segment's memory may hold anything, then marks the
// source and destination entries as data segments. The flag is set last and spares later moves
// this work.
void layDownTable(platform::Pc& pc, uint16_t ds) {
    for (uint16_t n = 0; n < moveDescriptorTableSize; ++n)
        pc.writeByte(ds, uint16_t(moveDescriptorTable + n), 0);
    pc.writeByte(ds, moveDescriptorTable + sourceDescriptor + descriptorAccess, dataSegmentAccess);
    pc.writeByte(ds, moveDescriptorTable + destinationDescriptor + descriptorAccess,
                 dataSegmentAccess);
    tableLaidDown = true;
}

// The base is stored in three bytes, lowest first, so 0x123456 becomes 56 34 12 and bits above 23
// are dropped.
void storeDescriptor(platform::Pc& pc, uint16_t ds, uint16_t descriptor, uint32_t base,
                     uint16_t limit) {
    uint16_t at = uint16_t(moveDescriptorTable + descriptor);
    pc.writeWord(ds, uint16_t(at + descriptorLimit), limit);
    pc.writeByte(ds, uint16_t(at + descriptorBase), uint8_t(base));
    pc.writeByte(ds, uint16_t(at + descriptorBase + 1), uint8_t(base >> 8));
    pc.writeByte(ds, uint16_t(at + descriptorBase + 2), uint8_t(base >> 16));
}

// The count serves as the limit in bytes and is halved for the BIOS, which moves words: 4096 bytes
// are 2048 words, and an odd last byte is not moved. Returns 1 on success and 0 when the BIOS sets
// carry.
int16_t blockMove(uint32_t source, uint32_t destination, uint16_t byteCount) {
    platform::Pc& pc = platform::pc();
    uint16_t ds = pc.dataSegment();
    if (!tableLaidDown) layDownTable(pc, ds);
    storeDescriptor(pc, ds, sourceDescriptor, source & cardAddressMask, byteCount);
    storeDescriptor(pc, ds, destinationDescriptor, destination & cardAddressMask, byteCount);
    bool carry = pc.biosBlockMove(uint16_t(byteCount >> 1), ds, moveDescriptorTable);
    return carry ? 0 : 1;
}

}  // namespace

// Adds in 16-bit halves and keeps 20 bits, as real-mode addressing does. 1234:0010 gives 0x2350
// low and 1 high, so 0x12350; FFFF:0010 carries out of the top and wraps to 0.
uint32_t linearAddress(FarAddress buffer) {
    uint32_t sum = uint32_t(uint16_t(buffer.segment << 4)) + buffer.offset;
    uint32_t high = ((buffer.segment >> 12) + (sum >> 16)) & 0x0F;
    return (high << 16) | (sum & 0xFFFF);
}

uint32_t frameBufferBase(uint8_t windowRegister) {
    return uint32_t(fieldGet(frameBufferWindowMegabyte, windowRegister)) * frameBufferSize;
}

uint32_t frameBufferBase() { return frameBufferBase(readRegister(frameBufferWindow)); }

int16_t copyToCard(uint32_t cardAddress, FarAddress buffer, uint16_t byteCount) {
    return blockMove(linearAddress(buffer), cardAddress, byteCount);
}

int16_t copyFromCard(FarAddress buffer, uint32_t cardAddress, uint16_t byteCount) {
    return blockMove(cardAddress, linearAddress(buffer), byteCount);
}

void resetFrameBufferState() { tableLaidDown = false; }

}  // namespace card
