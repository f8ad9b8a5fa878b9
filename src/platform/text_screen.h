// SPDX-License-Identifier: GPL-2.0-or-later
// The text screen of the PC's display adapter: 80 x 25 cells of character and attribute, the
// text page's segment and the adapter's ports (colour or monochrome).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

inline constexpr uint16_t kColourSegment = 0xB800;  // text page
inline constexpr uint16_t kMonoSegment = 0xB000;
inline constexpr uint16_t kColourPortBase = 0x3D0;  // adapter ports
inline constexpr uint16_t kMonoPortBase = 0x3B0;
inline constexpr uint16_t kCrtcIndexOffset = 0x04;       // 0x3D4 / 0x3B4, as the BIOS records it
inline constexpr uint16_t kStatusRegisterOffset = 0x0A;  // 0x3DA / 0x3BA
inline constexpr uint8_t kStatusDisplayDisabled = 0x01;  // blanking: horizontal or vertical
inline constexpr uint8_t kStatusVerticalRetrace = 0x08;

}  // namespace platform
