// SPDX-License-Identifier: GPL-2.0-or-later
// T01 on the simulated machine: the simulated card, healthy or with a fault, and a scripted
// stand-in card for the read-back tolerance of part 3.
#include "diagnostics/t01_port_address.h"

#include <cctype>

#include "bringup_support.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "card_test_support.h"
#include "console/keyboard.h"
#include "diagnostics/register_snapshot.h"

namespace {

using namespace console;
using bringup::kWaitedForKey;

// Fixture that runs the port address test on the simulated machine and judges it from outside: by
// the titles on row 22, the texts on row 23, the log, and the values the simulated card itself
// holds.
class T01 : public bringup::BringUpMachine {
protected:
    // With a wait of 20 a passing run returns ActionNext, with a wait of 0 ActionNone; a failure
    // or Esc gives ActionRepeat.
    int run(int16_t passes = 2, int16_t wait = 20) {
        return call([&] { return diagnostics::t01PortAddressTest(passes, wait); });
    }
    // The titles shown while the parts ran.
    std::vector<std::string> partTitles() const {
        std::vector<std::string> titles;
        // The prefix also matches the heading T0100, which is left out by its full text. Only the
        // first five characters are kept, such as "T0103", so the wording of a part's title is not
        // checked here.
        for (const std::string& t : shownOn(22))
            if (t.rfind("T010", 0) == 0 && t != "T0100 - Port address test") titles.push_back(t.substr(0, 5));
        return titles;
    }
};

TEST_F(T01, HealthyCardPassesBothPassesOfFiveParts) {
    openLog("t01_healthy.log");
    EXPECT_EQ(run(2, 20), ActionNext);
    EXPECT_EQ(partTitles(), (std::vector<std::string>{"T0101", "T0102", "T0103", "T0104", "T0105",
                                                      "T0101", "T0102", "T0103", "T0104", "T0105"}));
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"Error log opened."}));
    EXPECT_EQ(m->bells(), 0);
    EXPECT_EQ(diagnostics::t01RetryCounter, 101);
    // The first part's reads are kept for the third and for the register test.
    EXPECT_EQ(diagnostics::registerSnapshot[card::portAddressLow], 0xA0);
    EXPECT_EQ(diagnostics::registerSnapshot[card::frameBufferWindow], m->card()->peekRegister(card::frameBufferWindow));
    EXPECT_EQ(row(23), "");  // banner cleared at the end
}

TEST_F(T01, StartUpFormShowsNothingAfterTheLastPart) {
    EXPECT_EQ(run(1, 0), ActionNone);
    EXPECT_EQ(partTitles().size(), 5u);
    // Looks at everything the row has shown, since a result that was later cleared would be missed
    // by reading the row at the end.
    for (const std::string& text : shownOn(23)) EXPECT_EQ(text.find("Test OK"), std::string::npos);
}

