// SPDX-License-Identifier: GPL-2.0-or-later
// The detection matrix on the simulated machine: for each fault one pass of a burn-in with a log
// (the start-up check, then the seventeen tests, each repeated as its failures ask), the failure
// codes read from the log. Each fault is caught by the test and code that should
// catch it, and by no other; the healthy card and the faults the tests cannot see by design by
// none. bench/detection-matrix runs the whole catalogue for the full hour.
#include <fstream>
#include <set>
#include <sstream>

#include "app/catalogue.h"
#include "app/program.h"
#include "run/run_record.h"
#include "forwarding_pc.h"
#include "log_line_support.h"
#include "sim_fixture.h"

namespace {

using testing_support::TempFolder;

// The machine as the program sees it, with one change: once the last test of the catalogue has
// started, the clock reads a year later, so the main loop finds the deadline passed when that
// test returns and the burn-in ends after one pass, as it would at its deadline.
class OnePassPc final : public testing_support::ForwardingPc {
public:
    explicit OnePassPc(sim::SimMachine& m) : ForwardingPc(m) {}

    platform::RtcDate biosReadRtcDate() override {
        platform::RtcDate date = m_.biosReadRtcDate();
        if (lastTestStarted()) {
            date.year = nextBcd(date.year);
            if (date.year == 0) date.century = nextBcd(date.century);
        }
        return date;
    }

private:
    static uint8_t nextBcd(uint8_t v) {
        if ((v & 0x0F) < 9) return uint8_t(v + 1);
        return (v >> 4) < 9 ? uint8_t((v & 0xF0) + 0x10) : 0;
    }
    static bool lastTestStarted() {
        const std::string last = trimmed(app::testCatalogue[app::kCatalogueCount - 1]->menuTitle);
        for (const run::TestTally& t : run::runRecord().tests)
            if (t.name == last) return t.runs > 0;
        return false;
    }
    static std::string trimmed(const char* text) {
        std::string s = text;
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

struct Pass {
    int status = -1;
    std::set<std::string> codes;  // "E022C", as the log lines have them
    std::string log;
    int testsRun = 0;  // catalogue entries entered at least once
};

// moravel: the card's setting when not the usual one (line 10 at 2A0).
Pass onePass(const std::vector<std::string>& faults, const char* moravel = nullptr) {
    TempFolder folder;
    const std::string log = folder.file("burnin.log");
    sim::SimConfig config = testing_support::configuredCard();
    if (moravel != nullptr) config.env["MORAVEL"] = moravel;
    config.faults = faults;
    config.keepTrace = false;
    config.env["TESTMV_END_WAIT"] = "0";
    config.untilSeconds = 24 * 3600;
    Pass pass;
    auto m = testing_support::makeMachine(config);
    if (!m) return pass;
    OnePassPc pc(*m);
    platform::installPc(&pc);
    // Hours enough that the deadline does not end the pass early: a faulty group test holds the
    // main loop for hours (T07 on a card that never freezes, over four).
    const std::string name = "TESTMV", hours = "99";
    const char* argv[] = {name.c_str(), hours.c_str(), log.c_str(), nullptr};
    try {
        pass.status = app::testmvMain(3, argv);
    } catch (const sim::RunEnded& ended) {
        pass.status = ended.status;
    }
    platform::installPc(nullptr);
    for (const run::TestTally& t : run::runRecord().tests) pass.testsRun += t.runs > 0;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    pass.log = text.str();
    std::istringstream lines(pass.log);
    for (std::string line; std::getline(lines, line);) {
        // "d/m/yy, hh:mm:  E0201 - ..."
        const size_t stamp = testing_support::stampLength(line);
        if (stamp == 0 || line.compare(stamp, 1, ":") != 0) continue;
        const size_t code = line.find_first_not_of(" \t", stamp + 1);
        if (code == stamp + 1 || code == std::string::npos) continue;
        if (const std::string found = testing_support::failureCodeAt(std::string_view(line).substr(code)); !found.empty())
            pass.codes.insert(found);
    }
    return pass;
}

struct MatrixCase {
    const char* fault;  // "" for the healthy card
    std::set<std::string> codes;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << (c.fault[0] ? c.fault : "healthy"); }

class DetectionMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(DetectionMatrix, CaughtByTheTestAndCodeThatShouldCatchIt) {
    const MatrixCase& c = GetParam();
    const Pass pass = onePass(c.fault[0] ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
    EXPECT_EQ(pass.status, c.codes.empty() ? 0 : 3) << pass.log;
    EXPECT_EQ(pass.testsRun, app::kCatalogueCount);
    EXPECT_EQ(pass.codes, c.codes) << pass.log;
    EXPECT_NE(pass.log.find("Error log closed."), std::string::npos);
}

using Codes = std::set<std::string>;
const Codes kNone{};

INSTANTIATE_TEST_SUITE_P(
    Faults, DetectionMatrix,
    ::testing::Values(
        MatrixCase{"", kNone},
        // The card and the machine.
        MatrixCase{"absent", {"E0101", "E0201", "E0305", "E0401", "E060A", "E0701", "E0702"}},
        MatrixCase{"access-enable-ignored", {"E0102"}},
        MatrixCase{"index-dead", {"E0104"}},
        MatrixCase{"no-freeze", {"E0401", "E0701", "E0702"}},
        MatrixCase{"no-single-frame", {"E0702"}},
        MatrixCase{"no-video", {"E060A"}},
        MatrixCase{"move-fails", {"E0401"}},
        MatrixCase{"dos-no-memory", {"E0401"}},
        // Registers: a bit of T02's masks names its register; the write masks T02 puts back as
        // it read them spoil T04's writes; the field enables spoil T03's quiet window and T06;
        // the mixer's data register fails T01's fifth part; the live bit stuck at 1 fails T07.
        MatrixCase{"reg-stuck:2C.0=0", {"E022C"}},
        MatrixCase{"reg-stuck:4F.7=1", {"E024F"}},
        MatrixCase{"reg-stuck:07.3=0", {"E0207", "E0401"}},
        MatrixCase{"reg-stuck:09.0=1", {"E0305", "E060A"}},
        MatrixCase{"reg-stuck:81.2=0", {"E0105"}},
        MatrixCase{"reg-stuck:20.0=1", {"E0701", "E0702"}},
        // ... and what no test reads back: outside the masks, unswept registers, the live bit at 0.
        MatrixCase{"reg-stuck:2C.4=1", kNone},
        MatrixCase{"reg-stuck:82.1=0", kNone},
        MatrixCase{"reg-stuck:FF.0=0", kNone},
        MatrixCase{"reg-stuck:20.0=0", kNone},
        // The mixer: T01's five channels, each with one test value.
        MatrixCase{"mixer-stuck:22.0=0", {"E0105"}},
        MatrixCase{"mixer-stuck:22.0=1", kNone},
        MatrixCase{"mixer-stuck:30.0=1", kNone},
        // Interrupt lines: T03 probes all four, T06 uses the configured one (10).
        MatrixCase{"irq-dead:5", {"E0305"}},
        MatrixCase{"irq-dead:10", {"E030A", "E060A"}},
        MatrixCase{"irq-noisy:10", {"E030A", "E060A"}},
        MatrixCase{"irq-noisy:12", {"E030C"}},
        // The frame buffer: compared bits, and T04's four windows.
        MatrixCase{"fb-stuck:13=0", {"E0401"}},
        MatrixCase{"fb-stuck:1=1", {"E0401"}},
        MatrixCase{"fb-stuck:0=1", kNone},
        MatrixCase{"fb-stuck:9=1", kNone},
        MatrixCase{"fb-window-dead:12", {"E0401"}},
        MatrixCase{"fb-window-dead:14", kNone},
        // Couplings: T02 sees one from a register it writes after the victim, to another bit.
        MatrixCase{"reg-coupled:2D.0>22.1", {"E0222"}},
        MatrixCase{"reg-coupled:4F.0>20.1", {"E0220"}},
        MatrixCase{"reg-coupled:18.0>09.0", {"E0305", "E060A"}},
        MatrixCase{"reg-coupled:22.0>2D.1", kNone},
        MatrixCase{"reg-coupled:2D.1>22.1", kNone},
        // Address lines, decay, late interrupts, a silent bus device.
        MatrixCase{"fb-addr-stuck:3=1", kNone},
        MatrixCase{"fb-addr-short:2+17", kNone},
        MatrixCase{"fb-decay:3@1", {"E0401"}},
        MatrixCase{"fb-decay:3@2", kNone},
        MatrixCase{"irq-late:200000", {"E060A"}},
        MatrixCase{"irq-late:50000", kNone},
        MatrixCase{"i2c-no-ack:8A", kNone},
        // Intermittent: always in force is the fault itself; one second in a thousand is missed.
        MatrixCase{"intermittent:1:1000:1:reg-stuck:2C.0=0", {"E022C"}},
        MatrixCase{"intermittent:1000:1000:1:reg-stuck:2C.0=0", kNone}),
    [](const ::testing::TestParamInfo<MatrixCase>& info) {
        std::string name = info.param.fault[0] ? info.param.fault : "healthy";
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Faults that hide one another, as the tests are specified: each alone is caught (above, or with
// its own case here), together the second goes unseen. These are the matrix's combinations.
struct CombinationCase {
    const char* name;
    std::vector<std::string> faults;
    const char* moravel;  // nullptr: line 10 at 2A0
    Codes codes;
};

void PrintTo(const CombinationCase& c, std::ostream* os) { *os << c.name; }

class DetectionMatrixCombination : public ::testing::TestWithParam<CombinationCase> {};

TEST_P(DetectionMatrixCombination, CaughtOrHiddenAsSpecified) {
    const CombinationCase& c = GetParam();
    const Pass pass = onePass(c.faults, c.moravel);
    EXPECT_EQ(pass.status, c.codes.empty() ? 0 : 3) << pass.log;
    EXPECT_EQ(pass.testsRun, app::kCatalogueCount);
    EXPECT_EQ(pass.codes, c.codes) << pass.log;
}

constexpr char kLine5[] = "C:\\CARD A2A0 I5";

INSTANTIATE_TEST_SUITE_P(
    Faults, DetectionMatrixCombination,
    ::testing::Values(
        // A logged burn-in's T03 goes on to the next test after its first failing line, so a
        // noisy line 5 hides a dead line 12 (irq-dead:12 alone fails E030C).
        CombinationCase{"NoisyLine5HidesDeadLine12", {"irq-noisy:5", "irq-dead:12"}, nullptr, {"E0305"}},
        CombinationCase{"DeadLine12Alone", {"irq-dead:12"}, nullptr, {"E030C"}},
        // T06 counts interrupts on the configured line: when that line is noisy, the noise
        // passes for the vertical sync, and a card without video passes T06.
        CombinationCase{"NoisyConfiguredLineHidesNoVideo", {"no-video", "irq-noisy:5"}, kLine5, {"E0305"}},
        CombinationCase{"NoVideoAloneOnLine5", {"no-video"}, kLine5, {"E0605"}}),
    [](const ::testing::TestParamInfo<CombinationCase>& info) { return std::string(info.param.name); });

// A PC timer that never ticks: every wait counts ticks, so the burn-in stands at T01's first step
// poll, shows nothing and never ends (the machine's time limit ends it).
TEST(DetectionMatrixMachine, ADeadTimerStandsTheRunStillAtTheFirstTest) {
    const Pass pass = onePass({"no-tick"});
    EXPECT_EQ(pass.status, 124);
    EXPECT_EQ(pass.testsRun, 1);
    EXPECT_TRUE(pass.codes.empty()) << pass.log;
}

}  // namespace
