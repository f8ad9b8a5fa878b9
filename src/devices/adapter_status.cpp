// SPDX-License-Identifier: GPL-2.0-or-later
#include "devices/adapter_status.h"

#include "platform/text_screen.h"

namespace devices {
namespace {

constexpr uint64_t kLineNs = 31778;
constexpr uint64_t kLinesPerFrame = 449;
constexpr uint64_t kHorizontalBlankNs = 6356;
constexpr uint64_t kVisibleLines = 400;
constexpr uint64_t kRetraceFirstLine = 412;
constexpr uint64_t kRetraceLines = 2;

}  // namespace

uint8_t AdapterStatus::statusAt(uint64_t nowNs) {
    const uint64_t inFrame = nowNs % (kLineNs * kLinesPerFrame);
    const uint64_t line = inFrame / kLineNs;
    const bool horizontalBlank = inFrame % kLineNs >= kLineNs - kHorizontalBlankNs;
    const bool verticalBlank = line >= kVisibleLines;
    const bool retrace = line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines;
    return uint8_t((horizontalBlank || verticalBlank ? platform::kStatusDisplayDisabled : 0) |
                   (retrace ? platform::kStatusVerticalRetrace : 0));
}

// A frame is a whole number of lines, so every edge sits at a line start or where horizontal
// blanking begins.
uint64_t AdapterStatus::nextChangeNs(uint64_t nowNs) {
    const uint64_t inLine = nowNs % kLineNs;
    const uint64_t lineStart = nowNs - inLine;
    const uint64_t blankStart = kLineNs - kHorizontalBlankNs;
    return inLine < blankStart ? lineStart + blankStart : lineStart + kLineNs;
}

}  // namespace devices
