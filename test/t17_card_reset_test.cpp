// SPDX-License-Identifier: GPL-2.0-or-later
// T17 on the simulated card after initialisation: the prompt and its keys, the reset (seen in
// what the card forgets), the card enabled again and the saved registers and even mixer
// registers written back in order on both ways; the reset's raw port pair on a stand-in card.
#include "diagnostics/t17_card_reset.h"

#include "bringup_support.h"
#include "card/card_init.h"
#include "card/i2c.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "card_test_support.h"
#include "console/screen.h"

namespace {

using namespace console;
using testing_support::MixerRead;
using testing_support::MixerWrite;
using testing_support::RegRead;
using testing_support::RegWrite;
using Lines = std::vector<std::string>;

using testing_support::pollSeconds;

constexpr uint8_t kSpare = card::spareRegister;  // 0x4F, all bits stored
constexpr uint8_t kBeyond = 0x51;                 // above the saved range

class T17 : public bringup::InitialisedCard {
protected:
    void SetUp() override { begin(""); }
    void begin(const std::string& keys) {
        boot({.untilSeconds = 120});
        // Values a reset would lose.
        card::writeRegister(kSpare, 0x5A);
        card::writeRegister(kBeyond, 0x12);
        card::writeMixer(0x10, 0x77);
        card::i2cWriteRegister(card::i2cInputDevice, 0x0F, 0x99);
        mark();
        script(keys);
    }
    int run(int16_t wait = 20) {
        return call([wait] { return diagnostics::t17CardResetTest(1, wait); });
    }
    bool wasReset() const { return m->card()->peekBusDevice(card::i2cInputDevice, 0x0F) != 0x99; }

