// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/settings.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "app/burnin_tests.h"
#include "app/catalogue.h"
#include "app/replace_file.h"
#include "app/echo_text.h"
#include "app/record_path.h"
#include "app/run_facts.h"
#include "app/run_report.h"
#include "app/status_file.h"
#include "app/system_log.h"
#include "platform/pc.h"

namespace app {
namespace {

using platform::SettingId;
using platform::settingName;

// A host setting that is set and not empty, read without cost: the fleet's settings leave a run
// without them the same run to the nanosecond.
const char* fleetSetting(SettingId id) {
    const char* value = platform::pc().hostSetting(settingName(id));
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool refuse(RefusedStart& refused, const std::string& line) {
    writeStderrLine(line);
    refused.line = line;
    return false;
}

bool refuse(RefusedStart& refused, SettingId id, const std::string& value, const std::string& why) {
    return refuse(refused, refusalText(id, value, why));
}

// A file rewritten through renames all the run (the status, its metrics): each rename would put
// it where the log, the report or the status file (status: nullptr for none) was.
bool rewrittenPathUsable(const char* path, const char* logFile, const char* status, std::string& why) {
    const char* report = platform::pc().hostSetting(settingName(SettingId::Report));
    if (logFile != nullptr && sameFile(path, logFile)) why = std::string("it is the log file ") + logFile;
    else if (report != nullptr && *report != '\0' && sameFile(path, report)) why = "it is the report's file";
    else if (status != nullptr && sameFile(path, status)) why = "it is the status file";
    else if (heldByAnotherRun(path)) why = kHeldByAnotherRun;
    return why.empty() && linksMayBeFollowed(path, why) && statusPathUsable(path, why);
}

bool readFleetSettings(const char* logFile, FleetSettings& fleet, RefusedStart& refused) {
    std::string why;
    if (const char* station = fleetSetting(SettingId::Station)) {
        if (!parseStation(station, fleet.station, why)) return refuse(refused, SettingId::Station, station, why);
        fleet.stationSet = true;
    }
    if (const char* status = fleetSetting(SettingId::Status)) {
        if (!rewrittenPathUsable(status, logFile, nullptr, why)) return refuse(refused, SettingId::Status, status, why);
        fleet.statusPath = status;
    }
    if (const char* syslog = fleetSetting(SettingId::Syslog)) {
        if (!parseSyslogFacility(syslog, fleet.syslogFacility, fleet.syslogFacilityName, why))
            return refuse(refused, SettingId::Syslog, syslog, why);
        fleet.syslog = true;
    }
    if (const char* tests = fleetSetting(SettingId::BurnInTests)) {
        if (!parseTestList(tests, kCatalogueCount, fleet.burnInTests, why)) return refuse(refused, SettingId::BurnInTests, tests, why);
        fleet.burnInList = tests;
    }
    if (const char* metrics = fleetSetting(SettingId::Metrics)) {
        if (!rewrittenPathUsable(metrics, logFile, fleet.statusPath.empty() ? nullptr : fleet.statusPath.c_str(), why))
            return refuse(refused, SettingId::Metrics, metrics, why);
        fleet.metricsPath = metrics;
    }
    return true;
}

}  // namespace

bool readProgramSettings(const char* logFile, LogLock& log, ProgramSettings& settings, RefusedStart& refused) {
    platform::Pc& pc = platform::pc();
    const char* endWait = pc.dosGetEnvironment(settingName(SettingId::EndWait));
    if (endWait != nullptr && *endWait != '\0') {
        if (!parseSeconds(endWait, settings.endWaitSeconds)) return refuse(refused, SettingId::EndWait, endWait, "");
        settings.endWaitSet = true;
    }
    if (!readFleetSettings(logFile, settings.fleet, refused)) return false;  // before the log is made
    const char* report = pc.dosGetEnvironment(settingName(SettingId::Report));
    const bool reportWanted = report != nullptr && *report != '\0';
    // The report's rename would put the JSON where the log was.
    const std::string sameAsLog = logFile != nullptr ? std::string("it is the log file ") + logFile : "";
    if (reportWanted && logFile != nullptr && sameFile(report, logFile)) return refuse(refused, SettingId::Report, report, sameAsLog);
    // Another run's log at the report's path would be replaced by the rename.
    if (reportWanted && heldByAnotherRun(report)) return refuse(refused, SettingId::Report, report, kHeldByAnotherRun);
    // A second run on one log would empty the first one's record: the log is locked for the run.
    // A burn-in whose record cannot be kept must not start as if it could.
    if (logFile != nullptr) {
        std::string why;
        switch (log.take(logFile, why)) {
        case LogLock::Taken::InUse:
            refused.logInUse = true;
            return refuse(refused, std::string(logFile) + ": " + why);
        case LogLock::Taken::Unopenable:
            return refuse(refused, std::string(logFile) + ": the log cannot be opened (" + why + ")");
        case LogLock::Taken::Unlocked:
            // A regular file on a file system without locks: the run goes on, and says so.
            if (const int error = probeLock(logFile); error != 0 && error != EWOULDBLOCK)
                writeStderrLine(std::string(logFile) + ": the log cannot be locked (" + std::strerror(error) +
                                "); a second run on it would not be refused");
            pc.hostHandFile(logFile, log.descriptor());
            break;
        case LogLock::Taken::Held: pc.hostHandFile(logFile, log.descriptor()); break;
        }
    }
    if (reportWanted) {
        std::string why;
        bool usable = linksMayBeFollowed(report, why) && reportPathUsable(report, why);
        // Seen through a link only now that the log is there.
        if (usable && log.isFile(report)) {
            usable = false;
            why = sameAsLog;
        }
        if (!usable) {
            log.release(true);  // a log made just now goes again
            return refuse(refused, SettingId::Report, report, why);
        }
        settings.reportPath = report;
    }
    return true;
}

bool parseSeconds(const char* text, uint32_t& seconds) {
    while (*text == ' ' || *text == '\t') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    uint32_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + uint32_t(*text++ - '0');
        if (value > platform::kLongestEndWait) return false;
    }
    while (*text == ' ' || *text == '\t') ++text;
    if (*text != '\0') return false;
    seconds = value;
    return true;
}

std::string refusalText(SettingId id, const std::string& value, const std::string& why) {
    return platform::settingRefusal(id, value, why);
}

void writeStderrLine(const std::string& text) {
    // The values in it (names, settings) are echoed as they came: escaped, the line stays one.
    const std::string line = "testmv: " + echoText(text) + "\n";
    platform::pc().dosWriteStderr(line.data(), line.size());
}

}  // namespace app