// partsRun includes the part that fails, because its title is already up when the failure comes.
struct FaultCase {
    const char* fault;
    const char* code;
    std::vector<std::string> partsRun;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

// T01 is already a gtest fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class T01Fault : public T01, public ::testing::WithParamInterface<FaultCase> {};

// Each fault fails its own part, and a failing part ends the run at once.
TEST_P(T01Fault, FailsAtItsPart) {
    start({GetParam().fault});
    run::failureWait = 20;
    EXPECT_EQ(run(2, 20), ActionRepeat);
    EXPECT_EQ(partTitles(), GetParam().partsRun);
    std::vector<std::string> failures;
    // 27 characters reach just past the opening bracket, so the details after it are not compared.
    // Collecting every match makes a failure reported twice fail the test.
    for (const std::string& text : shownOn(23))
        if (text.find("Card not detected") != std::string::npos) failures.push_back(text.substr(0, 27));
    EXPECT_EQ(failures, (std::vector<std::string>{std::string(GetParam().code) + " - Card not detected ("}));
    EXPECT_EQ(diagnostics::t01RetryCounter, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, T01Fault,
    ::testing::Values(FaultCase{"absent", "E0101", {"T0101"}},
                      FaultCase{"access-enable-ignored", "E0102", {"T0101", "T0102"}},
                      FaultCase{"index-dead", "E0104", {"T0101", "T0102", "T0103", "T0104"}},
                      FaultCase{"mixer-stuck:2E.0=0", "E0105",
                                {"T0101", "T0102", "T0103", "T0104", "T0105"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name;
        // gtest takes only letters, digits and underscores in these names: "index-dead" becomes
        // "index_dead". The cast keeps isalnum defined for negative chars.
        for (const char* c = info.param.fault; *c; ++c) name += std::isalnum((unsigned char)*c) ? *c : '_';
        return name;
    });

TEST_F(T01, MixerMismatchLeavesTheTestValuesInTheMixer) {
    start({"mixer-stuck:2E.0=0"});
    run::failureWait = 20;
    EXPECT_EQ(run(1, 0), ActionRepeat);
    // A mismatch ends the run before the levels are put back, so the card still holds what the
    // test wrote.
    EXPECT_EQ(m->card()->peekMixer(card::mixerMaster), 0x11);
    EXPECT_EQ(m->card()->peekMixer(card::mixerMic), 0x15);
    EXPECT_EQ(m->card()->peekMixer(card::mixerFm), 0xFF);
    EXPECT_EQ(m->card()->peekMixer(card::mixerLine2), 0x33);
}

TEST_F(T01, HealthyMixerGetsItsLevelsBack) {
    uint8_t before[card::mixerChannelCount];
    for (int k = 0; k < card::mixerChannelCount; ++k) {
        // A different level for each channel, 0x20 upward, so a restore that swaps two channels
        // shows. The comparison uses what the card stored, not what was sent.
        card::writeMixer(card::mixerChannels[k], uint8_t(0x20 + k));
        before[k] = m->card()->peekMixer(card::mixerChannels[k]);
    }
    EXPECT_EQ(run(1, 0), ActionNone);
    for (int k = 0; k < card::mixerChannelCount; ++k)
        EXPECT_EQ(m->card()->peekMixer(card::mixerChannels[k]), before[k]) << k;
}

// Esc in the poll before part 3 stops with register access still off after part 2.
TEST_F(T01, RegisterAccessIsEnabledOnTheWayOutWhateverEndedTheRun) {
    sim::SimConfig config = testing_support::configuredCard();
    config.traceRegs = true;
    // The key has to fall after part 2's title and before part 3's; a change to the waits of the
    // first two parts may need another delay here.
    startWith(config, "wait:0.8 Esc");
    EXPECT_EQ(run(2, 20), ActionRepeat);
    EXPECT_EQ(partTitles(), (std::vector<std::string>{"T0101", "T0102"}));
    const testing_support::TraceQuery accessWrites = wholeTrace().regWrites().to(0xFF);
    ASSERT_FALSE(accessWrites.empty());
    EXPECT_THAT(accessWrites.back(), testing_support::RegWrite(0xFF, 0x03));
    EXPECT_EQ(card::readRegister(card::portAddressLow), 0xA0);
    EXPECT_EQ(row(23), "");
}

// A stand-in card with a working access enable, index port and mixer, whose registers answer
// differently in part 3 (after the third write to 0xFF).
class T01ReadBack : public cardtest::CardBench {
protected:
    int accessWrites = 0;
    int changedInPart3 = 0;

    void SetUp() override {
        CardBench::SetUp();
        app::resetProgramState();
        run::cardBasePort = cardtest::kBase;
        // Each register from 0x00 to 0x50 holds its own index, so a read of the wrong one shows.
        for (int i = 0; i < 0x51; ++i) recorder.regs[i] = uint8_t(i);
        recorder.onWrite = [this](uint8_t index, uint8_t) {
            if (index == card::registerAccessEnable) ++accessWrites;
        };
        recorder.onRead = [this](uint8_t index) -> uint8_t {
            // Mixer data comes first, so it is answered through the index register even while
            // register access is off.
            if (index == card::mixerData) return recorder.mixer[recorder.regs[card::mixerIndex]];
            if (index <= 0x50 && recorder.regs[card::registerAccessEnable] == card::accessDisabled) return 0xFF;
            // Holds only while the count is exactly three; the next access write ends it. Register
            // 1 then answers 0xFE instead of 0x01.
            if (accessWrites == 3 && index < changedInPart3) return uint8_t(~recorder.regs[index]);
            return recorder.regs[index];
        };
    }
    int run() {
        // Before :: only namespaces and types are looked up, so this method does not hide the
        // namespace run.
        run::failureWait = 20;
        try {
            return diagnostics::t01PortAddressTest(1, 0);
        } catch (const sim::RunEnded& ended) {
            // A run that ends by exception comes back as its negated status, 3 as -3.
            return -ended.status;
        }
    }
};

// Together with the next test this pins the limit: one differing register is tolerated, two are
// not.
TEST_F(T01ReadBack, OneChangedRegisterStillPassesPartThree) {
    changedInPart3 = 1;
    EXPECT_EQ(run(), ActionNone);
    EXPECT_EQ(diagnostics::t01RetryCounter, 101);
}

TEST_F(T01ReadBack, TwoChangedRegistersFailItWithCode03) {
    changedInPart3 = 2;
    EXPECT_EQ(run(), ActionRepeat);
    EXPECT_EQ(std::string(harness::messageLine).substr(0, 26), " E0103 - Card not detected");
}

}  // namespace
