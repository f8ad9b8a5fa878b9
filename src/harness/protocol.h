// SPDX-License-Identifier: GPL-2.0-or-later
// The shape every test shares: the step poll between steps, the pass/fail run with its result
// phase and retry counter, the failure texts, and the demonstration run. A test describes itself
// with a table (PassFailTest, DemonstrationTest) and hands it to the runner; the layout of the
// foot of the screen (title row 22, text row 23, legend row 24) is known here and in the console.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/clock.h"
#include "run/run_record.h"
#include "console/action.h"

namespace harness {

using console::ActionCode;

// ---- Program-wide texts and stamp ------------------------------------------------------------

inline constexpr size_t kMessageLineSize = 81;  // 80 characters and the terminator
// The step and result text of the running test: row 23 and the log.
extern char messageLine[kMessageLineSize];
// An empty line, messageLine, an empty line: messageLine shown in a list box.
extern const char* const messageBoxLines[4];
// Clock reading of the latest failure report.
extern run::ClockStamp failureStamp;

inline constexpr char kTestOkText[] = "    Test OK!    ";
inline constexpr char kMaxRetryText[] = "Max retry count exceeded, skipping test";

// ---- Retry counters ---------------------------------------------------------------------------

// Failures in a row that a test may still turn into a repeat; one per pass/fail test.
using RetryCounter = int16_t;
inline constexpr RetryCounter kRetryStart = 101;

// ---- Step poll --------------------------------------------------------------------------------

enum class PollKind : uint8_t {
    Timed,      // waitKey with the poll time; a time-out is no key
    Immediate,  // keyPeek, then keyRead when a key waits; 0xFFFF taken that way is no key
};

// Looks at the keyboard between steps. F1 waits for one more key (discarded) and stays
// ActionPause. keyTaken (may be null) tells a key without meaning from no key at all.
ActionCode stepPoll(PollKind kind, uint16_t tenths, bool* keyTaken = nullptr);
// Esc, Space/F3, F4, F2: the remaining steps and passes are not run.
bool pollStops(ActionCode action);

// ---- Texts and the result display -------------------------------------------------------------

// Patches test and step into the title and shows it over messageLine.
void showStep(char* title, int16_t test, int16_t step, uint8_t attribute);
// Reads the clock into failureStamp.
void stampFailure();
// The failure to show next, as a record: {test, detail, message} stamped with failureStamp (or
// not stamped at all), rendered into messageLine: " E<test><detail> - <message> (<stamp>)",
// detail as two hex digits. Row 23, the log and the run record all take it from the record.
enum class FailureStamp : uint8_t { Stamped, None };
void formatFailure(int16_t test, uint8_t detail, const char* message, FailureStamp stamp = FailureStamp::Stamped);
// The failure formatFailure made, until it has been shown (nullptr once shown, or none made).
const run::Failure* pendingFailure();
// The failure on show: title with step 00 over messageLine in red, the finished-test legend,
// the log line and the bell; then the wait of failureWait. Returns the key's action (time-out:
// ActionNext).
ActionCode reportFailure(char* title, int16_t test);

// A failure of a test that shows its title as it stands (no step digits) and in its own
// attribute: the 0.3 s settle with its key ignored, the banner, the result legend, log and bell,
// then the wait of failureWait. Counts the failure and returns the key's action (time-out: next).
ActionCode reportFailureUnderTitle(const char* title, uint8_t attribute, RetryCounter& retries);
// Clears the two banner rows.
void clearBanner();
// The end of a pass/fail run: a failure that still has retries left repeats the test; otherwise
// the counter starts again (with the log line after a failure) and the action is returned,
// Esc as ActionRepeat.
ActionCode applyRetryRule(RetryCounter& retries, bool failed, ActionCode action);

// ---- The pass/fail run ------------------------------------------------------------------------

// The step digits a test's title shows as its steps run.
struct TitleStep {
    enum class Shows : uint8_t {
        RunningStep,  // step + 1
        Fixed,        // fixedStep, whatever the step
        Unpatched,    // the title as it stands
    };
    Shows shows = Shows::RunningStep;
    int16_t fixedStep = 0;

