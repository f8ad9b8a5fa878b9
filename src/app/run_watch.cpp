// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/run_watch.h"

#include <syslog.h>

#include <cstdio>

#include "app/json_writer.h"
#include "app/metrics_file.h"
#include "app/status_file.h"
#include "app/system_log.h"
#include "run/run_record.h"

namespace app {

namespace {

// Keeps one record of the run in progress and renders it as a JSON status document, a metrics text
// and key=value system log lines. startWatch fills the record and hooks in the observer and the
// periodic housekeeping. After that the program reports its position through the watch calls,
// while the callbacks rewrite the files. Each rewrite renders the whole record afresh, so a field
// must be set before the write that is to show it. endWatch unhooks the callbacks, writes the
// final version and closes the log.
struct Watch {
    bool running = false;
    FleetSettings settings;
    StartFacts facts;
    std::string host;
    platform::WallTime programStart{};
    bool started = false;  // the start-up check is over
    bool withDeadline = false;
    int16_t entry = 0;
    uint32_t pass = 1;
    RunEnd end = RunEnd::Running;
    int stopSignal = 0;
    int exitStatus = 0;
    StatusFileTally status;
    StatusFileTally metrics;
    std::string cardKind;  // the records' name for the card under test
};

// File-wide because the observer and housekeeping callbacks are plain functions that get no
// context argument.
Watch watch;

// A value for a "key=value" log word: bare when it has no blank, quote or backslash.
std::string logValue(const std::string& text) {
    // An empty value is quoted too, so the word reads key="" and not a bare key=. An equals sign
    // also forces quotes, or the value could pass for another key.
    if (!text.empty() && text.find_first_of(" \"\\=") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        // The escape goes in front of the character: a"b becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The word carries its own trailing blank, so callers join it in front of the next key whether or
// not a station is set.
std::string stationWord(bool stationSet, const std::string& station) {
    return stationSet ? "station=" + logValue(station) + " " : std::string();
}

std::string stationWord() { return stationWord(watch.settings.stationSet, watch.settings.station); }

// Seconds to the moment the deadline passes: once its minute is over.
int64_t secondsLeft(const platform::WallTime& now) {
    const platform::WallTime deadline = wallTimeOf(run::deadlineStamp, now.utcOffsetSeconds);
    // With the deadline's minute starting at second 6000 and now at 6030, 6000 + 60 - 6030 leaves
    // 30. From 6060 on the result stays 0 and never goes negative.
    const int64_t left = deadline.unixSeconds + 60 - now.unixSeconds;
    return left > 0 ? left : 0;
}

std::string statusJson() {
    // Read once, so that the zone, the time written and the seconds left all describe the same
    // moment.
    const platform::WallTime now = platform::pc().wallTime();
    const run::RunRecord& record = run::runRecord();
    JsonWriter json;
    json.open('{');
    json.field("schema", kStatusSchema);
    json.field("program", std::string("testmv"));
    json.field("version", std::string(TESTMV_VERSION));
    json.field("host", watch.host);
    json.fieldOrNull("station", watch.settings.station, watch.settings.stationSet);
    json.field("zone", zoneText(now.utcOffsetSeconds));
    json.field("written", isoTime(now));
    json.field("started", isoTime(watch.programStart));
    // The end is tested first: a run that stops during the start-up check reads "ended", though
    // started is still false.
    const char* state = watch.end != RunEnd::Running ? "ended" : watch.started ? "running" : "start-up check";
    json.field("state", std::string(state));
    json.key("card");
    json.open('{');
    json.field("kind", watch.cardKind);
    json.close('}');
    json.field("pass", watch.pass);

    json.key("test");
    const run::TestTally* test = run::openTestTally();
    // A tally may still be open when the run ends, so the end alone also makes the test null.
    if (test == nullptr || watch.end != RunEnd::Running) {
        json.null();
    } else {
        json.open('{');
        json.key("number");
        // An open test without a catalogue entry keeps its name and run count but gets a null
        // number.
        if (watch.entry > 0) json.number(watch.entry);
        else json.null();
        json.field("name", test->name);
        json.field("run", test->runs);
        const run::TestTally* sub = run::openSubTestTally();
        json.fieldOrNull("subTest", sub != nullptr ? sub->name : std::string(), sub != nullptr);
        json.close('}');
    }

    json.field("failuresShown", record.failuresShown);
    json.key("failuresByCode");
    json.open('{');
    for (const run::FailureCodeTally& code : record.codes) json.field(code.code.c_str(), code.count);
    json.close('}');
    json.field("hoursAsked", watch.facts.hoursAsked);
    // Until watchRunStarted has been called, run::deadlineStamp is not to be relied on, so both
    // deadline fields stay null.
    const bool deadline = watch.started && watch.withDeadline;
    json.fieldOrNull("deadline", deadline ? isoTime(wallTimeOf(run::deadlineStamp, now.utcOffsetSeconds)) : "",
                     deadline);
    json.key("secondsLeft");
    // Counts to the end of the deadline's minute: with a deadline of 12:30:00 and a version
    // written at 12:29:50 this gives 70, not 10.
    if (deadline) json.number(secondsLeft(now));
    else json.null();

    json.key("ended");
    if (watch.end == RunEnd::Running) {
        json.null();
    } else {
        json.open('{');
        json.field("how", std::string(runEndWord(watch.end)));
        json.key("signal");
        if (watch.stopSignal > 0) json.number(watch.stopSignal);
        else json.null();
        json.field("exitStatus", watch.exitStatus);
        json.close('}');
    }
    json.close('}');
    json.text += '\n';
    return json.text;
}

std::string metricsText() {
    RunMetrics metrics;
    metrics.running = watch.end == RunEnd::Running;
    metrics.cardKind = watch.cardKind;
    metrics.station = watch.settings.station;
    metrics.pass = watch.pass;
    const run::TestTally* test = run::openTestTally();
    // Stricter than the JSON: a test with no catalogue number is left out here altogether, name
    // included.
    if (test != nullptr && metrics.running && watch.entry > 0) {
        metrics.testNumber = watch.entry;
        metrics.testName = test->name;
    }
    metrics.hoursAsked = watch.facts.hoursAsked;
    metrics.deadline = watch.started && watch.withDeadline;
    if (metrics.deadline) metrics.secondsLeft = secondsLeft(platform::pc().wallTime());
    // Borrowed from the live run record, not copied; the text is built before this function
    // returns.
    metrics.codes = &run::runRecord().codes;
    if (!metrics.running) {
        metrics.endedHow = runEndWord(watch.end);
        metrics.exitStatus = watch.exitStatus;
    }
    return app::metricsText(metrics);
}

// A failed write is only counted, so it never stops the run. lastWritten follows the latest
// attempt, while firstWhy keeps the first loss: failing with A and then B leaves two versions lost
// and the reason A. A file held by another run counts apart and records no reason.
void writeVersion(const std::string& path, const std::string& text, StatusFileTally& tally) {
    std::string why;
    const Replaced done = replaceFile(path, text, why);
    tally.lastWritten = done == Replaced::Written;
    if (done == Replaced::Written) return;
    if (done == Replaced::HeldByAnotherRun) ++tally.leftAlone;
    else if (tally.versionsLost++ == 0) tally.firstWhy = why;
}

// The status file and its metrics, each when asked for.
void writeStatus() {
    if (!watch.settings.statusPath.empty()) writeVersion(watch.settings.statusPath, statusJson(), watch.status);
    if (!watch.settings.metricsPath.empty()) writeVersion(watch.settings.metricsPath, metricsText(), watch.metrics);
}

// The version written here shows whatever number watchEntry last stored, so that call has to come
// before the test starts.
void onTestStarted() { writeStatus(); }

void onFailureShown(const run::Failure& failure, const char* text) {
    if (watch.settings.syslog) {
        char code[run::kFailureCodeSize];
        run::formatFailureCode(failure, code, sizeof code);
        std::string trimmed = text;
        // A text of blanks only is emptied here; the next erase then starts at npos + 1, which is
        // 0, and is harmless.
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        systemLog(LOG_ERR, "failure " + stationWord() + "code=" + (*code ? code : "none") +
                               " test=" + std::to_string(failure.test) + " text=" + logValue(trimmed));
    }
    writeStatus();
}

// Keeps the time written and the seconds left moving during a long test that shows no failure.
void housekeeping() { writeStatus(); }

const run::RunObserver kObserver{onTestStarted, onFailureShown};

}  // namespace

void startWatch(const FleetSettings& settings, const StartFacts& facts) {
    watch = Watch{};
    watch.running = true;
    watch.settings = settings;
    watch.facts = facts;
    watch.status.asked = !settings.statusPath.empty();
    watch.metrics.asked = !settings.metricsPath.empty();
    watch.cardKind = cardKind(platform::pc().machineFacts());
    watch.host = hostName();
    watch.programStart = platform::pc().wallTime();
    run::setRunObserver(&kObserver);
    // The system log alone needs no periodic call, since its lines come only from events.
    if (watch.status.asked || watch.metrics.asked) platform::pc().setHousekeeping(housekeeping, kStatusPeriodSeconds);
    if (settings.syslog) {
        openSystemLog(settings.syslogFacility);
        std::string line = "start " + stationWord() + "host=" + logValue(watch.host) +
                           " version=" TESTMV_VERSION " hours=" + std::to_string(facts.hoursAsked);
        if (facts.logRequested) line += " log=" + logValue(facts.logFile);
        line += " card=" + (facts.cardPort != 0 ? hexPort(facts.cardPort) : std::string("none"));
        line += " line=" + (facts.cardLine != 0 ? std::to_string(facts.cardLine) : std::string("none"));
        line += " kind=" + watch.cardKind;
        if (!settings.burnInList.empty()) line += " tests=" + logValue(settings.burnInList);
        systemLog(LOG_INFO, line);
    }
    writeStatus();
}

// Stores the number without writing; it appears with the next rewrite.
void watchEntry(int16_t testNumber) { watch.entry = testNumber; }

void watchRunStarted(bool withDeadline) {
    watch.started = true;
    watch.withDeadline = withDeadline;
    writeStatus();
}

void watchPass(uint32_t pass) { watch.pass = pass; }

void endWatch(RunEnd how, int stopSignal, int exitStatus) {
    // A second call does nothing, so the first reported end stands.
    if (!watch.running) return;
    watch.end = how;
    watch.stopSignal = stopSignal;
    watch.exitStatus = exitStatus;
    // Both hooks go before the last write, leaving no callback to rewrite the files after it.
    platform::pc().setHousekeeping(nullptr, 0);
    run::setRunObserver(nullptr);
    writeStatus();
    if (watch.settings.syslog) {
        std::string line = "end " + stationWord() + "how=" + runEndWord(how);
        if (stopSignal > 0) line += " signal=" + std::to_string(stopSignal);
        line += " failures=" + std::to_string(run::failuresShown()) + " exit=" + std::to_string(exitStatus);
        systemLog(exitStatus == 0 ? LOG_NOTICE : LOG_WARNING, line);
        closeSystemLog();
    }
    // Only the flag is cleared: the tallies and the host name stay readable until the next
    // startWatch or resetWatch.
    watch.running = false;
}

const StatusFileTally& statusFileTally() { return watch.status; }

const StatusFileTally& metricsFileTally() { return watch.metrics; }

// Works from its arguments alone, so it needs no startWatch before it.
std::string refusedStartMetrics(const std::string& station, int exitStatus) {
    RunMetrics metrics;
    metrics.station = station;
    metrics.endedHow = "refused";
    metrics.exitStatus = exitStatus;
    return app::metricsText(metrics);
}

// Opens and closes the one shared system log, so it must not be called while a run is logging:
// that run's later lines would be dropped. The tally outlives the close, and systemLogTrouble can
// still report a lost line.
void logRefusedStart(int facility, bool stationSet, const std::string& station, const std::string& reason) {
    openSystemLog(facility);
    systemLog(LOG_ERR, "refused " + stationWord(stationSet, station) + "host=" + logValue(hostName()) + " version=" TESTMV_VERSION +
                           " reason=" + logValue(reason));
    closeSystemLog();
}

const std::string& watchHostName() { return watch.host; }

// Drops the run without a final status or an end line; use endWatch for a run that is to be
// reported.
void resetWatch() {
    if (watch.running) {
        run::setRunObserver(nullptr);
        closeSystemLog();
    }
    watch = Watch{};
}

}  // namespace app
