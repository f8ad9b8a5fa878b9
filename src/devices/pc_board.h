// SPDX-License-Identifier: GPL-2.0-or-later
// The PC around the program: the port bus with its devices (the interrupt controller pair, the
// timer, the adapter status register, and whatever a machine attaches: the card), 1 MB of
// real-mode memory with the BIOS data area and the text page, extended memory, and the BIOS
// and DOS services. Both machines are a PcBoard; they differ only in where time, keys, the
// screen, standard output and the environment come from (the virtual hooks).
//
// Modelled: the timer tick's BIOS handler, which counts 0040:006C and wraps at midnight; the
// acknowledge of any other hardware interrupt the program has not hooked; a 15-key BIOS
// keyboard buffer; the block move's descriptor table as the BIOS reads it. Not modelled: the
// keyboard controller; video modes other than 80 x 25 text.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "devices/adapter_status.h"
#include "devices/device.h"
#include "devices/pic_pair.h"
#include "devices/system_timer.h"
#include "platform/pc.h"

namespace devices {

struct BoardOptions {
    bool monochrome = false;   // BIOS records port 0x3B4; text page at B000, status at 0x3BA
    bool moveFails = false;    // the block move always returns with carry set
    bool dosNoMemory = false;  // DOS memory allocation always fails
    bool noTick = false;       // the timer's interrupt never comes (the tick count stands still)
};

class PcBoard : public platform::Pc, public Clock, public IrqLines {
public:
    explicit PcBoard(const BoardOptions& options);
    ~PcBoard() override;

    // A device with its ports at ports, decoded after the board's own devices, in the order
    // attached; not owned. The board hands it offsets within ports through its decode-and-access
    // calls (readPortAt, ...), splits a 16-bit write into its two bytes unless the device takes
    // it whole (PortRange::wordAccess), and asks for the devices' next event again only when one
    // says its own may have moved (takeEventMoved).
    void attachPortDevice(PortDevice* device, const PortRange& ports);
    void attachMemoryDevice(MemoryDevice* device);  // not owned

    // platform::Pc
    uint8_t inPort(uint16_t port) override;
    void outPort(uint16_t port, uint8_t value) override;
    void outPortWord(uint16_t port, uint16_t value) override;
    void disableInterrupts() override;
    void enableInterrupts() override;
    void runInstructions(uint32_t count) override;
    // The loop itself, step by step through the platform calls above (a machine may answer a run
    // of steps at once instead).
    platform::PollResult countedPoll(const platform::CountedPoll& poll) override;
    uint8_t readByte(uint16_t segment, uint16_t offset) override;
    uint16_t readWord(uint16_t segment, uint16_t offset) override;
    void writeByte(uint16_t segment, uint16_t offset, uint8_t value) override;
    void writeWord(uint16_t segment, uint16_t offset, uint16_t value) override;
    void readBlock(uint16_t segment, uint16_t offset, void* data, uint16_t count) override;
    void writeBlock(uint16_t segment, uint16_t offset, const void* data, uint16_t count) override;
    uint16_t dataSegment() const override { return kDataSegment; }
    void biosSetVideoMode(uint8_t mode) override;
    void biosSetCursorShape(uint16_t shape) override;
    void biosSetCursorPosition(uint8_t page, uint16_t position) override;
    uint16_t biosGetCursorShape(uint8_t page) override;
    void biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) override;
    bool biosKeyStatus(uint16_t& key) override;
    uint16_t biosKeyRead() override;
    platform::RtcTime biosReadRtcTime() override;
    platform::RtcDate biosReadRtcDate() override;
    bool biosBlockMove(uint16_t wordCount, uint16_t tableSegment, uint16_t tableOffset) override;
    const char* dosGetEnvironment(const char* name) override;
    int dosCreateFile(const char* name) override;
    bool dosWriteFile(int handle, const void* data, uint16_t count) override;
    bool dosCloseFile(int handle) override;
    int dosExtendedError() override;
    void dosWriteStdout(const char* data, size_t count) override;
    void dosWriteStderr(const char* data, size_t count) override;
    platform::InterruptHandler dosGetVector(uint8_t vector) override;
    void dosSetVector(uint8_t vector, platform::InterruptHandler handler) override;
    bool dosAllocate(uint16_t paragraphs, uint16_t& segment) override;
    bool dosFree(uint16_t segment) override;
    // The host's side: the machine's environment and wall clock, free of cost; housekeeping at
    // the BIOS's timer tick. A machine kind tells what it is (machineFacts).
    const char* hostSetting(const char* name) override { return environment(name); }
    platform::WallTime wallTime() override;
    platform::MachineFacts machineFacts() override { return platform::MachineFacts{}; }
    void hostHandFile(const char* name, int fd) override;
    void setHousekeeping(platform::HousekeepingTask task, uint16_t periodSeconds) override;

