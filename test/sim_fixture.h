// SPDX-License-Identifier: GPL-2.0-or-later
// A fresh simulated machine per test, installed as the program's PC, with the program's state
// reset; a folder of the test's own for the files it writes; the bare-machine fixture the
// configured-card fixtures build on (bringup_support.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "console/action.h"
#include "platform/pc.h"
#include "sim/sim_machine.h"
#include "temp_folder.h"
#include "trace_support.h"

namespace testing_support {

inline std::unique_ptr<sim::SimMachine> makeMachine(const sim::SimConfig& config = {}) {
    std::string error;
    auto machine = sim::SimMachine::create(config, &error);
    EXPECT_TRUE(machine) << error;
    if (machine) platform::installPc(machine.get());
    app::resetProgramState();
    return machine;
}

// The card at `port` on line 10, as MORAVEL gives it and the card answers.
inline sim::SimConfig configuredCard(uint16_t port = 0x2A0) {
    sim::SimConfig config;
    char moravel[32];
    std::snprintf(moravel, sizeof moravel, "C:\\CARD A%X I10", unsigned(port));
    config.env["MORAVEL"] = moravel;
    config.cardPort = port;
    return config;
}

// The whole program run on a machine of its own with a key script: its exit status, and the
// machine to read back.
struct ProgramRun {
    std::unique_ptr<sim::SimMachine> machine;
    int status = -1;
};

inline ProgramRun runProgramWith(const std::vector<std::string>& arguments, const std::string& keys,
                                 const sim::SimConfig& config = configuredCard()) {
    ProgramRun run;
    run.machine = makeMachine(config);
    std::string error;
    EXPECT_TRUE(run.machine->setKeyScript(keys, &error)) << error;
    run.status = sim::runProgram(*run.machine, app::testmvMain, arguments);
    return run;
}

constexpr uint64_t kSecond = 1000000000ull;

// A timed wait of t tenths ends at the first tick after t x 182 / 100 ticks have passed.
inline double pollSeconds(int tenths) { return double(tenths * 182 / 100 + 1) / 18.2065; }

// The details of the records of one kind ("reg", "screen", ...) from record `from` on, as the
// text trace writes them.
inline std::vector<std::string> traceOf(const sim::SimMachine& m, const std::string& kind, size_t from = 0) {
    return TraceQuery(m, from).where([&](const TraceRecord& r) { return kind == sim::traceKindName(r.kind); }).details();
}

// What an entry call ended with: its action code, or the machine's 124 / 125 as negatives.
inline constexpr int kWaitedForKey = -125;
inline constexpr int kTimeRanOut = -124;

// Bare machine: made by startMachine, with the key script, entry calls, the screen and the trace
// read back. The trace mark says where the call under test begins.
class SimMachineTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::installPc(nullptr);
        m.reset();
    }

    // A fresh machine in place of the last one, then the key script.
    void startMachine(const sim::SimConfig& config, const std::string& keys = "") {
        platform::installPc(nullptr);
        m.reset();
        m = makeMachine(config);
        ASSERT_TRUE(m);
        script(keys);
    }
    void script(const std::string& keys) {
        std::string error;
        ASSERT_TRUE(m->setKeyScript(keys, &error)) << error;
    }

    // Calls an entry; a wait for a key with the script used up, or the time limit, ends it.
    int call(const std::function<console::ActionCode()>& entry) {
        int result;
        try {
            result = entry();
        } catch (const sim::RunEnded& ended) {
            result = -ended.status;
        }
        m->flushScreen();
        return result;
    }

    // Trace records and virtual time from here on belong to the call under test.
    void mark() {
        traceMark = m->trace().size();
        startSeconds = m->seconds();
    }
    TraceQuery trace() const { return TraceQuery(*m, traceMark); }  // since the mark
    TraceQuery wholeTrace() const { return TraceQuery(*m); }
    double elapsed() const { return m->seconds() - startSeconds; }

    // The row without its blanks at either end.
    std::string row(int r) const { return trimmed(m->screenRow(r)); }
    // The attribute of the row's first non-blank cell (-1 for a blank row).
    int rowAttribute(int r) const {
        std::string text = m->screenRow(r);
        size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? -1 : m->attributeAt(r, int(first));
    }
    // Every text shown on a row since the machine started, in order (from the screen trace),
    // without blanks at either end unless raw.
    std::vector<std::string> shownOn(int r, bool raw = false) const {
        std::vector<std::string> texts = wholeTrace().screenRow(r).texts();
        if (!raw)
            for (std::string& text : texts) text = trimmed(text);
        return texts;
    }
    // Successive different texts of a row (the screen trace keeps one line per look).
    std::vector<std::string> distinct(int r) const {
        std::vector<std::string> out;
        for (const std::string& t : shownOn(r))
            if (out.empty() || out.back() != t) out.push_back(t);
        return out;
    }
    std::vector<std::string> logLines() const { return wholeTrace().of(TraceKind::Log).texts(); }
    // The log lines without their "d/m/yy, hh:mm: " stamp.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : logLines()) {
            size_t colon = line.find(": ");
            texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return texts;
    }

    static std::string trimmed(const std::string& text) {
        size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) return "";
        return text.substr(first, text.find_last_not_of(' ') - first + 1);
    }

    std::unique_ptr<sim::SimMachine> m;
    TempFolder temp;  // the files this test writes
    size_t traceMark = 0;
    double startSeconds = 0;
};

}  // namespace testing_support
