// SPDX-License-Identifier: GPL-2.0-or-later
// The system log (TESTMV_SYSLOG=1 or a facility): the run's start, every failure and its end go
// to the system log's socket, /dev/log, with the ident "testmv" and the process number, in the
// form syslog(3) gives them, so journald or rsyslog forward a fleet's results to one place. The
// socket is the program's own and never waits: a message the socket does not take at once (a
// reader that stopped reading, no /dev/log at all) is counted as lost, and the run goes on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc.h"

namespace app {

// "1" (the user facility), or a facility's name: user, daemon, local0 ... local7. False and
// the reason otherwise.
bool parseSyslogFacility(const char* text, int& facility, std::string& name, std::string& why);

// Opens the log under the facility (the count of lines starts again); closeSystemLog ends it.
// Until opened, nothing is sent.
void openSystemLog(int facility);
// One message at a severity (LOG_INFO, LOG_ERR, ...), its control characters escaped
// (echoText): a value in it cannot start a line of its own.
void systemLog(int severity, const std::string& message);
void closeSystemLog();

// The messages of the last log opened: sent or not, those lost, and why the first was lost.
struct SystemLogTally {
    uint32_t lines = 0;
    uint32_t lost = 0;
    std::string firstWhy;  // "/dev/log: No such file or directory"; "" when none was lost
};
const SystemLogTally& systemLogTally();
// The line for standard error after the run: "3 of 12 lines could not be sent to the system log
// (/dev/log: ...)"; "" when every line went.
std::string systemLogTrouble();

// Tests: the socket the messages go to instead of /dev/log (nullptr: /dev/log again).
void setSystemLogSocket(const char* path);

}  // namespace app
