// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine's settings: where the card answers and which faults it carries.
#include "host/host_machine.h"

#include <gtest/gtest.h>

#include "devices/moravel_faults.h"

namespace {

devices::CardFault parsed(const std::string& name) {
    devices::CardFault fault;
    EXPECT_TRUE(devices::parseCardFault(name, fault, nullptr)) << name;
    return fault;
}

struct PortCase {
    const char* value;  // TESTMV_CARD_PORT, nullptr: not set
    bool ok;
    uint16_t port;
};

const PortCase kPorts[] = {
    {nullptr, true, 0x2A0},  // the card's usual place
    {"", true, 0x2A0},
    {"300", true, 0x300},
    {"0x2a0", true, 0x2A0},
    {" 3E0 ", true, 0x3E0},
    {"100", true, 0x100},
    {"FFFE", true, 0xFFFE},
    {"FF", false, 0},     // the system board's range: PIC, timer, keyboard controller
    {"20", false, 0},
    {"0", false, 0},
    {"FFFF", false, 0},   // no data port above it
    {"10000", false, 0},  // more than 16 bits
    {"2G0", false, 0},
    {"0x", false, 0},
    {"-300", false, 0},
};

TEST(HostSettings, CardPort) {
    for (const PortCase& c : kPorts) {
        host::HostSettings settings;
        std::string error;
        const bool ok = host::parseHostSettings(c.value, nullptr, settings, &error);
        const char* shown = c.value ? c.value : "(not set)";
        EXPECT_EQ(ok, c.ok) << shown;
        if (ok) {
            EXPECT_EQ(settings.card.basePort, c.port) << shown;
        } else {
            EXPECT_FALSE(error.empty()) << shown;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        }
    }
}

// Machine faults go to the board; everything else is parsed for the card.
TEST(HostSettings, FaultsAreSplitBetweenMachineAndCard) {
    host::HostSettings settings;
    std::string error;
    ASSERT_TRUE(host::parseHostSettings(nullptr, "move-fails, no-freeze,,dos-no-memory ,reg-stuck:2C.0=0,no-tick",
                                        settings, &error))
        << error;
    EXPECT_TRUE(settings.board.moveFails);
    EXPECT_TRUE(settings.board.dosNoMemory);
    EXPECT_TRUE(settings.board.noTick);
    EXPECT_FALSE(settings.board.monochrome);
    EXPECT_EQ(settings.card.faults, (std::vector<devices::CardFault>{parsed("no-freeze"), parsed("reg-stuck:2C.0=0")}));
}

// A name that is no fault is refused there, named, with the parser's words.
TEST(HostSettings, AFaultThatIsNoneIsRefusedByName) {
    host::HostSettings settings;
    std::string error;
    EXPECT_FALSE(host::parseHostSettings(nullptr, "no-freeze,melted,reg-stuck:2C.9=0", settings, &error));
    EXPECT_EQ(error, "testmv: TESTMV_FAULTS: melted: unknown fault \"melted\"");
}

TEST(HostSettings, NoFaultsByDefault) {
    host::HostSettings settings;
    settings.board.moveFails = true;  // a previous parse must not leak into this one
    settings.card.faults.push_back(parsed("no-freeze"));
    ASSERT_TRUE(host::parseHostSettings(nullptr, "", settings, nullptr));
    EXPECT_FALSE(settings.board.moveFails);
    EXPECT_FALSE(settings.board.dosNoMemory);
    EXPECT_FALSE(settings.board.noTick);
    EXPECT_TRUE(settings.card.faults.empty());
}

}  // namespace
