// SPDX-License-Identifier: GPL-2.0-or-later
// Where a machine fits the simulated card, and what it is fitted with: the base port its jumpers
// select and the card faults it is given, read once from a program's settings (the faults parsed
// there, so that the card takes them as they are). Every machine
// (testmv-sim's, the host's, testmv-card's server) makes its card from one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "platform/card_settings.h"

namespace devices {

class PcBoard;
struct BoardOptions;

// Where a machine's setting puts the card: hexadecimal, an optional 0x, blanks around it, from
// 0x100 (below is the system board's) to 0xFFFE (the data port follows the base). False and why
// ("is not a hexadecimal port", ...) otherwise. TESTMV_CARD_PORT and --card-port both read it.
bool parseCardPort(const std::string& text, uint16_t& port, std::string* why);

struct CardSlot {
    uint16_t basePort = platform::kDefaultCardPort;
    std::vector<CardFault> faults;  // card faults, given in this order

    PortRange ports() const { return MoravelCard::portsAt(basePort); }
};

// A fault name that reads as no card fault: the name, and why (empty when the parser gave no
// reason).
struct FaultRefusal {
    std::string fault;
    std::string why;
};

// Fault names as a machine takes them: a machine fault sets the board's options, every other name
// is parsed into the slot's card faults. False when a name is no fault: refused holds the first
// such name, which the slot leaves out.
bool sortFaults(const std::vector<std::string>& names, BoardOptions& board, CardSlot& slot, FaultRefusal* refused);

// The card in the slot with its faults given.
std::unique_ptr<MoravelCard> makeCard(const CardSlot& slot, Clock& clock, IrqLines& irq, TraceSink* trace);
// makeCard on the board: the card at the slot's ports and its window in the board's address
// space, the board's clock and lines its own.
std::unique_ptr<MoravelCard> fitCard(PcBoard& board, const CardSlot& slot, TraceSink* trace);

}  // namespace devices
