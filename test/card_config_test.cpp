// SPDX-License-Identifier: GPL-2.0-or-later
// Reading MORAVEL: drive check, path copy, the A (hex port) and I (decimal line) searches, and
// numbers that do not fit their fields.
#include "run/card_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/pc.h"
#include "sim/sim_machine.h"

namespace {

struct ConfigCase {
    const char* value;  // nullptr: the variable is not set
    int16_t code;
    uint16_t port;
    int16_t irq;
    const char* path;
};

std::ostream& operator<<(std::ostream& os, const ConfigCase& c) {
    return os << "MORAVEL=" << (c.value ? "\"" + std::string(c.value) + "\"" : "(not set)");
}

class CardConfig : public ::testing::TestWithParam<ConfigCase> {
protected:
    std::unique_ptr<sim::SimMachine> machine;

    void boot(const char* value) {
        sim::SimConfig config;
        config.cardFitted = false;
        if (value) config.env["MORAVEL"] = value;
        std::string error;
        machine = sim::SimMachine::create(config, &error);
        ASSERT_TRUE(machine) << error;
        platform::installPc(machine.get());
        run::resetCardConfiguration();
    }
    void TearDown() override { platform::installPc(nullptr); }
};

TEST_P(CardConfig, ReadsCodePortLineAndPath) {
    const ConfigCase& c = GetParam();
    boot(c.value);
    run::cardBasePort = 0x1234;  // stale values from an earlier reading are cleared
    run::cardIrq = 99;
    char path[64];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(run::readCardConfiguration(path, sizeof path), c.code);
    EXPECT_EQ(run::cardBasePort, c.port);
    EXPECT_EQ(run::cardIrq, c.irq);
    EXPECT_STREQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CardConfig,
    ::testing::Values(
        ConfigCase{"C:\\CARD A2A0 I10", 0, 0x2A0, 10, "C:\\CARD"},
        ConfigCase{"c:\\card i5 a300", 0, 0x300, 5, "C:\\CARD"},
        ConfigCase{"\tC:\\CARD A2A0 I11", 0, 0x2A0, 11, "C:\\CARD"},
        ConfigCase{"  \t D:\\X\\Y I12 A2a0", 0, 0x2A0, 12, "D:\\X\\Y"},
        ConfigCase{"CARD A2A0 I10", 2, 0, 0, ""},
        ConfigCase{"", 2, 0, 0, ""},
        ConfigCase{"1:\\CARD A2A0 I10", 2, 0, 0, ""},
        ConfigCase{"C:\\CARD", 3, 0, 0, "C:\\CARD"},
        ConfigCase{"C:\\CARD I5", 3, 0, 0, "C:\\CARD"},
        ConfigCase{"C:\\CARD A2A0", 4, 0x2A0, 0, "C:\\CARD"},
        ConfigCase{"C:\\CARD A2A0 I7", 4, 0x2A0, 0, "C:\\CARD"},
        ConfigCase{nullptr, 1, 0, 0, ""},
        // The path is not searched: its A and I do not count.
        ConfigCase{"C:\\AI A2A0 I10", 0, 0x2A0, 10, "C:\\AI"},
        // Blanks before the digits are skipped after either letter.
        ConfigCase{"C:\\CARD A  2A0 I  10", 0, 0x2A0, 10, "C:\\CARD"},
        // No digits after A: the port stays 0, the line is still read.
        ConfigCase{"C:\\CARD A I10", 0, 0, 10, "C:\\CARD"},
        // Numbers that overflow their 16-bit field count as none.
        ConfigCase{"C:\\CARD A102A0 I12", 0, 0, 12, "C:\\CARD"},
        ConfigCase{"C:\\CARD A2A0 I65541", 4, 0x2A0, 0, "C:\\CARD"},
        ConfigCase{"C:\\CARD A2A0 I4294967301", 4, 0x2A0, 0, "C:\\CARD"},
        ConfigCase{"C:\\CARD A2A0 I0010", 0, 0x2A0, 10, "C:\\CARD"},
        // The system board's ports (interrupt controllers, timer, DMA) and a base without a data
        // port after it are no card port: the port stays 0, as when none was given.
        ConfigCase{"C:\\CARD A20 I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD A21 I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD AA0 I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD A0 I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD A1 I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD AFF I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD A00FF I10", 0, 0, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD AFFFF I12", 0, 0, 12, "C:\\CARD"},
        ConfigCase{"C:\\CARD a20", 4, 0, 0, "C:\\CARD"},
        ConfigCase{"C:\\CARD A100 I10", 0, 0x100, 10, "C:\\CARD"},
        ConfigCase{"C:\\CARD AFFFE I10", 0, 0xFFFE, 10, "C:\\CARD"}));

class CardConfigPath : public CardConfig {};

TEST_F(CardConfigPath, CopyIsCutToTheBuffer) {
    boot("C:\\A\\LONG\\PATH A2A0 I10");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(run::readCardConfiguration(buffer, 5), 0);
    EXPECT_STREQ(buffer, "C:\\A");
    EXPECT_EQ(buffer[5], '#');  // nothing written past the size given
}

TEST_F(CardConfigPath, WorksWithoutABuffer) {
    boot("C:\\CARD A2A0 I10");
    EXPECT_EQ(run::readCardConfiguration(), 0);
    EXPECT_EQ(run::cardBasePort, 0x2A0);
    char one = '#';
    EXPECT_EQ(run::readCardConfiguration(&one, 1), 0);
    EXPECT_EQ(one, '\0');
}

TEST_F(CardConfigPath, ResetClearsBoth) {
    boot("C:\\CARD A2A0 I10");
    ASSERT_EQ(run::readCardConfiguration(), 0);
    run::resetCardConfiguration();
    EXPECT_EQ(run::cardBasePort, 0);
    EXPECT_EQ(run::cardIrq, 0);
}

}  // namespace
