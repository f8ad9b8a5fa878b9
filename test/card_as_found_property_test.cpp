// SPDX-License-Identifier: GPL-2.0-or-later
// The card as found, on every way out. Each seed makes a scenario: the card healthy or with a
// fault of the catalogue, its port and interrupt line, a log or none; then a few calls of
// catalogue entries and sub-tests on the initialised card (the card first set to odd values
// now and then), each with random keys at random moments, in failure waits too. After every
// call: the action code is one the entry may return; every card, mixer and bus device register
// is as the test's rules leave it (as found, unless the test says otherwise); the interrupt
// controllers' masks, the vectors and DOS's memory are as found and interrupts are enabled;
// every failure shown is logged and sounded. Some seeds run the whole program through its menu
// instead. The same seed replays the same run (TESTMV_PROPERTY_TRACE=1 adds each call's trace):
//   TESTMV_PROPERTY_SEEDS=1234 build/testmv_tests --gtest_filter='CardAsFoundSeeds.*'
// TESTMV_PROPERTY_SEEDS=1000-1999 runs a range; bench/property-seeds runs thousands in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/program.h"
#include "card/card_init.h"
#include "card/i2c.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "card_as_found_support.h"
#include "devices/moravel_faults.h"
#include "harness/protocol.h"
#include "run/card_config.h"
#include "run/error_log.h"
#include "run/run_record.h"
#include "run/run_state.h"
#include "sim_fixture.h"

