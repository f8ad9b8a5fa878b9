// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/help_text.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "app/run_watch.h"
#include "platform/card_settings.h"

namespace app {

namespace {

constexpr auto kStatusPeriodText = platform::FactText<8>{}.addNumber(kStatusPeriodSeconds, 10);

// The card's settings come from their declaration.
constexpr std::string_view kHelpParts[] = {
    "Usage: testmv [ <hours> [ <logfile> ] ]\n"
    "       testmv --help | -h | --version\n"
    "       TESTMV_CARD=hardware testmv --probe\n"
    "Diagnostic and burn-in program for the Moravel video capture and overlay card.\n"
    "\n"
    "  (no arguments)  the main menu: choose a test with the arrows and Enter; Esc ends the run\n"
    "  <hours>         unattended burn-in: the menus choose by themselves, test after test, until\n"
    "                  that many hours have passed (0 or no number: no deadline)\n"
    "  <logfile>       every failure also goes to this file, each line as it happens\n"
    "  -h, --help      this text\n"
    "  --version       the name and version\n"
    "  --probe         the real card's dry run: the start-up checks, one read of each port and\n"
    "                  window megabyte, a second's interrupt count on each line; writes nothing\n"
    "  /h, /?          the program's short usage line (exit status 1)\n"
    "\n"
    "Environment:\n"
    "  MORAVEL         where the card is: the card's folder, A and its base port in hex, I and its\n"
    "                  interrupt line (", platform::kCardIrqLinesText.view(), "), for example\n"
    "                    export MORAVEL='C:\\CARD A2A0 I10'\n"
    "Host settings:\n"
    "  TESTMV_CARD=hardware      the real card on the ISA bus instead of the simulated one\n"
    "                            (simulated: the default; root; man testmv: THE REAL CARD)\n"
    "  TESTMV_CARD_IRQ=none      the real card without its interrupt devices (T03, T06 fail)\n"
    "  TESTMV_CARD_PORT=HEX      where the simulated card answers (default ", platform::kDefaultCardPortText.view(), ")\n"
    "  TESTMV_FAULTS=NAME,...    faults of the simulated card (testmv-sim --list-faults)\n"
    "  TESTMV_REPORT=FILE        write a JSON run report to FILE at the end of the run\n"
    "  TESTMV_END_WAIT=SECONDS   the end box waits at most that long for its key (default: until\n"
    "                            a key; 0: not at all)\n"
    "  TESTMV_STATION=TAG        a free tag (station, slot, serial) for the report, status and log\n"
    "  TESTMV_STATUS=FILE        keep a live JSON status in FILE (each test, failure, ", kStatusPeriodText.view(),
    " s, the end)\n"
    "  TESTMV_SYSLOG=1|FACILITY  start, failures and end to the system log (1: user; daemon, local0-7)\n"
    "  TESTMV_BURNIN_TESTS=LIST  the tests a burn-in cycles through, in catalogue order (1-7,17)\n"
    "\n"
    "Exit status:\n"
    "  0      the run showed no failure\n"
    "  1      the usage line (/h, /?, an argument beginning with -- that is no option)\n"
    "  2      the program could not start: no terminal, one smaller than 80 x 25 or one that\n"
    "         cannot place its cursor, not the terminal's foreground process group (timeout\n"
    "         --foreground), a bad host setting, a report file that cannot be written, a\n"
    "         log file that cannot be opened, a log file that another run holds,\n"
    "         a refusal of the real card's start-up\n"
    "  3      the run showed at least one failure (the start-up check included)\n"
    "  128+N  the run ended on signal N (129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM)\n",
};
constexpr auto kHelp = platform::joinTexts<platform::textsSize(kHelpParts)>(kHelpParts);

}  // namespace

const char* const kHelpText = kHelp.c_str();

const char kVersionText[] = "testmv " TESTMV_VERSION "\n";

bool usageRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcasecmp(a, "/h") == 0 || strcasecmp(a, "/?") == 0 || std::strncmp(a, "--", 2) == 0) return true;
    }
    return false;
}

const char* informationRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return kHelpText;
        if (std::strcmp(argv[i], "--version") == 0) return kVersionText;
    }
    return nullptr;
}

}  // namespace app
