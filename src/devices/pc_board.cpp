#include "devices/pc_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "devices/cost_model.h"

namespace devices {
namespace {

constexpr uint32_t kBda = 0x400;
constexpr uint32_t kBdaVideoMode = kBda + 0x49;
constexpr uint32_t kBdaColumns = kBda + 0x4A;
constexpr uint32_t kBdaCrtcPort = kBda + 0x63;
constexpr uint32_t kBdaTickCount = kBda + 0x6C;  // dword
constexpr uint32_t kBdaMidnight = kBda + 0x70;
constexpr uint32_t kTicksPerDay = 0x1800B0;

constexpr uint32_t kColourTextPage = 0xB8000;
constexpr uint32_t kMonoTextPage = 0xB0000;
constexpr uint32_t kTextPageBytes = kScreenRows * kScreenColumns * 2;

constexpr uint32_t kExtendedBase = 0x100000;
constexpr uint32_t kExtendedBytes = 3 * 0x100000;  // 1 MB .. 4 MB

// 8254 channel 0 at its BIOS setting: 1193182 Hz / 65536.
constexpr uint64_t kPitHz = 1193182;
uint64_t tickTimeNs(uint64_t tick) {
    return uint64_t((unsigned __int128)tick * 65536u * 1000000000u / kPitHz);
}

// VGA 640x400 text timing: 31.778 us lines, 449 lines a frame (70 Hz).
constexpr uint64_t kLineNs = 31778;
constexpr uint64_t kLinesPerFrame = 449;
constexpr uint64_t kHorizontalBlankNs = 6356;
constexpr uint64_t kVisibleLines = 400;
constexpr uint64_t kRetraceFirstLine = 412;
constexpr uint64_t kRetraceLines = 2;

uint8_t toBcd(int value) { return uint8_t((value / 10) << 4 | (value % 10)); }
uint32_t linearOf(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) * 16 + offset) & 0xFFFFF;
}

// The board whose interrupt is being serviced: the BIOS's own handlers reach it through this.
PcBoard* servicingBoard = nullptr;

}  // namespace

PcBoard::PcBoard(const BoardOptions& options)
    : options_(options), memory_(0x100000, 0), extendedMemory_(kExtendedBytes, 0) {}

PcBoard::~PcBoard() {
    for (auto& [handle, fd] : files_) ::close(fd);
    if (servicingBoard == this) servicingBoard = nullptr;
}

void PcBoard::powerOn() {
    // BIOS data area: colour or monochrome adapter, mode 3, tick count of the time of day.
    uint16_t crtc = options_.monochrome ? 0x3B4 : 0x3D4;
    mem(kBdaCrtcPort) = uint8_t(crtc);
    mem(kBdaCrtcPort + 1) = uint8_t(crtc >> 8);
    mem(kBdaVideoMode) = options_.monochrome ? 7 : 3;
    mem(kBdaColumns) = kScreenColumns;
    std::tm t = wallClock(now_);
    uint64_t seconds = uint64_t(t.tm_hour) * 3600 + uint64_t(t.tm_min) * 60 + uint64_t(t.tm_sec);
    uint32_t ticks = uint32_t(std::min<uint64_t>(seconds * kPitHz / 65536, kTicksPerDay - 1));
    std::memcpy(&mem(kBdaTickCount), &ticks, 4);
    uint32_t page = options_.monochrome ? kMonoTextPage : kColourTextPage;
    for (uint32_t i = 0; i < kTextPageBytes; i += 2) {
        memory_[page + i] = ' ';
        memory_[page + i + 1] = 0x07;
    }
    // Interrupts: the timer's vector counts ticks; every other hardware line just acknowledges.
    for (int v = 0x08; v < 0x10; ++v) vectors_[v] = &PcBoard::biosSpuriousHandler;
    for (int v = 0x70; v < 0x78; ++v) vectors_[v] = &PcBoard::biosSpuriousHandler;
    vectors_[0x08] = &PcBoard::biosTimerHandler;
    pic_[0].imr = 0xB8;  // timer, keyboard, cascade and floppy open; 3, 4, 5, 7 masked
    pic_[1].imr = 0x9D;  // only the RTC and two spare lines open; 10, 11, 12 masked
    tickIndex_ = 0;
    nextTickNs_ = now_ + tickTimeNs(1);
    dirtyRows_ = (1u << kScreenRows) - 1;
}

