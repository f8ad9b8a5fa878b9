// Bench for the demonstration tests that program the acquisition and the display origin: a
// machine after card initialisation with the register trace on, the register writes of a call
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

class DemoMachine : public bringup::BringUpMachine {
protected:
    void SetUp() override { boot(); }

    // A fresh machine, its card initialised as in a real run, then the key script.
    void boot(const std::vector<std::string>& faults = {}, const std::string& keys = "",
              double untilSeconds = 0) {
        sim::SimConfig config = testing_support::configuredCard();
        config.faults = faults;
        config.traceRegs = true;
        if (untilSeconds > 0) config.untilSeconds = untilSeconds;
        startWith(config);
        card::initialiseCard();
        script(keys);
        mark();
    }

    // Trace events from here on belong to the call under test.
    void mark() {
        regsFrom = testing_support::traceOf(*m, "reg").size();
        startSeconds = m->seconds();
    }

    // Writes to these registers since mark(), as "2D=0A", with " F" when acquisition was
    // frozen (the latest write of 0x20 asked for a freeze).
    std::vector<std::string> writesTo(const std::set<int>& indices) const {
        std::vector<std::string> writes;
        bool frozen = false;
        const std::vector<std::string> regs = testing_support::traceOf(*m, "reg");
        for (size_t n = 0; n < regs.size(); ++n) {
            unsigned index = 0, value = 0;
            char direction = 0;
            if (std::sscanf(regs[n].c_str(), "%c %x %x", &direction, &index, &value) != 3) continue;
            if (direction != 'W') continue;
            if (index == card::acquisitionControl) frozen = (value & card::acquisitionControlLive) == 0;
            if (n < regsFrom || indices.count(int(index)) == 0) continue;
            char text[16];
            std::snprintf(text, sizeof text, "%02X=%02X%s", index, value, frozen ? " F" : "");
            writes.push_back(text);
        }
        return writes;
    }

    // Every register of the list is read before the call first writes it.
    void expectReadBeforeWritten(const std::set<int>& indices) const {
        const std::vector<std::string> regs = testing_support::traceOf(*m, "reg");
        std::set<int> read;
        for (size_t n = regsFrom; n < regs.size(); ++n) {
            unsigned index = 0, value = 0;
            char direction = 0;
            if (std::sscanf(regs[n].c_str(), "%c %x %x", &direction, &index, &value) != 3) continue;
            if (indices.count(int(index)) == 0) continue;
            if (direction == 'R') read.insert(int(index));
            if (direction == 'W') {
                EXPECT_TRUE(read.count(int(index))) << "written unread: " << regs[n];
            }
        }
    }

    // The row 23 texts shown that start with prefix (blanks at either end dropped).
    std::vector<std::string> stepTexts(const std::string& prefix) const {
        std::vector<std::string> texts;
        for (const std::string& text : shownOn(23))
            if (text.rfind(prefix, 0) == 0) texts.push_back(text);
        return texts;
    }

    // Virtual seconds of the first trace event of this kind whose details start with prefix.
    double firstEventAt(const std::string& kind, const std::string& prefix) const {
        const std::string head = kind + " " + prefix;
        for (const std::string& line : m->traceLines()) {
            const size_t blank = line.find(' ');
            if (line.compare(blank + 1, head.size(), head) == 0) return std::stod(line.substr(0, blank));
        }
        return -1;
    }

    void setRegister(uint8_t index, uint8_t value) {
        card::writeRegister(index, value);
        mark();
    }

    // Live acquisition paints a grey picture with chroma 0; the fill's words all carry chroma.
    bool picturedAt(uint32_t offset) const { return (m->card()->peekFrameBufferWord(offset) >> 8) == 0; }

    size_t regsFrom = 0;
    double startSeconds = 0;
};

// Chroma-bearing words of the blue 0x7F, green 0x7F, red 0xFF fill, one group of four pixels.
inline constexpr uint16_t fillGroup[4] = {0x30A6, 0xE0A6, 0xE0A6, 0xA0A6};

}  // namespace demo
