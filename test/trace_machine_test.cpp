// SPDX-License-Identifier: GPL-2.0-or-later
// The machine's own trace records (testmv-sim --machine-trace): accesses that no device decodes,
// the card's index port, the program's interrupt controller accesses, its vector reads and
// changes, its block moves. Off, the trace is as it always was; on, the other lines stay as they
// were, and the records show from outside what the tests restore and move, and in what order.
#include <algorithm>

#include "card/register_access.h"
#include "card/registers.h"
#include "diagnostics/t06_vsync_interrupts.h"
#include "run/card_config.h"
#include "sim_fixture.h"

namespace {

using devices::TraceKind;
using devices::TraceRecord;

bool machineKind(TraceKind kind) {
    return kind == TraceKind::Port || kind == TraceKind::Index || kind == TraceKind::Pic ||
           kind == TraceKind::Vector || kind == TraceKind::Move;
}

// Each kind's line, as the manual page shows it.
TEST(MachineTraceLine, EachKindAsTheManualPageWritesIt) {
    struct Case {
        TraceRecord record;
        const char* line;
    };
    const Case cases[] = {
        {{.timeNs = 330'000'000, .kind = TraceKind::Port, .write = true, .value = 0x20, .port = 0x300},
         "0.330 port W 0300 20"},
        {{.timeNs = 1'000'000, .kind = TraceKind::Port, .value = 0xFF, .count = 3, .intervalNs = 2180, .port = 0x301},
         "0.001 port R 0301 FF x3"},
        {{.kind = TraceKind::Index, .write = true, .value = 0x84}, "0.000 index W 84"},
        {{.kind = TraceKind::Index, .value = 0x20, .count = 65536, .intervalNs = 2180}, "0.000 index R 20 x65536"},
        {{.kind = TraceKind::Pic, .write = true, .value = 0x9D, .port = 0xA1}, "0.000 pic W A1 9D"},
        {{.kind = TraceKind::Pic, .value = 0xB8, .port = 0x21}, "0.000 pic R 21 B8"},
        {{.kind = TraceKind::Vector, .write = true, .index = 0x72, .text = "program"}, "0.000 vector W 72 program"},
        {{.kind = TraceKind::Vector, .index = 0x0D, .text = "bios"}, "0.000 vector R 0D bios"},
        {{.kind = TraceKind::Move, .words = 0x4000, .source = 0x20000, .destination = 0x500000},
         "0.000 move 4000 020000 500000"},
        {{.kind = TraceKind::Move, .status = 1, .words = 0x8000, .source = 0xFFFFFF, .destination = 0},
         "0.000 move 8000 FFFFFF 000000 failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::traceLine(c.record), c.line);
}

sim::SimConfig withMachineTrace(bool on, const char* moravel = nullptr) {
    sim::SimConfig config = testing_support::configuredCard();
    config.traceRegs = true;
    config.traceMachine = on;
    config.untilSeconds = 40;
    if (moravel != nullptr) config.env["MORAVEL"] = moravel;
    return config;
}

std::vector<std::string> linesWithout(const sim::SimMachine& m, bool (*drop)(TraceKind)) {
    std::vector<std::string> lines;
    for (const TraceRecord& r : m.trace())
        if (!drop(r.kind)) lines.push_back(sim::traceLine(r));
    return lines;
}
bool noKind(TraceKind) { return false; }

// The details of one kind's records as the trace writes them, runs folded.
std::vector<std::string> foldedOf(const sim::SimMachine& m, TraceKind kind) {
    std::vector<std::string> details;
    for (const TraceRecord& r : m.trace())
        if (r.kind == kind) details.push_back(sim::traceDetails(r));
    return details;
}

struct RunCase {
    const char* name;
    const char* keys;
    const char* moravel;
    std::vector<std::string> faults;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class MachineTraceRuns : public ::testing::TestWithParam<RunCase> {
protected:
    void TearDown() override { platform::installPc(nullptr); }
};

// Without the option no record of the machine's kinds is made; with it, the trace's other lines
// are those of the run without it, byte for byte (the folded reads included).
TEST_P(MachineTraceRuns, AddsItsLinesAndLeavesTheOthers) {
    const RunCase& c = GetParam();
    sim::SimConfig off = withMachineTrace(false, c.moravel);
    off.faults = c.faults;
    auto plain = testing_support::runProgramWith({}, c.keys, off);
    sim::SimConfig on = withMachineTrace(true, c.moravel);
    on.faults = c.faults;
    auto traced = testing_support::runProgramWith({}, c.keys, on);
    EXPECT_EQ(traced.status, plain.status);
    const std::vector<std::string> without = linesWithout(*plain.machine, noKind);
    for (const TraceRecord& r : plain.machine->trace()) ASSERT_FALSE(machineKind(r.kind)) << sim::traceLine(r);
    EXPECT_EQ(linesWithout(*traced.machine, machineKind), without);
    EXPECT_GT(traced.machine->trace().size(), plain.machine->trace().size());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MachineTraceRuns,
    ::testing::Values(RunCase{"T03", "idle Down Down Enter wait:20 Esc idle Esc idle Esc", nullptr, {}},
                      RunCase{"T04", "idle Down Down Down Enter wait:20 Esc idle Esc idle Esc", nullptr, {"fb-stuck:3=1"}},
                      RunCase{"T07NeverFreezes", "idle Down Down Down Down Down Down Enter wait:20 Esc idle Esc", nullptr, {"no-freeze"}},
                      RunCase{"NothingAtThePort", "idle Enter wait:20 Esc idle Esc idle Esc", "C:\\CARD A300 I10", {}},
                      RunCase{"CardReset", "idle End Enter wait:20 Esc idle Esc idle Esc", nullptr, {}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// A MORAVEL whose port has nothing behind it: every access of the program is a port line, the
// counted waits folded (their index writes and their reads, each one line with the count).
TEST(MachineTrace, AccessesNobodyDecodesAreLines) {
    auto run = testing_support::runProgramWith({}, "idle Enter wait:20 Esc idle Esc idle Esc",
                                               withMachineTrace(true, "C:\\CARD A300 I10"));
    const std::vector<std::string> ports = foldedOf(*run.machine, TraceKind::Port);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.front(), "W 0300 00");  // the port enable: the base's low byte
    EXPECT_EQ(foldedOf(*run.machine, TraceKind::Reg), std::vector<std::string>{});
    platform::installPc(nullptr);

    // The freeze handshake's wait through those ports: the bit never clears, all 65536 reads.
    auto m = testing_support::makeMachine(withMachineTrace(true, "C:\\CARD A300 I10"));
    run::readCardConfiguration();
    const size_t mark = m->trace().size();
    EXPECT_EQ(card::freezeVideo(), 1);
    std::vector<std::string> lines;
    for (size_t n = mark; n < m->trace().size(); ++n) lines.push_back(sim::traceDetails(m->trace()[n]));
    EXPECT_EQ(lines, (std::vector<std::string>{"W 0300 20", "R 0301 FF", "W 0300 20", "W 0301 FE", "W 0300 20 x65536",
                                               "R 0301 FF x65536"}));
    platform::installPc(nullptr);
}

// T03 and T06 hook a line's vector and unmask it, then put back the mask as they found it
// before the vector (the mask first, so no request reaches a vector being changed).
void expectRestoredInOrder(const sim::SimMachine& m, std::vector<int> lines) {
    std::vector<const TraceRecord*> records;
    for (const TraceRecord& r : m.trace())
        if (r.kind == TraceKind::Vector || r.kind == TraceKind::Pic) records.push_back(&r);
    for (const int line : lines) {
        SCOPED_TRACE("line " + std::to_string(line));
        const uint8_t vector = uint8_t(line < 8 ? 0x08 + line : 0x70 + line - 8);
        const uint16_t maskPort = line < 8 ? 0x21 : 0xA1;
        int hooks = 0;
        for (size_t n = 0; n < records.size(); ++n) {
            const TraceRecord& r = *records[n];
            if (!(r.kind == TraceKind::Vector && r.write && r.index == vector && r.text == "program")) continue;
            ++hooks;
            // The mask as it was found: the last read of the mask port before the hook.
            int found = -1;
            for (size_t k = n; k-- > 0;)
                if (records[k]->kind == TraceKind::Pic && !records[k]->write && records[k]->port == maskPort) {
                    found = records[k]->value;
                    break;
                }
            for (size_t k = n; k < records.size() && found < 0; ++k)
                if (records[k]->kind == TraceKind::Pic && !records[k]->write && records[k]->port == maskPort)
                    found = records[k]->value;
            ASSERT_GE(found, 0) << "the mask was never read";
            size_t unhook = n + 1;
            while (unhook < records.size() &&
                   !(records[unhook]->kind == TraceKind::Vector && records[unhook]->write && records[unhook]->index == vector))
                ++unhook;
            ASSERT_LT(unhook, records.size()) << "the vector was never put back";
            EXPECT_EQ(records[unhook]->text, "bios");
            size_t lastMask = SIZE_MAX;
            for (size_t k = n; k < unhook; ++k)
                if (records[k]->kind == TraceKind::Pic && records[k]->write && records[k]->port == maskPort) lastMask = k;
            ASSERT_NE(lastMask, SIZE_MAX) << "the line was never unmasked and masked again";
            EXPECT_EQ(records[lastMask]->value, found) << "the mask put back before the vector";
        }
        EXPECT_GE(hooks, 1);
    }
}

TEST(MachineTrace, T03PutsBackEachLinesMaskBeforeItsVector) {
    auto run = testing_support::runProgramWith({}, "idle Down Down Enter wait:20 Esc idle Esc idle Esc",
                                               withMachineTrace(true));
    expectRestoredInOrder(*run.machine, {5, 10, 11, 12});
    // Each interrupt the card sent was acknowledged at the controllers: the slave's first.
    const std::vector<std::string> pics = foldedOf(*run.machine, TraceKind::Pic);
    bool bothAcknowledged = false;
    for (size_t n = 0; n + 1 < pics.size(); ++n) bothAcknowledged |= pics[n] == "W A0 20" && pics[n + 1] == "W 20 20";
    EXPECT_TRUE(bothAcknowledged);
    platform::installPc(nullptr);
}

TEST(MachineTrace, T06PutsBackTheMaskBeforeTheVector) {
    auto run = testing_support::runProgramWith({}, "idle Down Down Down Down Down Enter wait:20 Esc idle Esc idle Esc",
                                               withMachineTrace(true));
    expectRestoredInOrder(*run.machine, {10});
    platform::installPc(nullptr);
}

// The handler's accesses of T06's wait, in the order it makes them: the end-of-interrupts, then
// register 0x09 read and written twice, each access with its own index write (the register's
// values as the fields left them, not shown).
const std::vector<std::string> kVsyncHandlerLines = {
    "irq 10", "pic W A0 20", "pic W 20 20", "index W 09", "reg R 09",
    "index W 09", "reg W 09", "index W 09", "reg W 09"};

// Each record's kind and details, a register access without its value.
std::vector<std::string> kindAndDetails(const sim::SimMachine& m, size_t from, size_t count) {
    std::vector<std::string> lines;
    for (size_t n = from; n < m.trace().size() && lines.size() < count; ++n) {
        const TraceRecord& r = m.trace()[n];
        std::string line = std::string(sim::traceKindName(r.kind)) + " " + sim::traceDetails(r);
        if (r.kind == TraceKind::Reg) line.erase(8, 3);  // "reg R 09 05 x3" -> "reg R 09 x3"
        lines.push_back(line);
    }
    return lines;
}

// T06 waits for the handler's flag in a counted poll: each interrupt's handler is lines of its
// own, none of its index writes joining another across the register access between them.
TEST(MachineTrace, T06HandlerWithinTheWaitIsLinesOfItsOwn) {
    auto run = testing_support::runProgramWith({}, "idle Down Down Down Down Down Enter wait:3 Esc idle Esc idle Esc",
                                               withMachineTrace(true));
    const std::vector<TraceRecord>& trace = run.machine->trace();
    size_t from = 0;  // after the start-up check's T03, at T0601's title
    while (from < trace.size() && !(trace[from].kind == TraceKind::Screen && trace[from].text.find("T0601") != std::string::npos))
        ++from;
    int handlers = 0;
    for (size_t n = from; n < trace.size(); ++n) {
        if (trace[n].kind != TraceKind::Irq) continue;
        SCOPED_TRACE("record " + std::to_string(n));
        EXPECT_EQ(kindAndDetails(*run.machine, n, kVsyncHandlerLines.size()), kVsyncHandlerLines);
        ++handlers;
    }
    EXPECT_GE(handlers, 20);
    platform::installPc(nullptr);
}

// A register poll that an interrupt breaks into: the poll's folded steps before it, the handler's
// lines, then the poll's steps going on, folded again; every step counted once.
TEST(MachineTrace, AHandlerWithinARegisterPollComesBetweenThePollsRuns) {
    auto m = testing_support::makeMachine(withMachineTrace(true));
    run::readCardConfiguration();
    card::enableCardPort();
    card::writeRegister(card::registerAccessEnable, card::accessEnabled);
    const uint8_t window = card::readRegister(card::frameBufferWindow);
    diagnostics::hookVsyncInterrupt(diagnostics::vsyncEvenField);
    const size_t mark = m->trace().size();
    platform::CountedPoll poll;  // the window register, for a value it never has
    poll.source = platform::CountedPoll::Source::Register;
    poll.indexPort = uint16_t(run::cardBasePort + card::indexPortOffset);
    poll.dataPort = uint16_t(run::cardBasePort + card::dataPortOffset);
    poll.index = card::frameBufferWindow;
    poll.recoveryInstructions = card::recoveryInstructions;
    poll.mask = 0xFF;
    poll.expected = uint8_t(~window);
    poll.bound = 65536;  // longer than a field
    const platform::PollResult result = platform::pc().countedPoll(poll);
    const size_t end = m->trace().size();
    diagnostics::unhookVsyncInterrupt();
    EXPECT_EQ(result.steps, poll.bound);

    char index[16];
    char read[16];
    std::snprintf(index, sizeof index, "index W %02X", card::frameBufferWindow);
    std::snprintf(read, sizeof read, "reg R %02X", card::frameBufferWindow);
    // The poll's lines without their counts; every step once among them.
    std::vector<std::string> lines;
    uint64_t indexWrites = 0;
    uint64_t reads = 0;
    for (const std::string& line : kindAndDetails(*m, mark, end - mark)) {
        const bool ofThePoll = line.rfind(index, 0) == 0 || line.rfind(read, 0) == 0;
        if (ofThePoll) (line[0] == 'i' ? indexWrites : reads) += line.find(" x") == std::string::npos ? 1 : std::stoull(line.substr(line.find(" x") + 2));
        lines.push_back(ofThePoll ? line.substr(0, line.find(" x")) : line);
    }
    EXPECT_EQ(indexWrites, poll.bound);
    EXPECT_EQ(reads, poll.bound);
    // Up to the second interrupt: the poll's steps, the handler, the poll going on.
    std::vector<std::string> expected = {index, read};
    expected.insert(expected.end(), kVsyncHandlerLines.begin(), kVsyncHandlerLines.end());
    expected.insert(expected.end(), {index, read});
    const auto first = std::find(lines.begin(), lines.end(), "irq 10");
    ASSERT_NE(first, lines.end()) << "an interrupt within the poll";
    const auto second = std::find(first + 1, lines.end(), "irq 10");
    ASSERT_NE(second, lines.end()) << "a second interrupt within the poll";
    EXPECT_EQ(std::vector<std::string>(lines.begin(), second), expected);
    platform::installPc(nullptr);
}

// T04 moves each 32 KB block from its DOS buffer to the card and back, pattern by pattern, block
// by block from the start of megabyte 5; a failing BIOS says so on the move's line.
TEST(MachineTrace, T04MovesEachBlockThereAndBack) {
    auto run = testing_support::runProgramWith({}, "idle Down Down Down Enter wait:20 Esc idle Esc idle Esc",
                                               withMachineTrace(true));
    std::vector<const TraceRecord*> moves;
    for (const TraceRecord& r : run.machine->trace())
        if (r.kind == TraceKind::Move) moves.push_back(&r);
    ASSERT_GE(moves.size(), 8u);
    const uint32_t buffer = moves[0]->source;
    for (size_t n = 0; n + 1 < moves.size(); n += 2) {
        SCOPED_TRACE("move " + std::to_string(n));
        const uint32_t block = 0x500000 + uint32_t(n / 4) * 0x8000;
        if (block >= 0x5C0000) break;  // the first window's 24 blocks
        EXPECT_EQ(moves[n]->words, 0x4000);
        EXPECT_EQ(moves[n]->source, buffer);
        EXPECT_EQ(moves[n]->destination, block);
        EXPECT_EQ(moves[n + 1]->source, block);
        EXPECT_EQ(moves[n + 1]->destination, buffer);
        EXPECT_EQ(moves[n]->status, 0);
    }
    platform::installPc(nullptr);

    sim::SimConfig failing = withMachineTrace(true);
    failing.faults = {"move-fails"};
    auto failed = testing_support::runProgramWith({}, "idle Down Down Down Enter wait:20 Esc idle Esc idle Esc", failing);
    const std::vector<std::string> lines = testing_support::traceOf(*failed.machine, "move");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "4000 020000 500000 failed");
    platform::installPc(nullptr);
}

// T17's reset: 0x84 written to the index port, then the read of the index port that resets.
TEST(MachineTrace, CardResetShowsItsIndexPortAccesses) {
    auto run = testing_support::runProgramWith({}, "idle End Enter wait:20 Esc idle Esc idle Esc", withMachineTrace(true));
    const std::vector<std::string> index = testing_support::traceOf(*run.machine, "index");
    const auto reset = std::find(index.begin(), index.end(), "W 84");
    ASSERT_NE(reset, index.end());
    ASSERT_NE(reset + 1, index.end());
    EXPECT_EQ(reset[1], "R 84");
    platform::installPc(nullptr);
}

}  // namespace
