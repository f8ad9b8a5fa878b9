#include "app/program.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/catalogue.h"
#include "card/card_init.h"
#include "card/card_state.h"
#include "console/boxes.h"
#include "console/console_state.h"
#include "console/keyboard.h"
#include "console/menu.h"
#include "console/screen.h"
#include "harness/protocol.h"
#include "platform/pc.h"
#include "run/card_config.h"
#include "run/clock.h"
#include "run/error_log.h"
#include "run/run_state.h"
#include "tests/register_snapshot.h"

namespace app {
namespace {

using console::ActionCode;
using console::screenPos;

constexpr char kUsage[] = "Usage: TESTMV [ <hours> [ <logfile> ] ]\n";
constexpr int16_t kTestWait = 20;
constexpr int16_t kBurnInMenuTimeout = 20;
constexpr size_t kRunLineSize = 8 + run::kStampTextSize;  // "Start: " or "End: " and a stamp

struct RunState {
    int16_t burnInHours = 0;
    int16_t menuTimeout = 0;
    int16_t testWait = kTestWait;
    int16_t selectedTest = 0;
    ActionCode lastAction = console::ActionNone;
    bool deadlineReached = false;
    bool logRequested = false;
    run::ClockStamp startStamp{};
    run::ClockStamp endStamp{};
    char startLine[kRunLineSize] = "";
    char endLine[kRunLineSize] = "";
};

RunState session;

bool isHelpRequest(const char* argument) {
    return strcasecmp(argument, "/h") == 0 || strcasecmp(argument, "/?") == 0;
}

// Decimal with leading blanks and an optional sign; no number gives 0. The count saturates at
// 32767 hours and a negative count means no deadline.
int16_t parseHours(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int32_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + (*text++ - '0');
        if (value > INT16_MAX) value = INT16_MAX;
    }
    return negative ? 0 : int16_t(value);
}

void formatRunLine(char* line, const char* label, const run::ClockStamp& stamp) {
    char text[run::kStampTextSize];
    run::formatStamp(stamp, text, sizeof text);
    std::snprintf(line, kRunLineSize, "%s: %s", label, text);
}

void clearWorkArea() {
    console::clearWindow(screenPos(1, 0), screenPos(22, 79), console::AttrWorkArea);
}

void startUp(int argc, const char* const* argv) {
    console::setUpScreen();
    run::readCardConfiguration();  // the run goes on with whatever it left
    console::drawTitleRows();
    clearWorkArea();

    session.logRequested = false;
    run::failureWait = 0;
    int arguments = argc - 1;
    if (arguments >= 1) {
        session.burnInHours = parseHours(argv[1]);
        session.menuTimeout = kBurnInMenuTimeout;
    }
    if (arguments >= 2) {
        run::failureWait = 20;
        run::openErrorLog(argv[2]);  // an unopenable file leaves the run without a log
        session.logRequested = true;
    }

    // Start-up check before the card is initialised: T01's port enable is the first access.
    for (int16_t test = 0; test < 3; ++test) testCatalogue[test].entry(1, 0);

    card::initialiseCard();
    run::readClock(session.startStamp);
    formatRunLine(session.startLine, "Start", session.startStamp);
    run::computeDeadline(session.burnInHours);
    console::drawTitleRows();
}

void mainLoop() {
    for (;;) {
        if (session.burnInHours != 0 && run::deadlinePassed()) {
            session.deadlineReached = true;
            return;
        }
        console::showBanner("", "", console::AttrBannerText);
        clearWorkArea();
        console::writeText(screenPos(21, 2), session.startLine, console::AttrWorkArea);
        session.lastAction =
            console::menuSelect(" Main ", catalogueTitles(), session.selectedTest, session.menuTimeout);
        if (session.selectedTest < 0) return;
        const CatalogueRow& row = testCatalogue[session.selectedTest];
        session.lastAction = row.entry(row.passes, session.testWait);
        if (session.lastAction == console::ActionExit) return;
        if (console::moveSelection(session.lastAction, session.selectedTest, kCatalogueCount) < 0) {
            session.selectedTest = 0;
        }
    }
}

void endRun() {
    card::restoreCard();
    if (session.logRequested) run::closeErrorLog();
    run::readClock(session.endStamp);
    formatRunLine(session.endLine, "End", session.endStamp);
    const char* const lines[] = {"", " *** Finished - press any key to continue *** ", session.startLine,
                                 session.endLine, "", nullptr};
    console::drawListBox(lines, screenPos(12, 40), nullptr, console::AttrHighlight,
                         console::BoxCentreOnPosition | console::BoxTextCentred);
    if (session.deadlineReached) platform::pc().dosWriteStdout("\a", 1);
    console::keyRead();
    console::restoreScreen();
}

}  // namespace

void resetProgramState() {
    session = RunState{};
    run::failureWait = 0;
    run::resetCardConfiguration();
    run::resetClock();
    run::resetErrorLog();
    console::resetConsoleState();
    card::resetCardLayerState();
    harness::resetProtocolState();
    tests::resetRegisterSnapshot();
    resetTestStates();
}

int testmvMain(int argc, const char* const* argv) {
    resetProgramState();
    for (int i = 1; i < argc; ++i) {
        if (isHelpRequest(argv[i])) {
            platform::pc().dosWriteStdout(kUsage, sizeof kUsage - 1);
            return 1;
        }
    }
    startUp(argc, argv);
    mainLoop();
    endRun();
    return 0;
}

}  // namespace app
