// SPDX-License-Identifier: GPL-2.0-or-later
// The error log: time-stamped failure lines in DOS text form, each written through at once.
// A leaf unit (platform and clock only): tests log their failures with it.
#pragma once

#include <cstdint>

namespace run {

int16_t openErrorLog(const char* fileName);  // 1 when the file cannot be opened
void logLine(const char* text);
void closeErrorLog();

// What became of the log's lines, for the word after the run: a log that cannot be written is
// not told on the screen, so this is the only trace of it.
struct ErrorLogTally {
    bool asked = false;     // openErrorLog was called
    bool opened = false;    // and the file could be opened
    int32_t openError = 0;  // why not (the machine's error number; 0: it did not say)
    uint32_t lines = 0;     // lines the log was to get (with an unopened log: every one it missed)
    uint32_t linesLost = 0; // of those, lines that did not reach the file, whole or in part
    int32_t firstWriteError = 0;  // why the first of them did not
};
const ErrorLogTally& errorLogTally();

void resetErrorLog();

}  // namespace run
