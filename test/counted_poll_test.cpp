// SPDX-License-Identifier: GPL-2.0-or-later
// Counted polls answered at once against the same polls made step by step: every wait of the
// program, and the operation itself, runs on two simulated machines with the same card, faults and
// key script, one answering runs of steps at once and one making the loop (plainPolls). Both must
// end alike: the same steps, stop and value, the same virtual time to the nanosecond, the same
// trace (runs of reads expanded), card, board and screen, and the same idle skip after the wait.
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>

#include "card/card_init.h"
#include "card/pattern.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/screen.h"
#include "devices/adapter_status.h"
#include "platform/bios_data_area.h"
#include "run/card_config.h"
#include "sim_fixture.h"
#include "diagnostics/t06_vsync_interrupts.h"
#include "diagnostics/t07_freeze_control.h"

namespace {

using platform::CountedPoll;
using platform::PollResult;
using platform::PollStop;
using testing_support::kSecond;

// How a wait ends, as the table expects it.
enum class Steps { First, Between, All, Any };

struct Outcome {
    std::string result;  // what the wait returned, or how the run ended
    uint64_t endNs = 0;
    uint64_t afterNs = 0;  // after one tick read that follows: the idle skip, if any
    testing_support::Records trace;
    std::vector<std::string> state;
    std::optional<PollResult> poll;
};

std::string describe(const PollResult& r) {
    const char* stops[] = {"condition", "key", "bound"};
    char text[64];
    std::snprintf(text, sizeof text, "%u steps, %s, value %04X", unsigned(r.steps), stops[int(r.stop)],
                  unsigned(r.value));
    return text;
}

// The card, board and screen as a test can see them, one line an item.
std::vector<std::string> machineState(sim::SimMachine& m) {
    std::vector<std::string> s;
    char line[96];
    devices::MoravelCard* card = m.card();
    if (card != nullptr) {
        for (int i = 0; i < 256; ++i) {
            std::snprintf(line, sizeof line, "reg %02X=%02X mixer %02X=%02X decoder %02X encoder %02X", i,
                          card->peekRegister(uint8_t(i)), i, card->peekMixer(uint8_t(i)),
                          card->peekBusDevice(0x8A, uint8_t(i)), card->peekBusDevice(0x88, uint8_t(i)));
            s.push_back(line);
        }
        uint64_t hash = 1469598103934665603ull;
        for (uint32_t at = 0; at < 0x100000; at += 2) hash = (hash ^ card->peekFrameBufferWord(at)) * 1099511628211ull;
        std::snprintf(line, sizeof line, "frozen %d next event %llu frame buffer %016llx", card->acquisitionFrozen(),
                      static_cast<unsigned long long>(card->nextEventNs()), static_cast<unsigned long long>(hash));
        s.push_back(line);
    }
    std::snprintf(line, sizeof line, "ticks %u IF %d masks %02X %02X keys %zu cursor %04X PIC writes %zu",
                  m.tickCount(), m.interruptsEnabled(), m.picMask(0), m.picMask(1), m.keysWaiting(),
                  m.cursorPosition(), m.picWrites().size());
    s.push_back(line);
    s.push_back(m.screenText());
    return s;
}

testing_support::Records expandedTrace(const sim::SimMachine& m) { return testing_support::expanded(m.trace()); }

// A record as the comparison shows it: its time in nanoseconds, then its line of the text trace.
std::string lineOf(const devices::TraceRecord& r) { return std::to_string(r.timeNs) + " " + sim::traceLine(r); }

// Two records the same as lineOf() writes them. Most are the same field for field, so only a
// pair that differs somewhere is written out (the runs hold millions of records).
bool sameLine(const devices::TraceRecord& a, const devices::TraceRecord& b) {
    const auto fields = [](const devices::TraceRecord& r) {
        return std::tie(r.timeNs, r.kind, r.write, r.device, r.index, r.value, r.key, r.row, r.line, r.status,
                        r.text, r.count, r.intervalNs, r.attributes, r.port, r.words, r.source, r.destination);
    };
    return fields(a) == fields(b) || lineOf(a) == lineOf(b);
}

// The first record where two expanded traces differ, or "" when they are the same throughout.
std::string firstDifference(const testing_support::Records& one, const testing_support::Records& other) {
    for (size_t n = 0; n < std::min(one.size(), other.size()); ++n)
        if (!sameLine(one[n], other[n]))
            return "trace record " + std::to_string(n) + ": " + lineOf(one[n]) + " / " + lineOf(other[n]);
    return "";
}

// One machine of the pair: the card configured and initialised as in a real run, then the case's
// key script (the limit counts from the end of this boot).
struct Boot {
    std::vector<std::string> faults{};
    std::string keys{};
    double untilAfterBoot = 0;  // 0: the machine's own limit
};

double bootSeconds() {
    static const double seconds = [] {
        auto m = testing_support::makeMachine(testing_support::configuredCard());
        run::readCardConfiguration();
        card::initialiseCard();
        const double s = m->seconds();
        platform::installPc(nullptr);
        return s;
    }();
    return seconds;
}

std::unique_ptr<sim::SimMachine> bootMachine(const Boot& boot, bool plainPolls) {
    sim::SimConfig config = testing_support::configuredCard();
    config.faults = boot.faults;
    config.traceRegs = true;
    config.plainPolls = plainPolls;
    if (boot.untilAfterBoot > 0) config.untilSeconds = bootSeconds() + boot.untilAfterBoot;
    auto m = testing_support::makeMachine(config);
    if (!m) return m;
    run::readCardConfiguration();
    card::initialiseCard();
    std::string error;
    EXPECT_TRUE(m->setKeyScript(boot.keys, &error)) << error;
    return m;
}

using SetUp = std::function<void(sim::SimMachine&)>;
// The wait under test: the poll's result when it has one, else what the program's wait returned.
using Wait = std::function<std::string(sim::SimMachine&, std::optional<PollResult>&)>;

Outcome runOnce(const Boot& boot, bool plainPolls, const SetUp& setUp, const Wait& wait) {
    Outcome out;
    auto m = bootMachine(boot, plainPolls);
    if (!m) return out;
    try {
        if (setUp) setUp(*m);
        out.result = wait(*m, out.poll);
        out.endNs = m->nowNs();
        (void)platform::pc().readWord(platform::kBiosDataSegment, platform::kBiosTickLowOffset);
        out.afterNs = m->nowNs();
    } catch (const sim::RunEnded& ended) {
        out.result = "ended " + std::to_string(ended.status);
        out.endNs = m->nowNs();
    }
    m->flushScreen();
    out.trace = expandedTrace(*m);
    out.state = machineState(*m);
    platform::installPc(nullptr);
    return out;
}

// Both ways, compared item by item; returns the one-step machine's outcome.
Outcome runBothWays(const Boot& boot, const SetUp& setUp, const Wait& wait) {
    const Outcome loop = runOnce(boot, true, setUp, wait);
    const Outcome fast = runOnce(boot, false, setUp, wait);
    EXPECT_EQ(fast.result, loop.result);
    EXPECT_EQ(fast.endNs, loop.endNs);
    EXPECT_EQ(fast.afterNs, loop.afterNs);
    EXPECT_EQ(fast.trace.size(), loop.trace.size());
    EXPECT_EQ(firstDifference(fast.trace, loop.trace), "") << "(one step / loop)";
    EXPECT_EQ(fast.state, loop.state);

    return fast;
}

// --- the operation itself ---------------------------------------------------------------------

volatile int16_t testFlag = 0;

CountedPoll registerPoll(uint8_t index, uint8_t mask, uint8_t expected, uint32_t bound, bool keyboard) {
    CountedPoll p;
    p.source = CountedPoll::Source::Register;
    p.indexPort = 0x2A0;
    p.dataPort = 0x2A1;
    p.index = index;
    p.recoveryInstructions = card::recoveryInstructions;
    p.mask = mask;
    p.expected = expected;
    p.bound = bound;
    p.keyboard = keyboard ? platform::KeyboardLook::Yes : platform::KeyboardLook::No;
    return p;
}

CountedPoll portPoll(uint16_t port, uint8_t mask, CountedPoll::Test test, uint8_t expected, uint32_t bound,
                     bool keyboard = false) {
    CountedPoll p;
    p.port = port;
    p.mask = mask;
    p.test = test;
    p.expected = expected;
    p.bound = bound;
    p.keyboard = keyboard ? platform::KeyboardLook::Yes : platform::KeyboardLook::No;
    return p;
}

CountedPoll flagPoll(const volatile int16_t* flag, uint32_t bound, bool keyboard) {
    CountedPoll p;
    p.source = CountedPoll::Source::Flag;
    p.flag = flag;
    p.test = CountedPoll::Test::NotEqual;
    p.bound = bound;
    p.keyboard = keyboard ? platform::KeyboardLook::Yes : platform::KeyboardLook::No;
    return p;
}

// The status poll as the screen writer makes it.
CountedPoll quietAdapterPoll(uint32_t bound = console::kStatusPollLimit) {
    return portPoll(0x3DA, platform::kStatusDisplayDisabled | platform::kStatusVerticalRetrace,
                    CountedPoll::Test::NotEqual, 0, bound);
}

// Freeze requested (live bit cleared), as the freeze handshake leaves it before its reads.
void requestFreeze(sim::SimMachine&) { card::writeRegister(card::acquisitionControl, 0x20); }
void frozen(sim::SimMachine& m) {
    requestFreeze(m);
    m.advance(kSecond / 10);
}
// The card's field interrupt on line 10 into T06's handler, the flag cleared, and a tick read
// just before the poll, so that an idle streak runs into it.
void tickRead() { (void)platform::pc().readWord(platform::kBiosDataSegment, platform::kBiosTickLowOffset); }
void hookedFieldInterrupt(sim::SimMachine&) {
    diagnostics::hookVsyncInterrupt(diagnostics::vsyncEvenField);
    diagnostics::vsyncSeen = 0;
    tickRead();
}
// The field interrupt comes while interrupts are off and waits in the PIC (its handler's trace
// record shows when it is taken); with enable, STI comes last: it lets nothing in by itself, the
// next call takes it.
SetUp interruptWaiting(bool enable) {
    return [=](sim::SimMachine& m) {
        hookedFieldInterrupt(m);
        platform::pc().disableInterrupts();
        m.advance(kSecond / 15);
        if (enable) platform::pc().enableInterrupts();
    };
}
// Time stands at `lines` lines after the start of the next frame (70 Hz, 449 lines of 31.778 us).
SetUp atFrameLine(uint64_t lines, uint64_t intoLineNs = 0) {
    return [=](sim::SimMachine& m) {
        constexpr uint64_t kLine = 31778, kFrame = kLine * 449;
        const uint64_t target = (m.nowNs() / kFrame + 1) * kFrame + lines * kLine + intoLineNs;
        m.advance(target - m.nowNs());
    };
}

struct PollCase {
    const char* name;
    Boot boot;
    SetUp setUp;
    CountedPoll poll;
    PollStop stop;
    Steps steps;
    bool ended = false;  // the time limit ends the run inside the poll
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class CountedPollBothWays : public ::testing::TestWithParam<PollCase> {
protected:
    void TearDown() override { platform::installPc(nullptr); }
};

TEST_P(CountedPollBothWays, EndsAsTheLoopDoes) {
    const PollCase& c = GetParam();
    const Outcome fast = runBothWays(c.boot, c.setUp, [&](sim::SimMachine&, std::optional<PollResult>& poll) {
        poll = platform::pc().countedPoll(c.poll);
        return describe(*poll);
    });
    if (c.ended) {
        EXPECT_EQ(fast.result, "ended 124");
        return;
    }
    ASSERT_TRUE(fast.poll.has_value()) << fast.result;
    EXPECT_EQ(int(fast.poll->stop), int(c.stop)) << fast.result;
    switch (c.steps) {
    case Steps::First: EXPECT_EQ(fast.poll->steps, 1u) << fast.result; break;
    case Steps::Between:
        EXPECT_GT(fast.poll->steps, 1u) << fast.result;
        EXPECT_LT(fast.poll->steps, c.poll.bound) << fast.result;
        break;
    case Steps::All: EXPECT_EQ(fast.poll->steps, c.poll.bound) << fast.result; break;
    case Steps::Any: break;
    }
}

constexpr uint8_t kLive = card::acquisitionControlLive;
constexpr uint32_t k64K = 65536;
const auto kEqual = CountedPoll::Test::Equal;

INSTANTIATE_TEST_SUITE_P(
    Polls, CountedPollBothWays,
    ::testing::Values(
        // Register 0x20's live bit, as the freeze waits poll it.
        PollCase{"FrozenAtTheFirstRead", {}, frozen, registerPoll(0x20, kLive, 0, k64K, false), PollStop::Condition, Steps::First},
        // The time limit passes inside the one step (the set-up takes 2180 ns and 0.1 s).
        PollCase{"UntilEndsTheRunInTheStoppingStep", {.untilAfterBoot = 0.1 + 3.68e-6}, frozen, registerPoll(0x20, kLive, 0, k64K, false), PollStop::Condition, Steps::First, true},
        PollCase{"FreezeAtTheFieldEnd", {}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, false), PollStop::Condition, Steps::Between},
        PollCase{"FreezeWithKeyLooks", {}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Condition, Steps::Between},
        PollCase{"NoFreezeUntilTheBound", {.faults = {"no-freeze"}}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, false), PollStop::Bound, Steps::All},
        PollCase{"StuckLiveBitUntilTheBound", {.faults = {"reg-stuck:20.0=1"}}, requestFreeze, registerPoll(0x20, kLive, 0, 2 * k64K, true), PollStop::Bound, Steps::All},
        PollCase{"KeyFromTheScript", {.faults = {"no-freeze"}, .keys = "wait:0.05 F2"}, requestFreeze, registerPoll(0x20, kLive, 0, 1u << 20, true), PollStop::Key, Steps::Between},
        PollCase{"KeyWaitingBeforeTheFirstRead", {.faults = {"no-freeze"}, .keys = "F2"}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Key, Steps::First},
        PollCase{"NoCardReadsTheFloatingBus", {.faults = {"absent"}}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Bound, Steps::All},
        // A key due exactly when a step's key look ends is seen by that look (charged time 2180 ns
        // for the freeze request, then 4180 ns a step).
        PollCase{"KeyDueAsAStepEnds", {.faults = {"no-freeze"}, .keys = "wait:0.00001054 x"}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Key, Steps::Between},
        PollCase{"InterruptsOffAtTheStart", {.faults = {"no-freeze"}}, [](sim::SimMachine& m) { requestFreeze(m); platform::pc().disableInterrupts(); }, registerPoll(0x20, kLive, 0, 1000, false), PollStop::Bound, Steps::All},
        PollCase{"InterruptWaitingBeforeTheFirstStep", {.faults = {"no-freeze"}}, [](sim::SimMachine& m) { requestFreeze(m); interruptWaiting(false)(m); }, registerPoll(0x20, kLive, 0, 1000, false), PollStop::Bound, Steps::All},
        PollCase{"UntilEndsTheRunInARegisterPoll", {.faults = {"no-freeze"}, .untilAfterBoot = 0.03}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Bound, Steps::Any, true},
        // Field interrupts on line 10 run T06's handler (its own register accesses) inside the poll.
        PollCase{"FieldInterruptsDuringARegisterPoll", {.faults = {"no-freeze"}}, [](sim::SimMachine& m) { hookedFieldInterrupt(m); requestFreeze(m); }, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Bound, Steps::All},
        // The mixer's data register folds as mixer reads; 0x09's levels follow the clock (every read made).
        PollCase{"MixerValueThatNeverComes", {}, nullptr, registerPoll(card::mixerData, 0xFF, 0x5A, k64K, false), PollStop::Bound, Steps::All},
        PollCase{"VideoSyncLevel", {}, nullptr, registerPoll(card::syncControl, 0x04, 0x04, k64K, false), PollStop::Condition, Steps::Between},
        // A program flag set by the field interrupt's handler (T06's wait).
        PollCase{"FlagSetByTheInterrupt", {}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Condition, Steps::Between},
        PollCase{"FlagAlreadySet", {}, [](sim::SimMachine& m) { hookedFieldInterrupt(m); diagnostics::vsyncSeen = 1; }, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Condition, Steps::First},
        PollCase{"DeadLineUntilTheBound", {.faults = {"irq-dead:10"}}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Bound, Steps::All},
        PollCase{"KeyEndsTheFlagPoll", {.faults = {"irq-dead:10"}, .keys = "wait:0.06 x"}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Key, Steps::Between},
        PollCase{"KeyDueAsAFlagStepEnds", {.keys = "wait:0.000004 x"}, [](sim::SimMachine&) { testFlag = 0; }, flagPoll(&testFlag, k64K, true), PollStop::Key, Steps::Between},
        PollCase{"FlagWithoutKeyLooks", {}, [](sim::SimMachine&) { testFlag = 0; }, flagPoll(&testFlag, k64K, false), PollStop::Bound, Steps::All},
        PollCase{"UntilEndsTheRunInAFlagPoll", {.faults = {"irq-dead:10"}, .untilAfterBoot = 0.05}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, 1u << 20, true), PollStop::Bound, Steps::Any, true},
        // The adapter's status register, as the screen writer polls it before each character.
        PollCase{"AdapterBlankingAtTheFirstRead", {}, atFrameLine(420), quietAdapterPoll(), PollStop::Condition, Steps::First},
        PollCase{"AdapterBlankingWithinTheLine", {}, atFrameLine(10), quietAdapterPoll(), PollStop::Condition, Steps::Between},
        PollCase{"AdapterRetrace", {}, atFrameLine(0), portPoll(0x3DA, platform::kStatusVerticalRetrace, CountedPoll::Test::NotEqual, 0, k64K), PollStop::Condition, Steps::Between},
        PollCase{"AdapterBitsThatNeverCome", {}, nullptr, portPoll(0x3DA, 0x09, kEqual, 0x08, k64K), PollStop::Bound, Steps::All},
        PollCase{"KeyEndsAPortPoll", {.keys = "wait:0.02 Esc"}, nullptr, portPoll(0x3DA, 0x09, kEqual, 0x08, k64K, true), PollStop::Key, Steps::Between},
        PollCase{"AdapterPollEndsAnIdleStreak", {}, [](sim::SimMachine&) { tickRead(); }, portPoll(0x3DA, 0x09, kEqual, 0x08, 1000), PollStop::Bound, Steps::All},
        PollCase{"InterruptTakenAtTheFirstStep", {}, interruptWaiting(true), portPoll(0x3DA, 0x09, kEqual, 0x08, 1000), PollStop::Bound, Steps::All},
        PollCase{"UnclaimedPort", {}, nullptr, portPoll(0x300, 0xFF, kEqual, 0x00, k64K), PollStop::Bound, Steps::All},
        // The PIC's request register with interrupts off: the timer's request shows at its tick.
        PollCase{"TimerRequestAtTheTick", {}, [](sim::SimMachine&) { platform::pc().disableInterrupts(); }, portPoll(0x20, 0x01, kEqual, 0x01, k64K), PollStop::Condition, Steps::Between},
        PollCase{"UntilEndsTheRunInAStatusPoll", {.untilAfterBoot = 0.01}, nullptr, portPoll(0x3DA, 0x09, kEqual, 0x08, k64K), PollStop::Bound, Steps::Any, true},
        // Faults that change what a read answers with the time: an intermittent stuck live bit
        // (10 ms stretches, half of them) holds a finished freeze until an edge; an intermittent
        // absent card floats the bus from its edge on; a late field interrupt sets the flag its
        // delay after the field, or too late for the bound.
        PollCase{"IntermittentStuckBitUntilAnEdge", {.faults = {"intermittent:2:10:3:reg-stuck:20.0=1"}}, frozen, registerPoll(0x20, kLive, 0, 1u << 20, true), PollStop::Condition, Steps::Any},
        PollCase{"IntermittentStuckBitAcrossEdges", {.faults = {"intermittent:2:1:5:reg-stuck:20.0=1", "no-freeze"}}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Bound, Steps::All},
        // (Seed 4 keeps the card for the first five 50-ms stretches, then takes it away.)
        PollCase{"IntermittentAbsentCardGoesAway", {.faults = {"intermittent:2:50:4:absent"}}, frozen, registerPoll(0x20, 0xFF, 0xFF, 1u << 20, true), PollStop::Condition, Steps::Between},
        PollCase{"IntermittentNoFreezeLosesTheRequest", {.faults = {"intermittent:3:5:2:no-freeze"}}, requestFreeze, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Bound, Steps::All},
        PollCase{"LateInterruptSetsTheFlag", {.faults = {"irq-late:25000"}}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Condition, Steps::Between},
        PollCase{"InterruptTooLateForTheBound", {.faults = {"irq-late:400000"}}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Bound, Steps::All},
        PollCase{"LateInterruptDuringARegisterPoll", {.faults = {"irq-late:7000", "no-freeze"}}, [](sim::SimMachine& m) { hookedFieldInterrupt(m); requestFreeze(m); }, registerPoll(0x20, kLive, 0, k64K, true), PollStop::Bound, Steps::All},
        PollCase{"IntermittentLateInterrupt", {.faults = {"intermittent:2:20:9:irq-late:30000"}}, hookedFieldInterrupt, flagPoll(&diagnostics::vsyncSeen, k64K, true), PollStop::Condition, Steps::Between}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

// --- the program's waits ----------------------------------------------------------------------

struct ProgramCase {
    const char* name;
    Boot boot;
    SetUp setUp;
    Wait wait;
    const char* expected;  // the wait's result
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramWaitBothWays : public ::testing::TestWithParam<ProgramCase> {
protected:
    void TearDown() override { platform::installPc(nullptr); }
};

TEST_P(ProgramWaitBothWays, EndsAsTheLoopDoes) {
    const ProgramCase& c = GetParam();
    const Outcome fast = runBothWays(c.boot, c.setUp, c.wait);
    EXPECT_EQ(fast.result, c.expected);
}

Wait returns(std::function<int()> wait) {
    return [wait](sim::SimMachine&, std::optional<PollResult>&) { return std::to_string(wait()); };
}

int freezeVideo() { return card::freezeVideo(); }
int fill() { return card::fillFrameBuffer(0x40, 0x80, 0xC0); }
int evenSyncTest() { return diagnostics::vsyncInterruptTest(3, 20, 0); }
int writeLine() {
    console::writeText(console::screenPos(5, 0), "A line of text long enough to meet every part of the frame ....", 0x1E);
    return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ProgramWaitBothWays,
    ::testing::Values(
        ProgramCase{"FreezeHandshake", {}, nullptr, returns(freezeVideo), "0"},
        ProgramCase{"FreezeHandshakeGivesUp", {.faults = {"no-freeze"}}, nullptr, returns(freezeVideo), "1"},
        ProgramCase{"FreezeHandshakeAlreadyFrozen", {}, frozen, returns(freezeVideo), "0"},
        ProgramCase{"FillWaitsForTheFreeze", {}, nullptr, returns(fill), "1"},
        ProgramCase{"FillGoesOnWithoutTheFreeze", {.faults = {"no-freeze"}}, nullptr, returns(fill), "1"},
        ProgramCase{"T07WaitSeesTheFreeze", {}, requestFreeze, returns([] { return diagnostics::waitForFreeze(); }), "0"},
        ProgramCase{"T07WaitEndsOnAKey", {.faults = {"no-freeze"}, .keys = "wait:0.4 F2"}, requestFreeze, returns([] { return diagnostics::waitForFreeze(); }), "0"},
        ProgramCase{"T07WaitRunsOut", {.faults = {"no-freeze"}}, requestFreeze, returns([] { return diagnostics::waitForFreeze(100000); }), "1"},
        ProgramCase{"T07WaitWithTheTimeLimit", {.faults = {"no-freeze"}, .untilAfterBoot = 0.5}, requestFreeze, returns([] { return diagnostics::waitForFreeze(); }), "ended 124"},
        ProgramCase{"T06WaitsForEachField", {}, nullptr, returns(evenSyncTest), "5"},
        ProgramCase{"T06LineDead", {.faults = {"irq-dead:10"}, .keys = "wait:1 Esc"}, nullptr, returns(evenSyncTest), "3"},
        ProgramCase{"T06KeyInTheWait", {.keys = "wait:0.0101 F3"}, nullptr, returns(evenSyncTest), "1"},
        ProgramCase{"ScreenWriterWaitsBeforeEachCharacter", {}, nullptr, returns(writeLine), "0"},
        ProgramCase{"T06LateInterrupts", {.faults = {"irq-late:60000"}}, nullptr, returns(evenSyncTest), "5"},
        ProgramCase{"T06InterruptsTooLate", {.faults = {"irq-late:400000"}, .keys = "wait:1 Esc"}, nullptr, returns(evenSyncTest), "3"},
        ProgramCase{"T06IntermittentLineDead", {.faults = {"intermittent:2:30:4:irq-dead:10"}, .keys = "wait:1 Esc"}, nullptr, returns([] { return diagnostics::vsyncInterruptTest(40, 20, 0); }), "3"},
        ProgramCase{"FillWithDecayAndAliasedWords", {.faults = {"fb-decay:6@1", "fb-addr-short:3+18"}}, nullptr, returns(fill), "1"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// --- whole runs ---------------------------------------------------------------------------------

struct RunCase {
    const char* name;
    std::vector<std::string> faults;
    std::string keys;
    std::vector<std::string> arguments;
    double untilSeconds;
    bool machineTrace = false;   // the machine's own records too (index writes fold with the reads)
    const char* moravel = nullptr;  // MORAVEL when not the card's own port
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

struct RunOutcome {
    int status;
    testing_support::Records trace;
    std::string screen;
    uint64_t endNs;
};

RunOutcome runWhole(const RunCase& c, bool plainPolls) {
    sim::SimConfig config = testing_support::configuredCard();
    config.faults = c.faults;
    config.traceRegs = true;
    config.traceMachine = c.machineTrace;
    if (c.moravel != nullptr) config.env["MORAVEL"] = c.moravel;
    config.untilSeconds = c.untilSeconds;
    config.plainPolls = plainPolls;
    auto m = testing_support::makeMachine(config);
    std::string error;
    EXPECT_TRUE(m->setKeyScript(c.keys, &error)) << error;
    RunOutcome out;
    out.status = sim::runProgram(*m, app::testmvMain, c.arguments);
    out.trace = expandedTrace(*m);
    out.screen = m->screenText();
    out.endNs = m->nowNs();
    platform::installPc(nullptr);
    return out;
}

class WholeRunBothWays : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRunBothWays, EndsAsTheLoopDoes) {
    const RunOutcome loop = runWhole(GetParam(), true);
    const RunOutcome fast = runWhole(GetParam(), false);
    EXPECT_EQ(fast.status, loop.status);
    EXPECT_EQ(fast.endNs, loop.endNs);
    EXPECT_EQ(fast.screen, loop.screen);
    ASSERT_EQ(fast.trace.size(), loop.trace.size());
    EXPECT_EQ(firstDifference(fast.trace, loop.trace), "") << "(one step / loop)";
}

const std::string kT07Keys = "idle Down Down Down Down Down Down Enter wait:0.1 Enter wait:1 F2 wait:2 x wait:1 Esc idle Esc idle Esc";

INSTANTIATE_TEST_SUITE_P(
    Runs, WholeRunBothWays,
    ::testing::Values(
        // The start-up check and the menu's first tests of a burn-in, cut inside them.
        RunCase{"BurnInCut", {}, "", {"1"}, 12.5},
        // T07 from the menu on a card that never freezes, cut in the middle of a 2^24-read wait.
        RunCase{"T07NeverFreezesCutInTheWait", {"no-freeze"}, "idle Down Down Down Down Down Down Enter wait:0.1 Enter wait:30 Esc", {}, 9.0},
        RunCase{"T07FromTheMenu", {}, kT07Keys, {}, 60},
        // T04 on a card whose bits decay and whose window comes and goes; T06 with late interrupts.
        RunCase{"T04DecayAndIntermittentWindow", {"fb-decay:6@2", "intermittent:2:40:3:fb-window-dead:9"}, "idle Down Down Down Enter idle Esc idle Esc", {}, 60},
        RunCase{"T06LateInterrupts", {"irq-late:115000", "intermittent:2:500:1:reg-stuck:2C.0=0"}, "idle Down Down Down Down Down Enter idle Esc idle Esc idle Esc", {}, 60},
        // With the machine's own records: the index writes of a poll fold beside its reads, on a
        // card that freezes, one that never does, and ports where nothing answers.
        RunCase{"T07FromTheMenuMachineTrace", {}, kT07Keys, {}, 60, true},
        RunCase{"T07NeverFreezesMachineTrace", {"no-freeze"}, "idle Down Down Down Down Down Down Enter wait:0.1 Enter wait:30 Esc", {}, 9.0, true},
        RunCase{"BurnInMachineTrace", {"intermittent:3:200:5:absent"}, "", {"1"}, 14, true},
        RunCase{"NothingAnswersMachineTrace", {}, "idle Down Down Down Down Down Down Enter wait:20 Esc idle Esc idle Esc", {}, 40, true, "C:\\CARD A300 I10"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// --- the trace of a run of reads ----------------------------------------------------------------

// The handshake's 65536 reads on a card that never freezes are one record, written with its count.
TEST(CountedPollTrace, RunOfIdenticalReadsIsOneLineWithItsCount) {
    auto m = bootMachine({.faults = {"no-freeze"}}, false);
    const size_t mark = m->trace().size();
    EXPECT_EQ(card::freezeVideo(), 1);
    std::vector<std::string> lines;
    for (size_t n = mark; n < m->trace().size(); ++n) lines.push_back(sim::traceDetails(m->trace()[n]));
    EXPECT_EQ(lines, (std::vector<std::string>{"R 20 21", "W 20 20", "R 20 21 x65536"}));
    const devices::TraceRecord& run = m->trace().back();
    EXPECT_EQ(run.intervalNs, 2180u);  // CLI, index out, 8 instructions, data in, 8 instructions, STI
    EXPECT_EQ(testing_support::TraceQuery(*m, mark).regReads().to(0x20).size(), 65537u);
    platform::installPc(nullptr);
}

// A read outside a poll never joins a run, even one identical to it and as far apart.
TEST(CountedPollTrace, ReadsOutsideAPollStayApart) {
    auto m = bootMachine({}, false);
    const size_t mark = m->trace().size();
    for (int n = 0; n < 3; ++n) (void)card::readRegister(card::acquisitionControl);
    EXPECT_EQ(m->trace().size() - mark, 3u);
    for (size_t n = mark; n < m->trace().size(); ++n) EXPECT_EQ(sim::traceDetails(m->trace()[n]), "R 20 21");
    platform::installPc(nullptr);
}

// --- the fast path as the board maps it --------------------------------------------------------

// A device with the fast path that answers one steady value and notes how it was asked.
class SteadyDevice final : public devices::PortDevice, public devices::CountedRegisterReads {
public:
    uint8_t readPort(uint16_t) override {
        ++reads;
        return 0x5A;
    }
    void writePort(uint16_t, uint8_t) override {}
    CountedRegisterReads* countedRegisterReads() override { return this; }
    bool steadyRegisterRead(uint16_t indexOffset, uint16_t dataOffset, uint8_t, uint64_t, uint8_t& value,
                            uint64_t& untilNs) const override {
        asked.emplace_back(indexOffset, dataOffset);
        value = 0x5A;
        untilNs = devices::kNever;
        return indexOffset == 0 && dataOffset == 1;
    }
    void repeatIndexWrite(uint8_t, uint64_t, uint32_t) override {}
    void repeatRegisterRead(uint8_t, uint64_t, uint64_t, uint32_t) override {}
    mutable std::vector<std::pair<uint16_t, uint16_t>> asked;
    uint64_t reads = 0;
};

// The machine asks the device's fast path with the offsets of its ports, an alias's too, so a
// long poll is answered in runs rather than read by read.
TEST(CountedPollFastPath, AskedWithTheOffsetsOfTheMappedPorts) {
    for (const uint16_t alias : {uint16_t(0x2A0), uint16_t(0x6A0)}) {
        sim::SimConfig config = testing_support::configuredCard();
        config.cardFitted = false;
        auto m = testing_support::makeMachine(config);
        SteadyDevice device;
        m->attachPortDevice(&device, devices::MoravelCard::portsAt(0x2A0));
        CountedPoll poll = registerPoll(0x2C, 0xFF, 0x00, 1'000'000, false);
        poll.indexPort = alias;
        poll.dataPort = uint16_t(alias + 1);
        const PollResult result = m->countedPoll(poll);
        EXPECT_EQ(result.steps, 1'000'000u) << std::hex << alias;
        EXPECT_EQ(result.stop, PollStop::Bound);
        ASSERT_FALSE(device.asked.empty()) << std::hex << alias;
        for (const auto& [index, data] : device.asked) {
            EXPECT_EQ(index, 0u);
            EXPECT_EQ(data, 1u);
        }
        EXPECT_LT(device.reads, 1000u) << "the poll ran as the loop";
        platform::installPc(nullptr);
    }
}

// --- a card without the fast path ------------------------------------------------------------

// The card as a device on a real bus reaches the board: the plain port calls, nothing else (no
// decode-and-access at the board's time, no word of when its next event moved, no fast path).
class BusCard final : public devices::PortDevice {
public:
    explicit BusCard(devices::MoravelCard& card) : card_(card) {}
    bool answers() const override { return card_.answers(); }
    uint8_t readPort(uint16_t offset) override {
        ++reads;
        return card_.readPort(offset);
    }
    void writePort(uint16_t offset, uint8_t value) override { card_.writePort(offset, value); }
    uint64_t nextEventNs() const override { return card_.nextEventNs(); }
    void advanceTo(uint64_t nowNs) override { card_.advanceTo(nowNs); }
    uint64_t reads = 0;

private:
    devices::MoravelCard& card_;
};

struct BusRun {
    int status = -1;
    testing_support::Records trace;
    std::string screen;
    uint64_t endNs = 0;
    uint64_t reads = 0;  // through the bus device
};

// The whole program with the card attached by the test: as it is, or behind the bus device.
BusRun runWithCard(const RunCase& c, bool behindBus) {
    sim::SimConfig config = testing_support::configuredCard();
    config.cardFitted = false;
    config.traceRegs = true;
    config.traceMachine = c.machineTrace;
    config.untilSeconds = c.untilSeconds;
    auto m = testing_support::makeMachine(config);
    devices::MoravelCard card(*m, *m, m.get(), devices::MoravelCard::jumpersFor(0x2A0));
    for (const std::string& fault : c.faults) EXPECT_TRUE(card.addFault(fault, nullptr)) << fault;
    BusCard bus(card);
    if (behindBus) {
        m->attachPortDevice(&bus, devices::MoravelCard::portsAt(0x2A0));
    } else {
        m->attachPortDevice(&card, devices::MoravelCard::portsAt(0x2A0));
    }
    m->attachMemoryDevice(&card);
    std::string error;
    EXPECT_TRUE(m->setKeyScript(c.keys, &error)) << error;
    BusRun out;
    out.status = sim::runProgram(*m, app::testmvMain, c.arguments);
    out.trace = expandedTrace(*m);
    out.screen = m->screenText();
    out.endNs = m->nowNs();
    out.reads = bus.reads;
    platform::installPc(nullptr);
    return out;
}

class BusCardRuns : public ::testing::TestWithParam<RunCase> {};

// Behind a device that offers no fast path, every poll of the card is the loop: each read goes
// through the device, and the run is the same to the nanosecond and the trace record.
TEST_P(BusCardRuns, PollsRunAsLoopsWithTheSameResult) {
    const BusRun direct = runWithCard(GetParam(), false);
    const BusRun bus = runWithCard(GetParam(), true);
    EXPECT_EQ(bus.status, direct.status);
    EXPECT_EQ(bus.endNs, direct.endNs);
    EXPECT_EQ(bus.screen, direct.screen);
    ASSERT_EQ(bus.trace.size(), direct.trace.size());
    EXPECT_EQ(firstDifference(bus.trace, direct.trace), "") << "(behind the bus / direct)";
    // Every data port read of the run is traced (reg or mixer R), and each came through the bus.
    using devices::TraceKind;
    uint64_t dataReads = 0, indexReads = 0;
    for (const devices::TraceRecord& r : bus.trace) {
        dataReads += (r.kind == TraceKind::Reg || r.kind == TraceKind::Mixer) && !r.write;
        indexReads += r.kind == TraceKind::Index && !r.write;
    }
    EXPECT_GT(dataReads, 10000u);  // the freeze waits' reads among them
    if (GetParam().machineTrace) {
        EXPECT_EQ(bus.reads, dataReads + indexReads);
    }
    EXPECT_GE(bus.reads, dataReads);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BusCardRuns,
    ::testing::Values(RunCase{"T07FromTheMenu", {}, kT07Keys, {}, 60, true},
                      RunCase{"T07NeverFreezes", {"no-freeze"}, "idle Down Down Down Down Down Down Enter wait:0.1 Enter wait:30 Esc", {}, 9.0},
                      RunCase{"BurnInCut", {"irq-late:115000"}, "", {"1"}, 14, true}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// What the one-step answer relies on for the status poll: the bits hold from any time up to the
// next change named for it, at most a line away (inside vertical blanking some change nothing).
TEST(CountedPollAdapter, StatusBitsHoldUntilTheirNextChange) {
    using devices::AdapterStatus;
    constexpr uint64_t kFrame = 31778ull * 449;
    int changes = 0;
    for (uint64_t t = 3 * kFrame; t < 4 * kFrame; t += 997) {
        const uint64_t next = AdapterStatus::nextChangeNs(t);
        ASSERT_GT(next, t);
        ASSERT_LE(next - t, 31778u);
        const uint8_t bits = AdapterStatus::statusAt(t);
        EXPECT_EQ(AdapterStatus::statusAt(next - 1), bits) << t;
        EXPECT_EQ(AdapterStatus::statusAt(t + (next - t) / 2), bits) << t;
        changes += AdapterStatus::statusAt(next) != bits;
    }
    EXPECT_GT(changes, 0);
}

}  // namespace
