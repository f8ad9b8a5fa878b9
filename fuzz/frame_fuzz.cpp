// SPDX-License-Identifier: GPL-2.0-or-later
// drawFrame with any corners, title and attributes: it draws only between its corners (cut at
// the page's edges), and the page shows exactly the cleared inside, the frame's rows and its
// sides as the frame's rules make them.
//
// Input: top-left and bottom-right (two bytes each, low first), attribute, frame attribute, bit 0
// of the next byte: a title is given; then the title (up to its first NUL).
#include <algorithm>
#include <array>

#include "console/boxes.h"
#include "screen_check.h"

namespace {

struct Expected {
    std::array<uint8_t, fuzz::kCells> character;
    std::array<uint8_t, fuzz::kCells> attribute;

    void put(int row, int column, uint8_t c, uint8_t a) {
        if (row < 0 || row >= fuzz::kRows || column < 0 || column >= fuzz::kColumns) return;
        character[size_t(row * fuzz::kColumns + column)] = c;
        attribute[size_t(row * fuzz::kColumns + column)] = a;
    }
    // The BIOS window clear: blanks, corners clipped to the page; an empty window clears nothing.
    void clear(int top, int left, int bottom, int right, uint8_t a) {
        bottom = std::min(bottom, fuzz::kRows - 1);
        right = std::min(right, fuzz::kColumns - 1);
        for (int row = top; row <= bottom; ++row)
            for (int column = left; column <= right; ++column) put(row, column, ' ', a);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint16_t topLeft = in.word();
    const uint16_t bottomRight = in.word();
    const uint8_t attribute = in.byte();
    const uint8_t frameAttribute = in.byte();
    const bool titled = in.byte() & 1;
    const std::string title = fuzz::cText(in.rest());

    fuzz::ScreenUnderTest screen(false);
    console::drawFrame(topLeft, bottomRight, titled ? title.c_str() : nullptr, attribute, frameAttribute);

    const int top = topLeft >> 8, left = topLeft & 0xFF, bottom = bottomRight >> 8, right = bottomRight & 0xFF;
    fuzz::CellSet area;
    fuzz::addRectangle(area, std::min(top, bottom), left, std::max(top, bottom), right);
    screen.checkConfinedTo(area, "drawFrame");

    // The page as the frame's rules leave it.
    Expected expected;
    for (int cell = 0; cell < fuzz::kCells; ++cell) {
        expected.character[size_t(cell)] = screen.characterBefore(cell);
        expected.attribute[size_t(cell)] = screen.attributeBefore(cell);
    }
    if (frameAttribute == 0) {
        expected.clear(top, left, bottom, right, attribute);
    } else {
        if (titled && title.find(console::kAttributeEscape) != std::string::npos) return 0;  // it sets its own width
        if (bottom - top >= 2 && right - left >= 2) expected.clear(top + 1, left + 1, bottom - 1, right - 1, attribute);
        if (top < fuzz::kRows && left < fuzz::kColumns && right >= left) {
            int w = right - left + 1;
            const bool hasRight = w <= fuzz::kColumns - 1 && right <= fuzz::kColumns - 1;
            if (!hasRight) w = fuzz::kColumns - left;
            auto rule = [&](int row, uint8_t leftCorner, uint8_t rightCorner, bool withTitle) {
                const int titleLength = withTitle ? int(std::min(title.size(), size_t(std::max(w - 2, 0)))) : 0;
                const int start = (w - titleLength) / 2;
                for (int offset = 0; offset < w; ++offset) {
                    uint8_t c = 0xC4;
                    if (hasRight && offset == w - 1) c = rightCorner;
                    else if (offset == 0) c = leftCorner;
                    if (offset >= start && offset < start + titleLength) c = uint8_t(title[size_t(offset - start)]);
                    expected.put(row, left + offset, c, frameAttribute);
                }
            };
            rule(top, 0xDA, 0xBF, titled);
            for (int row = top + 1; row < bottom && row < fuzz::kRows - 1; ++row) {
                expected.put(row, left, 0xB3, frameAttribute);
                if (right < fuzz::kColumns) expected.put(row, right, 0xB3, frameAttribute);
            }
            if (bottom < fuzz::kRows) rule(bottom, 0xC0, 0xD9, false);
        }
    }
    for (int cell = 0; cell < fuzz::kCells; ++cell) {
        FUZZ_CHECK(screen.character(cell) == expected.character[size_t(cell)] &&
                       screen.attribute(cell) == expected.attribute[size_t(cell)],
                   "row %d column %d shows %02X/%02X, expected %02X/%02X (frame %04X-%04X)", cell / fuzz::kColumns,
                   cell % fuzz::kColumns, unsigned(screen.character(cell)), unsigned(screen.attribute(cell)),
                   unsigned(expected.character[size_t(cell)]), unsigned(expected.attribute[size_t(cell)]),
                   unsigned(topLeft), unsigned(bottomRight));
    }
    return 0;
}
