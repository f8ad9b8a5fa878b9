// SPDX-License-Identifier: GPL-2.0-or-later
// showBanner with any title, text and attribute: it writes rows 22 and 23 and nothing else; row
// 22 holds the title centred (cut at the row's end), in 0x39, or blanks in 0x13 without a
// title; row 23 holds the text cut to 78 and centred, in the attribute.
//
// Input: attribute, flags (bit 0 a null title, bit 1 a null text), then the title and the text
// separated by '\n'.
#include <algorithm>

#include "console/boxes.h"
#include "screen_check.h"

namespace {

// An 80-character row with text placed at start, cut at the row's end.
std::string placed(const std::string& text, int start) {
    std::string row(80, ' ');
    for (size_t i = 0; i < text.size() && start + int(i) < 80; ++i) row[size_t(start) + i] = text[i];
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t attribute = in.byte();
    const uint8_t flags = in.byte();
    const std::string title = (flags & 1) ? std::string() : fuzz::cText(in.until('\n'));
    const std::string text = (flags & 2) ? std::string() : fuzz::cText(in.rest());

    fuzz::ScreenUnderTest screen(false);
    console::showBanner((flags & 1) ? nullptr : title.c_str(), (flags & 2) ? nullptr : text.c_str(), attribute);

    fuzz::CellSet rows;
    fuzz::addRectangle(rows, console::kBannerTitleRow, 0, console::kBannerTextRow, fuzz::kColumns - 1);
    screen.checkConfinedTo(rows, "showBanner");

    const auto escape = console::kAttributeEscape;
    if (title.find(escape) != std::string::npos || text.find(escape) != std::string::npos) return 0;
    const std::string shownTitle = title.substr(0, 80);
    const std::string shownText = text.substr(0, console::kBannerTextLength);
    const std::string expected[2] = {placed(shownTitle, (80 - int(shownTitle.size())) / 2),
                                     placed(shownText, (80 - int(shownText.size())) / 2)};
    const uint8_t attributes[2] = {title.empty() ? console::AttrWorkArea : console::AttrBannerTitle, attribute};
    for (int i = 0; i < 2; ++i) {
        const int row = console::kBannerTitleRow + i;
        for (int column = 0; column < fuzz::kColumns; ++column) {
            const int cell = row * fuzz::kColumns + column;
            FUZZ_CHECK(screen.character(cell) == uint8_t(expected[i][size_t(column)]) &&
                           screen.attribute(cell) == attributes[i],
                       "row %d column %d shows %02X/%02X, expected %02X/%02X", row, column,
                       unsigned(screen.character(cell)), unsigned(screen.attribute(cell)),
                       unsigned(uint8_t(expected[i][size_t(column)])), unsigned(attributes[i]));
        }
    }
    return 0;
}