    // Clock
    uint64_t nowNs() const final { return clock_.nowNs(); }
    // IrqLines
    void setIrqLine(int line, bool level) override;

    // The BIOS keyboard buffer: false when full (the key is dropped, as the BIOS does).
    bool putKey(uint16_t key);
    size_t keysWaiting() const { return keyBuffer_.size(); }

    // The text page as the adapter shows it: 80 x 25 cells, character then attribute.
    const uint8_t* textPage() const;
    uint16_t cursorShape() const { return cursorShape_; }
    uint16_t cursorPosition() const { return cursorPosition_; }
    // Rows written since the last call to takeDirtyRows (bit r for row r).
    uint32_t takeDirtyRows();

    // Direct physical memory, for tests and the machines (not charged).
    uint8_t physicalByte(uint32_t address) const;
    void setPhysicalByte(uint32_t address, uint8_t value);
    uint8_t picMask(int chip) const { return pic_.mask(chip); }
    uint8_t picInService(int chip) const { return pic_.inService(chip); }
    // The program's writes to the PIC ports (0x20, 0x21, 0xA0, 0xA1) as (port, value), oldest
    // first; the most recent few thousand are kept.
    const std::vector<std::pair<uint16_t, uint8_t>>& picWrites() const { return pic_.writes(); }
    bool interruptsEnabled() const { return interruptFlag_; }
    // The interrupt vector table and DOS's blocks as they stand (tests; not charged).
    platform::InterruptHandler vectorAt(uint8_t vector) const { return vectors_[vector]; }
    size_t dosBlocksAllocated() const { return dosBlocks_.size(); }
    uint32_t tickCount() const;

    static constexpr uint16_t kDataSegment = 0x1000;  // program's DS; DOS allocates above it
    static constexpr uint16_t kFirstFreeSegment = 0x2000;
    static constexpr uint16_t kEndOfConventional = 0xA000;

protected:
    // --- what a machine kind supplies ---
    // Cost of one operation: the simulated machine advances virtual time, the host paces itself.
    virtual void charge(uint64_t ns) = 0;
    // The program looks at the keyboard (INT 16h): render the page, take terminal input.
    virtual void keyboardLook() {}
    // INT 16h AH=00h found the buffer empty: pass time until a key is in the buffer.
    virtual void waitForKey() = 0;
    // The program is only polling the tick count and the keyboard: pass time to the next tick,
    // key or device event (whichever comes first).
    virtual void idlePoll(uint64_t nextEventNs) = 0;
    virtual void writeStdout(const char* data, size_t count) = 0;
    // Standard error; by default straight to this process's own.
    virtual void writeStderr(const char* data, size_t count);
    virtual const char* environment(const char* name) = 0;
    // Wall-clock time at machine time nowNs (local time, for the RTC and the tick count at power-on).
    virtual std::tm wallClock(uint64_t nowNs) const = 0;
    // A file write that went through (the simulated machine traces log lines).
    virtual void fileWritten(int handle, const char* data, size_t count) { (void)handle; (void)data; (void)count; }
    // An interrupt handler installed by the program ran for an IRQ line.
    virtual void programInterrupt(int line) { (void)line; }
    // The program took a key from the BIOS buffer.
    virtual void keyTaken(uint16_t key) { (void)key; }

