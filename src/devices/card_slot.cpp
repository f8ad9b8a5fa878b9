// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/card_slot.h"

#include "devices/moravel_faults.h"
#include "devices/pc_board.h"

namespace devices {

// Turns a machine's text settings into a fitted card. Port text is checked and becomes a base
// port, while fault names are split between the board's options and the slot's list. The slot
// carries these results on to the building functions, so it must be filled before a card is made
// from it.
bool parseCardPort(const std::string& text, uint16_t& port, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    // Four digits at most keep value within 0xFFFF, so neither the sum nor the later narrowing can
    // overflow; leading zeros count, so "00300" is refused.
    if (digits.empty() || digits.size() > 4) return fail("is not a hexadecimal port");
    uint32_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return fail("is not a hexadecimal port");
        // "1a0" goes 1, 26, 416.
        value = value * 16 + uint32_t(digit);
    }
    static constexpr auto kBelowFirst = platform::joinTexts<48>(
        {"is in the system board's range (below ", platform::kFirstCardPortText.view(), " hex)"});
    static_assert(!kBelowFirst.clipped);
    if (value < platform::kFirstCardPort) return fail(kBelowFirst.c_str());
    if (!platform::isCardBasePort(value)) return fail("leaves no room for the data port");
    port = uint16_t(value);
    return true;
}

bool sortFaults(const std::vector<std::string>& names, BoardOptions& board, CardSlot& slot, FaultRefusal* refused) {
    bool read = true;
    for (const std::string& name : names) {
        if (setMachineFault(name, board)) continue;
        CardFault fault;
        std::string why;
        if (parseCardFault(name, fault, &why)) {
            slot.faults.push_back(std::move(fault));
        } else if (read) {
            // Clearing read keeps later bad names from replacing the first refusal; the loop goes
            // on, so valid names after it still take effect.
            read = false;
            if (refused) *refused = {.fault = name, .why = why};
        }
    }
    return read;
}

std::unique_ptr<MoravelCard> makeCard(const CardSlot& slot, Clock& clock, IrqLines& irq, TraceSink* trace) {
    auto card = std::make_unique<MoravelCard>(clock, irq, trace, MoravelCard::jumpersFor(slot.basePort));
    for (const CardFault& fault : slot.faults) card->addFault(fault);
    return card;
}

std::unique_ptr<MoravelCard> fitCard(PcBoard& board, const CardSlot& slot, TraceSink* trace) {
    std::unique_ptr<MoravelCard> card = makeCard(slot, board, board, trace);
    // The board gets raw pointers while the caller owns the card, so the card must live as long as
    // the board uses it.
    board.attachPortDevice(card.get(), slot.ports());
    board.attachMemoryDevice(card.get());
    return card;
}

}  // namespace devices
