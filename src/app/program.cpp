#include "app/program.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "app/catalogue.h"
#include "app/help_text.h"
#include "app/log_lock.h"
#include "app/run_report.h"
#include "card/card_init.h"
#include "card/card_state.h"
#include "console/boxes.h"
#include "console/console_state.h"
#include "console/keyboard.h"
#include "console/menu.h"
#include "console/screen.h"
#include "harness/protocol.h"
#include "platform/card_settings.h"
#include "platform/pc.h"
#include "run/card_config.h"
#include "run/clock.h"
#include "run/error_log.h"
#include "run/run_record.h"
#include "run/run_state.h"
#include "diagnostics/register_snapshot.h"

namespace app {
namespace {

using console::ActionCode;
using console::screenPos;

constexpr char kUsage[] = "Usage: TESTMV [ <hours> [ <logfile> ] ]\n";
constexpr int16_t kTestWait = 20;
constexpr int16_t kBurnInMenuTimeout = 20;
constexpr size_t kRunLineSize = 8 + run::kStampTextSize;  // "Start: " or "End: " and a stamp
constexpr uint32_t kLongestEndWait = 86400;  // seconds: a day
constexpr char kMoravelExample[] = "MORAVEL='C:\\CARD A2A0 I10'";

// Exit statuses: a shell or a burn-in station reads them.
constexpr int kStatusClean = 0;
constexpr int kStatusUsage = 1;
constexpr int kStatusCannotStart = 2;
constexpr int kStatusFailuresShown = 3;
constexpr int kStatusSignalBase = 128;

struct RunState {
    int16_t burnInHours = 0;
    int16_t menuTimeout = 0;
    int16_t testWait = kTestWait;
    int16_t selectedTest = 0;
    ActionCode lastAction = console::ActionNone;
    bool deadlineReached = false;
    bool logRequested = false;
    bool logOpened = false;
    run::ClockStamp startStamp{};
    run::ClockStamp endStamp{};
    char startLine[kRunLineSize] = "";
    char endLine[kRunLineSize] = "";
    int16_t configurationResult = 0;
    bool endWaitSet = false;      // TESTMV_END_WAIT given
    uint32_t endWaitSeconds = 0;
    std::string reportPath;       // TESTMV_REPORT; "" for no report
};

RunState session;
StopSignalQuery stopSignalQuery = nullptr;
LogLock heldLog;  // the log file, locked from before the first draw to the run's very end

void writeStderrLine(const std::string& text) {
    const std::string line = "testmv: " + text + "\n";
    platform::pc().dosWriteStderr(line.data(), line.size());
}

// The host settings the program itself reads, and the log and report files, checked before
// anything is drawn and before any file is emptied. False after one line on standard error.
bool readProgramSettings(const char* logFile) {
    platform::Pc& pc = platform::pc();
    const char* endWait = pc.dosGetEnvironment("TESTMV_END_WAIT");
    if (endWait != nullptr && *endWait != '\0') {
        if (!parseSeconds(endWait, session.endWaitSeconds)) {
            writeStderrLine(std::string("TESTMV_END_WAIT=") + endWait + " is not a number of seconds from 0 to " +
                            std::to_string(kLongestEndWait));
            return false;
        }
        session.endWaitSet = true;
    }
    const char* report = pc.dosGetEnvironment("TESTMV_REPORT");
    const bool reportWanted = report != nullptr && *report != '\0';
    const auto refuseReport = [&](const std::string& why) {
        writeStderrLine(std::string("TESTMV_REPORT=") + report + ": the report cannot be written there (" + why + ")");
        return false;
    };
    // The report's rename would put the JSON where the log was.
    const std::string sameAsLog = logFile != nullptr ? std::string("it is the log file ") + logFile : "";
    if (reportWanted && logFile != nullptr && sameFile(report, logFile)) return refuseReport(sameAsLog);
    // A second run on one log would empty the first one's record: the log is locked for the run.
    if (logFile != nullptr) {
        std::string why;
        if (heldLog.take(logFile, why) == LogLock::Taken::InUse) {
            writeStderrLine(std::string(logFile) + ": " + why);
            return false;
        }
    }
    if (reportWanted) {
        std::string why;
        bool usable = reportPathUsable(report, why);
        // Seen through a link only now that the log is there.
        if (usable && heldLog.isFile(report)) {
            usable = false;
            why = sameAsLog;
        }
        if (!usable) {
            heldLog.release(true);  // a log made just now goes again
            return refuseReport(why);
        }
        session.reportPath = report;
    }
    return true;
}

// After the screen is restored: a log that could not be opened, or lost lines, is told on
// standard error (the screen said nothing of it). "" when the log kept everything.
std::string logTrouble() {
    const run::ErrorLogTally& log = run::errorLogTally();
    if (!log.asked) return "";
    const auto reason = [](int32_t error) { return std::string(error != 0 ? std::strerror(error) : "reason unknown"); };
    if (!log.opened) return "the log could not be opened (" + reason(log.openError) + ")";
    if (log.linesLost == 0) return "";
    return std::to_string(log.linesLost) + " of " + std::to_string(log.lines) +
           " lines could not be written to the log (" + reason(log.firstWriteError) + ")";
}

void tellAboutLog(const char* logFile) {
    const std::string trouble = logTrouble();
    if (!trouble.empty()) writeStderrLine(std::string(logFile) + ": " + trouble);
}

// After the screen is restored: a missing or unreadable MORAVEL is told on standard error.
void tellAboutCardConfiguration() {
    const int16_t result = session.configurationResult;
    if (result == 1) {
        writeStderrLine(std::string("MORAVEL is not set, so no card could be tested; set it like this: ") +
                        kMoravelExample);
        return;
    }
    std::string why;
    if (result == 2) why = "no drive and folder";
    else if (result == 3) why = "no A and base port";
    else if (result == 4) why = std::string("no I and interrupt line ") + platform::kCardIrqLinesText.c_str();
    else if (!platform::isCardBasePort(run::cardBasePort))
        why = std::string("no card port after A (") + platform::kCardPortRangeText.c_str() + " hex)";
    if (why.empty()) return;
    const char* value = platform::pc().dosGetEnvironment("MORAVEL");
    writeStderrLine(std::string("MORAVEL='") + (value != nullptr ? value : "") + "' could not be read (" + why +
                    "); a correct one: " + kMoravelExample);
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
    session.configurationResult = run::readCardConfiguration();  // the run goes on with whatever it left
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
        session.logOpened = run::openErrorLog(argv[2]) == 0;  // an unopenable file leaves the run without a log
        session.logRequested = true;
    }

