// SPDX-License-Identifier: GPL-2.0-or-later
// The board's core: power-on, the devices on its port bus, time and interrupts, port
// accesses and counted polls. Memory, the BIOS and DOS are in pc_board_memory.cpp,
// pc_board_bios.cpp and pc_board_dos.cpp.
#include "devices/pc_board.h"

#include <algorithm>
#include <cstring>

#include "devices/cost_model.h"
#include "devices/pc_memory_map.h"
#include "platform/bios_data_area.h"
#include "platform/text_screen.h"

namespace devices {
using namespace memory_map;

namespace {

uint16_t adapterPortBase(const BoardOptions& options) {
    return options.monochrome ? platform::kMonoPortBase : platform::kColourPortBase;
}

}  // namespace

PcBoard::PcBoard(const BoardOptions& options)
    : options_(options),
      textPageBase_(linearOf(options.monochrome ? platform::kMonoSegment : platform::kColourSegment, 0)),
      timer_(pic_),
      status_(clock_),
      statusPorts_(AdapterStatus::portsAt(adapterPortBase(options))),
      memory_(kConventionalBytes, 0),
      extendedMemory_(kExtendedBytes, 0) {
    updateDeviceEvents();
}

void PcBoard::powerOn() {
    // BIOS data area: colour or monochrome adapter, mode 3, tick count of the time of day.
    const uint16_t crtc = uint16_t(adapterPortBase(options_) + platform::kCrtcIndexOffset);
    mem(kBdaCrtcPort) = uint8_t(crtc);
    mem(kBdaCrtcPort + 1) = uint8_t(crtc >> 8);
    mem(kBdaVideoMode) = options_.monochrome ? 7 : 3;
    mem(kBdaColumns) = platform::kScreenColumns;
    std::tm t = wallClock(nowNs());
    uint64_t seconds = uint64_t(t.tm_hour) * 3600 + uint64_t(t.tm_min) * 60 + uint64_t(t.tm_sec);
    uint32_t ticks = uint32_t(std::min<uint64_t>(seconds * SystemTimer::kInputHz / SystemTimer::kDivisor,
                                                 platform::kTicksPerDay - 1));
    std::memcpy(&mem(kBdaTickCount), &ticks, 4);
    clearTextPage();
    // Interrupts: the timer's vector counts ticks; every other hardware line just acknowledges.
    for (int v = 0x08; v < 0x10; ++v) vectors_[v] = &PcBoard::biosSpuriousVector;
    for (int v = 0x70; v < 0x78; ++v) vectors_[v] = &PcBoard::biosSpuriousVector;
    vectors_[PicPair::vectorOf(SystemTimer::kIrqLine)] = &PcBoard::biosTimerVector;
    pic_.biosWrite(PicPair::kMasterData, 0xB8);  // timer, keyboard, cascade and floppy open; 3, 4, 5, 7 masked
    pic_.biosWrite(PicPair::kSlaveData, 0x9D);   // only the RTC and two spare lines open; 10, 11, 12 masked
    timer_.reset(nowNs());
    updateDeviceEvents();
    dirtyRows_ = kAllRows;
}

void PcBoard::attachPortDevice(PortDevice* device, const PortRange& ports) {
    portDevices_.push_back({ports, device});
    updateDeviceEvents();
}
void PcBoard::attachMemoryDevice(MemoryDevice* device) { memoryDevices_.push_back(device); }

// ---------------------------------------------------------------------------------------------
// Time, devices and interrupts

void PcBoard::setTime(uint64_t targetNs) {
    advanceClockTo(targetNs);
    runDevices();
    if (pic_.pendingLine() >= 0 && interruptFlag_ && !inHandler_) deliverInterrupts();
}

// Of the board's own devices only the timer has events (none when it is dead).
void PcBoard::updateDeviceEvents() {
    nextDeviceEventNs_ = options_.noTick ? kNever : timer_.nextEventNs();
    for (const MappedPorts& m : portDevices_) {
        m.device->takeEventMoved();
        nextDeviceEventNs_ = std::min(nextDeviceEventNs_, m.device->nextEventNs());
    }
}

// The timer's event moves only when it ticks (runDevices asks again then), and the board's other
// devices have none; an attached device says whether its own may have moved.
void PcBoard::refreshDeviceEvents() {
    for (const MappedPorts& m : portDevices_) {
        if (m.device->takeEventMoved()) {
            updateDeviceEvents();
            return;
        }
    }
}

void PcBoard::passTimeTo(uint64_t targetNs, bool enableInterrupts) {
    bool saved = interruptFlag_;
    if (enableInterrupts) interruptFlag_ = true;
    for (uint64_t next = nextEventNs(); next <= targetNs; next = nextEventNs()) {
        if (next <= nowNs()) next = nowNs() + 1;
        setTime(next);
    }
    setTime(targetNs);
    interruptFlag_ = saved;
}

uint64_t PcBoard::nextEventNs() const { return nextDeviceEventNs_; }

// The timer's ticks first, then the attached devices' events in the order they were attached.
void PcBoard::runDevices() {
    const uint64_t now = nowNs();
    if (!options_.noTick && now >= timer_.nextEventNs()) timer_.advanceTo(now);
    for (const MappedPorts& m : portDevices_) {
        if (now >= m.device->nextEventNs()) m.device->advanceTo(now);
    }
    updateDeviceEvents();
}

void PcBoard::setIrqLine(int line, bool level) { pic_.setIrqLine(line, level); }

void PcBoard::deliverInterrupts() {
    for (int guard = 0; guard < 16; ++guard) {
        const int line = pic_.acknowledge();
        if (line < 0) return;
        interruptFlag_ = false;
        inHandler_ = true;
        runHandler(vectors_[PicPair::vectorOf(line)], line);
        for (const MappedPorts& m : portDevices_) m.device->interruptServiced(line);
        inHandler_ = false;
        interruptFlag_ = true;  // IRET
    }
}

void PcBoard::runHandler(platform::InterruptHandler handler, int line) {
    if (handler == &PcBoard::biosTimerVector) {
        biosTimerTick();
    } else if (handler == &PcBoard::biosSpuriousVector) {
        biosAcknowledge();
    } else {
        programInterrupt(line);
        if (handler) {
            handler();
        } else {
            biosAcknowledge();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Ports

// The bus decode: the board's own devices first, by their own type (the interrupt controllers,
// the status register; the timer decodes no port), then the attached devices in the order they
// were attached, each at its ports (false when it does not answer now), each handed the port's
// offset within its ports.
template <typename Own, typename Attached>
bool PcBoard::decodePort(uint16_t port, Own&& own, Attached&& attached) {
    uint16_t offset = 0;
    if (picHolds(port, offset)) {
        own(pic_, offset);
        return true;
    }
    if (statusPorts_.holds(port, offset)) {
        own(status_, offset);
        return true;
    }
    for (const MappedPorts& m : portDevices_) {
        if (m.ports.holds(port, offset) && attached(m, offset)) return true;
    }
    return false;
}

uint8_t PcBoard::inPort(uint16_t port) {
    call(cost::kPortAccessNs);
    // A read never brings a device's next event forward (events wait for time, not for reads),
    // so the cached earliest event stays valid. The status poll returns before any work for the
    // attached devices.
    uint16_t offset = 0;
    if (picHolds(port, offset)) {
        const uint8_t value = pic_.readPort(offset);
        if (tracing(TraceKind::Pic)) tracePort(TraceKind::Pic, false, port, value);
        return value;
    }
    if (statusPorts_.holds(port, offset)) return status_.readPort(offset);
    return readAttachedPort(port);
}

uint8_t PcBoard::readAttachedPort(uint16_t port) {
    uint8_t value = 0xFF;
    uint16_t offset = 0;
    for (const MappedPorts& m : portDevices_) {
        if (m.ports.holds(port, offset) && m.device->readPortAt(offset, nowNs(), value)) return value;
    }
    if (tracing(TraceKind::Port)) tracePort(TraceKind::Port, false, port, 0xFF);
    return 0xFF;  // nothing answers: the bus floats high
}

// A byte written to port, as the board's trace shows it: the program's interrupt controller
// writes, and writes that no device decodes.
void PcBoard::writtenByte(bool decoded, uint16_t port, uint8_t value) {
    uint16_t offset = 0;
    if (!decoded) {
        if (tracing(TraceKind::Port)) tracePort(TraceKind::Port, true, port, value);
    } else if (picHolds(port, offset) && tracing(TraceKind::Pic)) {
        tracePort(TraceKind::Pic, true, port, value);
    }
}

bool PcBoard::writeDecoded(uint16_t port, uint8_t value) {
    return decodePort(
        port, [&](auto& device, uint16_t offset) { device.writePort(offset, value); },
        [&](const MappedPorts& m, uint16_t offset) { return m.device->writePortAt(offset, value, nowNs()); });
}

void PcBoard::outPort(uint16_t port, uint8_t value) {
    call(cost::kPortAccessNs);
    const bool decoded = writeDecoded(port, value);
    if (decoded) refreshDeviceEvents();
    if (traceKinds_ != 0) writtenByte(decoded, port, value);
}

// One bus cycle: the device that decodes port takes it whole when it takes words and both bytes
// are its own; otherwise the low byte goes to port and then the high byte to port + 1, each to
// whatever decodes it. The devices' events are asked for once, after both.
void PcBoard::outPortWord(uint16_t port, uint16_t value) {
    call(cost::kPortAccessNs);
    const uint8_t low = uint8_t(value), high = uint8_t(value >> 8);
    bool whole = false;
    const bool lowDecoded = decodePort(
        port, [&](auto& device, uint16_t offset) { device.writePort(offset, low); },
        [&](const MappedPorts& m, uint16_t offset) {
            if (m.ports.wordAccess && uint32_t(offset) + 1 < m.ports.count &&
                m.device->writePortWordAt(offset, value, nowNs()))
                return whole = true;
            return m.device->writePortAt(offset, low, nowNs());
        });
    if (whole) {
        refreshDeviceEvents();
        return;
    }
    if (traceKinds_ != 0) writtenByte(lowDecoded, port, low);
    const uint16_t next = uint16_t(port + 1);
    const bool highDecoded = writeDecoded(next, high);
    if (lowDecoded || highDecoded) refreshDeviceEvents();
    if (traceKinds_ != 0) writtenByte(highDecoded, next, high);
}

void PcBoard::disableInterrupts() {
    // A request pending since the last STI gets in first, as it does on the instructions between
    // an STI and the next CLI of a polling loop. Part of a tick poll: the idle streak goes on.
    step(cost::kFlagChangeNs);
    interruptFlag_ = false;
}

void PcBoard::enableInterrupts() {
    // Only the cost: nothing is delivered before the instruction that follows STI, at the next call.
    chargeCost(cost::kFlagChangeNs);
    interruptFlag_ = true;
}

void PcBoard::runInstructions(uint32_t count) { call(uint64_t(count) * cost::kInstructionNs); }

// ---------------------------------------------------------------------------------------------
// The board's trace

void PcBoard::setTrace(TraceSink* trace) {
    trace_ = trace;
    traceKinds_ = 0;
    if (trace == nullptr) return;
    for (const TraceKind kind : {TraceKind::Port, TraceKind::Pic, TraceKind::Vector, TraceKind::Move})
        if (trace->wants(kind)) traceKinds_ |= 1u << unsigned(kind);
}

void PcBoard::tracePort(TraceKind kind, bool write, uint16_t port, uint8_t value) {
    trace_->event({.kind = kind, .write = write, .value = value, .port = port});
}

// ---------------------------------------------------------------------------------------------
// Counted polls

bool PcBoard::pollStep(const platform::CountedPoll& poll, platform::PollResult& result) {
    using Source = platform::CountedPoll::Source;
    uint16_t value = 0;
    switch (poll.source) {
    case Source::Port: value = inPort(poll.port); break;
    case Source::Register:
        disableInterrupts();
        outPort(poll.indexPort, poll.index);
        runInstructions(poll.recoveryInstructions);
        value = inPort(poll.dataPort);
        runInstructions(poll.recoveryInstructions);
        enableInterrupts();
        break;
    case Source::Flag: value = uint16_t(*poll.flag); break;
    }
    ++result.steps;
    result.value = value;
    const bool equal = (value & poll.mask) == poll.expected;
    if (equal == (poll.test == platform::CountedPoll::Test::Equal)) {
        result.stop = platform::PollStop::Condition;
        return true;
    }
    uint16_t key = 0;
    if (poll.keyboard == platform::KeyboardLook::Yes && biosKeyStatus(key)) {
        result.stop = platform::PollStop::Key;
        return true;
    }
    return false;
}

platform::PollResult PcBoard::countedPoll(const platform::CountedPoll& poll) {
    platform::PollResult result;
    while (result.steps < poll.bound) {
        if (pollStep(poll, result)) return result;
    }
    result.stop = platform::PollStop::Bound;
    return result;
}

// The device that decodes port past the status register, by the same decode as the accesses.
PortDevice* PcBoard::portDeviceBesidesStatus(uint16_t port, uint16_t* offset) {
    uint16_t at = 0;
    PortDevice* found = nullptr;
    if (picHolds(port, at)) {
        found = &pic_;
    } else {
        for (const MappedPorts& m : portDevices_) {
            if (m.ports.holds(port, at) && m.device->answers()) {
                found = m.device;
                break;
            }
        }
    }
    if (offset != nullptr) *offset = at;
    return found;
}

bool PcBoard::interruptDueInPoll(const platform::CountedPoll& poll) const {
    if (pic_.pendingLine() < 0 || inHandler_) return false;
    return interruptFlag_ || poll.source == platform::CountedPoll::Source::Register;
}

void PcBoard::quietPollStepsMade(const platform::CountedPoll& poll) {
    using Source = platform::CountedPoll::Source;
    if (poll.source == Source::Flag) return;  // a key look that finds nothing keeps the streak
    idleStreak_ = false;
    if (poll.source == Source::Register) {
        interruptFlag_ = true;
        updateDeviceEvents();  // as after the index write
    }
}


}  // namespace devices
