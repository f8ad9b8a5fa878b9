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
    AdapterStatus status(clock, 0x3DA);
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
        EXPECT_EQ(status.readPort(0x3DA), c.status) << c.what;
    }
}

// The colour and the monochrome register answer only at their own port; writes change nothing.
TEST(AdapterStatus, DecodesItsOwnPortOnly) {
    devices::MachineClock clock;
    clock.advanceTo(412 * kLine);
    AdapterStatus colour(clock, 0x3DA), mono(clock, 0x3BA);
    EXPECT_TRUE(colour.claimsPort(0x3DA));
    EXPECT_FALSE(colour.claimsPort(0x3BA));
    EXPECT_FALSE(colour.claimsPort(0x3D4));
    EXPECT_TRUE(mono.claimsPort(0x3BA));
    EXPECT_EQ(mono.readPort(0x3BA), 0x09);
    colour.writePort(0x3DA, 0x00);
    EXPECT_EQ(colour.readPort(0x3DA), 0x09);
}

}  // namespace
