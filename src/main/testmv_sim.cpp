// testmv-sim: the program on the simulated machine, for tests, demonstrations and bug reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "devices/moravel_card.h"
#include "devices/moravel_faults.h"
#include "sim/sim_machine.h"

namespace {

const char kUsage[] =
    "testmv-sim [options] [--] [program arguments]\n"
    "  --env NAME=VALUE        a variable of the program's environment (repeatable); the program sees\n"
    "                          only these, so runs are reproducible\n"
    "  --clock \"YYYY-MM-DD HH:MM[:SS]\"  real-time clock at the start (default \"1995-12-21 10:41:00\")\n"
    "  --keys TEXT             key script (below); --keys-file FILE reads it from a file\n"
    "  --until SECONDS         end the run when virtual time passes SECONDS (default 36000)\n"
    "  --trace FILE            event trace (below); \"-\" is standard output\n"
    "  --trace-regs            add card register and mixer accesses to the trace\n"
    "  --screen FILE           the last screen: 25 lines of 80 characters, UTF-8\n"
    "  --card-port HEX         where the simulated card answers (default 2A0); --no-card: no card fitted\n"
    "  --fault NAME[:ARGS]     a card fault (repeatable); --list-faults prints the catalogue\n"
    "  -h, --help              this text; --version the name and version\n"
    "Options end at \"--\" or at the first word that is none; what follows is the program's\n"
    "(\"-- --help\" prints the program's own help).\n"
    "Exit status: the program's own (0 no failure shown, 1 its usage line, 2 a bad setting, 3 a\n"
    "failure shown, the start-up check included); 124 when --until ended the run; 125 when the\n"
    "program waited for a key without a time-out while the script was used up (the run ends there,\n"
    "trace and screen written).\n"
    "Key script: tokens separated by blanks: a key name (Esc Enter Space F1 F2 F3 F4 Up Down Left\n"
    "Right Home End PgUp PgDn Tab Backspace) or one printable character; wait:S makes the next token\n"
    "take effect S virtual seconds later; idle makes it take effect when the program next waits for\n"
    "a key without a time-out while the buffer is empty.\n"
    "Trace: one line an event, \"<seconds> <kind> <details>\", the seconds with three decimals: screen\n"
    "<row> <text>, key <name>, irq <line>, log <line>, out <line>, bell, i2c <device> <subaddress>\n"
    "<value> (i2c bad <what>), exit <status>; with --trace-regs also reg and mixer R|W <index> <value>.\n"
    "The identical reads of one counted poll (a freeze wait's register reads, say) are one line with\n"
    "their count and the first read's time: \"reg R 20 21 x65536\".\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "testmv-sim: %s (see --help)\n", message.c_str());
    return 2;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

bool writeOutput(const std::string& path, const std::string& text) {
    if (path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimConfig config;
    std::string keys, tracePath, screenPath;
    std::vector<std::string> programArguments;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (option == "--") {
            for (++i; i < argc; ++i) programArguments.push_back(argv[i]);
            break;
        } else if (option == "-h" || option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--version") {
            std::fputs("testmv-sim " TESTMV_VERSION "\n", stdout);
            return 0;
        } else if (option == "--list-faults") {
            int count = 0;
            const devices::FaultInfo* faults = devices::faultCatalogue(count);
            for (int f = 0; f < count; ++f) std::printf("%-24s %s\n", faults[f].syntax, faults[f].meaning);
            return 0;
        } else if (option == "--env") {
            if (!value(v)) return usageError("--env needs NAME=VALUE");
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return usageError("--env needs NAME=VALUE");
            config.env[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (option == "--clock") {
            if (!value(config.clock)) return usageError("--clock needs a date and time");
        } else if (option == "--keys") {
            if (!value(v)) return usageError("--keys needs a script");
            keys += " " + v;
        } else if (option == "--keys-file") {
            if (!value(v)) return usageError("--keys-file needs a file");
            std::string text;
            if (!readFile(v, text)) return usageError("cannot read " + v);
            keys += " " + text;
        } else if (option == "--until") {
            if (!value(v)) return usageError("--until needs seconds");
            char* end = nullptr;
            config.untilSeconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != 0 || !(config.untilSeconds >= 0)) return usageError("bad --until " + v);
        } else if (option == "--trace") {
            if (!value(tracePath)) return usageError("--trace needs a file");
        } else if (option == "--trace-regs") {
            config.traceRegs = true;
        } else if (option == "--screen") {
            if (!value(screenPath)) return usageError("--screen needs a file");
        } else if (option == "--card-port") {
            if (!value(v)) return usageError("--card-port needs a hex port");
            std::string why;
            if (!devices::parseCardPort(v, config.cardPort, &why)) return usageError("--card-port " + v + " " + why);
        } else if (option == "--no-card") {
            config.cardFitted = false;
        } else if (option == "--fault") {
            if (!value(v)) return usageError("--fault needs a name");
            config.faults.push_back(v);
        } else if (option.size() > 1 && option[0] == '-' && option[1] == '-') {
            return usageError("unknown option " + option);
        } else {
            // The first word that is no option starts the program's arguments ("/h" included).
            for (; i < argc; ++i) programArguments.push_back(argv[i]);
            break;
        }
    }

    config.keepTrace = !tracePath.empty();  // a long run without --trace keeps no records
    std::string error;
    std::unique_ptr<sim::SimMachine> machine = sim::SimMachine::create(config, &error);
    if (!machine) return usageError(error);
    if (!machine->setKeyScript(keys, &error)) return usageError(error);

    int status = sim::runProgram(*machine, app::testmvMain, programArguments);

    // The program's own standard output goes to ours, unless the trace goes there.
    if (tracePath != "-") std::fwrite(machine->standardOutput().data(), 1, machine->standardOutput().size(), stdout);
    std::fwrite(machine->standardError().data(), 1, machine->standardError().size(), stderr);
    if (!tracePath.empty() && !writeOutput(tracePath, machine->traceText())) {
        std::fprintf(stderr, "testmv-sim: cannot write %s\n", tracePath.c_str());
    }
    if (!screenPath.empty() && !writeOutput(screenPath, machine->screenText())) {
        std::fprintf(stderr, "testmv-sim: cannot write %s\n", screenPath.c_str());
    }
    return status;
}
