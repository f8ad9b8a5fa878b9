// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/program.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "app/catalogue.h"
#include "app/help_text.h"
#include "app/log_lock.h"
#include "app/record_path.h"
#include "app/replace_file.h"
#include "app/run_facts.h"
#include "app/run_report.h"
#include "app/run_watch.h"
#include "app/settings.h"
#include "app/status_file.h"
#include "app/system_log.h"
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
using platform::SettingId;
using platform::settingName;

constexpr char kUsage[] = "Usage: TESTMV [ <hours> [ <logfile> ] ]\n";
constexpr int16_t kTestWait = 20;
constexpr int16_t kBurnInMenuTimeout = 20;
constexpr size_t kRunLineSize = 8 + run::kStampTextSize;  // "Start: " or "End: " and a stamp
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
    ProgramSettings settings;
    platform::WallTime startTime{};  // the machine's clock when startStamp and endStamp were read
    platform::WallTime endTime{};
    uint32_t burnInPass = 1;      // the unattended cycle's round through its tests
};

RunState session;
StopSignalQuery stopSignalQuery = nullptr;
TerminalLostQuery terminalLostQuery = nullptr;
LogLock heldLog;  // the log file, locked from before the first draw to the run's very end

// What the program made of MORAVEL: the report's word, and standard error's reason when it could
// not be read ("" when it was).
struct CardSettingVerdict {
    const char* word;
    std::string why;
};

CardSettingVerdict cardSettingVerdict() {
    switch (session.configurationResult) {
    case 1: return {"not set", "not set"};
    case 2: return {"no drive", "no drive and folder"};
    case 3: return {"no port", "no A and base port"};
    case 4: return {"no line", std::string("no I and interrupt line ") + platform::kCardIrqLinesText.c_str()};
    default: break;
    }
    // Read, but a port that is no card port counts as none (the program never writes there).
    if (!platform::isCardBasePort(run::cardBasePort))
        return {"no port", std::string("no card port after A (") + platform::kCardPortRangeText.c_str() + " hex)"};
    return {"read", ""};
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
    const std::string why = cardSettingVerdict().why;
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

    StartFacts facts;
    facts.hoursAsked = session.burnInHours;
    facts.logRequested = session.logRequested;
    if (session.logRequested) facts.logFile = argv[2];
    facts.cardPort = run::cardBasePort;
    facts.cardLine = run::cardIrq;
    startWatch(session.settings.fleet, facts);

    // Start-up check before the card is initialised: T01's port enable is the first access.
    run::recordStartUpCheck(true);
    for (const CatalogueRow* test : startUpCheck) {
        watchEntry(test->number);
        run::recordTestStart(test->menuTitle);
        test->entry(1, 0);
        run::recordTestEnd();
    }
    watchEntry(0);
    run::recordStartUpCheck(false);

    card::initialiseCard();
    run::readClock(session.startStamp);
    session.startTime = platform::pc().wallTime();
    formatRunLine(session.startLine, "Start", session.startStamp);
    run::computeDeadline(session.burnInHours);
    watchRunStarted(session.burnInHours != 0);
    console::drawTitleRows();
}

// An unattended burn-in with a test list cycles through the listed tests only: a move of the
// cycle (a time-out, Space, F3, F4) that lands on a test not listed goes on to the next listed
// one. A test the operator picks from the menu still runs.
bool cyclesThroughList() { return session.settings.fleet.burnInTests != 0 && session.menuTimeout > 0; }

// After a test: the selection moves as the action says; past the last test the cycle starts over.
void moveToNextTest() {
    const ActionCode action = session.lastAction;
    bool wrapped = false;
    if (console::moveSelection(action, session.selectedTest, kCatalogueCount) < 0) {
        session.selectedTest = 0;
        wrapped = action != console::ActionPrevious;
    }
    const bool moved = action == console::ActionNext || action == console::ActionNone || action == console::ActionPrevious;
    if (cyclesThroughList() && moved) {
        if (nextListed(session.settings.fleet.burnInTests, kCatalogueCount, action, session.selectedTest)) wrapped = true;
    }
    if (wrapped) watchPass(++session.burnInPass);
}

void mainLoop() {
    if (cyclesThroughList()) {
        nextListed(session.settings.fleet.burnInTests, kCatalogueCount, console::ActionNext, session.selectedTest);
    }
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
        watchEntry(row.number);
        run::recordTestStart(row.menuTitle);
        session.lastAction = row.entry(row.passes, session.testWait);
        run::recordTestEnd();
        watchEntry(0);
        if (session.lastAction == console::ActionExit) return;
        moveToNextTest();
    }
}

