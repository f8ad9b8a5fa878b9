// SPDX-License-Identifier: GPL-2.0-or-later
// Where a machine fits the simulated card, and what it is fitted with: the base port its jumpers
// select and the card faults it is given, read once from a program's settings. Every machine
// (testmv-sim's, the host's, testmv-card's server) makes its card from one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/moravel_card.h"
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
    std::vector<std::string> faults;  // card faults by name, given in this order

    PortRange ports() const { return MoravelCard::portsAt(basePort); }
};

// Fault names as a machine takes them: a machine fault sets the board's options, every other name
// joins the slot's card faults.
void sortFaults(const std::vector<std::string>& names, BoardOptions& board, CardSlot& slot);

// The card in the slot with its faults given; nullptr when the card refuses one: failed names it,
// why says why (empty when the card gave no reason).
std::unique_ptr<MoravelCard> makeCard(const CardSlot& slot, Clock& clock, IrqLines& irq, TraceSink* trace,
                                      std::string* failed, std::string* why);
// makeCard on the board: the card at the slot's ports and its window in the board's address
// space, the board's clock and lines its own.
std::unique_ptr<MoravelCard> fitCard(PcBoard& board, const CardSlot& slot, TraceSink* trace, std::string* failed,
                                     std::string* why);

}  // namespace devices
