// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/protocol.h"

#include <cstdio>
#include <cstring>

#include "run/error_log.h"
#include "run/run_record.h"
#include "run/run_state.h"
#include "console/boxes.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/pc.h"

namespace harness {

using console::ActionExit;
using console::ActionNext;
using console::ActionNone;
using console::ActionPause;
using console::ActionPrevious;
using console::ActionRepeat;

char messageLine[kMessageLineSize] = "";
const char* const messageBoxLines[4] = {"", messageLine, "", nullptr};
run::ClockStamp failureStamp{};

namespace {

run::Failure failure;         // the latest formatFailure's
bool failurePending = false;  // and it has not been shown yet

constexpr uint32_t kResultSettleTenths = 3;  // after the steps, before the result shows

void soundBell() { platform::pc().dosWriteStdout("\a", 1); }

uint32_t waitTenths(int16_t tenths) { return tenths > 0 ? uint32_t(tenths) : 0; }

// One failure more in a row; the counter stops at 0, where it has run out.
void countFailure(RetryCounter& retries) {
    if (retries > 0) --retries;
}

void setText(const char* text) { std::snprintf(messageLine, sizeof messageLine, "%s", text); }

// A failure goes to the log just before it shows: the screen may be drawn at any moment of
// the writing, and a run killed right after it showed still has it in its log. Row 23, the log
// and the record take the one text rendered from the failure's record.
void logFailure() {
    run::Failure shown;  // a text put there by hand has no code
    if (failurePending) {
        shown = failure;
        run::formatFailureText(shown, messageLine, sizeof messageLine);
    } else {
        std::snprintf(shown.message, sizeof shown.message, "%s", messageLine);
    }
    failurePending = false;
    run::recordFailureShown(shown, messageLine);
    run::logLine(messageLine);
}

// The result on show over the title's step 00; a failure is logged and sounded. Waits tenths
// (0: for a key) and returns the key's action.
ActionCode showResult(char* title, int16_t test, bool failed, int16_t tenths) {
    if (failed) logFailure();
    showStep(title, test, 0, failed ? console::AttrFailure : console::AttrBannerText);
    console::showKeyLegend(console::LegendResult);
    if (failed) soundBell();
    return console::keyToAction(console::waitKey(waitTenths(tenths)));
}

// The title over messageLine with the step digits titleStep gives it.
void showTitleStep(char* title, int16_t test, TitleStep titleStep, int16_t step) {
    if (titleStep.shows == TitleStep::Shows::Unpatched)
        console::showBanner(title, messageLine, console::AttrBannerText);
    else
        showStep(title, test, titleStep.digits(step), console::AttrBannerText);
}

}  // namespace

ActionCode stepPoll(PollKind kind, uint16_t tenths, bool* keyTaken) {
    uint16_t key = console::KeyTimeout;
    // A timed poll of no time would wait for ever; it looks once instead.
    if (kind == PollKind::Timed && tenths > 0) {
        key = console::waitKey(tenths);
    } else if (console::keyPeek() != 0) {
        key = console::keyRead();
    }
    const bool taken = key != console::KeyTimeout;
    if (keyTaken != nullptr) *keyTaken = taken;
    if (!taken) return ActionNone;
    const ActionCode action = console::keyToAction(key);
    if (action == ActionPause) console::keyRead();  // halted until the next key, which is dropped
    return action;
}

bool pollStops(ActionCode action) {
    return action == ActionExit || action == ActionNext || action == ActionPrevious ||
           action == ActionRepeat;
}

void showStep(char* title, int16_t test, int16_t step, uint8_t attribute) {
    console::patchTestNumber(title, test, step);
    console::showBanner(title, messageLine, attribute);
}

void stampFailure() { run::readClock(failureStamp); }

void formatFailure(int16_t test, uint8_t detail, const char* message, FailureStamp stamp) {
    failure = run::Failure{};
    failure.test = test;
    failure.detail = detail;
    std::snprintf(failure.message, sizeof failure.message, "%s", message);
    if (stamp == FailureStamp::Stamped)
        failure.stamp = failureStamp;
    else
        failure.stamp.reset();
    failurePending = true;
    run::formatFailureText(failure, messageLine, sizeof messageLine);
}

const run::Failure* pendingFailure() { return failurePending ? &failure : nullptr; }

ActionCode reportFailure(char* title, int16_t test) {
    return showResult(title, test, true, run::failureWait);
}

ActionCode reportFailureUnderTitle(const char* title, uint8_t attribute, RetryCounter& retries) {
    console::waitKey(kResultSettleTenths);  // a key pressed now is taken and ignored
    logFailure();
    console::showBanner(title, messageLine, attribute);
    console::showKeyLegend(console::LegendResult);
    soundBell();
    const ActionCode action = console::keyToAction(console::waitKey(waitTenths(run::failureWait)));
    countFailure(retries);
    return action;
}

void clearBanner() { console::showBanner("", "", console::AttrBannerText); }

ActionCode applyRetryRule(RetryCounter& retries, bool failed, ActionCode action) {
    run::recordVerdict(failed, retries > 0);
    if (failed && retries > 0) return ActionRepeat;
    retries = kRetryStart;
    if (failed) run::logLine(kMaxRetryText);
    return returnedAction(action);
}

namespace {

// The passes over the test's steps, the step poll before each; a poll that stops ends them
// before its step. perform(step, action) shows and performs the step, may replace the poll's
// action, and tells whether the run ends there. A further pass starts only after ActionNone.
template <class Perform>
ActionCode passFailSteps(const PassFailTest& test, int16_t passes, Perform&& perform) {
    ActionCode action = ActionNone;
    for (; passes > 0; --passes) {
        for (int16_t step = 0; step < test.stepCount; ++step) {
            action = stepPoll(test.pollKind, test.pollTenths);
            if (pollStops(action) || perform(step, action)) return action;
        }
        if (action != ActionNone) break;
    }
    return action;
}

// A failing step reported at once: stamped, counted, shown until a key or failureWait.
ActionCode reportStepFailure(const PassFailTest& test, int16_t step) {
    stampFailure();
    test.failureText(step);
    countFailure(*test.retries);
    return reportFailure(test.title, test.number);
}

}  // namespace

ActionCode runPassFail(const PassFailTest& test, int16_t passes, int16_t wait) {
    if (test.prepare != nullptr) test.prepare();
    console::showKeyLegend(console::LegendRunning);

    bool failed = false;
    int16_t failedStep = -1;
    ActionCode action = passFailSteps(test, passes, [&](int16_t step, ActionCode& stepAction) {
        test.stepText(step);
        showTitleStep(test.title, test.number, test.titleStep, step);
        failed = test.check(step) != 0;
        if (!test.reportsInLoop) {
            if (failed) failedStep = step;
            return failed;  // its report waits for the result phase
        }
        if (failed) stepAction = reportStepFailure(test, step);
        return stepAction != ActionNone;
    });
    if (test.afterSteps != nullptr) test.afterSteps();

    if (!test.reportsInLoop) {
        if (failed) {
            stampFailure();
            test.failureText(failedStep);
        }
        action = passFailResult(test.title, test.number, *test.retries, failed, action, wait);
    }
    if (test.clearsBanner) clearBanner();
    if (test.cleanUp != nullptr) test.cleanUp();
    return applyRetryRule(*test.retries, failed, action);
}

ActionCode passFailResult(char* title, int16_t test, RetryCounter& retries, bool failed,
                          ActionCode action, int16_t wait) {
    if (failed) {
        countFailure(retries);
    } else {
        setText(kTestOkText);
    }
    console::waitKey(kResultSettleTenths);  // a key pressed now is taken and ignored
    if (!failed && (action != ActionNone || wait <= 0)) return action;
    return showResult(title, test, failed, failed ? run::failureWait : wait);
}

ActionCode runDemonstration(const DemonstrationTest& test, int16_t passes) {
    if (test.prepare != nullptr) test.prepare();
    console::showKeyLegend(console::LegendRunning);
    const ActionCode action =
        demonstrationSteps(passes, test.stepCount, test.pollKind, test.pollTenths, [&](int16_t step) {
            test.program(step);
            showTitleStep(test.title, test.number, test.titleStep, step);
        });
    if (test.cleanUp != nullptr) test.cleanUp();
    clearBanner();
    return returnedAction(action);
}

void resetProtocolState() {
    std::memset(messageLine, 0, sizeof messageLine);
    failureStamp = run::ClockStamp{};
    failure = run::Failure{};
    failurePending = false;
}

}  // namespace harness
