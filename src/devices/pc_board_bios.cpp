// SPDX-License-Identifier: GPL-2.0-or-later
// The board's BIOS: its own interrupt routines (the timer tick, the acknowledge of a line the
// program has not hooked), video, keyboard, real-time clock and the extended memory block move.
#include <algorithm>
#include <cstring>

#include "devices/cost_model.h"
#include "devices/pc_board.h"
#include "devices/pc_memory_map.h"

namespace devices {
using namespace memory_map;
namespace {

uint8_t toBcd(int value) { return uint8_t((value / 10) << 4 | (value % 10)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The BIOS's interrupt routines

// Never called: the vectors hold them only as the BIOS routines' addresses (see runHandler).
void PcBoard::biosTimerVector() {}
void PcBoard::biosSpuriousVector() {}

void PcBoard::biosTimerTick() {
    uint32_t ticks = tickCount();
    if (++ticks >= platform::kTicksPerDay) {
        ticks = 0;
        mem(kBdaMidnight) = 1;
    }
    std::memcpy(&mem(kBdaTickCount), &ticks, 4);
    pic_.biosWrite(PicPair::kMasterCommand, PicPair::kEndOfInterrupt);
    if (housekeeping_ != nullptr && --ticksToHousekeeping_ == 0) {
        ticksToHousekeeping_ = housekeepingTicks_;
        housekeeping_();
    }
}

void PcBoard::setHousekeeping(platform::HousekeepingTask task, uint16_t periodSeconds) {
    housekeeping_ = task;
    // 18.2 ticks a second; at least one tick between two calls.
    housekeepingTicks_ = std::max<uint32_t>(1, uint32_t(periodSeconds) * 182 / 10);
    ticksToHousekeeping_ = housekeepingTicks_;
}

void PcBoard::biosAcknowledge() {
    if (pic_.inService(1)) pic_.biosWrite(PicPair::kSlaveCommand, PicPair::kEndOfInterrupt);
    pic_.biosWrite(PicPair::kMasterCommand, PicPair::kEndOfInterrupt);
}

uint32_t PcBoard::tickCount() const {
    uint32_t ticks;
    std::memcpy(&ticks, &memory_[kBdaTickCount], 4);
    return ticks;
}

// ---------------------------------------------------------------------------------------------
// BIOS video

void PcBoard::biosSetVideoMode(uint8_t mode) {
    call(cost::kBiosCallNs);
    mem(kBdaVideoMode) = mode;
    clearTextPage();
    cursorPosition_ = 0;
    cursorShape_ = options_.monochrome ? 0x0B0C : 0x0607;
    dirtyRows_ = kAllRows;
}

void PcBoard::biosSetCursorShape(uint16_t shape) {
    call(cost::kBiosCallNs);
    cursorShape_ = shape;
}

void PcBoard::biosSetCursorPosition(uint8_t page, uint16_t position) {
    call(cost::kBiosCallNs);
    if (page == 0) cursorPosition_ = position;
}

uint16_t PcBoard::biosGetCursorShape(uint8_t page) {
    call(cost::kBiosCallNs);
    (void)page;
    return cursorShape_;
}

void PcBoard::biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) {
    call(cost::kBiosCallNs);
    int top = topLeft >> 8, left = topLeft & 0xFF;
    int bottom = std::min(bottomRight >> 8, platform::kScreenRows - 1);
    int right = std::min(bottomRight & 0xFF, platform::kScreenColumns - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int shift = (lines == 0 || lines >= height) ? height : lines;
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            uint32_t cell = textPageBase_ + uint32_t(row * platform::kScreenColumns + col) * 2;
            if (row + shift <= bottom) {
                uint32_t from = cell + uint32_t(shift) * kRowBytes;
                memory_[cell] = memory_[from];
                memory_[cell + 1] = memory_[from + 1];
            } else {
                memory_[cell] = ' ';
                memory_[cell + 1] = attribute;
            }
        }
        dirtyRows_ |= 1u << row;
    }
}

// ---------------------------------------------------------------------------------------------
// BIOS keyboard

bool PcBoard::putKey(uint16_t key) {
    if (keyBuffer_.size() >= 15) return false;
    keyBuffer_.push_back(key);
    return true;
}

bool PcBoard::biosKeyStatus(uint16_t& key) {
    step(cost::kBiosCallNs);
    if (lookAtEveryKeyboardCall_ || dirtyRows_) keyboardLook();
    if (keyBuffer_.empty()) return false;  // an idle poll: the streak goes on
    idleStreak_ = false;
    key = keyBuffer_.front();
    return true;
}

uint16_t PcBoard::biosKeyRead() {
    call(cost::kBiosCallNs);
    if (lookAtEveryKeyboardCall_ || dirtyRows_) keyboardLook();
    while (keyBuffer_.empty()) waitForKey();
    uint16_t key = keyBuffer_.front();
    keyBuffer_.pop_front();
    keyTaken(key);
    return key;
}

// ---------------------------------------------------------------------------------------------
// BIOS clock and block move

// The host's side of the clock the RTC reads: free of cost, for the run's own records.
platform::WallTime PcBoard::wallTime() {
    std::tm local = wallClock(nowNs());
    platform::WallTime time;
    time.utcOffsetSeconds = int32_t(local.tm_gmtoff);
    // The broken-down local time read as if it were UTC, less the zone's offset.
    time.unixSeconds = int64_t(timegm(&local)) - time.utcOffsetSeconds;
    return time;
}

platform::RtcTime PcBoard::biosReadRtcTime() {
    call(cost::kBiosCallNs);
    std::tm t = wallClock(nowNs());
    return {toBcd(t.tm_hour), toBcd(t.tm_min), toBcd(std::min(t.tm_sec, 59)), false};
}

platform::RtcDate PcBoard::biosReadRtcDate() {
    call(cost::kBiosCallNs);
    std::tm t = wallClock(nowNs());
    int year = t.tm_year + 1900;
    return {toBcd(year / 100 % 100), toBcd(year % 100), toBcd(t.tm_mon + 1), toBcd(t.tm_mday), false};
}

bool PcBoard::biosBlockMove(uint16_t wordCount, uint16_t tableSegment, uint16_t tableOffset) {
    call(cost::kBiosCallNs);
    const uint32_t table = linearOf(tableSegment, tableOffset);
    auto byteAt = [&](uint32_t at) { return uint32_t(mem(table + at)); };
    const uint32_t sourceLimit = byteAt(0x10) | byteAt(0x11) << 8;
    const uint32_t source = byteAt(0x12) | byteAt(0x13) << 8 | byteAt(0x14) << 16;
    const uint32_t destinationLimit = byteAt(0x18) | byteAt(0x19) << 8;
    const uint32_t destination = byteAt(0x1A) | byteAt(0x1B) << 8 | byteAt(0x1C) << 16;
    const uint32_t bytes = uint32_t(wordCount) * 2;
    // Protected mode faults on an offset beyond a segment's limit; the BIOS reports it. A memory
    // device that guards the address space may refuse the move.
    auto refused = [&] {
        for (MemoryDevice* d : memoryDevices_) {
            if (d->refusesMove(source, bytes) || d->refusesMove(destination, bytes)) return true;
        }
        return false;
    };
    const bool fails = options_.moveFails || wordCount > 0x8000 ||
                       (bytes != 0 && (bytes - 1 > sourceLimit || bytes - 1 > destinationLimit || refused()));
    if (tracing(TraceKind::Move)) {
        trace_->event({.kind = TraceKind::Move, .status = fails ? 1 : 0, .words = wordCount, .source = source,
                       .destination = destination});
    }
    if (fails) return true;
    if (bytes == 0) return false;

    // Every byte of the buffer is filled from the source before it goes on.
    if (moveBuffer_.size() < bytes) moveBuffer_.resize(bytes);
    transferPhysical(source, moveBuffer_.data(), bytes, false);
    transferPhysical(destination, moveBuffer_.data(), bytes, true);
    refreshDeviceEvents();
    // The moved bytes cost their time after the move; nothing runs until the next call.
    chargeCost(uint64_t(bytes) * cost::kMovedByteNs);
    return false;
}

}  // namespace devices
