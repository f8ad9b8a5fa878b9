// SPDX-License-Identifier: GPL-2.0-or-later
// drawListBox with any entries, title, flags and position: the box it returns and remembers is
// the one its texts and flags make, it draws only inside that box (cut at the page's edges),
// where it is drawn it shows the frame, the title and the entries in their places, and
// clearLastBox then blanks exactly that box.
//
// Input: flags, attribute, position (two bytes, low first), bit 0 of the next byte: a title is
// given; then texts separated by '\n': the title (when given), then the entries.
#include <algorithm>
#include <cstring>

#include "console/boxes.h"
#include "screen_check.h"

namespace {

constexpr size_t kMostEntries = 64;

bool hasEscape(const std::string& text) { return text.find(console::kAttributeEscape) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t attribute = in.byte();
    const uint16_t position = in.word();
    const bool titled = in.byte() & 1;
    std::string title;
    if (titled) title = fuzz::cText(in.until('\n'));
    std::vector<std::string> entries;
    while (!in.empty() && entries.size() < kMostEntries) entries.push_back(fuzz::cText(in.until('\n')));
    std::vector<const char*> list;
    for (const std::string& entry : entries) list.push_back(entry.c_str());
    list.push_back(nullptr);

    fuzz::ScreenUnderTest screen(false);
    console::lastBoxTopLeft = console::lastBoxBottomRight = 0x1234;
    const int16_t returned = console::drawListBox(list.data(), position, titled ? title.c_str() : nullptr, attribute, flags);

    // The box the texts make.
    size_t width = title.size();
    for (const std::string& entry : entries) width = std::max(width, entry.size());
    const int count = int(entries.size());
    if (count == 0 || width == 0) {
        FUZZ_CHECK(returned == 0, "an empty box returned %d", returned);
        screen.checkConfinedTo(fuzz::CellSet(), "drawListBox (nothing to draw)");
        return 0;
    }
    if (width + 2 > 80) width = 78;
    const int w = int(width);
    FUZZ_CHECK(returned == w + 2, "returned %d for a box %d wide", returned, w + 2);

    auto clampRow = [](int row) { return std::clamp(row, 0, fuzz::kRows - 1); };
    auto clampColumn = [](int column) { return std::clamp(column, 0, fuzz::kColumns - 1); };
    const int row = position >> 8, column = position & 0xFF;
    int top = row, left = column;
    if (flags & console::BoxCentreOnPosition) {
        top = clampRow(row - count / 2);
        left = clampColumn(column - w / 2);
    } else if (flags & console::BoxEndAtPosition) {
        top = clampRow(row - count);
        left = clampColumn(column - w);
    }
    const int bottom = top + count + 1, right = left + w + 1;
    FUZZ_CHECK(console::lastBoxTopLeft == console::screenPos(uint8_t(top), uint8_t(left)),
               "corner %04X, expected row %d column %d", unsigned(console::lastBoxTopLeft), top, left);
    FUZZ_CHECK(console::lastBoxBottomRight == console::screenPos(uint8_t(clampRow(bottom)), uint8_t(clampColumn(right))),
               "bottom-right %04X, expected row %d column %d", unsigned(console::lastBoxBottomRight), clampRow(bottom),
               clampColumn(right));

    fuzz::CellSet box;
    fuzz::addRectangle(box, top, left, bottom, right);
    screen.checkConfinedTo(box, "drawListBox");

    // What the box shows, where it is on the page (texts with escapes change their own widths).
    const bool escapes = hasEscape(title) || std::any_of(entries.begin(), entries.end(), hasEscape);
    const bool centred = flags & console::BoxTextCentred, rightAligned = !centred && (flags & console::BoxTextRight);
    for (int r = top; !escapes && r <= std::min(bottom, fuzz::kRows - 1); ++r) {
        for (int c = left; c <= std::min(right, fuzz::kColumns - 1); ++c) {
            const int offset = c - left;
            uint8_t expected;
            if (r == top || r == bottom) {
                expected = uint8_t(offset == 0 ? (r == top ? 0xDA : 0xC0) : offset == w + 1 ? (r == top ? 0xBF : 0xD9) : 0xC4);
                const int titleLength = int(std::min(title.size(), width));
                const int start = (w + 2 - titleLength) / 2;
                if (r == top && offset >= start && offset < start + titleLength && offset < w + 1)
                    expected = uint8_t(title[size_t(offset - start)]);
            } else {
                const std::string& entry = entries[size_t(r - top - 1)];
                const int length = int(std::min(entry.size(), width));
                const int start = 1 + (centred ? (w - length) / 2 : rightAligned ? w - length : 0);
                expected = uint8_t(offset == 0 || offset == w + 1 ? 0xB3 : ' ');
                if (offset >= start && offset < start + length) expected = uint8_t(entry[size_t(offset - start)]);
            }
            const int cell = r * fuzz::kColumns + c;
            FUZZ_CHECK(screen.character(cell) == expected && screen.attribute(cell) == attribute,
                       "row %d column %d shows %02X/%02X, expected %02X/%02X", r, c, unsigned(screen.character(cell)),
                       unsigned(screen.attribute(cell)), unsigned(expected), unsigned(attribute));
        }
    }

    // Taking the box away leaves nothing of it behind, and touches nothing else.
    const uint8_t blank = uint8_t(attribute ^ 0x55);
    std::vector<uint8_t> drawn;
    for (int cell = 0; cell < fuzz::kCells; ++cell) {
        drawn.push_back(screen.character(cell));
        drawn.push_back(screen.attribute(cell));
    }
    console::clearLastBox(blank);
    for (int cell = 0; cell < fuzz::kCells; ++cell) {
        const bool inBox = box.test(size_t(cell));
        const uint8_t c = inBox ? uint8_t(' ') : drawn[size_t(cell) * 2];
        const uint8_t a = inBox ? blank : drawn[size_t(cell) * 2 + 1];
        FUZZ_CHECK(screen.character(cell) == c && screen.attribute(cell) == a,
                   "after clearLastBox row %d column %d shows %02X/%02X, expected %02X/%02X", cell / fuzz::kColumns,
                   cell % fuzz::kColumns, unsigned(screen.character(cell)), unsigned(screen.attribute(cell)), unsigned(c),
                   unsigned(a));
    }
    return 0;
}
