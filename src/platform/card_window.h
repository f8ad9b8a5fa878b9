// SPDX-License-Identifier: GPL-2.0-or-later
// The card's frame buffer window on the ISA bus: the bus decodes 24 address bits (16 MB), the
// card's window register picks one of its 16 megabytes, and megabyte 0 is the PC's conventional
// memory, so a window may sit at megabytes 1 to 15. The card layer, the real card's guards, its
// start-up decisions and the probe read these.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kBusAddressBits = 24;
inline constexpr uint32_t kBusAddressSpace = uint32_t(1) << kBusAddressBits;  // 16 MB
inline constexpr uint32_t kBusAddressMask = kBusAddressSpace - 1;
inline constexpr int kMegabyteBits = 20;
inline constexpr uint32_t kMegabyte = uint32_t(1) << kMegabyteBits;  // one window

// The window register's values 0..15, one a megabyte of the bus.
inline constexpr int kBusMegabytes = int(kBusAddressSpace / kMegabyte);
inline constexpr int kFirstWindowMegabyte = 1;  // below it: conventional memory
inline constexpr int kLastWindowMegabyte = kBusMegabytes - 1;
static_assert(kBusMegabytes == 16 && kLastWindowMegabyte == 15);

// The megabyte a value of the window register picks: its low four bits.
constexpr int windowRegisterMegabyte(uint8_t value) { return value & (kBusMegabytes - 1); }
constexpr bool isWindowMegabyte(int megabyte) {
    return megabyte >= kFirstWindowMegabyte && megabyte <= kLastWindowMegabyte;
}
// The megabyte of the bus an address falls in, the address decoded to 24 bits.
constexpr int busMegabyte(uint32_t address) { return int((address & kBusAddressMask) >> kMegabyteBits); }
// The address where megabyte starts.
constexpr uint32_t megabyteAddress(int megabyte) { return uint32_t(megabyte) << kMegabyteBits; }
// The offset of address inside its megabyte.
constexpr uint32_t megabyteOffset(uint32_t address) { return address & (kMegabyte - 1); }

}  // namespace platform
