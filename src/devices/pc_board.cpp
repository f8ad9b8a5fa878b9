#include "devices/pc_board.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/cost_model.h"
#include "devices/moravel_card.h"
#include "platform/bios_data_area.h"
#include "platform/text_screen.h"

namespace devices {
namespace {

constexpr uint32_t linearOf(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) * 16 + offset) & 0xFFFFF;
}
constexpr uint32_t biosData(uint16_t offset) { return linearOf(platform::kBiosDataSegment, offset); }

constexpr uint32_t kBdaVideoMode = biosData(platform::kBiosVideoModeOffset);
constexpr uint32_t kBdaColumns = biosData(platform::kBiosColumnsOffset);
constexpr uint32_t kBdaCrtcPort = biosData(platform::kBiosVideoPortOffset);
constexpr uint32_t kBdaTickCount = biosData(platform::kBiosTickLowOffset);  // dword
constexpr uint32_t kBdaMidnight = biosData(platform::kBiosMidnightOffset);

constexpr uint32_t kRowBytes = platform::kScreenColumns * 2;
constexpr uint32_t kTextPageBytes = platform::kScreenRows * kRowBytes;
constexpr uint32_t kAllRows = (1u << platform::kScreenRows) - 1;

constexpr uint32_t kExtendedBase = 0x100000;
constexpr uint32_t kExtendedBytes = 3 * 0x100000;  // 1 MB .. 4 MB

uint8_t toBcd(int value) { return uint8_t((value / 10) << 4 | (value % 10)); }

// A write to a file that may be a named pipe: a reader that went away fails the write (EPIPE)
// instead of ending the process with SIGPIPE. The signal is held for the write; one that the
// write raised is taken back, one that was already waiting stays.
ssize_t writeFile(int fd, const char* data, size_t count) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    const int writeErrno = errno;
    if (n < 0 && writeErrno == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeErrno;
    return n;
}

// A write that stopped part way (a full disk) takes back what it wrote of a regular file, so the
// file never ends in half a line. The part is at the file's end: every write appends.
void dropPartialWrite(int fd, size_t written) {
    if (written == 0) return;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < off_t(written)) return;
    while (::ftruncate(fd, info.st_size - off_t(written)) != 0 && errno == EINTR) {
    }
}

uint16_t adapterPortBase(const BoardOptions& options) {
    return options.monochrome ? platform::kMonoPortBase : platform::kColourPortBase;
}

}  // namespace

PcBoard::PcBoard(const BoardOptions& options)
    : options_(options),
      textPageBase_(linearOf(options.monochrome ? platform::kMonoSegment : platform::kColourSegment, 0)),
      timer_(pic_),
      status_(clock_, uint16_t(adapterPortBase(options) + platform::kStatusRegisterOffset)),
      memory_(0x100000, 0),
      extendedMemory_(kExtendedBytes, 0) {
    updateDeviceEvents();
}