    // The reads of the save, then (after the enable, when there was a reset) the same values
    // written back in the same order: every register and mixer access since the set-up.
    void expectSavedAndWrittenBack(bool reset) const {
        const testing_support::Records all = trace().where(testing_support::TraceQuery::isAccess).records();
        std::vector<uint8_t> saved;
        size_t n = 0;
        for (int index = 0; index < card::probedRegisterCount; ++index, ++n) {
            ASSERT_LT(n, all.size());
            ASSERT_THAT(all[n], RegRead(index));
            saved.push_back(all[n].value);
        }
        for (int index = 0; index <= card::lastEvenMixerRegister; index += 2) {
            ASSERT_LT(n + 1, all.size());
            ASSERT_THAT(all[n++], RegWrite(0x80, index));
            ASSERT_THAT(all[n], MixerRead(index));
            saved.push_back(all[n++].value);
        }
        if (reset) {
            ASSERT_LT(n, all.size());
            ASSERT_THAT(all[n++], RegWrite(0xFF, 0x03));
        }
        for (int index = 0; index < card::probedRegisterCount; ++index, ++n) {
            ASSERT_LT(n, all.size());
            ASSERT_THAT(all[n], RegWrite(index, saved[size_t(index)]));
        }
        for (int k = 0; k < diagnostics::t17MixerCopyCount; ++k) {
            ASSERT_LT(n + 1, all.size());
            ASSERT_THAT(all[n++], RegWrite(0x80, 2 * k));
            ASSERT_THAT(all[n++], MixerWrite(2 * k, saved[size_t(card::probedRegisterCount + k)]));
        }
        EXPECT_EQ(n, all.size());
    }
};

TEST_F(T17, SpaceResetsTheCardAndItsRegistersComeBack) {
    begin("wait:0.5 Space wait:0.5 x");
    EXPECT_EQ(run(), ActionNone);
    EXPECT_TRUE(wasReset());
    EXPECT_EQ(m->card()->peekRegister(kBeyond), card::defaultRegisterTable[kBeyond]);  // not saved
    EXPECT_EQ(m->card()->peekRegister(kSpare), 0x5A);
    EXPECT_EQ(m->card()->peekMixer(0x10), 0x77);
    expectSavedAndWrittenBack(true);
    EXPECT_EQ(card::readRegister(kSpare), 0x5A);  // port open and access enabled again
    EXPECT_EQ(distinct(22), (Lines{"T1701 - Reset card", "T1702 - Reset card", ""}));
    EXPECT_EQ(distinct(23), (Lines{"Press SPACE to reset card", "Card reset! Any key to continue", ""}));
    EXPECT_NE(m->screenRow(24).find("F1:Pause"), std::string::npos);
}

// The reset leaves acquisition live; the frozen value written back takes effect at the next
// field, and the test returns only then, with acquisition as it found it.
TEST_F(T17, FoundFrozenIsFrozenAgainWhenItReturns) {
    begin("wait:0.5 Space wait:0.5 x");
    card::writeRegister(card::acquisitionControl, 0x20);
    m->advance(testing_support::kSecond / 10);
    ASSERT_TRUE(m->card()->acquisitionFrozen());
    EXPECT_EQ(run(), ActionNone);
    EXPECT_TRUE(wasReset());
    EXPECT_TRUE(m->card()->acquisitionFrozen());
    EXPECT_EQ(m->card()->peekRegister(card::acquisitionControl), 0x20);
}

TEST_F(T17, EscAtThePromptResetsNothingButWritesBack) {
    begin("wait:0.5 Esc");
    EXPECT_EQ(run(), ActionRepeat);
    EXPECT_FALSE(wasReset());
    EXPECT_EQ(m->card()->peekRegister(kBeyond), 0x12);
    expectSavedAndWrittenBack(false);
    EXPECT_EQ(distinct(23), (Lines{"Press SPACE to reset card", ""}));
}

TEST_F(T17, BothWaitsTimeOutAndTheResetTakesPlace) {
    EXPECT_EQ(run(20), ActionNext);
    EXPECT_TRUE(wasReset());
    expectSavedAndWrittenBack(true);
    EXPECT_NEAR(m->seconds(), 2 * pollSeconds(20), 0.02);
}

TEST_F(T17, WaitZeroWaitsWithoutLimit) {
    begin("wait:30 Space wait:30 F3");
    EXPECT_EQ(run(0), ActionNext);
    EXPECT_TRUE(wasReset());
    EXPECT_NEAR(m->seconds(), 60, 0.02);
}

// Every key but Esc and Space starts the prompt's wait afresh: Esc 3 s in still finds it.
TEST_F(T17, OtherKeysAtThePromptRestartTheWait) {
    begin("wait:1.5 F1 wait:1.5 x wait:1.5 F4 wait:1.5 Esc");
    EXPECT_EQ(run(20), ActionRepeat);
    EXPECT_FALSE(wasReset());
    EXPECT_EQ(distinct(23), (Lines{"Press SPACE to reset card", ""}));
}

struct KeyCase {
    const char* key;
    int expected;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.key; }
class T17Keys : public T17, public ::testing::WithParamInterface<KeyCase> {};

// After the reset the key that dismisses the message decides.
TEST_P(T17Keys, TheSecondKeyDecides) {
    begin(std::string("wait:0.5 Space wait:0.5 ") + GetParam().key);
    EXPECT_EQ(run(), GetParam().expected);
    EXPECT_TRUE(wasReset());
    expectSavedAndWrittenBack(true);
}

INSTANTIATE_TEST_SUITE_P(Keys, T17Keys,
                         ::testing::Values(KeyCase{"Esc", ActionRepeat}, KeyCase{"F1", ActionPause},
                                           KeyCase{"Enter", ActionNone}));

// The reset on the bus: 0x84 to the base port itself, then one read of the port with bits 10-15
// cleared, then the port enable and access enable.
TEST(T17Ports, ResetReadGoesToTheTenBitPort) {
    cardtest::CardRecorder card(0x6A0);
    cardtest::CardRecorder alias(0x2A0);
    sim::SimConfig config;
    config.cardFitted = false;
    config.untilSeconds = 60;
    auto machine = testing_support::makeMachine(config);
    ASSERT_TRUE(machine);
    machine->attachPortDevice(&card, card.ports());
    machine->attachPortDevice(&alias, alias.ports());
    run::cardBasePort = 0x6A0;
    std::string error;
    ASSERT_TRUE(machine->setKeyScript("wait:0.5 Space wait:0.5 x", &error)) << error;
    EXPECT_EQ(diagnostics::t17CardResetTest(1, 20), ActionNone);

    ASSERT_EQ(alias.events.size(), 1u);
    EXPECT_EQ(alias.events[0].kind, cardtest::PortEvent::In);
    EXPECT_EQ(alias.events[0].port, 0x2A0);
    auto reset = std::find(card.events.begin(), card.events.end(), cardtest::out(0x6A0, 0x84));
    ASSERT_NE(reset, card.events.end());
    ASSERT_GE(card.events.end() - reset, 4);
    EXPECT_EQ(reset[1], cardtest::out(0x6A0, 0xA0));  // the port enable
    EXPECT_EQ(reset[2], cardtest::out(0x6A0, card::registerAccessEnable));
    EXPECT_EQ(reset[3], cardtest::out(0x6A1, card::accessEnabled));
    EXPECT_EQ(std::count(card.events.begin(), card.events.end(), cardtest::out(0x6A0, 0x84)), 1);
    platform::installPc(nullptr);
}

}  // namespace
