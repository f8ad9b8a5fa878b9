// SPDX-License-Identifier: GPL-2.0-or-later
// Fixtures for the harness and the tests on the simulated card, layered on the bare machine
// (sim_fixture.h): BringUpMachine has the card at 0x2A0 on line 10 with MORAVEL read;
// InitialisedCard also has the card initialised as in a real run, the register trace on and the
// trace marked after initialisation. An entry is called directly (a wait for a key with the
// script used up ends the call).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/card_init.h"
#include "console/action.h"
#include "run/card_config.h"
#include "run/error_log.h"
#include "run/run_state.h"
#include "sim_fixture.h"

namespace bringup {

using testing_support::kTimeRanOut;
using testing_support::kWaitedForKey;

class BringUpMachine : public testing_support::SimMachineTest {
protected:
    void SetUp() override { start({}); }

    // A fresh machine with the configured card (MORAVEL read) and these faults.
    void start(const std::vector<std::string>& faults, const std::string& keys = "") {
        sim::SimConfig config = testing_support::configuredCard();
        config.faults = faults;
        startWith(config, keys);
    }
    // The same from a whole configuration; MORAVEL names the port the card answers at.
    void startWith(const sim::SimConfig& config, const std::string& keys = "") {
        startMachine(config, keys);
        if (!m) return;
        run::readCardConfiguration();
        ASSERT_EQ(run::cardBasePort, config.cardPort);
        ASSERT_EQ(run::cardIrq, 10);
    }

    // A log in the test's own folder that the failures go to; failureWait as the main loop sets
    // it with a log.
    void openLog(const std::string& name) {
        run::openErrorLog(temp.file(name).c_str());
        run::failureWait = 20;
    }
};

// How InitialisedCard::boot makes its machine.
struct Boot {
    std::vector<std::string> faults{};
    std::string keys{};  // the script starts after initialisation
    bool traceRegs = true;
    double untilSeconds = 0;  // 0: the machine's own limit
    uint16_t port = 0x2A0;
};

class InitialisedCard : public BringUpMachine {
protected:
    void SetUp() override { boot(); }

    // A fresh machine with the configured card, initialised as in a real run; the key script and
    // the trace mark start after it.
    void boot(const Boot& options = {}) {
        sim::SimConfig config = testing_support::configuredCard(options.port);
        config.faults = options.faults;
        config.traceRegs = options.traceRegs;
        if (options.untilSeconds > 0) config.untilSeconds = options.untilSeconds;
        startWith(config);
        if (!m) return;
        card::initialiseCard();
        script(options.keys);
        mark();
    }

    // Register accesses since the mark.
    testing_support::Records regWrites() const { return trace().regWrites().records(); }
    testing_support::Records regReads() const { return trace().regReads().records(); }
    testing_support::Records writesTo(uint8_t index) const { return trace().regWrites().to(index).records(); }
    std::vector<uint8_t> valuesWrittenTo(uint8_t index) const { return trace().regWrites().to(index).values(); }
    // Every non-empty text shown on the banner's text row.
    std::vector<std::string> texts() const {
        std::vector<std::string> shown;
        for (const std::string& t : shownOn(23))
            if (!t.empty()) shown.push_back(t);
        return shown;
    }
    uint8_t reg(uint8_t index) const { return m->card()->peekRegister(index); }
};

}  // namespace bringup
