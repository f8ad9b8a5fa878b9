// SPDX-License-Identifier: GPL-2.0-or-later
// The PC as the program sees it: ports, the interrupt flag and vectors, real-mode memory, and the
// BIOS and DOS services the program calls. Everything the program does to the machine goes through
// this interface; two machines implement it (host and simulated). No implementation lives here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/card_settings.h"  // where a card's ports may sit

namespace platform {

// An interrupt service routine. It runs "between instructions": at the start of the next platform
// call after its line was raised, with interrupts disabled, on the program's own stack.
using InterruptHandler = void (*)();

struct RtcTime {      // INT 1Ah AH=02h, packed BCD
    uint8_t hours;    // CH
    uint8_t minutes;  // CL
    uint8_t seconds;  // DH
    bool carry;       // clock not running
};

// A counted poll: the program's bounded wait of identical steps, stated as one operation so that a
// machine may answer a run of steps at once (on a PC it is the loop). A step reads one thing,
// tests it, and may look at the keyboard:
//     for (steps = 0; steps < bound;) {
//         value = read; ++steps;
//         if (value & mask) == expected (or != expected): stop, condition
//         if keyboard is Yes and INT 16h AH=01h finds a key: stop, key (left in the buffer)
//     }
// The read is a port (IN), a card register through its index/data pair as a register read makes
// it (CLI, index OUT, recovery delay, data IN, recovery delay, STI), or a program flag that an
// interrupt handler sets (no bus access at all).
// Whether each step of a counted poll that goes on also looks at the keyboard.
enum class KeyboardLook : uint8_t { No, Yes };

struct CountedPoll {
    enum class Source : uint8_t { Port, Register, Flag };
    enum class Test : uint8_t { Equal, NotEqual };  // (value & mask) against expected: stop when it holds
    Source source = Source::Port;
    uint16_t port = 0;                        // Port
    uint16_t indexPort = 0;                   // Register: the index goes out here
    uint16_t dataPort = 0;                    //   and the value comes in here
    uint8_t index = 0;                        //   the register
    uint32_t recoveryInstructions = 0;        //   plain instructions after each of the two accesses
    const volatile int16_t* flag = nullptr;  // Flag
    uint16_t mask = 0xFFFF;
    Test test = Test::Equal;
    uint16_t expected = 0;
    uint32_t bound = 0;     // steps at most
    KeyboardLook keyboard = KeyboardLook::No;
};

enum class PollStop : uint8_t { Condition, Key, Bound };

struct PollResult {
    uint32_t steps = 0;  // steps made, the one that stopped included
    PollStop stop = PollStop::Bound;
    uint16_t value = 0;  // what the last step read (0 when none ran)
};

struct RtcDate {      // INT 1Ah AH=04h, packed BCD
    uint8_t century;  // CH
    uint8_t year;     // CL
    uint8_t month;    // DH
    uint8_t day;      // DL
    bool carry;
};

// The machine's own clock as the run's records (the report, the status file, the system log)
// tell it: to the second, with its zone.
struct WallTime {
    int64_t unixSeconds = 0;       // since 1970-01-01 00:00 UTC
    int32_t utcOffsetSeconds = 0;  // local time is UTC + this
};

// What the machine is, for the same records.
struct MachineFacts {
    const char* kind = "";           // "host" or "simulated"
    bool simulatedCard = true;       // the card on the bus is the simulated one
    uint16_t simulatedCardPort = 0;  // where it answers; 0: no card fitted
    const char* faults = "";         // its faults and the machine's by name, comma-separated
};

// The host's own housekeeping, called by the machine about every period of machine time.
using HousekeepingTask = void (*)();

class Pc {
public:
    virtual ~Pc() = default;

    // x86 port I/O. A 16-bit output puts the low byte at the port and the high byte at port + 1.
    virtual uint8_t inPort(uint16_t port) = 0;
    virtual void outPort(uint16_t port, uint8_t value) = 0;
    virtual void outPortWord(uint16_t port, uint16_t value) = 0;

    // CLI / STI.
    virtual void disableInterrupts() = 0;
    virtual void enableInterrupts() = 0;

    // Plain instructions that touch nothing (recovery delays, counted busy loops): they cost time.
    virtual void runInstructions(uint32_t count) = 0;

    // Runs a counted poll (above): each step's accesses and time as the loop would make them.
    virtual PollResult countedPoll(const CountedPoll& poll) = 0;

