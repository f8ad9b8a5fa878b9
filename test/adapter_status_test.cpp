// SPDX-License-Identifier: GPL-2.0-or-later
// The adapter's status register read at just before and just after each edge of the 70 Hz text
// timing. (How the program's writes wait on it is the console's: screen_test.)
#include "devices/adapter_status.h"

#include <gtest/gtest.h>

namespace {

using devices::AdapterStatus;

constexpr uint64_t kLine = 31778;  // ns
constexpr uint64_t kFrame = 449 * kLine;
constexpr uint64_t kHorizontalBlankStart = kLine - 6356;

struct Case {
    const char* what;
    uint64_t atNs;
    uint8_t status;
};

// Bit 0: blanking (each line's end, and lines 400-448); bit 3: retrace (lines 412 and 413).
TEST(AdapterStatus, BitsAtTheEdges) {
    devices::MachineClock clock;
    AdapterStatus status(clock);
    const Case cases[] = {
        {"frame start", 0, 0x00},
        {"before line 0's blanking", kHorizontalBlankStart - 1, 0x00},
        {"line 0's blanking", kHorizontalBlankStart, 0x01},
        {"line 1", kLine, 0x00},
        {"end of line 399", 400 * kLine - 1, 0x01},
        {"line 400: vertical blanking", 400 * kLine, 0x01},
        {"before line 412's start", 412 * kLine - 1, 0x01},
        {"retrace starts", 412 * kLine, 0x09},
        {"retrace's last nanosecond", 414 * kLine - 1, 0x09},
        {"retrace over, still blank", 414 * kLine, 0x01},
        {"last of the frame", kFrame - 1, 0x01},
        {"next frame", kFrame, 0x00},
        {"retrace of frame 1000", 1000 * kFrame + 413 * kLine, 0x09},
    };
    for (const Case& c : cases) {
        clock.advanceTo(c.atNs);
        EXPECT_EQ(status.readPort(0), c.status) << c.what;
    }
}

// The colour and the monochrome register sit at their own port only; writes change nothing.
TEST(AdapterStatus, MappedAtItsOwnPortOnly) {
    devices::MachineClock clock;
    clock.advanceTo(412 * kLine);
    const devices::PortRange colour = AdapterStatus::portsAt(platform::kColourPortBase);
    const devices::PortRange mono = AdapterStatus::portsAt(platform::kMonoPortBase);
    uint16_t offset = 1;
    EXPECT_TRUE(colour.holds(0x3DA, offset) && offset == 0);
    EXPECT_FALSE(colour.holds(0x3BA, offset));
    EXPECT_FALSE(colour.holds(0x3D4, offset));
    EXPECT_FALSE(colour.holds(0x3DB, offset));
    EXPECT_TRUE(mono.holds(0x3BA, offset) && offset == 0);
    AdapterStatus status(clock);
    EXPECT_EQ(status.readPort(0), 0x09);
    status.writePort(0, 0x00);
    EXPECT_EQ(status.readPort(0), 0x09);
}

}  // namespace
