// SPDX-License-Identifier: GPL-2.0-or-later
// The card's settings on the PC, each declared once with its legal values: where its port pair may
// sit and where it usually sits, and the interrupt lines it can drive. The configuration parser,
// the card layer, the card model, both machines' settings and the help texts read them by name,
// and the texts that name them ("5, 10, 11 or 12", "100 to FFFE") are made from them here.
#pragma once

#include <cstdint>

#include "platform/fact_text.h"

namespace platform {

// Ports below 0x100 are the system board's own (interrupt controllers, timer, DMA controllers,
// keyboard controller); a card's port pair starts at 0x100 at the earliest, and its base must
// leave room for the data port after it.
inline constexpr uint16_t kFirstCardPort = 0x100;
inline constexpr uint16_t kLastCardBasePort = 0xFFFE;
constexpr bool isCardBasePort(uint32_t port) { return port >= kFirstCardPort && port <= kLastCardBasePort; }

// Where the card is usually fitted, and where a simulated card answers unless told otherwise.
inline constexpr uint16_t kDefaultCardPort = 0x2A0;
static_assert(isCardBasePort(kDefaultCardPort));

// The lines the card can drive: bit k of its line select register routes its interrupt to line k.
inline constexpr int kCardIrqLineCount = 4;
inline constexpr int16_t kCardIrqLines[kCardIrqLineCount] = {5, 10, 11, 12};
// The position of line in kCardIrqLines, or -1.
constexpr int cardIrqLinePosition(int line) {
    for (int k = 0; k < kCardIrqLineCount; ++k)
        if (kCardIrqLines[k] == line) return k;
    return -1;
}
constexpr bool isCardIrqLine(int line) { return cardIrqLinePosition(line) >= 0; }

// ---- The settings as texts -------------------------------------------------------------------

// "5, 10, 11 or 12"
inline constexpr FactText<40> kCardIrqLinesText = [] {
    FactText<40> text;
    for (int k = 0; k < kCardIrqLineCount; ++k) {
        if (k > 0) text.add(k + 1 == kCardIrqLineCount ? " or " : ", ");
        text.addNumber(uint32_t(kCardIrqLines[k]), 10);
    }
    return text;
}();
// "100", "FFFE", "100 to FFFE", "2A0": hexadecimal without a prefix, as MORAVEL and the settings
// write a port.
inline constexpr FactText<8> kFirstCardPortText = FactText<8>{}.addNumber(kFirstCardPort, 16);
inline constexpr FactText<8> kLastCardBasePortText = FactText<8>{}.addNumber(kLastCardBasePort, 16);
inline constexpr FactText<24> kCardPortRangeText =
    joinTexts<24>({kFirstCardPortText.view(), " to ", kLastCardBasePortText.view()});
inline constexpr FactText<8> kDefaultCardPortText = FactText<8>{}.addNumber(kDefaultCardPort, 16);
static_assert(!kCardIrqLinesText.clipped && !kCardPortRangeText.clipped);

}  // namespace platform
