// SPDX-License-Identifier: GPL-2.0-or-later
// A fresh simulated machine for each console test, with helpers that read the text page back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console/console_state.h"
#include "platform/bios_data_area.h"
#include "sim_fixture.h"

namespace console_test {

using platform::kTicksPerDay;
// One timer tick: 65536 periods of the 1.193182 MHz timer clock.
inline constexpr uint64_t kTickNs = 54925494;

// The bare machine (sim_fixture.h) with the card fitted but not configured.
class ConsoleMachine : public testing_support::SimMachineTest {
protected:
    void SetUp() override { start(sim::SimConfig{}); }

    void start(const sim::SimConfig& config) { startMachine(config); }

    // n raw text-page bytes (code page 437) of one row from a column.
    std::string cells(int row, int column, int n) const {
        std::string text;
        for (int i = 0; i < n; ++i) text += char(m->characterAt(row, column + i));
        return text;
    }
    // The first column in [column, column + n) whose attribute is not attribute, or -1.
    int attributeMismatch(int row, int column, int n, uint8_t attribute) const {
        for (int i = 0; i < n; ++i) {
            if (m->attributeAt(row, column + i) != attribute) return column + i;
        }
        return -1;
    }
    // The whole page, characters and attributes, to see that nothing else changed.
    std::string page() const {
        std::string bytes;
        for (int r = 0; r < 25; ++r) {
            for (int c = 0; c < 80; ++c) {
                bytes += char(m->characterAt(r, c));
                bytes += char(m->attributeAt(r, c));
            }
        }
        return bytes;
    }
    // Lets virtual time pass until the tick count has moved on by n.
    void advanceTicks(uint32_t n) {
        for (uint32_t seen = 0; seen < n;) {
            const uint32_t before = m->tickCount();
            while (m->tickCount() == before) m->advance(1000000);
            ++seen;
        }
    }
    // Lets virtual time pass until the tick count reads ticks (it must lie ahead, today).
    void advanceToTick(uint32_t ticks) {
        while (m->tickCount() != ticks) m->advance(1000000);
    }
    // Lets virtual time pass until marginNs before the tick count moves on from ticks.
    void advanceToJustBeforeTheEndOf(uint32_t ticks, uint64_t marginNs) {
        advanceToTick(ticks - 1);
        while (m->tickCount() != ticks) m->advance(1000);
        m->advance(kTickNs - marginNs);
    }
    uint32_t ticksSince(uint32_t before) const {
        const uint32_t now = m->tickCount();
        return now >= before ? now - before : now + kTicksPerDay - before;
    }
};

}  // namespace console_test