    // --- for the machine kinds ---
    // Machine time moves forward (never back) only here. Runs nothing: a machine's charge()
    // calls it, and the board runs the devices after the charge.
    void advanceClockTo(uint64_t targetNs) { clock_.advanceTo(targetNs); }
    void setTime(uint64_t targetNs);  // advanceClockTo, then the devices run and interrupts come
    // Lets time pass up to targetNs event by event, so that every tick and device interrupt is
    // delivered on time (the BIOS waits with interrupts enabled when enable is set).
    void passTimeTo(uint64_t targetNs, bool enableInterrupts);
    uint64_t nextEventNs() const;  // earliest of the next timer tick and the devices' events
    void powerOn();                // call once the derived machine is constructed
    // Until this time a charge only moves the clock, and the board moves it without calling
    // charge(): the simulated machine sets it to when its script, time limit or trace flush is
    // next due, and looks at them only from then on. At 0 (the host, which paces every charge)
    // each one goes to charge().
    uint64_t plainChargeBeforeNs_ = 0;
    // --- counted polls, for a machine that answers a run of steps at once ---
    // One step of the poll through the platform calls; true when it stopped the poll.
    bool pollStep(const platform::CountedPoll& poll, platform::PollResult& result);
    // The device that decodes a port (the board's own included), or nullptr; offset: the port's
    // offset within the device's ports.
    // The status poll asks it for every character the program writes: the status register, which
    // shares no port with the interrupt controllers, is looked at first, in line.
    PortDevice* portDevice(uint16_t port, uint16_t* offset = nullptr) {
        uint16_t at = 0;
        if (!statusPorts_.holds(port, at)) return portDeviceBesidesStatus(port, offset);
        if (offset != nullptr) *offset = at;
        return &status_;
    }
    const PortDevice* adapterStatusDevice() const { return &status_; }
    // An interrupt that the poll's next step would take (the register read's STI lets it in).
    bool interruptDueInPoll(const platform::CountedPoll& poll) const;
    bool screenRowsWritten() const { return dirtyRows_ != 0; }
    bool inInterruptHandler() const { return inHandler_; }  // a handler (the BIOS's or the program's) runs
    // What steps that went on, made with nothing due, leave behind besides time and the
    // devices' own state: the idle streak ends at a bus access, the register read ends with STI.
    void quietPollStepsMade(const platform::CountedPoll& poll);

    // The board's own trace records, of the kinds the sink wants (asked once): accesses that no
    // device decodes (Port), the program's interrupt controller accesses (Pic), its vector reads
    // and changes (Vector), its block moves (Move). None without a sink.
    void setTrace(TraceSink* trace);
    bool tracing(TraceKind kind) const { return (traceKinds_ >> unsigned(kind)) & 1u; }

