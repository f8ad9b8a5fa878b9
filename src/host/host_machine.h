// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine: the PC board on a real terminal and a real clock. Machine time follows the
// monotonic clock; every operation's cost is paced against it (so counted loops last as long as
// on a PC), and a stretch in which the program only waits for a key or a tick is spent blocked on
// the terminal. The simulated Moravel card sits on the bus in real time.
//
// The terminal is taken over only at the program's first video or keyboard call, so a usage line
// printed before that goes to a plain standard output. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the
// run as Esc does: from then on the keyboard only ever reports Esc. Another one while the run
// ends changes nothing. When the orderly end has not come within 3 seconds of the first (a loop
// that never looks at the keyboard, a terminal that takes no output) the machine gives the
// terminal back without waiting on it and ends the process: status 128 + the signal. A terminal
// that goes away ends the run the same way, as SIGHUP, also when no signal comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/moravel_card.h"
#include "devices/pc_board.h"
#include "hardware/card_bus.h"
#include "devices/card_slot.h"
#include "hardware/hardware_card.h"
#include "platform/card_settings.h"
#include "host/terminal.h"

namespace host {

// Host settings, from TESTMV_CARD_PORT (hex; the card's base port) and TESTMV_FAULTS
// (comma-separated fault names).
struct HostSettings {
    devices::CardSlot card;               // the simulated card's port and faults, parsed
    devices::BoardOptions board;          // machine faults
    std::vector<std::string> faultNames;  // every fault as named, in order (the run's records)
};

// nullptr for a variable that is not set. False and a one-line error for a port that is not
// hexadecimal, below 0x100 (the system board's ports) or too high for the card's port pair, or for
// a fault name that is none. The machine faults set the board's options; every other name is
// parsed into the card's slot.
bool parseHostSettings(const char* cardPort, const char* faults, HostSettings& settings, std::string* error);

// Which card sits on the board: TESTMV_CARD (simulated, the default, or hardware) and, for the
// real card, TESTMV_CARD_IRQ (none: no interrupt device is opened). The simulated card's settings
// (TESTMV_FAULTS, TESTMV_CARD_PORT, when not empty) are refused with hardware. nullptr for a
// variable that is not set; false and a one-line error when the choice cannot be made.
struct CardChoice {
    bool hardware = false;
    bool interruptsOff = false;
};
bool parseCardChoice(const char* card, const char* cardIrq, const char* faults, const char* cardPort,
                     CardChoice& choice, std::string* error);

class HostMachine final : public devices::PcBoard {
public:
    // Builds the machine from the host settings in the environment; nullptr and a one-line error
    // when they are wrong. Installs the signal handlers.
    static std::unique_ptr<HostMachine> create(std::string* error);
    // A machine with no card and no signal handlers, for a start refused before create() could
    // build one: its environment and its clock keep the refusal's records.
    static std::unique_ptr<HostMachine> createForRecords();
    ~HostMachine() override;

    // True, with a one-line reason, when standard input and output are a terminal that cannot
    // take the run (too small, unable to place its cursor, this process outside its foreground
    // process group); checked without touching it. No terminal at all is told at the first draw.
    static bool terminalRefused(std::string* error);

    // Ends curses (the screen as it was before the run) and prints the standard output that was
    // held back while the terminal was in use. Safe to call more than once.
    void restoreTerminal();
    // A stop signal arrived (or the terminal hung up).
    bool stopRequested() const;
    // The signal that asked for the stop, 0 for none; a terminal that hung up counts as SIGHUP.
    int stopSignal() const;
    // The terminal went away (with or without its hang-up signal) before any other stop signal.
    bool terminalLost() const;
    // "host", the simulated card's port and the faults as TESTMV_FAULTS gave them.
    platform::MachineFacts machineFacts() override;

    devices::MoravelCard* card() { return card_.get(); }

    // TESTMV_CARD=hardware: the board was built without the simulated card; fitHardwareCard
    // puts the real one in its place (before the program starts).
    const CardChoice& cardChoice() const { return cardChoice_; }
    hardware::HardwareCard& fitHardwareCard(std::unique_ptr<hardware::CardBus> bus, const hardware::Grant& grant);
    hardware::HardwareCard* hardwareCard() { return hardwareCard_.get(); }

    // What the terminal's title shows (where it has one), asked at most once a second while the
    // screen is drawn; an empty text leaves the title alone. It must not call the machine.
    void setTitleSource(std::function<std::string()> source) { titleSource_ = std::move(source); }

    // The video services take the terminal over first.
    void biosSetVideoMode(uint8_t mode) override;
    void biosSetCursorShape(uint16_t shape) override;
    void biosSetCursorPosition(uint8_t page, uint16_t position) override;
    uint16_t biosGetCursorShape(uint8_t page) override;
    void biosScrollUp(uint8_t lines, uint8_t attribute, uint16_t topLeft, uint16_t bottomRight) override;

protected:
    void charge(uint64_t ns) override;
    void keyboardLook() override;
    void waitForKey() override;
    void idlePoll(uint64_t nextEventNs) override;
    void writeStdout(const char* data, size_t count) override;
    void writeStderr(const char* data, size_t count) override;
    const char* environment(const char* name) override;
    std::tm wallClock(uint64_t nowNs) const override;

private:
    HostMachine(const HostSettings& settings, const CardChoice& choice);
    // The real card's lines that fired become pulses on the board (at the machine's pace and
    // after a wait that one of their descriptors ended).
    void takeHardwareInterrupts();
    int wakeDescriptor() const;  // what a block waits on besides the terminal
    uint64_t realNs() const;        // monotonic time since the machine was built
    void pace();                    // brings paced time and real time together
    void catchUp(bool interruptsEnabled);  // machine time to real time after a block
    void ensureTerminal();          // starts curses, or ends the process with status 2
    int serviceTerminal();          // draws what changed, takes the keys that came: how many
    void blockUntil(uint64_t realDeadlineNs);
    void injectStopKey();           // Esc into an empty buffer once stopping
    void watchHangUp();             // a terminal that went away starts the stop's grace time
    void draw(uint64_t real);       // the page to the terminal, and the title when it is due

    std::unique_ptr<devices::MoravelCard> card_;
    CardChoice cardChoice_;
    std::unique_ptr<hardware::CardBus> hardwareBus_;
    std::unique_ptr<hardware::HardwareCard> hardwareCard_;
    int hardwareWake_ = -1;            // epoll: the wake pipe and the bus's descriptors
    uint64_t hardwareUncheckedNs_ = 0; // charged since the lines were last asked
    Terminal terminal_;
    bool terminalStarted_ = false;
    int64_t startMonotonicNs_ = 0;
    int64_t startEpochNs_ = 0;
    uint64_t paced_ = 0;           // machine time as charged, never behind real time after pace()
    uint64_t uncheckedNs_ = 0;     // charged since the clock was last read
    uint64_t lastServiceNs_ = 0;   // real time of the last keyboard look that drew and read
    uint64_t lastRenderNs_ = 0;
    uint64_t lastTitleNs_ = 0;
    bool titleAsked_ = false;
    std::function<std::string()> titleSource_;
    bool serviced_ = false;
    std::string heldBack_;          // standard output while curses owns the screen
    std::string heldBackErrors_;    // standard error, the same
    uint16_t cardPort_ = 0;
    std::string faultNames_;        // every fault of the host settings, comma-separated
};

}  // namespace host
