// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/help_text.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "platform/card_settings.h"
#include "platform/host_settings.h"

namespace app {

namespace {

// One line a host setting, from its row: "  NAME=VALUE", the words from column 28, a
// continuation line indented to them.
constexpr size_t kSettingsHelpColumn = 28;
// Built during compilation by running the lambda over the host setting rows, so printing the help
// later needs no formatting and cannot fail halfway.
constexpr auto kSettingsHelp = [] {
    platform::FactText<1800> text;
    for (const platform::HostSetting& row : platform::kHostSettings) {
        // Where this row begins in the whole text; the column is measured from here, not from the
        // start of the text.
        const size_t start = text.size;
        text.add("  ").add(row.name).add('=').add(row.helpValue);
        // The body runs before the test, so at least one blank always parts value and words. An
        // entry of 20 characters gets 8 blanks and its words start at column 28; one of 30 gets a
        // single blank and its words start at 31.
        do text.add(' ');
        while (text.size - start < kSettingsHelpColumn);
        // Each line break inside the words is followed by 28 blanks. The row's final break is
        // added after the loop, so the next setting starts at the left edge.
        for (const char c : row.help) {
            text.add(c);
            if (c == '\n')
                for (size_t k = 0; k < kSettingsHelpColumn; ++k) text.add(' ');
        }
        text.add('\n');
    }
    return text;
}();
// Settings text that outgrows the buffer stops the build here, instead of giving a help text with
// its end cut off.
static_assert(!kSettingsHelp.clipped);

// The card's settings and the host settings come from their declarations.
constexpr std::string_view kHelpParts[] = {
    "Usage: testmv [ <hours> [ <logfile> ] ]\n"
    "       testmv --help | -h | --version\n"
    "       ", platform::kCardHardwareText.view(), " testmv --probe\n"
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
    "Host settings:\n", kSettingsHelp.view(),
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
// The parts are gone over twice: textsSize gives the size as a template argument, then joinTexts
// fills a text of that size. Longer parts therefore need no number changed here.
constexpr auto kHelp = platform::joinTexts<platform::textsSize(kHelpParts)>(kHelpParts);

}  // namespace

// Points into kHelp, which lasts for the whole run, so callers may keep the pointer and must not
// free it.
const char* const kHelpText = kHelp.c_str();

const char kVersionText[] = "testmv " TESTMV_VERSION "\n";

bool usageRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // The prefix test also matches --help, --version and --probe, so the caller has to deal
        // with those before it asks here. A single dash, as in -x, does not match, while /H does.
        if (strcasecmp(a, "/h") == 0 || strcasecmp(a, "/?") == 0 || std::strncmp(a, "--", 2) == 0) return true;
    }
    return false;
}

const char* informationRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        // Whole words in exact case only: --Help is not taken here and falls to usageRequest().
        // With "--version --help" the version is returned, since the scan stops at the first
        // match.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return kHelpText;
        if (std::strcmp(argv[i], "--version") == 0) return kVersionText;
    }
    return nullptr;
}

}  // namespace app
