// SPDX-License-Identifier: GPL-2.0-or-later
// T02 on the simulated card: the sweep of 256 values, its failure by register, and the
// registers put back whatever the outcome.
#include "diagnostics/t02_register_functionality.h"

#include <array>

#include "bringup_support.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/keyboard.h"
#include "diagnostics/register_snapshot.h"

namespace {

using namespace console;

class T02 : public bringup::BringUpMachine {
protected:
    void start(const std::vector<std::string>& faults) {
        BringUpMachine::start(faults);
        card::enableCardPort();  // as T01 leaves the card
        card::writeRegister(card::registerAccessEnable, card::accessEnabled);
    }
    void SetUp() override { start({}); }
    int run(int16_t passes = 2, int16_t wait = 20) {
        return call([&] { return diagnostics::t02RegisterFunctionalityTest(passes, wait); });
    }
    // Stored bits of every swept register, and the freeze state, as the card holds them.
    std::vector<int> cardState() const {
        std::vector<int> state;
        for (int k = 0; k < diagnostics::registerMaskCount; ++k) {
            const card::RegisterMask& e = diagnostics::registerMaskTable[k];
            state.push_back(m->card()->peekRegister(e.index) & e.readWrite);
        }
        state.push_back(m->card()->acquisitionFrozen());
        return state;
    }
    // Distinct values in the swept registers, so a restore that misses one shows; acquisition
    // stays live (the sweep asks for a freeze, the restore must take it back).
    void loadDistinctValues() {
        for (int k = 0; k < diagnostics::registerMaskCount; ++k) {
            const uint8_t index = diagnostics::registerMaskTable[k].index;
            uint8_t value = uint8_t(0x5A + 7 * k);
            if (index == card::acquisitionControl) value |= card::acquisitionControlLive;
            card::writeRegister(index, value);
        }
        m->advance(100000000);  // a few fields: the card settles
    }
};

TEST(T02Table, SweepsTheThirtySevenRegistersInIndexOrder) {
    ASSERT_EQ(diagnostics::registerMaskCount, 37);
    EXPECT_EQ(diagnostics::registerMaskTable[0].index, 0x01);
    EXPECT_EQ(diagnostics::registerMaskTable[0].readWrite, 0x10);
    EXPECT_EQ(diagnostics::registerMaskTable[4].index, 0x20);
    EXPECT_EQ(diagnostics::registerMaskTable[4].readWrite, 0xBE);
    EXPECT_EQ(diagnostics::registerMaskTable[16].index, 0x2C);
    EXPECT_EQ(diagnostics::registerMaskTable[16].readWrite, 0x0F);
    EXPECT_EQ(diagnostics::registerMaskTable[36].index, 0x50);
    EXPECT_EQ(diagnostics::registerMaskTable[36].readWrite, 0x1F);
    for (int k = 1; k < diagnostics::registerMaskCount; ++k)
        EXPECT_LT(diagnostics::registerMaskTable[k - 1].index, diagnostics::registerMaskTable[k].index);
}

TEST_F(T02, HealthyCardPassesAndEndsOnValueFFWithTheRegistersBack) {
    loadDistinctValues();
    const std::vector<int> before = cardState();
    openLog("t02_healthy.log");
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(row(22), "T0201 - Register functionality");  // not cleared: no result shown
    EXPECT_EQ(row(23), "Writing and reading value FF");
    EXPECT_EQ(cardState(), before);
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"Error log opened."}));
    EXPECT_EQ(diagnostics::registerSnapshot[card::frameBufferWindow] & 0x0F, before[1]);
}

TEST_F(T02, SweepRunsAtFullSpeed) {
    EXPECT_EQ(run(2, 0), ActionNone);
    // 2 x 256 values without a wait between them, then the 0.3 s wait.
    EXPECT_LT(m->seconds(), 1.0);
}

TEST_F(T02, PassedResultStaysOnTheBanner) {
    EXPECT_EQ(run(1, 20), ActionNext);
    EXPECT_EQ(row(22), "T0200 - Register functionality");
    EXPECT_EQ(row(23), "Test OK!");
}

struct StuckCase {
    const char* fault;
    const char* lastValue;  // the last value message shown
    const char* code;       // "" for a pass
    int stuck;              // the register with the stuck bit
};
void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.fault; }

class T02Stuck : public T02, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(T02Stuck, FailsAtTheFirstValueThatShowsTheBit) {
    start({GetParam().fault});
    loadDistinctValues();
    const std::vector<int> before = cardState();
    run::failureWait = 20;
    const bool fails = *GetParam().code != 0;
    EXPECT_EQ(run(1, 0), fails ? ActionRepeat : ActionNone);
    std::vector<std::string> values;
    for (const std::string& text : shownOn(23))
        if (text.rfind("Writing", 0) == 0) values.push_back(text);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), std::string("Writing and reading value ") + GetParam().lastValue);
    if (fails) {
        EXPECT_EQ(std::string(harness::messageLine).substr(0, 26),
                  std::string(" ") + GetParam().code + " - Register failed (");
        EXPECT_EQ(diagnostics::t02RetryCounter, 100);
    }
    // The stuck bit aside, every register is back.
    std::vector<int> after = cardState();
    for (size_t k = 0; k < before.size(); ++k) {
        if (k < size_t(diagnostics::registerMaskCount) && diagnostics::registerMaskTable[k].index == GetParam().stuck)
            continue;
        EXPECT_EQ(after[k], before[k]) << "entry " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, T02Stuck,
                         ::testing::Values(StuckCase{"reg-stuck:2C.0=0", "01", "E022C", 0x2C},
                                           StuckCase{"reg-stuck:41.5=0", "20", "E0241", 0x41},
                                           StuckCase{"reg-stuck:20.7=0", "80", "E0220", 0x20},
                                           StuckCase{"reg-stuck:50.0=1", "00", "E0250", 0x50},
                                           // bit 4 of 0x2C is not storage: not looked at
                                           StuckCase{"reg-stuck:2C.4=1", "FF", "", 0x2C}));

TEST_F(T02, EscStopsTheSweepAndStillPutsTheRegistersBack) {
    loadDistinctValues();
    const std::vector<int> before = cardState();
    m->pressKey(KeyEsc);
    EXPECT_EQ(run(2, 20), ActionRepeat);
    EXPECT_EQ(cardState(), before);
    for (const std::string& text : shownOn(23)) EXPECT_EQ(text.find("Writing"), std::string::npos);
}

TEST_F(T02, NeverWritesTheAccessEnable) {
    sim::SimConfig config = testing_support::configuredCard();
    config.traceRegs = true;
    startWith(config);
    card::enableCardPort();
    card::writeRegister(card::registerAccessEnable, card::accessEnabled);
    mark();
    EXPECT_EQ(run(1, 0), ActionNone);
    for (const devices::TraceRecord& write : trace().regWrites())
        EXPECT_NE(write.index, 0xFF) << testing::PrintToString(write);
}

}  // namespace
