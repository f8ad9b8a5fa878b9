// Choosing the card on the host: TESTMV_CARD and TESTMV_CARD_IRQ, the simulated card's settings
// refused with the real one, and the built testmv's one-line refusals before anything is granted
// or drawn (those that come before the machine is asked: this machine cannot reach a bus).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "app/help_text.h"
#include "host/host_machine.h"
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

struct RefusedCase {
    const char* environment;
    const char* arguments;
    const char* line;
};

class TestmvHardwareRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TestmvHardwareRefuses, WithOneLineAndStatus2) {
    const Streams s = runHost(GetParam().environment, GetParam().arguments);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.err, std::string(GetParam().line) + "\n");
    EXPECT_EQ(s.out, "");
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
        RefusedCase{"TESTMV_CARD=hardware", "--probe", "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)"},
        // the card decodes ten bits: 6A0 is 2A0 to it, and the program would reach neither
        RefusedCase{"TESTMV_CARD=hardware 'MORAVEL=C:\\CARD A6A0 I5'", "",
                    "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)"}));

}  // namespace
