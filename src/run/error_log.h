// The error log: time-stamped failure lines in DOS text form, each written through at once.
// A leaf unit (platform and clock only): tests log their failures with it.
#pragma once

#include <cstdint>

namespace run {

int16_t openErrorLog(const char* fileName);  // 1 when the file cannot be opened
void logLine(const char* text);
void closeErrorLog();

void resetErrorLog();

}  // namespace run
