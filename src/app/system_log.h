// SPDX-License-Identifier: GPL-2.0-or-later
// The system log (TESTMV_SYSLOG=1 or a facility): the run's start, every failure and its end go
// to syslog(3) with the ident "testmv", so journald or rsyslog forward a fleet's results to one
// place.
#pragma once

#include <string>

#include "platform/pc.h"

namespace app {

// "1" (the user facility), or a facility's name: user, daemon, local0 ... local7. False and
// the reason otherwise.
bool parseSyslogFacility(const char* text, int& facility, std::string& name, std::string& why);

// Opens the log under the facility; closeSystemLog ends it. Until opened, nothing is sent.
void openSystemLog(int facility);
// One message at a severity (LOG_INFO, LOG_ERR, ...).
void systemLog(int severity, const std::string& message);
void closeSystemLog();

// Tests: the messages go as datagrams, in the form syslog(3) sends them ("<PRI>Mmm dd hh:mm:ss
// testmv[pid]: text", the time the machine's own), to this socket instead (nullptr: syslog(3)).
void setSystemLogSocket(const char* path);

}  // namespace app
