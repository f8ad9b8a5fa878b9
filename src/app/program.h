// SPDX-License-Identifier: GPL-2.0-or-later
// The program's entry: the whole run, from the command line to the restored screen.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"  // parseSeconds

namespace app {

// Runs testmv with its command line (argv[0] is the program name); returns the exit status.
int testmvMain(int argc, const char* const* argv);

// The hours argument: decimal, blanks before it and a sign allowed; text that is no number gives
// 0, a negative count 0, and a count past 32767 stops there.
int16_t parseHours(const char* text);

// A start the host refused before the program ran (its own settings, the terminal, the real
// card's start): the refused record at a sound report and status path and the system log's line,
// as the program's own refusals leave them. reason: the line standard error got, "testmv: " left
// off. The machine must be installed.
void recordHostRefusal(int argc, const char* const* argv, const std::string& reason);

// Puts every subsystem's program-wide state back to its start value (a fresh run).
void resetProgramState();
// A log this run made but never opened goes again (a host that exits before the screen starts).
void dropUnopenedLog();

// The signal (0 for none) that made the machine end the run in order: the host's main asks its
// machine. The exit status is then 128 + the signal's number.
using StopSignalQuery = int (*)();
void setStopSignalQuery(StopSignalQuery query);
// Whether that stop came from a terminal that went away (the report and the status file say
// "terminal-lost" rather than "signal"); the host's main asks its machine.
using TerminalLostQuery = bool (*)();
void setTerminalLostQuery(TerminalLostQuery query);

}  // namespace app
