// SPDX-License-Identifier: GPL-2.0-or-later
// What each thing the program does costs in machine time. Both machines charge these: the
// simulated machine as virtual time, the host as a paced delay on the monotonic clock. The
// program's counted waits rely on PC speeds (65536 VSync polls must outlast one 20 ms field;
// 65536 freeze reads must outlast one field), and these figures keep that true.
#pragma once

#include <cstdint>

namespace devices::cost {

inline constexpr uint64_t kPortAccessNs = 1000;   // one ISA bus cycle, in or out
inline constexpr uint64_t kBiosCallNs = 2000;     // any BIOS or DOS service call
inline constexpr uint64_t kMemoryAccessNs = 50;   // one real-mode memory read or write
inline constexpr uint64_t kInstructionNs = 10;    // one plain instruction of a delay or busy loop
inline constexpr uint64_t kFlagChangeNs = 10;     // CLI or STI
inline constexpr uint64_t kMovedByteNs = 50;      // per byte of an extended memory block move

}  // namespace devices::cost