    static constexpr TitleStep fixed(int16_t step) { return {Shows::Fixed, step}; }
    constexpr int16_t digits(int16_t step) const { return shows == Shows::Fixed ? fixedStep : int16_t(step + 1); }
};
inline constexpr TitleStep kTitleStepIsStep{TitleStep::Shows::RunningStep};
inline constexpr TitleStep kTitleAsIs{TitleStep::Shows::Unpatched};

// A pass/fail test of steps: passes times over stepCount steps (step = 0 .. stepCount - 1), the
// step poll before each, then the result phase, the clean-up and the retry rule.
struct PassFailTest {
    char* title;  // the test's own title; its digits are patched
    int16_t number;
    RetryCounter* retries;

    int16_t stepCount = 0;
    PollKind pollKind = PollKind::Timed;
    uint16_t pollTenths = 0;
    TitleStep titleStep = kTitleStepIsStep;
    void (*stepText)(int16_t step) = nullptr;   // the step's text into messageLine
    int16_t (*check)(int16_t step) = nullptr;   // 0 passed, 1 failed
    // The failure text of a failing step into messageLine (failureStamp has just been read).
    void (*failureText)(int16_t step) = nullptr;

    void (*prepare)() = nullptr;     // before the running-test legend
    void (*afterSteps)() = nullptr;  // once the passes are over, before the result
    void (*cleanUp)() = nullptr;     // after the result display (and the banner clearing)
    bool clearsBanner = true;        // banner rows cleared after the result display

    // Each failing step is reported at once inside the loop (and counted), in place of the
    // result phase; the steps go on only while the action stays ActionNone (no key, or one
    // without meaning, in the poll and in the report). The verdict is the last step's.
    bool reportsInLoop = false;
};

ActionCode runPassFail(const PassFailTest& test, int16_t passes, int16_t wait);

// The result phase, for a pass/fail test of its own shape: a failure (its text in messageLine,
// failureStamp read) is counted, a pass puts "Test OK" into messageLine; the 0.3 s settle, whose
// key is ignored; then, for a failure or for a pass with no key and a wait, the result on show
// under step 00 (logged and sounded on a failure) until a key or failureWait / wait. Returns the
// action: the key's (time-out: ActionNext), or the steps' when nothing was shown.
ActionCode passFailResult(char* title, int16_t test, RetryCounter& retries, bool failed,
                          ActionCode action, int16_t wait);

// ---- The demonstration run --------------------------------------------------------------------

struct DemonstrationTest {
    char* title;
    int16_t number;
    int16_t stepCount;
    PollKind pollKind = PollKind::Timed;
    uint16_t pollTenths = 0;
    TitleStep titleStep = kTitleAsIs;
    void (*program)(int16_t step) = nullptr;  // programs the card and writes messageLine
    void (*prepare)() = nullptr;
    void (*cleanUp)() = nullptr;              // before the banner rows are cleared
};

// Each step: program, show, then poll; any action but none and pause stops. Returns the last
// poll's action, Esc as ActionRepeat.
ActionCode runDemonstration(const DemonstrationTest& test, int16_t passes);

// The loop every demonstration runs: passes times over its steps, step(k) programming the card
// and showing step k, then the step poll; a poll that stops (pollStops) ends the steps and the
// passes. afterPass() runs after each pass, a stopped one too. Returns the last poll's action.
template <class Step, class AfterPass>
ActionCode demonstrationSteps(int16_t passes, int16_t steps, PollKind kind, uint16_t tenths,
                              Step&& step, AfterPass&& afterPass) {
    ActionCode action = console::ActionNone;
    bool stopped = false;
    for (; passes > 0 && !stopped; --passes) {
        for (int16_t k = 0; k < steps; ++k) {
            step(k);
            action = stepPoll(kind, tenths);
            if (pollStops(action)) {
                stopped = true;
                break;
            }
        }
        afterPass();
    }
    return action;
}

template <class Step>
ActionCode demonstrationSteps(int16_t passes, int16_t steps, PollKind kind, uint16_t tenths, Step&& step) {
    return demonstrationSteps(passes, steps, kind, tenths, step, [] {});
}

// What a test returns for the last action it saw: Esc as ActionRepeat.
inline ActionCode returnedAction(ActionCode action) {
    return action == console::ActionExit ? console::ActionRepeat : action;
}

void resetProtocolState();

}  // namespace harness
