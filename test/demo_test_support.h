// SPDX-License-Identifier: GPL-2.0-or-later
// Bench for the demonstration tests that program the acquisition and the display origin: the
// initialised card with the register trace on (bringup_support.h), the register writes of a call
// with the freeze state they were made in, and the texts a call showed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/register_access.h"
#include "card/registers.h"

namespace demo {

// A register write as DemoMachine::writesTo gives it: "2D=0A", with " F" when frozen.
inline std::string writeText(uint8_t index, unsigned value, bool frozen = false) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X=%02X%s", unsigned(index), value & 0xFF, frozen ? " F" : "");
    return text;
}

class DemoMachine : public bringup::InitialisedCard {
protected:
    // A fresh machine, its card initialised as in a real run, then the key script.
    void boot(const std::vector<std::string>& faults = {}, const std::string& keys = "",
              double untilSeconds = 0) {
        InitialisedCard::boot({.faults = faults, .keys = keys, .untilSeconds = untilSeconds});
    }

    // Writes to these registers since mark(), as "2D=0A", with " F" when acquisition was
    // frozen (the latest write of 0x20 asked for a freeze).
    std::vector<std::string> writesTo(const std::set<int>& indices) const {
        std::vector<std::string> writes;
        bool frozen = false;
        const std::vector<devices::TraceRecord>& all = m->trace();
        for (size_t n = 0; n < all.size(); ++n) {
            const devices::TraceRecord& w = all[n];
            if (w.kind != devices::TraceKind::Reg || !w.write) continue;
            if (w.index == card::acquisitionControl) frozen = (w.value & card::acquisitionControlLive) == 0;
            if (n < traceMark || indices.count(w.index) == 0) continue;
            writes.push_back(writeText(w.index, w.value, frozen));
        }
        return writes;
    }

    // Every register of the list is read before the call first writes it.
    void expectReadBeforeWritten(const std::set<int>& indices) const {
        std::set<int> read;
        for (const devices::TraceRecord& r : trace().regs()) {
            if (indices.count(r.index) == 0) continue;
            if (!r.write) read.insert(r.index);
            else EXPECT_TRUE(read.count(r.index)) << "written unread: " << testing::PrintToString(r);
        }
    }

    // The row 23 texts shown that start with prefix (blanks at either end dropped).
    std::vector<std::string> stepTexts(const std::string& prefix) const {
        std::vector<std::string> texts;
        for (const std::string& text : shownOn(23))
            if (text.rfind(prefix, 0) == 0) texts.push_back(text);
        return texts;
    }

    // Virtual seconds of the first record of this kind ("screen", "key", ...) whose details
    // start with prefix.
    double firstEventAt(const std::string& kind, const std::string& prefix) const {
        for (const devices::TraceRecord& r : m->trace())
            if (kind == sim::traceKindName(r.kind) && sim::traceDetails(r).rfind(prefix, 0) == 0)
                return testing_support::TraceQuery::secondsOf(r);
        return -1;
    }

    void setRegister(uint8_t index, uint8_t value) {
        card::writeRegister(index, value);
        mark();
    }

    // Live acquisition paints a grey picture with chroma 0; the fill's words all carry chroma.
    bool picturedAt(uint32_t offset) const { return (m->card()->peekFrameBufferWord(offset) >> 8) == 0; }
};

// Chroma-bearing words of the blue 0x7F, green 0x7F, red 0xFF fill, one group of four pixels.
inline constexpr uint16_t fillGroup[4] = {0x30A6, 0xE0A6, 0xE0A6, 0xA0A6};

}  // namespace demo