void PcBoard::attachPortDevice(PortDevice* device) {
    portDevices_.push_back(device);
    updateDeviceEvents();
}
void PcBoard::attachMemoryDevice(MemoryDevice* device) { memoryDevices_.push_back(device); }

// ---------------------------------------------------------------------------------------------
// Time, devices and interrupts

// Runs at every platform call, so it only compares times and a flag unless something is due.
void PcBoard::step(uint64_t cost) {
    charge(cost);
    if (now_ >= nextTickNs_ || now_ >= nextDeviceEventNs_) runDevices();
    if (picChanged_ && interruptFlag_ && !inHandler_) deliverInterrupts();
}

void PcBoard::setTime(uint64_t nowNs) {
    if (nowNs > now_) now_ = nowNs;
    runDevices();
    if (picChanged_ && interruptFlag_ && !inHandler_) deliverInterrupts();
}

void PcBoard::updateDeviceEvents() {
    nextDeviceEventNs_ = kNever;
    for (const PortDevice* d : portDevices_) nextDeviceEventNs_ = std::min(nextDeviceEventNs_, d->nextEventNs());
}

void PcBoard::passTimeTo(uint64_t nowNs, bool enableInterrupts) {
    bool saved = interruptFlag_;
    if (enableInterrupts) interruptFlag_ = true;
    for (uint64_t next = nextEventNs(); next <= nowNs; next = nextEventNs()) {
        if (next <= now_) next = now_ + 1;
        setTime(next);
    }
    setTime(nowNs);
    interruptFlag_ = saved;
}

uint64_t PcBoard::nextEventNs() const { return std::min(nextTickNs_, nextDeviceEventNs_); }

void PcBoard::runDevices() {
    while (now_ >= nextTickNs_) {
        // The timer's output is a square wave; the PIC latches its rising edge.
        setIrqLine(0, true);
        setIrqLine(0, false);
        ++tickIndex_;
        nextTickNs_ = tickTimeNs(tickIndex_ + 1);
    }
    for (PortDevice* d : portDevices_) {
        if (now_ >= d->nextEventNs()) d->advanceTo(now_);
    }
    updateDeviceEvents();
}

void PcBoard::setIrqLine(int line, bool level) {
    if (line < 0 || line > 15) return;
    Pic& p = pic_[line >> 3];
    uint8_t bit = uint8_t(1u << (line & 7));
    if (level && !(p.lines & bit)) {
        p.irr |= bit;
        picChanged_ = true;
    }
    p.lines = level ? uint8_t(p.lines | bit) : uint8_t(p.lines & ~bit);
}

// The line the pair would present to the CPU now, or -1: fully nested priorities, the slave
// cascaded on master line 2.
int PcBoard::pendingIrq() const {
    int slaveLine = -1;
    uint8_t slaveRequests = pic_[1].irr & ~pic_[1].imr;
    for (int j = 0; j < 8 && slaveRequests; ++j) {
        if (pic_[1].isr & ((2u << j) - 1)) break;
        if (slaveRequests & (1u << j)) {
            slaveLine = j;
            break;
        }
    }
    uint8_t requests = pic_[0].irr;
    if (slaveLine >= 0) requests |= 0x04;
    requests &= ~pic_[0].imr;
    for (int i = 0; i < 8; ++i) {
        if (pic_[0].isr & ((2u << i) - 1)) return -1;
        if (requests & (1u << i)) return i == 2 ? 8 + slaveLine : i;
    }
    return -1;
}

