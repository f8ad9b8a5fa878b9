// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/error_log.h"

#include <cstdio>
#include <cstring>

#include "run/clock.h"
#include "platform/pc.h"

namespace run {
namespace {

constexpr int kNoLog = -1;
int logHandle = kNoLog;
ErrorLogTally tally;

// A line the log was to get and did not.
void lineLost(bool askMachine) {
    ++tally.linesLost;
    if (askMachine && tally.firstWriteError == 0) tally.firstWriteError = platform::pc().dosExtendedError();
}

}  // namespace

int16_t openErrorLog(const char* fileName) {
    if (logHandle != kNoLog || tally.asked) return logHandle != kNoLog ? 0 : 1;  // opened once a run
    tally.asked = true;
    int handle = platform::pc().dosCreateFile(fileName);
    if (handle < 0) {
        tally.openError = platform::pc().dosExtendedError();
        ++tally.lines;  // "Error log opened." is missed too
        lineLost(false);
        return 1;
    }
    tally.opened = true;
    logHandle = handle;
    logLine("Error log opened.");
    return 0;
}

void logLine(const char* text) {
    if (logHandle == kNoLog) {
        // Asked for and not opened: the line is missed, and counted so the run says so.
        if (tally.asked) {
            ++tally.lines;
            lineLost(false);
        }
        return;
    }
    ++tally.lines;
    ClockStamp now{};
    readClock(now);
    char stamp[kStampTextSize];
    formatStamp(now, stamp, sizeof stamp);
    // Each line goes to the file with its own DOS write: a run that loses power keeps it.
    char line[kStampTextSize + 2 + 160 + 2];
    int length = std::snprintf(line, sizeof line - 2, "%s: %s", stamp, text);
    if (length < 0) {
        lineLost(false);
        return;
    }
    if (size_t(length) > sizeof line - 3) length = int(sizeof line - 3);
    line[length++] = '\r';
    line[length++] = '\n';
    // A line that does not go through leaves nothing in the file (the machine takes back a
    // part); the run goes on, and the count tells it at the end.
    if (!platform::pc().dosWriteFile(logHandle, line, uint16_t(length))) lineLost(true);
}

void closeErrorLog() {
    if (logHandle == kNoLog) {
        if (tally.asked) logLine("Error log closed.");  // counted as missed
        return;
    }
    logLine("Error log closed.");
    platform::pc().dosCloseFile(logHandle);
    logHandle = kNoLog;
}

const ErrorLogTally& errorLogTally() { return tally; }

void resetErrorLog() {
    logHandle = kNoLog;
    tally = ErrorLogTally{};
}

}  // namespace run
