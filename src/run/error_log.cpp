#include "run/error_log.h"

#include <cstdio>
#include <cstring>

#include "run/clock.h"
#include "platform/pc.h"

namespace run {
namespace {

constexpr int kNoLog = -1;
int logHandle = kNoLog;

}  // namespace

int16_t openErrorLog(const char* fileName) {
    if (logHandle != kNoLog) return 0;  // opened once a run
    int handle = platform::pc().dosCreateFile(fileName);
    if (handle < 0) return 1;
    logHandle = handle;
    logLine("Error log opened.");
    return 0;
}

void logLine(const char* text) {
    if (logHandle == kNoLog) return;
    ClockStamp now{};
    readClock(now);
    char stamp[kStampTextSize];
    formatStamp(now, stamp, sizeof stamp);
    // Each line goes to the file with its own DOS write: a run that loses power keeps it.
    char line[kStampTextSize + 2 + 160 + 2];
    int length = std::snprintf(line, sizeof line - 2, "%s: %s", stamp, text);
    if (length < 0) return;
    if (size_t(length) > sizeof line - 3) length = int(sizeof line - 3);
    line[length++] = '\r';
    line[length++] = '\n';
    platform::pc().dosWriteFile(logHandle, line, uint16_t(length));
}

void closeErrorLog() {
    if (logHandle == kNoLog) return;
    logLine("Error log closed.");
    platform::pc().dosCloseFile(logHandle);
    logHandle = kNoLog;
}

void resetErrorLog() { logHandle = kNoLog; }

}  // namespace run
