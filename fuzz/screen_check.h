// SPDX-License-Identifier: GPL-2.0-or-later
// The console targets' common ground: a simulated machine whose text page the drawing under test
// writes, with every write it makes noted, and the checks that follow any drawing: nothing
// written outside the text page, nothing outside the cells the drawing may touch, and the rest of
// memory as it was.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstring>
#include <vector>

#include "console/screen.h"
#include "fuzz_support.h"
#include "platform/text_screen.h"

namespace fuzz {

constexpr int kRows = platform::kScreenRows;
constexpr int kColumns = platform::kScreenColumns;
constexpr int kCells = kRows * kColumns;
constexpr uint32_t kPageBytes = kCells * 2;
constexpr uint32_t kMemoryBytes = 0x100000;
// The timer tick's BIOS handler counts here (0040:006C, four bytes, and the midnight flag)
// while the drawing's time passes.
constexpr uint32_t kTickCountFirst = 0x46C;
constexpr uint32_t kTickCountLast = 0x470;

// Cells of the page, row by row.
using CellSet = std::bitset<kCells>;

inline void addRectangle(CellSet& cells, int top, int left, int bottom, int right) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, kRows - 1);
    right = std::min(right, kColumns - 1);
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) cells.set(size_t(row * kColumns + column));
}

class ScreenUnderTest {
public:
    // The colour or the monochrome machine, its page filled with known cells.
    explicit ScreenUnderTest(bool monochrome)
        : machine_(shared(monochrome).machine()), pc_(shared(monochrome).begin()) {
        // The page is where the program's display detection puts it.
        console::detectDisplay();
        pageBase_ = linearOf(console::videoSegment, 0);
        const uint32_t expectedBase = monochrome ? 0xB0000 : 0xB8000;
        FUZZ_CHECK(pageBase_ == expectedBase, "text page at %05X, not %05X", unsigned(pageBase_), unsigned(expectedBase));
        // A page of known cells, so that a cell's change is seen.
        for (int cell = 0; cell < kCells; ++cell) {
            machine_.setPhysicalByte(pageBase_ + uint32_t(cell) * 2, uint8_t(0xB0 + cell % 3));
            machine_.setPhysicalByte(pageBase_ + uint32_t(cell) * 2 + 1, uint8_t(0x70 + cell % 7));
        }
        // The board's memory is one array, the page inside it.
        memory_ = machine_.textPage() - pageBase_;
        before_.assign(memory_, memory_ + kMemoryBytes);  // the same storage for every input
        pc_.clear();
    }
    ScreenUnderTest(const ScreenUnderTest&) = delete;
    ScreenUnderTest& operator=(const ScreenUnderTest&) = delete;

    // The cell as it was before the drawing and as it is now: character, attribute.
    uint8_t characterBefore(int cell) const { return before_[pageBase_ + uint32_t(cell) * 2]; }
    uint8_t attributeBefore(int cell) const { return before_[pageBase_ + uint32_t(cell) * 2 + 1]; }
    uint8_t character(int cell) const { return memory_[pageBase_ + uint32_t(cell) * 2]; }
    uint8_t attribute(int cell) const { return memory_[pageBase_ + uint32_t(cell) * 2 + 1]; }
    const std::vector<MemoryWrite>& writes() const { return pc_.writes; }
    const std::vector<ScrollCall>& scrolls() const { return pc_.scrolls; }
    uint32_t pageBase() const { return pageBase_; }

    // Every write the program made went into the text page, one aligned cell at a time, and
    // into a cell it may touch; every window clear stayed inside them too; and memory changed
    // nowhere else.
    void checkConfinedTo(const CellSet& allowed, const char* what) const {
        for (const MemoryWrite& write : pc_.writes) {
            FUZZ_CHECK(write.linear >= pageBase_ && write.linear + write.count <= pageBase_ + kPageBytes,
                       "%s wrote %u bytes at %05X, outside the text page %05X-%05X", what, unsigned(write.count),
                       unsigned(write.linear), unsigned(pageBase_), unsigned(pageBase_ + kPageBytes - 1));
            FUZZ_CHECK(write.count == 2 && (write.linear - pageBase_) % 2 == 0,
                       "%s wrote %u bytes at %05X: not one cell", what, unsigned(write.count), unsigned(write.linear));
            const int cell = int(write.linear - pageBase_) / 2;
            FUZZ_CHECK(allowed.test(size_t(cell)), "%s wrote row %d column %d, outside its area", what,
                       cell / kColumns, cell % kColumns);
        }
        for (const ScrollCall& scroll : pc_.scrolls) {
            const int top = scroll.topLeft >> 8, left = scroll.topLeft & 0xFF;
            const int bottom = std::min(scroll.bottomRight >> 8, kRows - 1);
            const int right = std::min(scroll.bottomRight & 0xFF, kColumns - 1);
            for (int row = top; row <= bottom; ++row)
                for (int column = left; column <= right; ++column)
                    FUZZ_CHECK(allowed.test(size_t(row * kColumns + column)),
                               "%s cleared row %d column %d, outside its area (window %04X-%04X)", what, row, column,
                               unsigned(scroll.topLeft), unsigned(scroll.bottomRight));
        }
        // Outside the page: whole ranges at once, the tick count left out.
        const uint32_t pageEnd = pageBase_ + kPageBytes;
        checkUnchanged(0, kTickCountFirst, what);
        checkUnchanged(kTickCountLast + 1, pageBase_, what);
        checkUnchanged(pageEnd, kMemoryBytes, what);
        for (int cell = 0; cell < kCells; ++cell) {
            if (!allowed.test(size_t(cell))) checkUnchanged(pageBase_ + uint32_t(cell) * 2, pageBase_ + uint32_t(cell) * 2 + 2, what);
        }
    }

private:
    void checkUnchanged(uint32_t from, uint32_t to, const char* what) const {
        if (from >= to || std::memcmp(memory_ + from, before_.data() + from, to - from) == 0) return;
        for (uint32_t at = from; at < to; ++at) {
            FUZZ_CHECK(memory_[at] == before_[at], "%s changed memory at %05X (%02X to %02X), outside its area", what,
                       unsigned(at), unsigned(before_[at]), unsigned(memory_[at]));
        }
    }

    static SharedMachine& shared(bool monochrome) {
        static SharedMachine colour(lastingMachine());
        static SharedMachine mono([] {
            sim::SimConfig config = lastingMachine();
            config.monochrome = true;
            return config;
        }());
        return monochrome ? mono : colour;
    }

    sim::SimMachine& machine_;
    WatchedPc& pc_;
    uint32_t pageBase_ = 0;
    const uint8_t* memory_ = nullptr;
    static inline std::vector<uint8_t> before_;  // a megabyte: made once
};

}  // namespace fuzz
