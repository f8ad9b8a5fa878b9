// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux bus without a PC: its window copy over a plain buffer standing for a megabyte's
// mapping, and its interrupt devices over a socket pair standing for /dev/uioN (a read gives the
// 32-bit count, a write of the 32-bit 1 enables the line). Its port accesses need the PC: the
// real-kernel check makes them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/linux_bus.h"

namespace {

TEST(LinuxBusWindow, CopiesWithinTheMappedMegabyteAtAnyAlignment) {
    std::vector<uint8_t> megabyte(0x100000, 0xEE);
    hardware::StartedCard card;
    card.window[15] = megabyte.data();
    hardware::LinuxBus bus(card);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    bus.writePhysical(0xF00011, data, 5);  // odd start and end
    EXPECT_EQ(megabyte[0x10], 0xEE);
    EXPECT_EQ(std::memcmp(&megabyte[0x11], data, 5), 0);
    EXPECT_EQ(megabyte[0x16], 0xEE);
    uint8_t back[6] = {};
    bus.readPhysical(0xF00010, back, 6);
    const uint8_t expected[6] = {0xEE, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(back, expected, 6), 0);
    // a megabyte without a mapping reads as a floating bus and takes no write
    uint8_t none[2] = {};
    bus.readPhysical(0xE00000, none, 2);
    EXPECT_EQ(none[0], 0xFF);
    EXPECT_EQ(none[1], 0xFF);
    bus.writePhysical(0xE00000, data, 2);
    // nothing past the mapping's end
    bus.writePhysical(0xFFFFFE, data, 4);
    EXPECT_EQ(megabyte[0xFFFFE], 0xEE);
}

TEST(LinuxBusLines, ACountThatMovedFiresAndAnEnableWritesOne) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    hardware::StartedCard card;
    card.lineDescriptor[5] = pair[0];
    hardware::LinuxBus bus(card);
    auto enables = [&] {
        int n = 0;
        int32_t value = 0;
        while (read(pair[1], &value, sizeof value) == ssize_t(sizeof value)) {
            EXPECT_EQ(value, 1);
            ++n;
        }
        return n;
    };
    EXPECT_EQ(enables(), 1) << "a line an earlier run left masked is let in at the open";
    EXPECT_EQ(bus.firedLines(), 0u);
    const uint32_t count = 41;
    ASSERT_EQ(write(pair[1], &count, sizeof count), ssize_t(sizeof count));
    EXPECT_EQ(bus.firedLines(), 1u << 5);
    EXPECT_EQ(bus.firedLines(), 0u);
    bus.enableLine(5);
    bus.enableLine(10);  // no device
    EXPECT_EQ(enables(), 1);
    EXPECT_EQ(bus.waitDescriptors(), std::vector<int>{pair[0]});
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