    // keyboardLook() at every keyboard call (the host takes terminal input there), or only when
    // rows of the text page changed (the simulated machine only writes the screen trace there).
    bool lookAtEveryKeyboardCall_ = true;

private:
    int takeHandedFile();
    // The charging path of every platform call: the cost passes, the devices that are due run,
    // and a pending interrupt is taken (unless interrupts are off or a handler runs). A call
    // that may belong to an idle poll (CLI, a keyboard status look, a memory read) uses step.
    // It only compares times and the PIC's output unless something is due.
    void step(uint64_t cost) {
        chargeCost(cost);
        if (nowNs() >= nextDeviceEventNs_) runDevices();
        if (pic_.pendingLine() >= 0 && interruptFlag_ && !inHandler_) deliverInterrupts();
    }
    // A busy platform call: also ends an idle streak.
    void call(uint64_t cost) {
        step(cost);
        idleStreak_ = false;
    }
    void chargeCost(uint64_t ns) {
        const uint64_t at = nowNs() + ns;
        if (at < plainChargeBeforeNs_) {
            advanceClockTo(at);
        } else {
            charge(ns);
        }
    }
    void deliverInterrupts();
    void runHandler(platform::InterruptHandler handler, int line);
    void runDevices();
    void updateDeviceEvents();
    // After a port write or a block move: updateDeviceEvents() unless no device's next event can
    // have moved (only the card is attached, and it says its event stayed).
    void refreshDeviceEvents();
    // An attached device and where its ports are.
    struct MappedPorts {
        PortRange ports;
        PortDevice* device;
    };
    template <typename Own, typename Attached>
    bool decodePort(uint16_t port, Own&& own, Attached&& attached);
    // The interrupt controllers' offset of port, when it is one of theirs.
    static bool picHolds(uint16_t port, uint16_t& offset) {
        if (PicPair::kMasterPorts.holds(port, offset)) return true;
        if (!PicPair::kSlavePorts.holds(port, offset)) return false;
        offset = uint16_t(offset + PicPair::kSlaveCommand);
        return true;
    }
    uint8_t readAttachedPort(uint16_t port);  // inPort past the board's own devices
    PortDevice* portDeviceBesidesStatus(uint16_t port, uint16_t* offset);
    bool writeDecoded(uint16_t port, uint8_t value);  // a byte's write: false when nothing decodes it
    void tracePort(TraceKind kind, bool write, uint16_t port, uint8_t value);
    void writtenByte(bool decoded, uint16_t port, uint8_t value);  // its trace, when any is wanted
    void traceVector(bool write, uint8_t vector, platform::InterruptHandler handler);
    void noteTickRead(uint32_t linear);
    uint32_t noteRead(uint16_t segment, uint16_t offset);  // charges a read; returns its address
    uint8_t& mem(uint32_t linear) { return memory_[linear & 0xFFFFF]; }
    void markDirty(uint32_t linear);
    void markDirtyRange(uint32_t linear, uint32_t count);  // rows holding any of the bytes
    void clearTextPage();
    void transferPhysical(uint32_t address, uint8_t* data, uint32_t count, bool toMemory);
    // The BIOS's own interrupt routines. The vectors hold these markers, so the program saves
    // and restores them as any handler; the board recognises them and runs its own code.
    static void biosTimerVector();
    static void biosSpuriousVector();
    void biosTimerTick();
    void biosAcknowledge();

    BoardOptions options_;
    const uint32_t textPageBase_;  // linear address of the text page: B8000 or B0000
    MachineClock clock_;
    PicPair pic_;
    SystemTimer timer_;
    AdapterStatus status_;
    const PortRange statusPorts_;
    std::vector<MappedPorts> portDevices_;  // attached: decoded after the board's own
    TraceSink* trace_ = nullptr;
    uint32_t traceKinds_ = 0;                // bit k: TraceKind k is wanted
    std::vector<uint8_t> moveBuffer_;        // the block move's bytes on their way
    std::vector<MemoryDevice*> memoryDevices_;
    std::vector<uint8_t> memory_;          // 1 MB real-mode memory
    std::vector<uint8_t> extendedMemory_;  // 1 MB .. 4 MB
    bool interruptFlag_ = true;
    bool inHandler_ = false;
    platform::InterruptHandler vectors_[256] = {};
    uint64_t nextDeviceEventNs_ = kNever;
    std::deque<uint16_t> keyBuffer_;
    uint16_t cursorShape_ = 0x0607;
    uint16_t cursorPosition_ = 0;
    uint32_t dirtyRows_ = 0;
    bool idleStreak_ = false;
    uint32_t lastTickSeen_ = 0;
    std::map<uint16_t, uint16_t> dosBlocks_;  // segment -> paragraphs
    std::map<int, int> files_;                // DOS handle -> host descriptor
    std::string handedName_;                  // the file handed for the next create of its name
    int handedFile_ = -1;                     // its descriptor (the board's own duplicate)
    int fileError_ = 0;                       // errno of the last file call that failed
    int nextHandle_ = 5;
    platform::HousekeepingTask housekeeping_ = nullptr;
    uint32_t housekeepingTicks_ = 0;  // ticks between two calls
    uint32_t ticksToHousekeeping_ = 0;
};

}  // namespace devices