    // Start-up check before the card is initialised: T01's port enable is the first access.
    run::recordStartUpCheck(true);
    for (const CatalogueRow* test : startUpCheck) {
        run::recordTestStart(test->menuTitle);
        test->entry(1, 0);
        run::recordTestEnd();
    }
    run::recordStartUpCheck(false);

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
        const CatalogueRow& row = *testCatalogue[session.selectedTest];
        run::recordTestStart(row.menuTitle);
        session.lastAction = row.entry(row.passes, session.testWait);
        run::recordTestEnd();
        if (session.lastAction == console::ActionExit) return;
        if (console::moveSelection(session.lastAction, session.selectedTest, kCatalogueCount) < 0) {
            session.selectedTest = 0;
        }
    }
}

void endRun(const char* logFile) {
    card::restoreCard();
    if (session.logRequested) run::closeErrorLog();
    run::readClock(session.endStamp);
    formatRunLine(session.endLine, "End", session.endStamp);
    const char* const lines[] = {"", " *** Finished - press any key to continue *** ", session.startLine,
                                 session.endLine, "", nullptr};
    console::drawListBox(lines, screenPos(12, 40), nullptr, console::AttrHighlight,
                         console::BoxCentreOnPosition | console::BoxTextCentred);
    if (session.deadlineReached) platform::pc().dosWriteStdout("\a", 1);
    if (!session.endWaitSet) {
        console::keyRead();
    } else if (session.endWaitSeconds > 0) {
        console::waitKey(session.endWaitSeconds * 10);  // unattended: the run's end is not held up
    }
    console::restoreScreen();
    tellAboutCardConfiguration();
    if (session.logRequested) tellAboutLog(logFile);
}