void PcBoard::deliverInterrupts() {
    for (int guard = 0; guard < 16; ++guard) {
        int line = pendingIrq();
        if (line < 0) {
            picChanged_ = false;  // nothing deliverable until the PIC's state changes again
            return;
        }
        uint8_t vector;
        if (line < 8) {
            pic_[0].irr &= uint8_t(~(1u << line));
            pic_[0].isr |= uint8_t(1u << line);
            vector = uint8_t(0x08 + line);
        } else {
            pic_[1].irr &= uint8_t(~(1u << (line - 8)));
            pic_[1].isr |= uint8_t(1u << (line - 8));
            pic_[0].isr |= 0x04;
            vector = uint8_t(0x70 + line - 8);
        }
        platform::InterruptHandler handler = vectors_[vector];
        bool bios = handler == &PcBoard::biosTimerHandler || handler == &PcBoard::biosSpuriousHandler;
        PcBoard* previous = servicingBoard;
        servicingBoard = this;
        interruptFlag_ = false;
        inHandler_ = true;
        if (!bios) programInterrupt(line);
        if (handler) {
            handler();
        } else {
            biosSpuriousHandler();
        }
        inHandler_ = false;
        interruptFlag_ = true;  // IRET
        servicingBoard = previous;
    }
}

void PcBoard::biosTimerHandler() {
    PcBoard& b = *servicingBoard;
    uint32_t ticks;
    std::memcpy(&ticks, &b.mem(kBdaTickCount), 4);
    if (++ticks >= kTicksPerDay) {
        ticks = 0;
        b.mem(kBdaMidnight) = 1;
    }
    std::memcpy(&b.mem(kBdaTickCount), &ticks, 4);
    b.picWrite(0, 0, 0x20);
}

void PcBoard::biosSpuriousHandler() {
    PcBoard& b = *servicingBoard;
    if (b.pic_[1].isr) b.picWrite(1, 0, 0x20);
    b.picWrite(0, 0, 0x20);
}

void PcBoard::picWrite(int chip, int port, uint8_t value) {
    Pic& p = pic_[chip];
    picChanged_ = true;
    if (port == 1) {
        p.imr = value;
        return;
    }
    if (value & 0x10) return;  // initialisation words: the BIOS setting stays
    if (value & 0x08) return;  // OCW3: reads keep returning the request register
    if ((value & 0xE0) == 0x20) {  // non-specific EOI: the highest priority in service
        for (int i = 0; i < 8; ++i) {
            if (p.isr & (1u << i)) {
                p.isr &= uint8_t(~(1u << i));
                break;
            }
        }
    } else if ((value & 0xE0) == 0x60) {  // specific EOI
        p.isr &= uint8_t(~(1u << (value & 7)));
    }
}

uint32_t PcBoard::tickCount() const {
    uint32_t ticks;
    std::memcpy(&ticks, &memory_[kBdaTickCount], 4);
    return ticks;
}

// ---------------------------------------------------------------------------------------------
// Ports

uint8_t PcBoard::statusRegister() const {
    uint64_t inFrame = now_ % (kLineNs * kLinesPerFrame);
    uint64_t line = inFrame / kLineNs;
    bool horizontalBlank = inFrame % kLineNs >= kLineNs - kHorizontalBlankNs;
    bool verticalBlank = line >= kVisibleLines;
    bool retrace = line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines;
    return uint8_t((horizontalBlank || verticalBlank ? 0x01 : 0) | (retrace ? 0x08 : 0));
}

uint8_t PcBoard::inPort(uint16_t port) {
    step(cost::kPortAccessNs);
    noteBusy();
    switch (port) {
        case 0x20: return pic_[0].irr;
        case 0x21: return pic_[0].imr;
        case 0xA0: return pic_[1].irr;
        case 0xA1: return pic_[1].imr;
        default: break;
    }
    if (port == (options_.monochrome ? 0x3BA : 0x3DA)) return statusRegister();
    for (PortDevice* d : portDevices_) {
        // A read never brings a device's next event forward (events wait for time, not for
        // reads), so the cached earliest event stays valid.
        if (d->claimsPort(port)) return d->readPort(port);
    }
    return 0xFF;
}

void PcBoard::outPort(uint16_t port, uint8_t value) {
    step(cost::kPortAccessNs);
    noteBusy();
    if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) {
        if (picWrites_.size() >= 4096) picWrites_.erase(picWrites_.begin(), picWrites_.begin() + 2048);
        picWrites_.emplace_back(port, value);
    }
    switch (port) {
        case 0x20: picWrite(0, 0, value); return;
        case 0x21: picWrite(0, 1, value); return;
        case 0xA0: picWrite(1, 0, value); return;
        case 0xA1: picWrite(1, 1, value); return;
        default: break;
    }
    for (PortDevice* d : portDevices_) {
        if (d->claimsPort(port)) {
            d->writePort(port, value);
            updateDeviceEvents();
            return;
        }
    }
}