PcBoard::~PcBoard() {
    for (auto& [handle, fd] : files_) ::close(fd);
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

void PcBoard::attachPortDevice(PortDevice* device) {
    portDevices_.push_back(device);
    otherDevices_ = true;
    updateDeviceEvents();
}

void PcBoard::attachPortDevice(MoravelCard* card) {
    if (card_ != nullptr) {
        attachPortDevice(static_cast<PortDevice*>(card));
        return;
    }
    card_ = card;
    portDevices_.push_back(card);
    updateDeviceEvents();
}
void PcBoard::attachMemoryDevice(MemoryDevice* device) { memoryDevices_.push_back(device); }

// ---------------------------------------------------------------------------------------------
// Time, devices and interrupts

// Runs at every platform call, so it only compares times and the PIC's output unless
// something is due.
void PcBoard::step(uint64_t cost) {
    chargeCost(cost);
    if (nowNs() >= nextDeviceEventNs_) runDevices();
    if (pic_.pendingLine() >= 0 && interruptFlag_ && !inHandler_) deliverInterrupts();
}

void PcBoard::setTime(uint64_t targetNs) {
    advanceClockTo(targetNs);
    runDevices();
    if (pic_.pendingLine() >= 0 && interruptFlag_ && !inHandler_) deliverInterrupts();
}

// Of the board's own devices only the timer has events (none when it is dead).
void PcBoard::updateDeviceEvents() {
    if (card_ != nullptr) card_->takeEventMoved();
    nextDeviceEventNs_ = options_.noTick ? kNever : timer_.nextEventNs();
    for (const PortDevice* d : portDevices_) nextDeviceEventNs_ = std::min(nextDeviceEventNs_, d->nextEventNs());
}

// The timer's event moves only when it ticks (runDevices asks again then), and the board's other
// devices have none; a device of unknown type may move its own at any access.
void PcBoard::refreshDeviceEvents() {
    if (otherDevices_ || (card_ != nullptr && card_->takeEventMoved())) updateDeviceEvents();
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
    for (PortDevice* d : portDevices_) {
        if (now >= d->nextEventNs()) d->advanceTo(now);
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
        for (PortDevice* d : portDevices_) d->interruptServiced(line);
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
// Ports

// The bus decode: the board's own devices first, then the attached devices in the order they
// were attached. The devices on the path of every access go by their own type, without a virtual
// call: the status register, and the card at the board's time (cardAccess decodes and accesses
// in one call, false when the port is not the card's). The timer decodes no port.
template <typename Access, typename CardAccess>
bool PcBoard::decodePort(uint16_t port, Access&& access, CardAccess&& cardAccess) {
    if (pic_.claimsPort(port)) {
        access(pic_);
        return true;
    }
    if (status_.claimsPort(port)) {
        access(status_);
        return true;
    }
    for (PortDevice* d : portDevices_) {
        if (d == card_) {
            if (cardAccess(*card_)) return true;
        } else if (d->claimsPort(port)) {
            access(*d);
            return true;
        }
    }
    return false;
}

// The device that decodes port, by the same decode as the accesses.
template <typename Access>
bool PcBoard::onPort(uint16_t port, Access&& access) {
    return decodePort(port, access, [&](auto& card) {
        if (!card.claimsPort(port)) return false;
        access(card);
        return true;
    });
}

uint8_t PcBoard::inPort(uint16_t port) {
    call(cost::kPortAccessNs);
    // A read never brings a device's next event forward (events wait for time, not for reads),
    // so the cached earliest event stays valid. The status poll returns before any work for the
    // attached devices.
    if (pic_.claimsPort(port)) return pic_.readPort(port);
    if (status_.claimsPort(port)) return status_.readPort(port);
    return readAttachedPort(port);
}

uint8_t PcBoard::readAttachedPort(uint16_t port) {
    uint8_t value = 0xFF;
    for (PortDevice* d : portDevices_) {
        if (d == card_) {
            if (card_->readPortAt(port, nowNs(), value)) break;
        } else if (d->claimsPort(port)) {
            value = d->readPort(port);
            break;
        }
    }
    return value;
}

void PcBoard::outPort(uint16_t port, uint8_t value) {
    call(cost::kPortAccessNs);
    if (decodePort(
            port, [&](auto& device) { device.writePort(port, value); },
            [&](MoravelCard& card) { return card.writePortAt(port, value, nowNs()); }))
        refreshDeviceEvents();
}

void PcBoard::outPortWord(uint16_t port, uint16_t value) {
    call(cost::kPortAccessNs);
    if (decodePort(
            port, [&](auto& device) { device.writePortWord(port, value); },
            [&](MoravelCard& card) { return card.writePortWordAt(port, value, nowNs()); })) {
        refreshDeviceEvents();
        return;
    }
    // Nothing claims the low byte's port: the two halves go their own ways.
    const uint16_t high = uint16_t(port + 1);
    if (decodePort(
            high, [&](auto& device) { device.writePort(high, uint8_t(value >> 8)); },
            [&](MoravelCard& card) { return card.writePortAt(high, uint8_t(value >> 8), nowNs()); }))
        refreshDeviceEvents();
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
    if (poll.keyboard && biosKeyStatus(key)) {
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

PortDevice* PcBoard::portDevice(uint16_t port) {
    PortDevice* found = nullptr;
    onPort(port, [&](auto& device) { found = &device; });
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
    if (uint32_t(offset) + count <= 0x10000 && linear + count <= 0x100000) {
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

const uint8_t* PcBoard::textPage() const { return &memory_[textPageBase_]; }

uint32_t PcBoard::takeDirtyRows() {
    uint32_t rows = dirtyRows_;
    dirtyRows_ = 0;
    return rows;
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
                // Marked as the words the BIOS stores: from at, every second byte.
                if (at < 0x100000) markDirtyRange(at, (chunk - 1) / 2 * 2 + 1);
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
    call(cost::kBiosCallNs);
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
    for (MemoryDevice* d : memoryDevices_) {
        if (d->refusesMove(source, bytes) || d->refusesMove(destination, bytes)) return true;
    }

    // Every byte of the buffer is filled from the source before it goes on.
    if (moveBuffer_.size() < bytes) moveBuffer_.resize(bytes);
    transferPhysical(source, moveBuffer_.data(), bytes, false);
    transferPhysical(destination, moveBuffer_.data(), bytes, true);
    refreshDeviceEvents();
    // The moved bytes cost their time after the move; nothing runs until the next call.
    chargeCost(uint64_t(bytes) * cost::kMovedByteNs);
    return false;
}

// ---------------------------------------------------------------------------------------------
// DOS

const char* PcBoard::dosGetEnvironment(const char* name) {
    call(cost::kBiosCallNs);
    return environment(name);
}

int PcBoard::dosCreateFile(const char* name) {
    call(cost::kBiosCallNs);
    // Never blocks: a named pipe without a reader is a file that cannot be opened (ENXIO), as
    // DOS would say of a device that is not ready. Once open, writes block as usual. Every write
    // goes to the file's end, whoever else writes there, so another writer's lines and ours stand
    // whole beside each other (the program itself keeps a second run off its log with a lock).
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        fileError_ = errno;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        fileError_ = errno;
        ::close(fd);
        return -1;
    }
    int handle = nextHandle_++;
    files_[handle] = fd;
    return handle;
}

bool PcBoard::dosWriteFile(int handle, const void* data, uint16_t count) {
    call(cost::kBiosCallNs);
    auto it = files_.find(handle);
    if (it == files_.end()) {
        fileError_ = EBADF;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = writeFile(it->second, bytes + done, count - done);
        if (n <= 0) {
            fileError_ = n < 0 ? errno : ENOSPC;  // a write of nothing: no room
            dropPartialWrite(it->second, done);
            return false;
        }
        done += size_t(n);
    }
    fileWritten(handle, bytes, count);
    return true;
}

bool PcBoard::dosCloseFile(int handle) {
    call(cost::kBiosCallNs);
    auto it = files_.find(handle);
    if (it == files_.end()) {
        fileError_ = EBADF;
        return false;
    }
    ::close(it->second);
    files_.erase(it);
    return true;
}

int PcBoard::dosExtendedError() {
    call(cost::kBiosCallNs);
    return fileError_;
}

void PcBoard::dosWriteStdout(const char* data, size_t count) {
    call(cost::kBiosCallNs);
    writeStdout(data, count);
}

void PcBoard::dosWriteStderr(const char* data, size_t count) {
    call(cost::kBiosCallNs);
    writeStderr(data, count);
}

void PcBoard::writeStderr(const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, count);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        data += n;
        count -= size_t(n);
    }
}

platform::InterruptHandler PcBoard::dosGetVector(uint8_t vector) {
    call(cost::kBiosCallNs);
    return vectors_[vector];
}

void PcBoard::dosSetVector(uint8_t vector, platform::InterruptHandler handler) {
    call(cost::kBiosCallNs);
    vectors_[vector] = handler;
}

bool PcBoard::dosAllocate(uint16_t paragraphs, uint16_t& segment) {
    call(cost::kBiosCallNs);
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
    call(cost::kBiosCallNs);
    return dosBlocks_.erase(segment) == 1;
}

}  // namespace devices