int exitStatus(int stopSignal) {
    if (stopSignal > 0) return kStatusSignalBase + stopSignal;
    return run::failuresShown() > 0 ? kStatusFailuresShown : kStatusClean;
}

void writeRunReport(int argc, const char* const* argv, int stopSignal, int status) {
    if (session.reportPath.empty()) return;
    ReportFacts facts;
    for (int i = 1; i < argc; ++i) facts.arguments.push_back(argv[i]);
    facts.start = session.startStamp;
    facts.end = session.endStamp;
    facts.startLine = session.startLine;
    facts.endLine = session.endLine;
    facts.hoursAsked = session.burnInHours;
    facts.deadlineReached = session.deadlineReached;
    if (argc > 2) facts.logFile = argv[2];
    facts.logOpened = session.logOpened;
    facts.logError = logTrouble();
    facts.logLinesLost = run::errorLogTally().linesLost;
    facts.cardPort = run::cardBasePort;
    facts.cardLine = run::cardIrq;
    const char* moravel = platform::pc().dosGetEnvironment("MORAVEL");
    facts.moravelSet = moravel != nullptr;
    if (moravel != nullptr) facts.moravel = moravel;
    facts.configurationResult = session.configurationResult;
    facts.stopSignal = stopSignal;
    facts.exitStatus = status;
    std::string why;
    if (heldLog.isFile(session.reportPath)) {  // the log has taken the report's name since the start
        writeStderrLine("TESTMV_REPORT=" + session.reportPath + ": the report could not be written (it is the log file " +
                        facts.logFile + ")");
        return;
    }
    if (!writeReport(session.reportPath, facts, why)) {
        writeStderrLine("TESTMV_REPORT=" + session.reportPath + ": the report could not be written (" + why + ")");
    }
}

}  // namespace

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

bool parseSeconds(const char* text, uint32_t& seconds) {
    while (*text == ' ' || *text == '\t') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    uint32_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + uint32_t(*text++ - '0');
        if (value > kLongestEndWait) return false;
    }
    while (*text == ' ' || *text == '\t') ++text;
    if (*text != '\0') return false;
    seconds = value;
    return true;
}

void setStopSignalQuery(StopSignalQuery query) { stopSignalQuery = query; }

void resetProgramState() {
    heldLog.release();
    session = RunState{};
    run::resetRunRecord();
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
    if (const char* text = informationRequest(argc, argv)) {
        platform::pc().dosWriteStdout(text, std::strlen(text));
        return kStatusClean;
    }
    if (usageRequest(argc, argv)) {
        platform::pc().dosWriteStdout(kUsage, sizeof kUsage - 1);
        return kStatusUsage;
    }
    // The log's lock goes at the end, however the run ends (a machine may cut it short).
    struct ReleaseLog {
        ~ReleaseLog() { heldLog.release(); }
    } releaseLog;
    const char* logFile = argc > 2 ? argv[2] : nullptr;
    if (!readProgramSettings(logFile)) return kStatusCannotStart;
    startUp(argc, argv);
    mainLoop();
    endRun(logFile);
    const int stopSignal = stopSignalQuery != nullptr ? stopSignalQuery() : 0;
    const int status = exitStatus(stopSignal);
    writeRunReport(argc, argv, stopSignal, status);
    return status;
}

}  // namespace app