void PcBoard::outPortWord(uint16_t port, uint16_t value) {
    step(cost::kPortAccessNs);
    noteBusy();
    for (PortDevice* d : portDevices_) {
        if (d->claimsPort(port)) {
            d->writePortWord(port, value);
            updateDeviceEvents();
            return;
        }
    }
    // Nothing claims the low byte's port: the two halves go their own ways.
    uint16_t high = uint16_t(port + 1);
    for (PortDevice* d : portDevices_) {
        if (d->claimsPort(high)) {
            d->writePort(high, uint8_t(value >> 8));
            updateDeviceEvents();
            return;
        }
    }
}

void PcBoard::disableInterrupts() {
    // A request pending since the last STI gets in first, as it does on the instructions between
    // an STI and the next CLI of a polling loop.
    step(cost::kFlagChangeNs);
    interruptFlag_ = false;
}

void PcBoard::enableInterrupts() {
    charge(cost::kFlagChangeNs);
    interruptFlag_ = true;  // delivered at the next call, after the instruction that follows STI
}

void PcBoard::runInstructions(uint32_t count) {
    step(uint64_t(count) * cost::kInstructionNs);
    noteBusy();
}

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
        noteBusy();
    }
    return linear;
}

uint8_t PcBoard::readByte(uint16_t segment, uint16_t offset) { return mem(noteRead(segment, offset)); }

uint16_t PcBoard::readWord(uint16_t segment, uint16_t offset) {
    uint32_t linear = noteRead(segment, offset);
    return uint16_t(mem(linear) | mem(linear + 1) << 8);
}

void PcBoard::markDirty(uint32_t linear) {
    uint32_t page = options_.monochrome ? kMonoTextPage : kColourTextPage;
    if (linear >= page && linear < page + kTextPageBytes) dirtyRows_ |= 1u << ((linear - page) / 160);
}

void PcBoard::writeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    step(cost::kMemoryAccessNs);
    noteBusy();
    uint32_t linear = linearOf(segment, offset);
    mem(linear) = value;
    markDirty(linear);
}

void PcBoard::writeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    step(cost::kMemoryAccessNs);
    noteBusy();
    uint32_t linear = linearOf(segment, offset);
    mem(linear) = uint8_t(value);
    mem(linear + 1) = uint8_t(value >> 8);
    markDirty(linear);
    markDirty((linear + 1) & 0xFFFFF);
}

