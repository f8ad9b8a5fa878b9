// SPDX-License-Identifier: GPL-2.0-or-later
// The run as a fleet sees it while it goes: the status file (TESTMV_STATUS), its metrics
// (TESTMV_METRICS) and the system log (TESTMV_SYSLOG), with the host and the station (TESTMV_STATION). The program tells it where the
// run stands; the run record tells it of every test start and failure. Neither draws nor waits,
// and neither costs the machine any time: a run is the same run with them or without.
#pragma once

#include <cstdint>
#include <string>

#include "app/burnin_tests.h"
#include "app/run_facts.h"
#include "app/run_report.h"
#include "platform/host_settings.h"
#include "run/clock.h"

namespace app {

// The fleet's host settings as read at start.
struct FleetSettings {
    bool stationSet = false;
    std::string station;             // TESTMV_STATION
    std::string statusPath;          // TESTMV_STATUS; "" for none
    std::string metricsPath;         // TESTMV_METRICS; "" for none
    bool syslog = false;             // TESTMV_SYSLOG
    int syslogFacility = 0;
    std::string syslogFacilityName;  // "user", "local3", ...
    std::string burnInList;          // TESTMV_BURNIN_TESTS as given; "" for none
    TestSet burnInTests = 0;         // 0: the whole catalogue
};

// What the program has read by the time the run starts.
struct StartFacts {
    int16_t hoursAsked = 0;
    bool logRequested = false;
    std::string logFile;
    uint16_t cardPort = 0;  // 0: none read
    int16_t cardLine = 0;   // 0: none read
};

// How often the status file is rewritten while nothing else happens (machine seconds).
inline constexpr uint16_t kStatusPeriodSeconds = platform::kStatusPeriodSeconds;

// The run begins (before the start-up check): the first status, the system log's start line;
// the run record's observer and, with a status file, the machine's housekeeping are set.
void startWatch(const FleetSettings& settings, const StartFacts& facts);
// The catalogue entry about to start (its test number), 0 once it is over.
void watchEntry(int16_t testNumber);
// The start-up check is over: the run has started and, with hours, its deadline
// (run::deadlineStamp) is known.
void watchRunStarted(bool withDeadline);
// The unattended cycle's round through its tests, 1 on.
void watchPass(uint32_t pass);
// The run is over: the last status, the system log's end line; observer and housekeeping gone.
void endWatch(RunEnd how, int stopSignal, int exitStatus);
// How the status file's versions went so far, and the metrics file's.
const StatusFileTally& statusFileTally();
const StatusFileTally& metricsFileTally();
// A start refused (status 2): the metrics of a run that did not start, card kind not known.
std::string refusedStartMetrics(const std::string& station, int exitStatus);
// A start refused (status 2): one line to the system log under facility, with the refusal's line.
void logRefusedStart(int facility, bool stationSet, const std::string& station, const std::string& reason);

const std::string& watchHostName();  // this computer's name, read at startWatch

void resetWatch();

}  // namespace app
