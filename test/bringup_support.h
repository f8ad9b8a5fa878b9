// Test bench for the harness and the bring-up tests: a fresh simulated machine with the card
// at 0x2A0 on line 10, an entry called directly (a wait for a key with the script used up ends
// the call), and the log, bell and screen read back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/card_config.h"
#include "run/error_log.h"
#include "run/run_state.h"
#include "console/action.h"
#include "sim_fixture.h"

namespace bringup {

// What an entry call ended with: its action code, or the machine's 124 / 125 as negatives.
inline constexpr int kWaitedForKey = -125;
inline constexpr int kTimeRanOut = -124;

class BringUpMachine : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        platform::installPc(nullptr);
        m.reset();
    }

    // A fresh machine with the configured card (MORAVEL read) and these faults.
    void start(const std::vector<std::string>& faults, const std::string& keys = "") {
        sim::SimConfig config = testing_support::configuredCard();
        config.faults = faults;
        startWith(config, keys);
    }
    void startWith(const sim::SimConfig& config, const std::string& keys = "") {
        platform::installPc(nullptr);
        m.reset();
        m = testing_support::makeMachine(config);
        ASSERT_TRUE(m);
        run::readCardConfiguration();
        ASSERT_EQ(run::cardBasePort, 0x2A0);
        ASSERT_EQ(run::cardIrq, 10);
        script(keys);
    }

    void script(const std::string& keys) {
        std::string error;
        ASSERT_TRUE(m->setKeyScript(keys, &error)) << error;
    }

    // A log that the failures go to; failureWait as the main loop sets it with a log.
    void openLog(const std::string& name) {
        run::openErrorLog((::testing::TempDir() + "/" + name).c_str());
        run::failureWait = 20;
    }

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

    // The row without its blanks at either end.
    std::string row(int r) const {
        std::string text = m->screenRow(r);
        size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) return "";
        return text.substr(first, text.find_last_not_of(' ') - first + 1);
    }
    // The attribute of the row's first non-blank cell (-1 for a blank row).
    int rowAttribute(int r) const {
        std::string text = m->screenRow(r);
        size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? -1 : m->attributeAt(r, int(first));
    }
    std::vector<std::string> logLines() const { return testing_support::traceOf(*m, "log"); }
    // The log lines without their "d/m/yy, hh:mm: " stamp.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : logLines()) {
            size_t colon = line.find(": ");
            texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return texts;
    }
    // Every text shown on a row, in order (from the screen trace), without blanks at either end
    // unless raw.
    std::vector<std::string> shownOn(int r, bool raw = false) const {
        char number[4];
        std::snprintf(number, sizeof number, "%02d ", r);
        std::vector<std::string> rows;
        for (const std::string& line : testing_support::traceOf(*m, "screen")) {
            if (line.rfind(number, 0) != 0) continue;
            std::string text = line.substr(3);
            if (raw) {
                rows.push_back(text);
                continue;
            }
            size_t first = text.find_first_not_of(' ');
            rows.push_back(first == std::string::npos
                               ? ""
                               : text.substr(first, text.find_last_not_of(' ') - first + 1));
        }
        return rows;
    }

    std::unique_ptr<sim::SimMachine> m;
};

// A bench for demonstration tests read through the register trace: each call marks where its
// register events and its virtual time begin.
class RegisterTraceMachine : public BringUpMachine {
protected:
    using Lines = std::vector<std::string>;

    void markCall() {
        marker = testing_support::traceOf(*m, "reg").size();
        startSeconds = m->seconds();
    }
    // Register events of the last call of one kind ("W " or "R "); reads without their value.
    Lines regs(const char* kind) const {
        Lines all = testing_support::traceOf(*m, "reg"), found;
        for (size_t i = marker; i < all.size(); ++i)
            if (all[i].rfind(kind, 0) == 0) found.push_back(kind[0] == 'R' ? all[i].substr(0, 4) : all[i]);
        return found;
    }
    Lines writes() const { return regs("W "); }
    Lines reads() const { return regs("R "); }
    // Every non-empty text shown on the banner's text row.
    Lines texts() const {
        Lines shown;
        for (const std::string& t : shownOn(23))
            if (!t.empty()) shown.push_back(t);
        return shown;
    }
    uint8_t reg(uint8_t index) const { return m->card()->peekRegister(index); }
    // Virtual seconds of the last call.
    double elapsed() const { return m->seconds() - startSeconds; }

    size_t marker = 0;
    double startSeconds = 0;
};

}  // namespace bringup
