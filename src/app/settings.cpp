// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/settings.h"

#include <cctype>

#include "app/burnin_tests.h"
#include "app/catalogue.h"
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

bool refuse(SettingId id, const std::string& value, const std::string& why) {
    writeStderrLine(refusalText(id, value, why));
    return false;
}

bool readFleetSettings(const char* logFile, FleetSettings& fleet) {
    std::string why;
    if (const char* station = fleetSetting(SettingId::Station)) {
        if (!parseStation(station, fleet.station, why)) return refuse(SettingId::Station, station, why);
        fleet.stationSet = true;
    }
    if (const char* status = fleetSetting(SettingId::Status)) {
        // Each rename would put the status where the log or the report was.
        const char* report = platform::pc().hostSetting(settingName(SettingId::Report));
        if (logFile != nullptr && sameFile(status, logFile)) why = std::string("it is the log file ") + logFile;
        else if (report != nullptr && *report != '\0' && sameFile(status, report)) why = "it is the report's file";
        if (!why.empty() || !linksMayBeFollowed(status, why) || !statusPathUsable(status, why))
            return refuse(SettingId::Status, status, why);
        fleet.statusPath = status;
    }
    if (const char* syslog = fleetSetting(SettingId::Syslog)) {
        if (!parseSyslogFacility(syslog, fleet.syslogFacility, fleet.syslogFacilityName, why))
            return refuse(SettingId::Syslog, syslog, why);
        fleet.syslog = true;
    }
    if (const char* tests = fleetSetting(SettingId::BurnInTests)) {
        if (!parseTestList(tests, kCatalogueCount, fleet.burnInTests, why)) return refuse(SettingId::BurnInTests, tests, why);
        fleet.burnInList = tests;
    }
    return true;
}

}  // namespace

bool readProgramSettings(const char* logFile, LogLock& log, ProgramSettings& settings) {
    platform::Pc& pc = platform::pc();
    const char* endWait = pc.dosGetEnvironment(settingName(SettingId::EndWait));
    if (endWait != nullptr && *endWait != '\0') {
        if (!parseSeconds(endWait, settings.endWaitSeconds)) return refuse(SettingId::EndWait, endWait, "");
        settings.endWaitSet = true;
    }
    if (!readFleetSettings(logFile, settings.fleet)) return false;  // before the log is made
    const char* report = pc.dosGetEnvironment(settingName(SettingId::Report));
    const bool reportWanted = report != nullptr && *report != '\0';
    // The report's rename would put the JSON where the log was.
    const std::string sameAsLog = logFile != nullptr ? std::string("it is the log file ") + logFile : "";
    if (reportWanted && logFile != nullptr && sameFile(report, logFile)) return refuse(SettingId::Report, report, sameAsLog);
    // A second run on one log would empty the first one's record: the log is locked for the run.
    // A burn-in whose record cannot be kept must not start as if it could.
    if (logFile != nullptr) {
        std::string why;
        switch (log.take(logFile, why)) {
        case LogLock::Taken::InUse:
            writeStderrLine(std::string(logFile) + ": " + why);
            return false;
        case LogLock::Taken::Unopenable:
            writeStderrLine(std::string(logFile) + ": the log cannot be opened (" + why + ")");
            return false;
        case LogLock::Taken::Held:
        case LogLock::Taken::Unlocked: pc.hostHandFile(logFile, log.descriptor()); break;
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
            return refuse(SettingId::Report, report, why);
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
    const platform::HostSetting& row = platform::hostSetting(id);
    std::string text = row.name;
    if (row.valueJoin != nullptr) text += row.valueJoin + value;  // a station's text may not be printable
    text += row.refusalBefore;
    text += why;
    text += row.refusalAfter;
    return text;
}

void writeStderrLine(const std::string& text) {
    const std::string line = "testmv: " + text + "\n";
    platform::pc().dosWriteStderr(line.data(), line.size());
}

}  // namespace app
