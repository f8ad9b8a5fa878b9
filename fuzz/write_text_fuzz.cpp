// SPDX-License-Identifier: GPL-2.0-or-later
// writeText with any bytes at any position, on a colour or a monochrome page: the cells it
// writes are exactly the text's characters from the position on, each with the attribute its
// escapes give, in order, and nothing past the end of row 24.
//
// Input: flags (bit 0 monochrome, bit 1 a null text), position (two bytes, low first),
// attribute, then the text (up to its first NUL).
#include "console/screen.h"
#include "screen_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.byte();
    const uint16_t position = in.word();
    const uint8_t attribute = in.byte();
    const std::string text = fuzz::cText(in.rest());
    const bool nullText = flags & 2;

    fuzz::ScreenUnderTest screen(flags & 1);
    console::writeText(position, nullText ? nullptr : text.c_str(), attribute);

    // What should be there: the characters in order, an escape's next byte the attribute.
    struct Cell {
        int cell;
        uint16_t word;
    };
    std::vector<Cell> expected;
    const int row = position >> 8, column = position & 0xFF;
    if (!nullText && row < fuzz::kRows && column < fuzz::kColumns) {
        int cell = row * fuzz::kColumns + column;
        uint8_t current = attribute;
        for (size_t i = 0; i < text.size() && cell < fuzz::kCells; ++i) {
            if (text[i] == console::kAttributeEscape) {
                if (++i == text.size()) break;
                current = uint8_t(text[i]);
                continue;
            }
            expected.push_back({cell++, uint16_t(uint16_t(current) << 8 | uint8_t(text[i]))});
        }
    }

    fuzz::CellSet allowed;
    for (const Cell& c : expected) allowed.set(size_t(c.cell));
    screen.checkConfinedTo(allowed, "writeText");
    FUZZ_CHECK(screen.scrolls().empty(), "writeText cleared a window");
    FUZZ_CHECK(screen.writes().size() == expected.size(), "writeText made %zu writes for %zu characters",
               screen.writes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const fuzz::MemoryWrite& write = screen.writes()[i];
        const uint32_t at = screen.pageBase() + uint32_t(expected[i].cell) * 2;
        FUZZ_CHECK(write.linear == at && write.value == expected[i].word,
                   "character %zu: %04X written at %05X, expected %04X at %05X", i, unsigned(write.value),
                   unsigned(write.linear), unsigned(expected[i].word), unsigned(at));
        FUZZ_CHECK(screen.character(expected[i].cell) == uint8_t(expected[i].word) &&
                       screen.attribute(expected[i].cell) == uint8_t(expected[i].word >> 8),
                   "cell %d does not show what was written", expected[i].cell);
    }
    return 0;
}
