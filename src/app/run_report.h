// SPDX-License-Identifier: GPL-2.0-or-later
// The run report (TESTMV_REPORT): a JSON document written at the end of every run from the run
// record, to a temporary file of its own (mkstemp) in the report's folder and then renamed, so a
// reader never sees half a file and no other file is emptied or removed on the way. The schema
// is documented in doc/run-report.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/replace_file.h"
#include "app/run_facts.h"
#include "platform/pc.h"
#include "run/clock.h"

namespace app {

inline constexpr int kReportSchema = 1;

// The status file's versions over the run.
struct StatusFileTally {
    bool asked = false;          // TESTMV_STATUS named one
    uint32_t versionsLost = 0;   // could not be written (a full disk)
    uint32_t leftAlone = 0;      // not written: another run holds the file there
    bool lastWritten = false;    // the last version (the end's) is there
    std::string firstWhy;        // the first lost version's reason
};

// What the program knows of the run besides the run record.
struct ReportFacts {
    std::vector<std::string> arguments;  // argv[1] on
    run::ClockStamp start{};
    run::ClockStamp end{};
    std::string startLine;  // "Start: ..." as the screen shows it
    std::string endLine;
    int16_t hoursAsked = 0;
    bool deadlineReached = false;
    std::string logFile;  // "" for none
    bool logOpened = false;
    std::string logError;       // why lines did not reach the log ("" for none)
    uint32_t logLinesLost = 0;  // lines the log was to get and did not
    uint32_t syslogLinesLost = 0;  // system log messages the socket did not take
    StatusFileTally statusFile;  // how the status file's versions went (asked: false for none)
    uint16_t cardPort = 0;
    int16_t cardLine = 0;
    bool moravelSet = false;
    std::string moravel;
    int16_t configurationResult = 0;  // readCardConfiguration's code
    std::string configuration;        // what the program made of it ("read", "no port", ...); "" from the code
    int stopSignal = 0;
    int exitStatus = 0;

    // For a fleet: where, when to the second, how it ended, and the settings as read.
    std::string host;
    bool stationSet = false;
    std::string station;
    platform::WallTime startTime{};  // the machine's clock at start and end
    platform::WallTime endTime{};
    RunEnd endedBy = RunEnd::Escape;
    platform::MachineFacts machine;
    bool endWaitSet = false;
    uint32_t endWaitSeconds = 0;
    std::string statusPath;      // "" for none
    std::string syslogFacility;  // "" for none
    std::string burnInTests;     // "" for none
    std::string metricsPath;     // "" for none
};

// Before anything is drawn: can a report be written at path? False and the reason otherwise
// (among them: the path is there and is no regular file, a device or a pipe, which the rename
// would replace).
bool reportPathUsable(const std::string& path, std::string& why);
// The two paths name one file: the same device and inode when both are there, else the same
// path once resolved (symbolic links, "..", a missing last part).
bool sameFile(const std::string& a, const std::string& b);
// The document itself.
std::string reportJson(const ReportFacts& facts);
// Writes it through the temporary name.
Replaced writeReport(const std::string& path, const ReportFacts& facts, std::string& why);

// The short record a report or a status file holds while no full one can: "running" (a report
// from the run's start to its orderly end) or "refused" (a start refused with status 2).
struct ShortRecord {
    const char* state = "running";
    int schema = kReportSchema;
    std::vector<std::string> arguments;
    std::string host;
    bool stationSet = false;
    std::string station;
    platform::WallTime written{};
    std::string cardKind;  // "" when not known yet (a refused start)
    std::string reason;    // a refusal's line, "testmv: " left off; "" for none
};
std::string shortRecordJson(const ShortRecord& record);

// A JSON string literal, quotes included. Valid UTF-8 goes as it is; any other byte from 0x7F on
// is written as \u007F..\u00FF, one escape per byte.
std::string jsonString(const std::string& text);

}  // namespace app
