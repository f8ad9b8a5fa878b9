#include "app/program.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/card_config.h"
#include "app/clock.h"
#include "app/error_log.h"
#include "app/run_state.h"
#include "card/card_init.h"
#include "card/card_state.h"
#include "console/boxes.h"
#include "console/console_state.h"
#include "console/keyboard.h"
#include "console/menu.h"
#include "console/screen.h"
#include "harness/catalogue.h"
#include "harness/harness_state.h"
#include "platform/pc.h"

namespace app {
namespace {

using console::ActionCode;
using console::screenPos;

constexpr char kUsage[] = "Usage: TESTMV [ <hours> [ <logfile> ] ]\n";
constexpr int16_t kTestWait = 20;
constexpr int16_t kBurnInMenuTimeout = 20;
constexpr size_t kRunLineSize = 8 + kStampTextSize;  // "Start: " or "End: " and a stamp

struct RunState {
    int16_t burnInHours = 0;
    int16_t menuTimeout = 0;
    int16_t testWait = kTestWait;
    int16_t selectedTest = 0;
    ActionCode lastAction = console::ActionNone;
    bool deadlineReached = false;
    bool logRequested = false;
    ClockStamp startStamp{};
    ClockStamp endStamp{};
    char startLine[kRunLineSize] = "";
    char endLine[kRunLineSize] = "";
};

RunState run;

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

void formatRunLine(char* line, const char* label, const ClockStamp& stamp) {
    char text[kStampTextSize];
    formatStamp(stamp, text, sizeof text);
    std::snprintf(line, kRunLineSize, "%s: %s", label, text);
}

void clearWorkArea() {
    console::clearWindow(screenPos(1, 0), screenPos(22, 79), console::AttrWorkArea);
}

void startUp(int argc, const char* const* argv) {
    console::setUpScreen();
    readCardConfiguration();  // the run goes on with whatever it left
    console::drawTitleRows();
    clearWorkArea();

    run.logRequested = false;
    failureWait = 0;
    int arguments = argc - 1;
    if (arguments >= 1) {
        run.burnInHours = parseHours(argv[1]);
        run.menuTimeout = kBurnInMenuTimeout;
    }
    if (arguments >= 2) {
        failureWait = 20;
        openErrorLog(argv[2]);  // an unopenable file leaves the run without a log
        run.logRequested = true;
    }

    // Start-up check before the card is initialised: T01's port enable is the first access.
    for (int16_t test = 0; test < 3; ++test) harness::testCatalogue[test].entry(1, 0);

    card::initialiseCard();
    readClock(run.startStamp);
    formatRunLine(run.startLine, "Start", run.startStamp);
    computeDeadline(run.burnInHours);
    console::drawTitleRows();
}

void mainLoop() {
    for (;;) {
        if (run.burnInHours != 0 && deadlinePassed()) {
            run.deadlineReached = true;
            return;
        }
        console::showBanner("", "", console::AttrBannerText);
        clearWorkArea();
        console::writeText(screenPos(21, 2), run.startLine, console::AttrWorkArea);
        run.lastAction = console::menuSelect(" Main ", harness::catalogueTitles, run.selectedTest,
                                             run.menuTimeout);
        if (run.selectedTest < 0) return;
        const harness::CatalogueRow& row = harness::testCatalogue[run.selectedTest];
        run.lastAction = row.entry(row.passes, run.testWait);
        if (run.lastAction == console::ActionExit) return;
        if (console::moveSelection(run.lastAction, run.selectedTest, harness::kCatalogueCount) < 0) {
            run.selectedTest = 0;
        }
    }
}

void endRun() {
    card::restoreCard();
    if (run.logRequested) closeErrorLog();
    readClock(run.endStamp);
    formatRunLine(run.endLine, "End", run.endStamp);
    const char* const lines[] = {"", " *** Finished - press any key to continue *** ", run.startLine,
                                 run.endLine, "", nullptr};
    console::drawListBox(lines, screenPos(12, 40), nullptr, console::AttrHighlight,
                         console::BoxCentreOnPosition | console::BoxTextCentred);
    if (run.deadlineReached) platform::pc().dosWriteStdout("\a", 1);
    console::keyRead();
    console::restoreScreen();
}

}  // namespace

void resetProgramState() {
    run = RunState{};
    failureWait = 0;
    resetCardConfiguration();
    resetClock();
    resetErrorLog();
    console::resetConsoleState();
    card::resetCardLayerState();
    harness::resetHarnessState();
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