void endRun(const char* logFile) {
    card::restoreCard();
    if (session.logRequested) run::closeErrorLog();
    run::readClock(session.endStamp);
    session.endTime = platform::pc().wallTime();
    formatRunLine(session.endLine, "End", session.endStamp);
    const char* const lines[] = {"", " *** Finished - press any key to continue *** ", session.startLine,
                                 session.endLine, "", nullptr};
    console::drawListBox(lines, screenPos(12, 40), nullptr, console::AttrHighlight,
                         console::BoxCentreOnPosition | console::BoxTextCentred);
    if (session.deadlineReached) platform::pc().dosWriteStdout("\a", 1);
    if (!session.settings.endWaitSet) {
        console::keyRead();
    } else if (session.settings.endWaitSeconds > 0) {
        console::waitKey(session.settings.endWaitSeconds * 10);  // unattended: the run's end is not held up
    }
    console::restoreScreen();
    tellAboutCardConfiguration();
    if (session.logRequested) tellAboutLog(logFile);
}

std::vector<std::string> argumentsOf(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    return arguments;
}

ShortRecord shortRecord(const char* state, int argc, const char* const* argv, bool stationSet, const std::string& station) {
    ShortRecord record;
    record.state = state;
    record.arguments = argumentsOf(argc, argv);
    record.host = hostName();
    record.stationSet = stationSet;
    record.station = station;
    record.written = platform::pc().wallTime();
    return record;
}

// From the start to the orderly end the report says the run is going on: an earlier run's report
// is never taken for this one's, however this one ends.
void writeStartReport(int argc, const char* const* argv) {
    if (session.settings.reportPath.empty()) return;
    const FleetSettings& fleet = session.settings.fleet;
    ShortRecord record = shortRecord("running", argc, argv, fleet.stationSet, fleet.station);
    record.cardKind = cardKind(platform::pc().machineFacts());
    std::string why;
    replaceFile(session.settings.reportPath, shortRecordJson(record), why);  // the end's report tells a path gone bad
}

