// SPDX-License-Identifier: GPL-2.0-or-later
// Choosing the card on the host: TESTMV_CARD and TESTMV_CARD_IRQ, the simulated card's settings
// refused with the real one, and the built testmv's one-line refusals before anything is granted
// or drawn (those that come before the machine is asked: this machine cannot reach a bus).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/help_text.h"
#include "hardware/card_bus.h"
#include "host/host_machine.h"
#include "platform/pc.h"
#include "temp_folder.h"

namespace {

struct ChoiceCase {
    const char* card;
    const char* irq;
    const char* faults;
    const char* port;
    bool ok;
    bool hardware;
    bool interruptsOff;
    const char* error;
};

const ChoiceCase kChoices[] = {
    {nullptr, nullptr, nullptr, nullptr, true, false, false, ""},  // unset: as always
    {"", nullptr, "no-freeze", "300", true, false, false, ""},
    {"simulated", nullptr, "no-freeze", "300", true, false, false, ""},
    {"hardware", nullptr, nullptr, nullptr, true, true, false, ""},
    {" hardware ", "none", "", " ", true, true, true, ""},
    {"hardware", "", nullptr, nullptr, true, true, false, ""},
    {"hardware", nullptr, "no-freeze", nullptr, false, true, false,
     "testmv: TESTMV_FAULTS is for the simulated card (TESTMV_CARD=hardware)"},
    {"hardware", nullptr, nullptr, "2A0", false, true, false,
     "testmv: TESTMV_CARD_PORT is for the simulated card (TESTMV_CARD=hardware uses MORAVEL's port)"},
    {"Hardware", nullptr, nullptr, nullptr, false, false, false, "testmv: TESTMV_CARD=Hardware: simulated or hardware"},
    {"real", nullptr, nullptr, nullptr, false, false, false, "testmv: TESTMV_CARD=real: simulated or hardware"},
    {"hardware", "5", nullptr, nullptr, false, true, false, "testmv: TESTMV_CARD_IRQ=5: none, or unset"},
};

TEST(CardChoice, FromTheSettings) {
    for (const ChoiceCase& c : kChoices) {
        host::CardChoice choice;
        std::string error;
        const bool ok = host::parseCardChoice(c.card, c.irq, c.faults, c.port, choice, &error);
        const std::string shown = std::string(c.card ? c.card : "(unset)") + " / " + (c.irq ? c.irq : "(unset)");
        EXPECT_EQ(ok, c.ok) << shown;
        if (ok) {
            EXPECT_EQ(choice.hardware, c.hardware) << shown;
            EXPECT_EQ(choice.interruptsOff, c.interruptsOff) << shown;
        } else {
            EXPECT_EQ(error, c.error) << shown;
        }
    }
}

TEST(CardChoice, HelpNamesTheSettingsAndTheDryRun) {
    const std::string help = app::kHelpText;
    for (const char* text : {"TESTMV_CARD=hardware", "TESTMV_CARD_IRQ=none", "--probe"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// A bus whose line 5 fires when a byte is in its pipe, as a UIO device's descriptor becomes
// readable: the host machine asks it at its pace, and enables the line once a handler returned.
class PipeBus final : public hardware::CardBus {
public:
    PipeBus() {
        if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~PipeBus() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    void fire() {
        const char byte = 1;
        EXPECT_EQ(write(fds_[1], &byte, 1), 1);
    }
    uint8_t in8(uint16_t) override { return 0xFF; }
    void out8(uint16_t port, uint8_t value) override { written.push_back({port, value}); }
    void out16(uint16_t, uint16_t) override {}
    void readPhysical(uint32_t, uint8_t*, uint32_t) override {}
    void writePhysical(uint32_t, const uint8_t*, uint32_t) override {}
    uint16_t firedLines() override {
        char buffer[16];
        return read(fds_[0], buffer, sizeof buffer) > 0 ? uint16_t(1u << 5) : 0;
    }
    void enableLine(int line) override { enabled.push_back(line); }
    std::vector<int> waitDescriptors() const override { return {fds_[0]}; }

    std::vector<std::pair<uint16_t, uint8_t>> written;
    std::vector<int> enabled;

private:
    int fds_[2];
};

volatile int handled = 0;
void lineFiveHandler() {
    handled = handled + 1;
    platform::pc().outPort(0x20, 0x20);  // end of interrupt
}

// On the host the board carries the hardware card instead of the simulated one; a line that fires
// while the program is busy reaches its handler within the machine's pace, and the line is let in
// again once the handler has returned. Nothing here takes the terminal.
TEST(HostHardwareCard, ALineThatFiresRunsTheProgramsHandlerThenIsEnabled) {
    setenv("TESTMV_CARD", "hardware", 1);
    std::string error;
    std::unique_ptr<host::HostMachine> machine = host::HostMachine::create(&error);
    unsetenv("TESTMV_CARD");
    ASSERT_TRUE(machine) << error;
    EXPECT_EQ(machine->card(), nullptr) << "no simulated card on the board";
    auto owned = std::make_unique<PipeBus>();
    PipeBus& bus = *owned;
    hardware::Grant grant;
    grant.basePort = 0x2A0;
    grant.lines = 1u << 5;
    machine->fitHardwareCard(std::move(owned), grant);
    platform::installPc(machine.get());
    platform::Pc& pc = platform::pc();

    // The controller writes stay on the board; the card's pair reaches the bus.
    pc.dosSetVector(0x0D, lineFiveHandler);
    pc.outPort(0x21, uint8_t(pc.inPort(0x21) & ~0x20));
    pc.outPort(0x2A0, 0x82);
    pc.outPort(0x2A1, 0x0F);
    pc.outPort(0x2A2, 0x55);
    EXPECT_EQ(bus.written, (std::vector<std::pair<uint16_t, uint8_t>>{{0x2A0, 0x82}, {0x2A1, 0x01}}));

    handled = 0;
    bus.fire();
    pc.runInstructions(100000);  // 1 ms of machine time: the lines are asked on the way
    pc.runInstructions(1);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(bus.enabled, std::vector<int>{5});
    pc.runInstructions(100000);
    EXPECT_EQ(handled, 1) << "one interrupt a firing";
    EXPECT_EQ(machine->hardwareCard()->routingsCleared(), 1u);
    platform::installPc(nullptr);
}

struct Streams {
    int status;
    std::string out;
    std::string err;
};

Streams runHost(const std::string& environment, const std::string& arguments) {
    testing_support::TempFolder temp;
    const std::string out = temp.file("out.txt"), err = temp.file("err.txt");
    const std::string command = "env -i " + environment + " " + TESTMV_HOST_BINARY + " " + arguments +
                                " </dev/null >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    return Streams{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing_support::readAll(out),
                   testing_support::readAll(err)};
}

// The usage line needs no card: the real card's start-up is not made for it.
TEST(TestmvHardware, TheUsageLineTakesNoCard) {
    const Streams s = runHost("TESTMV_CARD=hardware 'MORAVEL=C:\\CARD A2A0 I5'", "/h");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "Usage: TESTMV [ <hours> [ <logfile> ] ]\n");
    EXPECT_EQ(s.err, "");
}

struct RefusedCase {
    const char* environment;
    const char* arguments;
    const char* line;
    // The dry run goes on past it: the checks this machine fails, then its verdict.
    bool probeGoesOn = false;
};

class TestmvHardwareRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TestmvHardwareRefuses, WithOneLineAndStatus2) {
    const Streams s = runHost(GetParam().environment, GetParam().arguments);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.out, "");
    const std::string line = std::string(GetParam().line) + "\n";
    if (!GetParam().probeGoesOn) {
        EXPECT_EQ(s.err, line);
        return;
    }
    EXPECT_EQ(s.err.rfind(line, 0), 0u) << s.err;
    const size_t last = s.err.rfind('\n', s.err.size() - 2);
    ASSERT_NE(last, std::string::npos) << s.err;
    EXPECT_EQ(s.err.rfind("testmv --probe: the card cannot run (", last + 1), last + 1) << s.err;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TestmvHardwareRefuses,
    ::testing::Values(
        RefusedCase{"TESTMV_CARD=hardware TESTMV_FAULTS=no-freeze 'MORAVEL=C:\\CARD A2A0 I5'", "",
                    "testmv: TESTMV_FAULTS is for the simulated card (TESTMV_CARD=hardware)"},
        RefusedCase{"TESTMV_CARD=hardware TESTMV_CARD_PORT=300", "1",
                    "testmv: TESTMV_CARD_PORT is for the simulated card (TESTMV_CARD=hardware uses MORAVEL's port)"},
        RefusedCase{"TESTMV_CARD=isa", "", "testmv: TESTMV_CARD=isa: simulated or hardware"},
        RefusedCase{"TESTMV_CARD_IRQ=off", "", "testmv: TESTMV_CARD_IRQ=off: none, or unset"},
        RefusedCase{"", "--probe", "testmv: --probe is the real card's dry run: it needs TESTMV_CARD=hardware"},
        RefusedCase{"TESTMV_CARD=hardware", "--probe", "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)",
                    true},
        // the card decodes ten bits: 6A0 is 2A0 to it, and the program would reach neither
        RefusedCase{"TESTMV_CARD=hardware 'MORAVEL=C:\\CARD A6A0 I5'", "",
                    "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)"}));

}  // namespace
