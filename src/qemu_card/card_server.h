// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card served to QEMU's moravel-isa device over the wire of moravel-wire.h
// (emulator/qemu/): the hello, one reply for each request, the events, and the card's frame
// buffer in a memory file that both ends map. The card is the one model (devices::MoravelCard);
// this unit only carries its accesses and its visible state (the lines, where the window
// decodes, whether the shared memory answers for it) across the wire.
// The caller hands in the host's clock and the connected socket, so that a test steps the one
// and plays the device on the other; testmv-card's main wires the monotonic clock and the socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "moravel-wire.h"

namespace qemu_card {

// How a stage of the serving ended.
enum class Outcome : uint8_t {
    Serving,       // the hello went through; the requests and events so far are served
    Disconnected,  // QEMU closed the connection (or its event channel)
    Stopped,       // the stop descriptor became readable (a signal)
    Refused,       // the device's hello is none this card serves (magic, version, iobase)
    Failed,        // a system call failed
};

struct ServedCounts {
    uint64_t portAccesses = 0;
    uint64_t windowAccesses = 0;
    uint64_t interrupts = 0;  // rising line edges in the states sent
    uint64_t refused = 0;     // malformed requests
};

// A fault as testmv-card takes it: a card fault of the catalogue; a machine fault (the simulated
// machine's) is refused. False and why, for the user, otherwise.
bool checkCardFault(const std::string& name, std::string& why);

class CardServer final : private devices::IrqLines {
public:
    // hostClock: nanoseconds since the server started (a test steps it). faults: card fault
    // names, as checkCardFault takes them, parsed here and given to the card when the hello
    // makes it (a name that is none fails the hello with the parser's words).
    CardServer(devices::Clock& hostClock, std::vector<std::string> faults);
    ~CardServer() override;
    CardServer(const CardServer&) = delete;
    CardServer& operator=(const CardServer&) = delete;

    // The hello on connection (a connected stream socket; it stays the caller's to close),
    // waiting on stopFd too (-1: none). A good one makes the card at the device's iobase and is
    // answered with the card's hello carrying the event channel and the frame buffer's memory
    // file; any other is answered with the card's hello alone (Refused). line: the one line to
    // show ("QEMU connected (ports 2A0-2A1, faults: none)", or why not).
    Outcome greet(int connection, int stopFd, std::string& line);

    // After a good hello: serves until QEMU disconnects or stopFd (-1: none) becomes readable,
    // blocked in poll() on the requests until the card's next event. why: what failed.
    Outcome serve(int stopFd, std::string& why);

    // The loop's steps, for a test that steps the clock. serveRequests serves every whole request
    // the connection holds now, without waiting for more; serveEvents brings the card to the
    // clock's time and sends an event when its lines, window or flags moved since the last state
    // sent (or when one could not be sent before).
    Outcome serveRequests(std::string& why);
    Outcome serveEvents(std::string& why);
    // When serveEvents has work next, on the host clock (devices::kNever: nothing waits).
    uint64_t nextWakeNs() const;

    const ServedCounts& counts() const { return counts_; }
    // "3 port accesses, 1 window access, 0 interrupts sent" (and the refused requests, if any).
    std::string summary() const;
    // The card once greeted (null before), for tests that look at it.
    const devices::MoravelCard* card() const { return card_.get(); }

private:
    struct Visible {  // what a state carries besides its kind, value and sequence
        uint8_t lines = 0, window = 0, flags = 0;
        bool operator==(const Visible&) const = default;
    };
    struct Mapping;  // the frame buffer's shared memory, unmapped after the card has gone

    void setIrqLine(int line, bool level) override;
    void advance();
    Visible visible() const;
    mvw_state nextState(uint8_t kind, uint32_t value);
    void sent(const mvw_state& state);
    Outcome startCard(uint16_t iobase, std::string& line);
    Outcome serveRequest(const mvw_request& request, const uint8_t* data, std::string& why);
    uint32_t answer(const mvw_request& request, const uint8_t* data);
    Outcome sendReply(const mvw_state& state, std::string& why);

    devices::Clock& host_;
    const std::vector<std::string> faults_;
    std::vector<devices::CardFault> cardFaults_;  // faults_ parsed, up to refusal_
    std::string refusal_;                        // why the name after them is no card fault
    devices::MachineClock cardClock_;
    std::unique_ptr<Mapping> memory_;  // declared before card_: the card goes first
    std::unique_ptr<devices::MoravelCard> card_;
    uint16_t base_ = 0;  // the device's iobase: the card's index port
    int connection_ = -1;
    int events_ = -1;  // this end of the event channel (non-blocking)
    bool eventPending_ = false;  // a state the event channel could not take yet
    uint8_t lines_ = 0;  // bit k: line platform::kCardIrqLines[k] is driven high
    Visible sent_{};     // as the device knows the card before any state: lines low, no window
    uint64_t sequence_ = 0;
    std::vector<uint8_t> input_;  // requests read but not yet served, from the start
    size_t inputFill_ = 0;
    ServedCounts counts_;
};

}  // namespace qemu_card
