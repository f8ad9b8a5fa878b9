// SPDX-License-Identifier: GPL-2.0-or-later
// The host settings the program itself reads (platform/host_settings.h declares them), and the log
// and report files, read and checked before anything is drawn and before any file is emptied.
#pragma once

#include <cstdint>
#include <string>

#include "app/log_lock.h"
#include "app/run_watch.h"
#include "platform/host_settings.h"

namespace app {

// The settings as the run keeps them.
struct ProgramSettings {
    bool endWaitSet = false;  // TESTMV_END_WAIT given
    uint32_t endWaitSeconds = 0;
    std::string reportPath;  // TESTMV_REPORT; "" for no report
    FleetSettings fleet;     // TESTMV_STATION, TESTMV_STATUS, TESTMV_SYSLOG, TESTMV_BURNIN_TESTS, TESTMV_METRICS
};

// A start refused: the line standard error got ("testmv: " left off), and whether another run
// holds the log (its report and status file are likely this run's too, and are left alone).
struct RefusedStart {
    std::string line;
    bool logInUse = false;
};

// Reads them into settings and takes the log's lock in log (logFile nullptr: no log). False
// after one line on standard error (kept in refused), with no lock held and no log left behind.
bool readProgramSettings(const char* logFile, LogLock& log, ProgramSettings& settings, RefusedStart& refused);

// TESTMV_END_WAIT: a whole number of seconds from 0 to 86400, blanks around it allowed.
bool parseSeconds(const char* text, uint32_t& seconds);

// The line that refuses a setting's value, from its row: "TESTMV_CARD=real: simulated or hardware".
std::string refusalText(platform::SettingId id, const std::string& value, const std::string& why);

// "testmv: " and text as one line on standard error, its control characters escaped (echoText).
void writeStderrLine(const std::string& text);

}  // namespace app