// A start refused: a report and a status file whose paths are sound say so, and the system log
// gets one line. Left alone when another run holds the log: its records are likely at the same
// paths, and that run is going on.
void recordRefusedStart(int argc, const char* const* argv, const char* logFile, const RefusedStart& refused) {
    if (refused.logInUse) return;
    platform::Pc& pc = platform::pc();
    const auto setting = [&](SettingId id) {
        const char* value = pc.hostSetting(settingName(id));
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    std::string station, why;
    const char* stationText = setting(SettingId::Station);
    const bool stationSet = stationText != nullptr && parseStation(stationText, station, why);
    ShortRecord record = shortRecord("refused", argc, argv, stationSet, station);
    record.reason = refused.line;
    const auto sound = [&](const char* path) {
        return path != nullptr && !(logFile != nullptr && sameFile(path, logFile)) && linksMayBeFollowed(path, why) &&
               !heldByAnotherRun(path) && reportPathUsable(path, why);
    };
    const char* report = setting(SettingId::Report);
    const bool reportSound = sound(report);
    if (reportSound) replaceFile(report, shortRecordJson(record), why);
    const char* status = setting(SettingId::Status);
    const bool statusSound = sound(status) && !(reportSound && sameFile(status, report));
    if (statusSound) {
        record.schema = kStatusSchema;
        replaceFile(status, shortRecordJson(record), why);
    }
    const char* metrics = setting(SettingId::Metrics);
    if (sound(metrics) && !(reportSound && sameFile(metrics, report)) && !(statusSound && sameFile(metrics, status)))
        replaceFile(metrics, refusedStartMetrics(stationSet ? station : std::string(), kStatusCannotStart), why);
    int facility = 0;
    std::string facilityName;
    if (const char* syslog = setting(SettingId::Syslog); syslog != nullptr && parseSyslogFacility(syslog, facility, facilityName, why))
        logRefusedStart(facility, stationSet, station, refused.line);
}

RunEnd howTheRunEnded(int stopSignal) {
    if (stopSignal > 0) {
        return terminalLostQuery != nullptr && terminalLostQuery() ? RunEnd::TerminalLost : RunEnd::Signal;
    }
    return session.deadlineReached ? RunEnd::Deadline : RunEnd::Escape;
}

int exitStatus(int stopSignal) {
    if (stopSignal > 0) return kStatusSignalBase + stopSignal;
    return run::failuresShown() > 0 ? kStatusFailuresShown : kStatusClean;
}

// Writes the report; "" when it was written (or none was asked), else the line that says why not.
std::string writeRunReport(int argc, const char* const* argv, int stopSignal, int status) {
    if (session.settings.reportPath.empty()) return "";
    ReportFacts facts;
    facts.host = watchHostName();
    facts.stationSet = session.settings.fleet.stationSet;
    facts.station = session.settings.fleet.station;
    facts.startTime = session.startTime;
    facts.endTime = session.endTime;
    facts.endedBy = howTheRunEnded(stopSignal);
    facts.configuration = cardSettingVerdict().word;
    facts.machine = platform::pc().machineFacts();
    facts.endWaitSet = session.settings.endWaitSet;
    facts.endWaitSeconds = session.settings.endWaitSeconds;
    facts.statusPath = session.settings.fleet.statusPath;
    facts.syslogFacility = session.settings.fleet.syslog ? session.settings.fleet.syslogFacilityName : std::string();
    facts.burnInTests = session.settings.fleet.burnInList;
    facts.metricsPath = session.settings.fleet.metricsPath;
    facts.arguments = argumentsOf(argc, argv);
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
    facts.statusFile = statusFileTally();
    facts.syslogLinesLost = session.settings.fleet.syslog ? systemLogTally().lost : 0;
    facts.cardPort = run::cardBasePort;
    facts.cardLine = run::cardIrq;
    const char* moravel = platform::pc().dosGetEnvironment("MORAVEL");
    facts.moravelSet = moravel != nullptr;
    if (moravel != nullptr) facts.moravel = moravel;
    facts.configurationResult = session.configurationResult;
    facts.stopSignal = stopSignal;
    facts.exitStatus = status;
    const std::string said = std::string(settingName(SettingId::Report)) + "=" + session.settings.reportPath + ": the report could not be written (";
    if (heldLog.isFile(session.settings.reportPath)) {  // the log has taken the report's name since the start
        return said + "it is the log file " + facts.logFile + ")";
    }
    std::string why;
    switch (writeReport(session.settings.reportPath, facts, why)) {
    case Replaced::Written: return "";
    case Replaced::HeldByAnotherRun: return said + why + ")";  // that run's log stays as it is
    case Replaced::Failed: break;
    }
    // A collector would take an earlier run's report left there for this run's.
    const bool removed = removeRegularFile(session.settings.reportPath);
    return said + why + ")" + (removed ? "; the earlier report there was removed" : "");
}

// After the screen is restored: versions of the status file (what: "status") or of its metrics
// that were lost or left alone, and a last one that is not there (the file would say the run is
// still going on).
void tellAboutRewrittenFile(SettingId id, const std::string& path, const char* what, const StatusFileTally& tally) {
    if (!tally.asked) return;
    const std::string said = std::string(settingName(id)) + "=" + path + ": ";
    if (tally.versionsLost != 0) {
        writeStderrLine(said + std::to_string(tally.versionsLost) + " " + what + " versions could not be written (the first: " +
                        tally.firstWhy + ")");
    }
    if (tally.leftAlone != 0) {
        writeStderrLine(said + std::to_string(tally.leftAlone) + " " + what + " versions were not written (" + kHeldByAnotherRun + ")");
    }
    if (!tally.lastWritten) writeStderrLine(said + "its last version could not be written: the file does not say the run ended");
}

void tellAboutStatusFile() {
    tellAboutRewrittenFile(SettingId::Status, session.settings.fleet.statusPath, "status", statusFileTally());
    tellAboutRewrittenFile(SettingId::Metrics, session.settings.fleet.metricsPath, "metrics", metricsFileTally());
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

void recordHostRefusal(int argc, const char* const* argv, const std::string& reason) {
    const char* logFile = argc > 2 ? argv[2] : nullptr;
    RefusedStart refused;
    refused.line = reason;
    refused.logInUse = logFile != nullptr && heldByAnotherRun(logFile);
    recordRefusedStart(argc, argv, logFile, refused);
}

void setStopSignalQuery(StopSignalQuery query) { stopSignalQuery = query; }

void setTerminalLostQuery(TerminalLostQuery query) { terminalLostQuery = query; }

void dropUnopenedLog() {
    if (!session.logOpened) heldLog.release(true);
}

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
    resetWatch();
    diagnostics::resetRegisterSnapshot();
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
    RefusedStart refused;
    if (!readProgramSettings(logFile, heldLog, session.settings, refused)) {
        recordRefusedStart(argc, argv, logFile, refused);
        return kStatusCannotStart;
    }
    writeStartReport(argc, argv);
    startUp(argc, argv);
    mainLoop();
    endRun(logFile);
    const int stopSignal = stopSignalQuery != nullptr ? stopSignalQuery() : 0;
    const int status = exitStatus(stopSignal);
    std::string reportTrouble;
    {
        // The orderly end's records, the last status and the report, are written whole.
        const ForcedEndHeld held;
        endWatch(howTheRunEnded(stopSignal), stopSignal, status);
        reportTrouble = writeRunReport(argc, argv, stopSignal, status);
    }
    tellAboutStatusFile();
    if (!reportTrouble.empty()) writeStderrLine(reportTrouble);
    if (session.settings.fleet.syslog) {
        if (const std::string trouble = systemLogTrouble(); !trouble.empty()) writeStderrLine(trouble);
    }
    return status;
}

}  // namespace app
