// SPDX-License-Identifier: GPL-2.0-or-later
// Where the PC keeps things in its first megabyte, as the board's units share them: linear
// addresses, the BIOS data area's fields the board itself maintains, the text page, extended memory.
#pragma once

#include <cstdint>

#include "platform/bios_data_area.h"
#include "platform/text_screen.h"

namespace devices::memory_map {

constexpr uint32_t linearOf(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) * 16 + offset) & 0xFFFFF;
}
constexpr uint32_t biosData(uint16_t offset) { return linearOf(platform::kBiosDataSegment, offset); }

constexpr uint32_t kBdaVideoMode = biosData(platform::kBiosVideoModeOffset);
constexpr uint32_t kBdaColumns = biosData(platform::kBiosColumnsOffset);
constexpr uint32_t kBdaCrtcPort = biosData(platform::kBiosVideoPortOffset);
constexpr uint32_t kBdaTickCount = biosData(platform::kBiosTickLowOffset);  // dword
constexpr uint32_t kBdaMidnight = biosData(platform::kBiosMidnightOffset);

constexpr uint32_t kRowBytes = platform::kScreenColumns * 2;
constexpr uint32_t kTextPageBytes = platform::kScreenRows * kRowBytes;
constexpr uint32_t kAllRows = (1u << platform::kScreenRows) - 1;

constexpr uint32_t kConventionalBytes = 0x100000;
constexpr uint32_t kExtendedBase = 0x100000;
constexpr uint32_t kExtendedBytes = 3 * 0x100000;  // 1 MB .. 4 MB

}  // namespace devices::memory_map