    // Real-mode memory, 1 MB, addressed as segment:offset (wraps at 1 MB).
    virtual uint8_t readByte(uint16_t segment, uint16_t offset) = 0;
    virtual uint16_t readWord(uint16_t segment, uint16_t offset) = 0;
    virtual void writeByte(uint16_t segment, uint16_t offset, uint8_t value) = 0;
    virtual void writeWord(uint16_t segment, uint16_t offset, uint16_t value) = 0;
    // A string move between program storage and real-mode memory (REP MOVSB): count bytes from
    // segment:offset on, the offset wrapping within the segment. Each byte costs a memory access.
    virtual void readBlock(uint16_t segment, uint16_t offset, void* data, uint16_t count) = 0;
    virtual void writeBlock(uint16_t segment, uint16_t offset, const void* data, uint16_t count) = 0;
    // The program's own data segment (DS): 64 KB of conventional memory for its static buffers.
    virtual uint16_t dataSegment() const = 0;

    // BIOS video, INT 10h.
    virtual void biosSetVideoMode(uint8_t mode) = 0;                          // AH=00h
    virtual void biosSetCursorShape(uint16_t shape) = 0;                      // AH=01h, CX
    virtual void biosSetCursorPosition(uint8_t page, uint16_t position) = 0;  // AH=02h, BH, DX
    virtual uint16_t biosGetCursorShape(uint8_t page) = 0;                    // AH=03h, CX out
    virtual void biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft,
                              uint16_t bottomRight) = 0;                      // AH=06h; 0 lines clears

    // BIOS keyboard, INT 16h.
    virtual bool biosKeyStatus(uint16_t& key) = 0;  // AH=01h: true (ZF clear) and AX when a key waits
    virtual uint16_t biosKeyRead() = 0;             // AH=00h: waits for a key

    // BIOS real-time clock, INT 1Ah.
    virtual RtcTime biosReadRtcTime() = 0;  // AH=02h
    virtual RtcDate biosReadRtcDate() = 0;  // AH=04h

    // BIOS extended memory block move, INT 15h AH=87h: CX words, ES:SI the descriptor table.
    // Returns the carry flag: true when the move failed.
    virtual bool biosBlockMove(uint16_t wordCount, uint16_t tableSegment, uint16_t tableOffset) = 0;

    // DOS, INT 21h.
    virtual const char* dosGetEnvironment(const char* name) = 0;  // nullptr when not set
    virtual int dosCreateFile(const char* name) = 0;              // 3Ch: handle, or -1 on carry
    virtual bool dosWriteFile(int handle, const void* data, uint16_t count) = 0;  // 40h: false on carry
    virtual bool dosCloseFile(int handle) = 0;                                    // 3Eh
    // 59h: why the last create, write or close that failed did so, as the host's error number
    // (errno); 0 when none failed or the machine cannot tell.
    virtual int dosExtendedError() { return 0; }
    virtual void dosWriteStdout(const char* data, size_t count) = 0;              // 40h, handle 1
    virtual void dosWriteStderr(const char* data, size_t count) = 0;              // 40h, handle 2
    virtual InterruptHandler dosGetVector(uint8_t vector) = 0;                    // 35h
    virtual void dosSetVector(uint8_t vector, InterruptHandler handler) = 0;      // 25h
    virtual bool dosAllocate(uint16_t paragraphs, uint16_t& segment) = 0;         // 48h: false on carry
    virtual bool dosFree(uint16_t segment) = 0;                                   // 49h

    // The host's side, outside the PC the program tests: no cost in machine time, and no device,
    // trace or screen sees them, so a run that does not use them is the same run to the nanosecond.
    virtual const char* hostSetting(const char* name) = 0;  // a TESTMV_* setting; nullptr when not set
    virtual WallTime wallTime() = 0;                        // the clock the RTC reads, now
    virtual MachineFacts machineFacts() = 0;
    // The host file that the program opened and checked under name (the log, held for its lock):
    // the next DOS create of that name empties and writes this file instead of opening the name
    // again, so nothing put at the name since is written. The machine keeps a duplicate of fd.
    virtual void hostHandFile(const char* name, int fd) { (void)name; (void)fd; }
    // task runs about every periodSeconds of machine time (nullptr: none), at a timer tick, also
    // while the program waits for a key. It must make no platform call but the three above.
    virtual void setHousekeeping(HousekeepingTask task, uint16_t periodSeconds) = 0;
};

// A program's entry, as a machine starts it: argv[0] is the program's name.
using ProgramMain = int (*)(int argc, const char* const* argv);

// The machine the program runs on. One at a time; every test installs a fresh one.
inline Pc* installedPc = nullptr;
inline Pc& pc() { return *installedPc; }
inline void installPc(Pc* machine) { installedPc = machine; }

}  // namespace platform