void PcBoard::readBlock(uint16_t segment, uint16_t offset, void* data, uint16_t count) {
    step(uint64_t(count) * cost::kMemoryAccessNs);
    noteBusy();
    uint8_t* out = static_cast<uint8_t*>(data);
    uint32_t linear = linearOf(segment, offset);
    if (uint32_t(offset) + count <= 0x10000 && linear + count <= 0x100000) {
        std::memcpy(out, &memory_[linear], count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = mem(linearOf(segment, uint16_t(offset + i)));
}

void PcBoard::writeBlock(uint16_t segment, uint16_t offset, const void* data, uint16_t count) {
    step(uint64_t(count) * cost::kMemoryAccessNs);
    noteBusy();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint32_t linear = linearOf(segment, offset);
    uint32_t page = options_.monochrome ? kMonoTextPage : kColourTextPage;
    bool clearOfPage = linear + count <= page || linear >= page + kTextPageBytes;
    if (uint32_t(offset) + count <= 0x10000 && linear + count <= 0x100000 && clearOfPage) {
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
    address &= 0xFFFFFF;
    if (address < 0x100000) return memory_[address];
    if (address - kExtendedBase < kExtendedBytes) return extendedMemory_[address - kExtendedBase];
    return 0xFF;
}

void PcBoard::setPhysicalByte(uint32_t address, uint8_t value) {
    address &= 0xFFFFFF;
    if (address < 0x100000) {
        memory_[address] = value;
        markDirty(address);
    } else if (address - kExtendedBase < kExtendedBytes) {
        extendedMemory_[address - kExtendedBase] = value;
    }
}

const uint8_t* PcBoard::textPage() const {
    return &memory_[options_.monochrome ? kMonoTextPage : kColourTextPage];
}

uint32_t PcBoard::takeDirtyRows() {
    uint32_t rows = dirtyRows_;
    dirtyRows_ = 0;
    return rows;
}

// ---------------------------------------------------------------------------------------------
// BIOS video

void PcBoard::biosSetVideoMode(uint8_t mode) {
    step(cost::kBiosCallNs);
    noteBusy();
    mem(kBdaVideoMode) = mode;
    uint32_t page = options_.monochrome ? kMonoTextPage : kColourTextPage;
    for (uint32_t i = 0; i < kTextPageBytes; i += 2) {
        memory_[page + i] = ' ';
        memory_[page + i + 1] = 0x07;
    }
    cursorPosition_ = 0;
    cursorShape_ = options_.monochrome ? 0x0B0C : 0x0607;
    dirtyRows_ = (1u << kScreenRows) - 1;
}

void PcBoard::biosSetCursorShape(uint16_t shape) {
    step(cost::kBiosCallNs);
    noteBusy();
    cursorShape_ = shape;
}

void PcBoard::biosSetCursorPosition(uint8_t page, uint16_t position) {
    step(cost::kBiosCallNs);
    noteBusy();
    if (page == 0) cursorPosition_ = position;
}

uint16_t PcBoard::biosGetCursorShape(uint8_t page) {
    step(cost::kBiosCallNs);
    noteBusy();
    (void)page;
    return cursorShape_;
}

void PcBoard::biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) {
    step(cost::kBiosCallNs);
    noteBusy();
    int top = topLeft >> 8, left = topLeft & 0xFF;
    int bottom = std::min(bottomRight >> 8, kScreenRows - 1);
    int right = std::min(bottomRight & 0xFF, kScreenColumns - 1);
    if (top > bottom || left > right) return;
    uint32_t page = options_.monochrome ? kMonoTextPage : kColourTextPage;
    int height = bottom - top + 1;
    int shift = (lines == 0 || lines >= height) ? height : lines;
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            uint32_t cell = page + uint32_t(row * kScreenColumns + col) * 2;
            if (row + shift <= bottom) {
                uint32_t from = cell + uint32_t(shift * kScreenColumns) * 2;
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
    noteBusy();
    key = keyBuffer_.front();
    return true;
}

uint16_t PcBoard::biosKeyRead() {
    step(cost::kBiosCallNs);
    noteBusy();
    if (lookAtEveryKeyboardCall_ || dirtyRows_) keyboardLook();
    while (keyBuffer_.empty()) waitForKey();
    uint16_t key = keyBuffer_.front();
    keyBuffer_.pop_front();
    keyTaken(key);
    return key;
}

// ---------------------------------------------------------------------------------------------
// BIOS clock and block move

platform::RtcTime PcBoard::biosReadRtcTime() {
    step(cost::kBiosCallNs);
    noteBusy();
    std::tm t = wallClock(now_);
    return {toBcd(t.tm_hour), toBcd(t.tm_min), toBcd(std::min(t.tm_sec, 59)), false};
}

platform::RtcDate PcBoard::biosReadRtcDate() {
    step(cost::kBiosCallNs);
    noteBusy();
    std::tm t = wallClock(now_);
    int year = t.tm_year + 1900;
    return {toBcd(year / 100 % 100), toBcd(year % 100), toBcd(t.tm_mon + 1), toBcd(t.tm_mday), false};
}

// Moves bytes between a buffer and the 24-bit physical address space: a memory device where one
// decodes the address (above the first megabyte), else conventional or extended memory.
void PcBoard::transferPhysical(uint32_t address, uint8_t* data, uint32_t count, bool toMemory) {
    for (uint32_t done = 0; done < count;) {
        uint32_t at = (address + done) & 0xFFFFFF;
        MemoryDevice* device = nullptr;
        if (at >= 0x100000) {
            for (MemoryDevice* d : memoryDevices_) {
                if (d->claimsAddress(at)) device = d;
            }
        }
        if (!device) {
            // Plain memory up to the next megabyte boundary (where a device may start).
            uint32_t chunk = std::min(count - done, ((at | 0xFFFFF) + 1) - at);
            uint8_t* base = nullptr;
            if (at < 0x100000) {
                base = &memory_[at];
            } else if (at - kExtendedBase < kExtendedBytes) {
                base = &extendedMemory_[at - kExtendedBase];
            }
            if (toMemory) {
                if (base) std::memcpy(base, &data[done], chunk);
                if (at < 0x100000) {
                    for (uint32_t i = 0; i < chunk; i += 2) markDirty(at + i);
                }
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

bool PcBoard::biosBlockMove(uint16_t wordCount, uint16_t tableSegment, uint16_t tableOffset) {
    step(cost::kBiosCallNs);
    noteBusy();
    if (options_.moveFails || wordCount > 0x8000) return true;
    uint32_t table = linearOf(tableSegment, tableOffset);
    auto byteAt = [&](uint32_t at) { return uint32_t(mem(table + at)); };
    uint32_t sourceLimit = byteAt(0x10) | byteAt(0x11) << 8;
    uint32_t source = byteAt(0x12) | byteAt(0x13) << 8 | byteAt(0x14) << 16;
    uint32_t destinationLimit = byteAt(0x18) | byteAt(0x19) << 8;
    uint32_t destination = byteAt(0x1A) | byteAt(0x1B) << 8 | byteAt(0x1C) << 16;
    uint32_t bytes = uint32_t(wordCount) * 2;
    if (bytes == 0) return false;
    // Protected mode faults on an offset beyond a segment's limit; the BIOS reports it.
    if (bytes - 1 > sourceLimit || bytes - 1 > destinationLimit) return true;

    std::vector<uint8_t> data(bytes);
    transferPhysical(source, data.data(), bytes, false);
    transferPhysical(destination, data.data(), bytes, true);
    updateDeviceEvents();
    charge(uint64_t(bytes) * cost::kMovedByteNs);
    return false;
}

// ---------------------------------------------------------------------------------------------
// DOS

const char* PcBoard::dosGetEnvironment(const char* name) {
    step(cost::kBiosCallNs);
    noteBusy();
    return environment(name);
}

int PcBoard::dosCreateFile(const char* name) {
    step(cost::kBiosCallNs);
    noteBusy();
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int handle = nextHandle_++;
    files_[handle] = fd;
    return handle;
}

bool PcBoard::dosWriteFile(int handle, const void* data, uint16_t count) {
    step(cost::kBiosCallNs);
    noteBusy();
    auto it = files_.find(handle);
    if (it == files_.end()) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(it->second, bytes + done, count - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    fileWritten(handle, bytes, count);
    return true;
}

bool PcBoard::dosCloseFile(int handle) {
    step(cost::kBiosCallNs);
    noteBusy();
    auto it = files_.find(handle);
    if (it == files_.end()) return false;
    ::close(it->second);
    files_.erase(it);
    return true;
}

void PcBoard::dosWriteStdout(const char* data, size_t count) {
    step(cost::kBiosCallNs);
    noteBusy();
    writeStdout(data, count);
}

platform::InterruptHandler PcBoard::dosGetVector(uint8_t vector) {
    step(cost::kBiosCallNs);
    noteBusy();
    return vectors_[vector];
}

void PcBoard::dosSetVector(uint8_t vector, platform::InterruptHandler handler) {
    step(cost::kBiosCallNs);
    noteBusy();
    vectors_[vector] = handler;
}

bool PcBoard::dosAllocate(uint16_t paragraphs, uint16_t& segment) {
    step(cost::kBiosCallNs);
    noteBusy();
    if (options_.dosNoMemory || paragraphs == 0) return false;
    uint32_t candidate = kFirstFreeSegment;
    for (const auto& [start, size] : dosBlocks_) {
        if (candidate + paragraphs <= start) break;
        candidate = std::max<uint32_t>(candidate, uint32_t(start) + size);
    }
    if (candidate + paragraphs > kEndOfConventional) return false;
    segment = uint16_t(candidate);
    dosBlocks_[segment] = paragraphs;
    return true;
}

bool PcBoard::dosFree(uint16_t segment) {
    step(cost::kBiosCallNs);
    noteBusy();
    return dosBlocks_.erase(segment) == 1;
}

}  // namespace devices