namespace {

using card_as_found::View;
using devices::TraceKind;
using devices::TraceRecord;

// Before a call, time for a freeze asked for to take effect (a field; a single frame, three).
constexpr uint64_t kSettleNs = 100'000'000;
constexpr uint8_t kTestValuesT01[5] = {0x11, 0x15, 0xFF, 0x99, 0x33};  // mixer 22, 0A, 26, 2E, 28
constexpr uint8_t kLevelsOfT01[5] = {0x22, 0x0A, 0x26, 0x2E, 0x28};
constexpr int kLines[4] = {5, 10, 11, 12};

// Register 0x82's routing of a line; -1 for a line the card cannot use.
int selectOf(int line) {
    for (int k = 0; k < 4; ++k)
        if (kLines[k] == line) return 1 << k;
    return -1;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "E0105 - ...": the letter, the test number and a detail code, then " - ".
bool isFailureText(const std::string& text) {
    if (text.size() < 8 || text[0] != 'E' || text.compare(5, 3, " - ") != 0) return false;
    return std::all_of(text.begin() + 1, text.begin() + 5, [](char c) { return std::isxdigit((unsigned char)c); });
}

// ---- What can be called ------------------------------------------------------------------------

enum class Shape {
    PassFail,       // a verdict; a failure with retries left returns ActionRepeat
    Verdictless,    // no verdict steers the return (a demonstration; T03, whose verdict is its last line's)
    Group,          // off the list (1, 5, 2) or Esc in its menu (3)
    GroupWithExit,  // T05: Esc in its menu returns 0
};

struct Callable {
    std::string name;  // "T05", or the sub-test's "T0501"
    int row;           // the catalogue row (the group's, for a sub-test)
    harness::SubTestEntry subTest = nullptr;
    int16_t index = 0;
    std::string effect = "";  // what it leaves changed, by key (sub-tests: "T05.0"; entries: "T03" ...)
    Shape shape = Shape::Verdictless;
    harness::RetryCounter* retries = nullptr;  // PassFail only
};

// A group's menu entries (trimmed) and the effect of the sub-test each runs.
const std::map<std::string, std::string>& subTestEffects() {
    static const std::map<std::string, std::string> effects = {
        {"Chrominance mask", "T05.0"}, {"Luminance mask", "T05.1"},   {"Enable/disable masks", ""},
        {"Test even VSync intr", "T06"}, {"Test odd VSync intr", "T06"}, {"Freeze/unfreeze", ""},
        {"Single frame capture", ""},   {"Input Crop Flag", ""},        {"Capture Inside/Outside", ""},
        {"Crop Window Test", ""},       {"Enable/Disable", ""},         {"Scale test", "Y copy"},
        {"Display window", ""},         {"Colour keying", ""},          {"Clock Shift", ""},
        {"Source Switching", "T15.0"},  {"Source format", "T15.1"},     {"Input Colour", "T15.2"},
        {"Port address read", ""},      {"VGA/Video Signals", ""},      {"VGA Palette Skew", ""},
        {"Display interlace", ""},
    };
    return effects;
}

// The effects of the single tests that leave something changed, by test number.
const std::map<int16_t, std::string> kEntryEffects = {
    {1, "T01"}, {3, "T03"}, {10, "Y copy"}, {12, "Y copy"}, {13, "Y copy"}, {17, "T17"},
};
// T03 reports each failure in its loop: its verdict is its last line's, not the run's.
constexpr int16_t kVerdictlessWithRetries = 3;

std::string testName(int16_t number, int16_t subTest = -1) {
    char name[16];
    if (subTest < 0)
        std::snprintf(name, sizeof name, "T%02d", number);
    else
        std::snprintf(name, sizeof name, "T%02d%02d", number, subTest + 1);
    return name;
}

// Every catalogue entry, then every group's sub-tests, from the catalogue's rows.
const std::vector<Callable>& callables() {
    static const std::vector<Callable> all = [] {
        std::vector<Callable> list;
        for (int row = 0; row < app::kCatalogueCount; ++row) {
            const app::CatalogueRow& test = *app::testCatalogue[row];
            Callable entry{.name = testName(test.number), .row = row};
            if (test.kind() == harness::TestKind::Group) {
                entry.shape = test.group->exitPassesThrough ? Shape::GroupWithExit : Shape::Group;
            } else if (test.retries[0] != nullptr && test.number != kVerdictlessWithRetries) {
                entry.shape = Shape::PassFail;
                entry.retries = test.retries[0];
            }
            if (const auto effect = kEntryEffects.find(test.number); effect != kEntryEffects.end())
                entry.effect = effect->second;
            list.push_back(entry);
        }
        for (int row = 0; row < app::kCatalogueCount; ++row) {
            const app::CatalogueRow& test = *app::testCatalogue[row];
            if (test.kind() != harness::TestKind::Group) continue;
            for (int16_t k = 0; k < test.group->count; ++k) {
                Callable sub{.name = testName(test.number, k), .row = row, .subTest = test.group->subTests[k], .index = k};
                sub.effect = subTestEffects().at(trimmed(test.group->entries[k]));
                sub.retries = test.retriesOf(k);
                if (sub.retries != nullptr) sub.shape = Shape::PassFail;
                list.push_back(sub);
            }
        }
        return list;
    }();
    return all;
}

bool codeAllowed(Shape shape, int code) {
    switch (shape) {
    case Shape::PassFail:
    case Shape::Verdictless: return code >= 1 && code <= 5;
    case Shape::Group: return code == 1 || code == 2 || code == 3 || code == 5;
    case Shape::GroupWithExit: return code == 0 || code == 1 || code == 2 || code == 5;
    }
    return false;
}

// ---- Scenarios ---------------------------------------------------------------------------------

struct Perturbation {
    enum Kind { Reg, Mixer, Device } kind;
    uint8_t device = 0, index = 0, value = 0;
};

struct Call {
    int callable = 0;
    int16_t passes = 1, wait = 20;
    std::vector<Perturbation> before;  // written to the card first
    std::string keys;
    int16_t retries = 0;  // a pass/fail test's retry counter set first (0: as the run left it)
};

struct Scenario {
    uint64_t seed = 0;
    std::vector<std::string> faults;
    uint16_t port = 0x2A0;
    int line = 10;  // 0: MORAVEL names a line the card has not
    bool log = true;
    std::string clock = "1995-12-21 10:41:00";  // some runs cross midnight, a year's or the century's end
    bool wholeProgram = false;
    std::vector<std::string> arguments;  // the whole program's
    std::string programKeys;
    std::vector<Call> calls;
};

std::string hex(unsigned value, int digits = 2) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string describe(const Scenario& s) {
    std::string out = "seed " + std::to_string(s.seed) + ": faults [";
    for (size_t n = 0; n < s.faults.size(); ++n) out += (n ? "," : "") + s.faults[n];
    out += "], card at " + hex(s.port, 3) + " line " + std::to_string(s.line) + (s.log ? ", log" : ", no log") +
           ", clock " + s.clock;
    if (s.wholeProgram) {
        out += "\n  testmv";
        for (const std::string& a : s.arguments) out += " " + a;
        out += "\n  keys: " + s.programKeys;
        return out;
    }
    for (size_t n = 0; n < s.calls.size(); ++n) {
        const Call& c = s.calls[n];
        out += "\n  call " + std::to_string(n + 1) + ": " + callables()[size_t(c.callable)].name + "(passes " +
               std::to_string(c.passes) + ", wait " + std::to_string(c.wait) + ")";
        if (!c.before.empty()) {
            out += " after";
            for (const Perturbation& p : c.before) {
                if (p.kind == Perturbation::Reg) out += " reg " + hex(p.index) + "=" + hex(p.value);
                if (p.kind == Perturbation::Mixer) out += " mixer " + hex(p.index) + "=" + hex(p.value);
                if (p.kind == Perturbation::Device) out += " dev " + hex(p.device) + "." + hex(p.index) + "=" + hex(p.value);
            }
        }
        if (c.retries > 0) out += ", retries at " + std::to_string(c.retries);
        out += "\n    keys: " + c.keys;
    }
    return out;
}

class Dice {
public:
    explicit Dice(uint64_t seed) : rng_(seed) {}
    int below(int n) { return int(rng_() % uint64_t(n)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    double between(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& from) { return from[size_t(below(int(from.size())))]; }

private:
    std::mt19937_64 rng_;
};

// The memory and bus faults: coupled registers, frame buffer address lines stuck or shorted, a
// decaying bit, a late field interrupt, a bus device that never acknowledges.
std::string drawBusFault(Dice& dice) {
    static const std::vector<std::string> couplings = {"2D.0>22.1", "2D.6>22.0", "4F.0>20.1", "18.0>09.0",
                                                       "22.0>2D.1", "2D.0>2C.5", "21.2>4D.0", "41.0>42.1"};
    switch (dice.below(6)) {
    case 0: return "reg-coupled:" + dice.pick(couplings);
    case 1: return "fb-addr-stuck:" + std::to_string(1 + dice.below(19)) + "=" + std::to_string(dice.below(2));
    case 2: {
        const int a = 1 + dice.below(19);
        int b = 1 + dice.below(19);
        if (b == a) b = a % 19 + 1;
        return "fb-addr-short:" + std::to_string(a) + "+" + std::to_string(b);
    }
    case 3: return "fb-decay:" + std::to_string(dice.below(16)) + "@" + std::to_string(1 + dice.below(50));
    case 4: return "irq-late:" + std::to_string(std::vector<int>{1000, 50000, 100000, 200000}[size_t(dice.below(4))]);
    default: return std::string("i2c-no-ack:") + (dice.chance(0.5) ? "8A" : "88");
    }
}

// A fault of the catalogue with its arguments drawn. A dead timer is left out: the tick waits
// of the interrupt probe and the stopwatch never end without a tick (the probe looks at no key).
std::string drawFault(Dice& dice) {
    static const std::vector<std::string> plain = {"absent",   "access-enable-ignored", "index-dead", "no-freeze",
                                                   "no-single-frame", "no-video", "move-fails", "dos-no-memory"};
    static const std::vector<int> stuckRegisters = {0x01, 0x06, 0x07, 0x08, 0x09, 0x18, 0x20, 0x21, 0x22, 0x23,
                                                    0x2A, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x38, 0x40, 0x41, 0x42,
                                                    0x45, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x55,
                                                    0x81, 0x82, 0xFF};
    static const std::vector<int> stuckMixer = {0x22, 0x0A, 0x26, 0x2E, 0x28, 0x00, 0x10, 0x2C, 0x31};
    switch (dice.below(7)) {
    case 0:
    case 1: return dice.pick(plain);
    case 2: {
        const int index = dice.pick(stuckRegisters);
        // The window's megabyte stays where the card puts it: a stuck low bit would send the
        // fills into conventional memory's neighbours.
        const int bit = index == 0x06 ? 4 + dice.below(4) : dice.below(8);
        return "reg-stuck:" + hex(unsigned(index)) + "." + std::to_string(bit) + "=" + std::to_string(dice.below(2));
    }
    case 3:
        return "mixer-stuck:" + hex(unsigned(dice.pick(stuckMixer))) + "." + std::to_string(dice.below(8)) + "=" +
               std::to_string(dice.below(2));
    case 4: return std::string(dice.chance(0.5) ? "irq-dead:" : "irq-noisy:") + std::to_string(kLines[dice.below(4)]);
    case 5: return "fb-stuck:" + std::to_string(dice.below(16)) + "=" + std::to_string(dice.below(2));
    default: return "fb-window-dead:" + std::to_string(std::vector<int>{5, 9, 12, 14, 15}[size_t(dice.below(5))]);
    }
}

// The memory and bus faults, or any card fault made intermittent. Drawn from dice of their own
// after the rest of the scenario, so the scenarios of the other draws stay as they were.
std::string drawLaterFault(Dice& dice) {
    if (dice.chance(0.6)) return drawBusFault(dice);
    std::string wrapped;
    // Not a card that comes and goes: the writes that put it back while it is away are lost, and
    // no program can restore what it cannot reach.
    do wrapped = dice.chance(0.5) ? drawFault(dice) : drawBusFault(dice);
    while (devices::isMachineFault(wrapped) || wrapped == "absent");
    return "intermittent:" + std::to_string(1 + dice.below(4)) + ":" + std::to_string(50 + dice.below(2000)) + ":" +
           std::to_string(dice.below(1000)) + ":" + wrapped;
}

// Keys at random moments: some at once, some within a step, some seconds apart; some held until
// the program waits for a key (a failure shown without a time-out, a pause, a menu). A tail of
// Esc makes sure every call ends.
std::string drawKeys(Dice& dice, int most, int tail) {
    static const std::vector<std::string> keys = {"Esc", "Esc", "F1", "F1", "F2", "F3", "F4", "Space", "Space", "Enter",
                                                  "Up",  "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn",
                                                  "a",   "q",   "7"};
    std::string script;
    const int count = dice.below(most + 1);
    for (int n = 0; n < count; ++n) {
        const int kind = dice.below(10);
        double seconds = 0;
        if (kind >= 2 && kind < 6) seconds = dice.between(0, 1);
        else if (kind >= 6 && kind < 9) seconds = dice.between(1, 6);
        else if (kind == 9) seconds = dice.between(6, 30);
        char wait[32];
        std::snprintf(wait, sizeof wait, "wait:%.3f ", seconds);
        if (seconds > 0) script += wait;
        if (dice.chance(0.15)) script += "idle ";
        script += dice.pick(keys) + " ";
    }
    for (int n = 0; n < tail; ++n) script += "wait:0.6 Esc ";
    return script;
}

std::vector<Perturbation> drawPerturbation(Dice& dice) {
    std::vector<Perturbation> out;
    if (!dice.chance(0.5)) return out;
    // Any register of the main file that holds plain state, and the interrupt routing; not the
    // sync enables, the bus lines or the access enable, which the program keeps to itself.
    const int registers = dice.below(13);
    for (int n = 0; n < registers; ++n) {
        int index;
        do index = 0x01 + dice.below(0x5F);
        while (index == 0x06 || index == 0x09 || index == 0x18 || index == 0x20);
        if (dice.chance(0.1)) index = 0x82;
        out.push_back({Perturbation::Reg, 0, uint8_t(index), uint8_t(dice.below(256) & (index == 0x82 ? 0x0F : 0xFF))});
    }
    if (dice.chance(0.2)) {  // the window elsewhere, its other bits set
        const int megabytes[] = {5, 9, 12, 14, 15};
        out.push_back({Perturbation::Reg, 0, 0x06, uint8_t((dice.below(16) << 4) | megabytes[dice.below(5)])});
    }
    if (dice.chance(0.25)) {  // acquisition frozen or live, the other stored bits anyhow
        out.push_back({Perturbation::Reg, 0, 0x20, uint8_t((dice.below(256) & 0xBC) | dice.below(2))});
    }
    const int levels = dice.below(4);
    for (int n = 0; n < levels; ++n) {
        const uint8_t index = dice.chance(0.6) ? kLevelsOfT01[dice.below(5)] : uint8_t(dice.below(256));
        out.push_back({Perturbation::Mixer, 0, index, uint8_t(dice.below(256))});
    }
    if (dice.chance(0.3)) {  // both bus devices scrambled
        for (uint8_t device : {uint8_t(0x8A), uint8_t(0x88)})
            for (int sub = 0; sub < 16; ++sub) out.push_back({Perturbation::Device, device, uint8_t(sub), uint8_t(dice.below(256))});
    }
    const int devices = dice.below(3);
    for (int n = 0; n < devices; ++n) {
        out.push_back({Perturbation::Device, uint8_t(dice.chance(0.5) ? 0x8A : 0x88), uint8_t(dice.below(16)),
                       uint8_t(dice.below(256))});
    }
    return out;
}

// Drawn last, so that a seed keeps the rest of its scenario.
void drawClock(Dice& dice, Scenario& s) {
    static const std::vector<std::string> nearMidnight = {"1995-12-21 23:59:40", "1995-12-31 23:59:30",
                                                          "1999-12-31 23:59:50"};
    if (dice.chance(0.15)) s.clock = dice.pick(nearMidnight);
}

// One scenario in four gets a memory, bus or intermittent fault besides what it drew.
void addLaterFault(Scenario& s) {
    Dice later(s.seed ^ 0x94D049BB133111EBu);
    if (later.chance(0.25)) s.faults.push_back(drawLaterFault(later));
}

Scenario drawScenario(uint64_t seed) {
    Dice dice(seed);
    Scenario s;
    s.seed = seed;
    if (!dice.chance(0.35)) {
        s.faults.push_back(drawFault(dice));
        if (dice.chance(0.2)) s.faults.push_back(drawFault(dice));
    }
    if (dice.chance(0.35)) s.port = std::vector<uint16_t>{0x300, 0x280, 0x1A0, 0x6A0, 0x2A4}[size_t(dice.below(5))];
    if (dice.chance(0.5)) s.line = std::vector<int>{5, 11, 12, 0}[size_t(dice.below(4))];
    s.log = dice.chance(0.7);
    s.wholeProgram = seed % 8 == 7;
    if (s.wholeProgram) {
        // Interactive, burn-in without a log, burn-in with a log.
        const int mode = dice.below(3);
        if (mode >= 1) s.arguments.push_back("1");
        if (mode == 2) s.arguments.push_back("run.log");
        s.log = mode == 2;
        s.programKeys = drawKeys(dice, 25, 40);
        drawClock(dice, s);
        addLaterFault(s);
        return s;
    }
    const int calls = 2 + dice.below(4);
    for (int n = 0; n < calls; ++n) {
        Call c;
        c.callable = dice.below(int(callables().size()));
        const Callable& callable = callables()[size_t(c.callable)];
        const int16_t rowPasses = app::testCatalogue[callable.row]->passes;
        c.passes = dice.chance(0.7) ? rowPasses : int16_t(1 + dice.below(3));
        c.wait = dice.chance(0.8) ? 20 : 0;
        c.before = drawPerturbation(dice);
        c.keys = drawKeys(dice, 10, 30);
        s.calls.push_back(c);
    }
    drawClock(dice, s);
    // A few calls near the end of their retries (drawn last, as the clock).
    for (Call& c : s.calls)
        if (dice.chance(0.15)) c.retries = int16_t(1 + dice.below(3));
    addLaterFault(s);
    return s;
}

// TESTMV_PROPERTY_TRACE set: each call's trace (register accesses included) on standard error, for
// a seed being replayed.
bool tracing() { return std::getenv("TESTMV_PROPERTY_TRACE") != nullptr; }

sim::SimConfig configFor(const Scenario& s) {
    sim::SimConfig config;
    char moravel[32];
    std::snprintf(moravel, sizeof moravel, "C:\\CARD A%X I%d", unsigned(s.port), s.line == 0 ? 7 : s.line);
    config.env["MORAVEL"] = moravel;
    config.cardPort = s.port;
    config.clock = s.clock;
    config.faults = s.faults;
    config.traceRegs = tracing();
    return config;
}

bool hasFault(const Scenario& s, const std::string& prefix) {
    return std::any_of(s.faults.begin(), s.faults.end(), [&](const std::string& f) { return f.rfind(prefix, 0) == 0; });
}

// ---- What a call showed ------------------------------------------------------------------------

// The trace keeps a screen row when it changed, at the program's next look at the keyboard; a
// failure display shows its text, logs it, sounds the bell and then waits for a key, so the row
// as it stands at that look is the text on show (a text shown again unchanged leaves no new
// record: T03 leaves its banner, and the same failure in the same minute reads the same).
struct Shown {
    std::vector<std::string> row23;     // the banner's text row, trimmed, as each look found it
    std::vector<std::string> failures;  // the failure texts on show at each failure's bell
    std::vector<std::string> logged;    // the log's failure lines, without their stamp, trimmed
    std::vector<std::string> otherLog;  // the log's other lines
    std::vector<std::string> problems;  // a failure shown without its bell or log line, ...
    int deadlineBells = 0;              // the end box's bell when the deadline ended the run
    int keys = 0;
};

Shown shownSince(const sim::SimMachine& m, size_t mark, bool log) {
    const std::vector<TraceRecord>& trace = m.trace();
    Shown shown;
    std::string current;  // row 23 as last recorded before the mark
    for (size_t n = std::min(mark, trace.size()); n-- > 0;) {
        if (trace[n].kind == TraceKind::Screen && trace[n].row == 23) {
            current = trimmed(trace[n].text);
            break;
        }
    }
    bool bell = false, rowSinceBell = false, endBox = false;
    uint64_t flushNs = 0;  // the look after the bell: its rows carry one time
    std::string lastLogged;  // the failure line logged since the last bell
    bool lastLogFailure = false;  // the log's latest line was a failure's
    auto resolveBell = [&] {
        bell = false;
        if (endBox) {
            ++shown.deadlineBells;
            return;
        }
        if (!rowSinceBell) shown.row23.push_back(current);
        if (!isFailureText(current)) {
            shown.problems.push_back("a bell with no failure on show (row 23: \"" + current + "\")");
            return;
        }
        shown.failures.push_back(current);
        if (log && lastLogged != current) shown.problems.push_back("shown, not logged: " + current);
        lastLogged.clear();
    };
    for (size_t n = mark; n < trace.size(); ++n) {
        const TraceRecord& r = trace[n];
        if (bell && r.kind == TraceKind::Screen && flushNs == 0) flushNs = r.timeNs;
        if (bell && (r.kind != TraceKind::Screen || r.timeNs != flushNs)) resolveBell();
        if (r.kind == TraceKind::Screen) {
            if (r.text.find("*** Finished") != std::string::npos) endBox = true;
            if (r.row != 23) continue;
            current = trimmed(r.text);
            if (bell) {
                rowSinceBell = true;
                shown.row23.push_back(current);
            } else {
                shown.row23.push_back(current);
                if (isFailureText(current)) shown.problems.push_back("shown without its bell: " + current);
            }
        } else if (r.kind == TraceKind::Log) {
            const size_t colon = r.text.find(": ");
            const std::string text = trimmed(colon == std::string::npos ? r.text : r.text.substr(colon + 2));
            const bool failure = isFailureText(text);
            // The skip follows the failure that ran the retries out, at once.
            if (text == harness::kMaxRetryText && !lastLogFailure) shown.problems.push_back("a retry skip after no failure");
            lastLogFailure = failure;
            if (!failure) {
                shown.otherLog.push_back(text);
                continue;
            }
            if (!lastLogged.empty()) shown.problems.push_back("logged without its bell: " + lastLogged);
            shown.logged.push_back(text);
            lastLogged = text;
        } else if (r.kind == TraceKind::Bell) {
            bell = true;
            rowSinceBell = false;
            endBox = false;
            flushNs = 0;
        } else if (r.kind == TraceKind::Key) {
            ++shown.keys;
        }
    }
    if (bell) resolveBell();
    if (!lastLogged.empty()) shown.problems.push_back("logged without its bell: " + lastLogged);
    if (!log && !(shown.logged.empty() && shown.otherLog.empty())) shown.problems.push_back("a log line without a log");
    return shown;
}

// ---- What a call leaves --------------------------------------------------------------------------

struct Context {
    const Scenario* scenario;
    const View* powerOn;
    const Shown* shown;
};

bool shownText(const Shown& shown, const std::string& text) {
    return std::find(shown.row23.begin(), shown.row23.end(), text) != shown.row23.end();
}

// One effect, by its key, on the expected card; before is the card as found by the call.
void applyEffect(const std::string& effect, const Context& c, const View& before, View& e) {
    const Shown& shown = *c.shown;
    if (effect == "T01") {
        e.regs[0xFF] = 0x03;  // the register file ends enabled, whatever part 2 left
        // A part 5 mismatch leaves the test values in the five levels.
        if (std::any_of(shown.failures.begin(), shown.failures.end(), [](const std::string& t) { return t.rfind("E0105", 0) == 0; }))
            for (int k = 0; k < 5; ++k) e.mixer[kLevelsOfT01[k]] = kTestValuesT01[k];
    } else if (effect == "T03") {
        // Register 0x82 routes the last line probed: the configured one, probed once more at
        // the end; without one, the last line of the loop (its banner, or its failure).
        int last = selectOf(c.scenario->line) >= 0 ? c.scenario->line : -1;
        if (last < 0) {
            for (const std::string& text : shown.row23) {
                if (text.rfind("Testing interrupt ", 0) == 0) last = std::atoi(text.c_str() + 18);
                else if (text.rfind("E03", 0) == 0 && isFailureText(text)) last = int(std::strtol(text.substr(3, 2).c_str(), nullptr, 16));
            }
        }
        if (selectOf(last) >= 0) {
            e.regs[0x82] = uint8_t(selectOf(last));
            e.regs[0x83] = 0x00;
        }
    } else if (effect == "T05.0") {
        e.regs[0x08] = 0xFF;  // the sweep leaves its mask open
    } else if (effect == "T05.1") {
        e.regs[0x07] = 0xFF;
    } else if (effect == "T06") {
        if (selectOf(c.scenario->line) >= 0) e.regs[0x82] = uint8_t(selectOf(c.scenario->line));
        e.regs[0x09] = 0x00;  // both field enables off, the rest of the register 0
    } else if (effect == "Y copy") {
        e.regs[0x2F] = before.regs[0x2E];  // the Y copy gets the Y factor found
    } else if (effect == "T15.0") {
        e.input[0x0A] = card_as_found::kInputTable[0x0A];
    } else if (effect == "T15.1") {
        for (int sub : {0x06, 0x08, 0x0A}) e.input[size_t(sub)] = card_as_found::kInputTable[sub];
    } else if (effect == "T15.2") {
        for (int n = 0; n < card_as_found::kDeviceRegisters; ++n) {
            e.input[size_t(n)] = card_as_found::kInputTable[n];
            e.colour[size_t(n)] = card_as_found::kColourTable[n];
        }
    } else if (effect == "T17") {
        if (!shownText(shown, "Card reset! Any key to continue")) return;
        // 0x00-0x50 and the even mixer levels are written back; what lies beyond comes out of
        // the reset as at power-on, the access enable as the test opens it again.
        for (int i = 0x51; i < 0x60; ++i) e.regs[size_t(i)] = c.powerOn->regs[size_t(i)];
        e.regs[0x82] = c.powerOn->regs[0x82];
        e.regs[0x83] = c.powerOn->regs[0x83];
        e.regs[0xFF] = 0x03;
        e.input = c.powerOn->input;
        e.colour = c.powerOn->colour;
    }
}

// What a stuck bit hides besides itself: one of the bus lines garbles every transfer; one of
// the mixer data register is every mixer register's; one of the Y factor goes into its copy
// with the factor as read; a single-frame bit read as 1 turns the write-back of 0x20 as read
// into a capture, which ends frozen (a coupling into that bit likewise); a freeze that fails
// now and then may leave live a card found frozen.
card_as_found::Blind blindFor(const Scenario& s, bool& devicesBlind) {
    card_as_found::Blind blind = card_as_found::blindFor(s.faults);
    devicesBlind = (blind.regs[0x18] & 0x03) != 0;
    for (uint8_t& bits : blind.mixer) bits |= blind.regs[0x81];
    blind.regs[0x2F] |= blind.regs[0x2E];
    if (blind.regs[0x20] & 0x02) blind.regs[0x20] |= 0x01;
    for (const std::string& f : s.faults)
        if (f.rfind("intermittent:", 0) == 0 && (f.find(":no-freeze") != std::string::npos ||
                                                  f.find(":no-single-frame") != std::string::npos))
            blind.regs[0x20] |= 0x01;
    return blind;
}

// ---- A seed's run --------------------------------------------------------------------------------

class SeedRun {
public:
    explicit SeedRun(const Scenario& s) : s_(s), powerOn_(card_as_found::powerOnView(s.port)) {
        blind_ = blindFor(s, devicesBlind_);
    }
    ~SeedRun() {
        platform::installPc(nullptr);
        m_.reset();
    }

    std::vector<std::string> run() {
        m_ = testing_support::makeMachine(configFor(s_));
        if (!m_) return {"the machine could not be made"};
        try {
            if (s_.wholeProgram) runProgram();
            else runCalls();
        } catch (const sim::RunEnded& ended) {
            problems_.push_back("the machine ended the run outside a call (" + std::to_string(ended.status) + ")");
        }
        return problems_;
    }

private:
    void problem(const std::string& where, const std::string& what) { problems_.push_back(where + ": " + what); }

    void perturb(const std::vector<Perturbation>& changes) {
        for (const Perturbation& p : changes) {
            if (p.kind == Perturbation::Reg) card::writeRegister(p.index, p.value);
            if (p.kind == Perturbation::Mixer) card::writeMixer(p.index, p.value);
            if (p.kind == Perturbation::Device) card::i2cWriteRegister(p.device, p.index, p.value);
        }
    }

    void runCalls() {
        run::readCardConfiguration();
        if (s_.log) {
            run::openErrorLog(temp_.file("property.log").c_str());
            run::failureWait = 20;
        }
        card::initialiseCard();
        for (size_t n = 0; n < s_.calls.size() && problems_.empty(); ++n) runCall(n);
    }

    void runCall(size_t n) {
        const Call& call = s_.calls[n];
        const Callable& c = callables()[size_t(call.callable)];
        const std::string where = "call " + std::to_string(n + 1) + " " + c.name;
        perturb(call.before);
        m_->advance(kSettleNs);
        const View before = card_as_found::viewOf(*m_);
        const size_t mark = m_->trace().size();
        if (c.retries != nullptr && call.retries > 0) *c.retries = call.retries;
        const int16_t retriesBefore = c.retries != nullptr ? *c.retries : 0;
        run::resetRunRecord();
        std::string error;
        if (!m_->setKeyScript(call.keys, &error)) return problem(where, "key script: " + error);

        int code = -1;
        try {
            const app::CatalogueRow& row = *app::testCatalogue[c.row];
            if (c.subTest != nullptr) {
                run::recordTestStart(c.name.c_str());
                code = c.subTest(call.passes, call.wait, c.index);
            } else {
                run::recordTestStart(row.menuTitle);
                code = row.entry(call.passes, call.wait);
            }
            run::recordTestEnd();
        } catch (const sim::RunEnded& ended) {
            m_->flushScreen();
            return problem(where, ended.status == 125 ? "did not return: waited for a key after the script's last"
                                                      : "did not return before the time limit");
        }
        m_->flushScreen();
        // The card as the call left it, at its return: the next test may read it at once.
        const View after = card_as_found::viewOf(*m_);
        std::string none;
        m_->setKeyScript("", &none);
        const Shown shown = shownSince(*m_, mark, s_.log);
        if (tracing()) {
            for (size_t k = mark; k < m_->trace().size(); ++k) std::fprintf(stderr, "  %s\n", sim::traceLine(m_->trace()[k]).c_str());
            std::fprintf(stderr, "%s returned %d at %.3f s: %zu failures, %d keys\n", where.c_str(), code, m_->seconds(),
                         shown.failures.size(), shown.keys);
        }

        if (!codeAllowed(c.shape, code)) problem(where, "returned " + std::to_string(code));
        if (shown.keys == 0 && (code == 0 || code == 2 || code == 4))
            problem(where, "returned " + std::to_string(code) + " without a key");
        if (c.shape == Shape::PassFail && !shown.failures.empty() && retriesBefore > 1 && code != 3)
            problem(where, "failed with retries left and returned " + std::to_string(code));
        // A pass starts the count of failures in a row again; a failure counts one down, and the
        // one that runs it out is logged as the skip and starts it again.
        if (c.shape == Shape::PassFail) {
            int16_t expected = harness::kRetryStart;
            if (shown.failures.size() == 1 && retriesBefore > 1) expected = int16_t(retriesBefore - 1);
            const bool skipped = std::count(shown.otherLog.begin(), shown.otherLog.end(), harness::kMaxRetryText) > 0;
            if (shown.failures.size() > 1) problem(where, std::to_string(shown.failures.size()) + " failures in one run");
            else if (*c.retries != expected)
                problem(where, "retry counter " + std::to_string(*c.retries) + ", should be " + std::to_string(expected) +
                                   " (was " + std::to_string(retriesBefore) + ")");
            if (s_.log && skipped != (shown.failures.size() == 1 && retriesBefore <= 1))
                problem(where, skipped ? "skipped with retries left" : "the retries ran out without the skip logged");
        }

        // What the call's rules leave changed: its own effect, or those of the sub-tests it ran.
        View expected = before;
        const Context context{&s_, &powerOn_, &shown};
        applyEffect(c.effect, context, before, expected);
        if (c.subTest == nullptr && !run::runRecord().tests.empty()) {
            for (const run::TestTally& sub : run::runRecord().tests.back().subTests) {
                const auto effect = subTestEffects().find(sub.name);
                if (effect == subTestEffects().end()) problem(where, "ran an unknown sub-test " + sub.name);
                else applyEffect(effect->second, context, before, expected);
            }
        }
        expectCard(where, expected, after, before);
        for (const std::string& d : card_as_found::machineDifferences(before, after)) problem(where, d);
        if (run::cardIrq != (s_.line == 0 ? 0 : s_.line)) problem(where, "cardIrq left at " + std::to_string(run::cardIrq));
        for (const std::string& p : shown.problems) problem(where, p);
    }

    void expectCard(const std::string& where, View expected, const View& after, const View& before) {
        if (hasFault(s_, "absent")) {  // no write reaches a card that is not there
            expected.regs = before.regs;
            expected.mixer = before.mixer;
            expected.input = before.input;
            expected.colour = before.colour;
        }
        if (devicesBlind_) {
            expected.input = after.input;
            expected.colour = after.colour;
        }
        for (const std::string& d : card_as_found::cardDifferences(expected, after, before, blind_)) problem(where, d);
    }

    // The whole program through its menu: it ends in order, with the status its failures give,
    // the card as the initialisation left it but for the end's own writes, and everything else
    // as at power-on.
    void runProgram() {
        const View start = card_as_found::viewOf(*m_);
        const View initialised = initialisedCard();
        std::vector<std::string> arguments = s_.arguments;
        if (arguments.size() >= 2) arguments[1] = temp_.file("run.log");
        std::string error;
        if (!m_->setKeyScript(s_.programKeys, &error)) return problem("program", "key script: " + error);
        const int status = sim::runProgram(*m_, app::testmvMain, arguments);
        const View after = card_as_found::viewOf(*m_);
        const Shown shown = shownSince(*m_, 0, s_.log);
        const std::string where = "program";
        if (status == 124 || status == 125) return problem(where, "did not end (" + std::to_string(status) + ")");
        if (status != (shown.failures.empty() ? 0 : 3))
            problem(where, "exit status " + std::to_string(status) + " after " + std::to_string(shown.failures.size()) +
                               " failures shown");
        if (s_.log) {
            if (shown.otherLog.empty() || shown.otherLog.front() != "Error log opened." ||
                shown.otherLog.back() != "Error log closed.")
                problem(where, "the log is not opened and closed");
        }
        for (const std::string& p : shown.problems) problem(where, p);
        if (shown.deadlineBells > 1 || (s_.arguments.empty() && shown.deadlineBells > 0))
            problem(where, std::to_string(shown.deadlineBells) + " bells at the end");
        for (const std::string& d : card_as_found::machineDifferences(start, after)) problem(where, d);
        expectProgramCard(where, start, initialised, after);
    }

    // The card after initialisation, as the same card without faults holds it.
    View initialisedCard() {
        Scenario healthy = s_;
        healthy.faults.clear();
        std::unique_ptr<sim::SimMachine> reference = testing_support::makeMachine(configFor(healthy));
        run::readCardConfiguration();
        card::initialiseCard();
        const View view = card_as_found::viewOf(*reference);
        platform::installPc(m_.get());
        app::resetProgramState();
        return view;
    }

    void expectProgramCard(const std::string& where, const View& start, const View& initialised, const View& after) {
        View expected = initialised;
        expected.regs[0x40] = 0xA0;  // the end's own write
        expected.mixer = start.mixer;  // the five levels back as found before initialisation
        // A mixer fault found by the start-up check leaves T01's values, which the run then
        // saves as the levels found.
        const auto mainMenu = std::find_if(m_->trace().begin(), m_->trace().end(), [](const TraceRecord& r) {
            return r.kind == TraceKind::Screen && r.row == 2 && r.text.find(" Main ") != std::string::npos;
        });
        for (auto r = m_->trace().begin(); r != mainMenu; ++r) {
            if (r->kind == TraceKind::Screen && r->row == 23 && trimmed(r->text).rfind("E0105", 0) == 0)
                for (int k = 0; k < 5; ++k) expected.mixer[kLevelsOfT01[k]] = kTestValuesT01[k];
        }
        // The start-up check's T03 leaves the configured line routed, as T06 does; after the
        // card's reset none is. Without a configured line, the last line T03 probed.
        if (selectOf(s_.line) >= 0) expected.regs[0x82] = uint8_t(selectOf(s_.line));
        if (selectOf(s_.line) < 0 || after.regs[0x82] == powerOn_.regs[0x82]) expected.regs[0x82] = after.regs[0x82];
        // Each bus device register as initialisation loaded it, or as the card's reset left it.
        for (int n = 0; n < card_as_found::kDeviceRegisters; ++n) {
            const size_t k = size_t(n);
            if (after.input[k] == powerOn_.input[k]) expected.input[k] = after.input[k];
            if (after.colour[k] == powerOn_.colour[k]) expected.colour[k] = after.colour[k];
        }
        if (hasFault(s_, "absent")) expected = start;
        if (devicesBlind_) {
            expected.input = after.input;
            expected.colour = after.colour;
        }
        for (const std::string& d : card_as_found::cardDifferences(expected, after, start, blind_)) problem(where, d);
    }

    const Scenario& s_;
    const View powerOn_;
    card_as_found::Blind blind_;
    bool devicesBlind_ = false;
    std::unique_ptr<sim::SimMachine> m_;
    testing_support::TempFolder temp_;
    std::vector<std::string> problems_;
};

std::vector<std::string> runSeed(uint64_t seed) {
    const Scenario scenario = drawScenario(seed);
    SeedRun run(scenario);
    return run.run();
}

std::string replayHint(uint64_t seed) {
    return "replay: TESTMV_PROPERTY_SEEDS=" + std::to_string(seed) +
           " build/testmv_tests --gtest_filter='CardAsFoundSeeds.*'";
}

std::string report(uint64_t seed, const std::vector<std::string>& problems) {
    std::string text = describe(drawScenario(seed)) + "\n";
    for (const std::string& p : problems) text += "  - " + p + "\n";
    return text + replayHint(seed);
}

// ---- The suite's seeds ---------------------------------------------------------------------------

// A fixed list, so that every run of the suite makes the same calls; each seed is one test. The
// first 320 take about 80 s under the sanitizers (4 s in release); 1467 and 5640 ran T07's group
// on a frozen card when acquisition came back live.
std::vector<uint64_t> suiteSeeds() {
    std::vector<uint64_t> seeds;
    for (uint64_t s = 1; s <= 320; ++s) seeds.push_back(s);
    seeds.push_back(1467);
    seeds.push_back(5640);
    return seeds;
}

class CardAsFound : public ::testing::TestWithParam<uint64_t> {};

TEST_P(CardAsFound, EveryWayOutLeavesTheCardAsItsTestsSay) {
    const std::vector<std::string> problems = runSeed(GetParam());
    EXPECT_TRUE(problems.empty()) << report(GetParam(), problems);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CardAsFound, ::testing::ValuesIn(suiteSeeds()),
                         [](const ::testing::TestParamInfo<uint64_t>& info) { return "seed" + std::to_string(info.param); });

// Seeds from TESTMV_PROPERTY_SEEDS: "1234", "1000-1999" or "5,17,40-49". Each seed is announced
// on standard error before it runs, so a crash names its seed; every failing seed is printed as
// "PROPERTY-FAIL <seed>: <first problem>".
bool parseSeeds(const char* text, std::vector<uint64_t>& seeds) {
    const std::string list = text;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        char* end = nullptr;
        const unsigned long long first = std::strtoull(item.c_str(), &end, 10);
        if (end == item.c_str()) return false;
        unsigned long long last = first;
        if (*end == '-') {
            const char* from = end + 1;
            last = std::strtoull(from, &end, 10);
            if (end == from || last < first) return false;
        }
        if (*end != '\0') return false;
        for (unsigned long long s = first; s <= last; ++s) seeds.push_back(s);
        at = comma + 1;
    }
    return !seeds.empty();
}

TEST(CardAsFoundSeeds, FromTheEnvironment) {
    const char* text = std::getenv("TESTMV_PROPERTY_SEEDS");
    if (text == nullptr || *text == '\0') GTEST_SKIP() << "TESTMV_PROPERTY_SEEDS is not set";
    std::vector<uint64_t> seeds;
    ASSERT_TRUE(parseSeeds(text, seeds)) << "TESTMV_PROPERTY_SEEDS=" << text << ": seeds like 1234, 1000-1999 or 5,17,40-49";
    int failed = 0;
    for (uint64_t seed : seeds) {
        std::fprintf(stderr, "PROPERTY-SEED %llu\n", static_cast<unsigned long long>(seed));
        if (tracing()) std::fprintf(stderr, "%s\n", describe(drawScenario(seed)).c_str());
        std::fflush(stderr);
        const std::vector<std::string> problems = runSeed(seed);
        if (problems.empty()) continue;
        ++failed;
        std::printf("PROPERTY-FAIL %llu: %s\n", static_cast<unsigned long long>(seed), problems.front().c_str());
        std::fflush(stdout);
        if (seeds.size() == 1 || failed <= 3) ADD_FAILURE() << report(seed, problems);
    }
    std::printf("PROPERTY-RAN %zu seeds, %d failed\n", seeds.size(), failed);
    EXPECT_EQ(failed, 0);
}

}  // namespace
