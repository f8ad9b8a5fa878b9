// SPDX-License-Identifier: GPL-2.0-or-later
// testmv-sim: the program on the simulated machine, for tests, demonstrations and bug reports.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.h"
#include "app/echo_text.h"
#include "app/help_text.h"
#include "app/program.h"
#include "devices/card_slot.h"
#include "devices/moravel_faults.h"
#include "platform/card_settings.h"
#include "sim/screen_picture.h"
#include "sim/sim_machine.h"
#include "sim/trace_stream.h"

namespace {

// The card's settings come from their declaration.
constexpr std::string_view kUsageParts[] = {
    "testmv-sim [options] [--] [program arguments]\n"
    "  --env NAME=VALUE        a variable of the program's environment (repeatable); the program sees\n"
    "                          only these, so runs are reproducible\n"
    "  --clock \"YYYY-MM-DD HH:MM[:SS]\"  real-time clock at the start (default \"1995-12-21 10:41:00\")\n"
    "  --keys TEXT             key script (below); --keys-file FILE reads it from a file\n"
    "  --until SECONDS         end the run when virtual time passes SECONDS (default 36000, at most\n"
    "                          1000000000)\n"
    "  --trace FILE            event trace (below), written as the run goes; \"-\" is standard output\n"
    "  --trace-regs            add card register and mixer accesses to the trace\n"
    "  --machine-trace         add the machine's own events to the trace: ports no device decodes,\n"
    "                          the card's index port, interrupt controllers and vectors, block moves\n"
    "  --trace-attrs           add each screen row's attributes to its trace line\n"
    "  --screen FILE           the last screen: 25 lines of 80 characters, UTF-8\n"
    "  --screen-png FILE       the last screen as a PNG picture: 640 x 400, the VGA's 8 x 16 glyphs\n"
    "                          in its sixteen text colours\n"
    "  --screen-html FILE      the last screen as an HTML page\n"
    "  --screens DIR           every changed screen as a picture, DIR/screen-0001.png on, each listed\n"
    "                          with its virtual time in DIR/index.txt (DIR is made when missing)\n"
    "  --card-port HEX         where the simulated card answers (", platform::kCardPortRangeText.view(),
    ", default ", platform::kDefaultCardPortText.view(), "); --no-card:\n"
    "                          no card fitted\n"
    "  --fault NAME[:ARGS]     a card fault (repeatable); --list-faults prints the catalogue\n"
    "  --list-tests            the main menu's tests, one a line: number, single or group, name\n"
    "  -h, --help              this text; --version the name and version\n"
    "An option's value follows it as the next word or after \"=\" (--until=60); an unknown option is\n"
    "refused. Options end at \"--\" or at the first word that is none; what follows is the program's\n"
    "(\"-- --help\" prints the program's own help, \"-- -5\" gives it the hours -5). Files that cannot\n"
    "be written, a key file that cannot be read, and bad values are refused before the run (status 2).\n"
    "Exit status: the program's own (0 no failure shown, 1 its usage line, 2 a bad setting, 3 a\n"
    "failure shown, the start-up check included); 124 when --until ended the run (one line on\n"
    "standard error says so, and one at the start when a burn-in's hours reach it); 125 when the\n"
    "program waited for a key without a time-out while the script was used up (the run ends there,\n"
    "trace and screen written); 2 when an output could not be written all through the run (a full\n"
    "disk): the others are still written, and the trace's exit line keeps the program's status.\n"
    "Key script: tokens separated by blanks: a key name (Esc Enter Space F1 F2 F3 F4 Up Down Left\n"
    "Right Home End PgUp PgDn Tab Backspace) or one printable character; wait:S makes the next token\n"
    "take effect S virtual seconds later; idle makes it take effect when the program next waits for\n"
    "a key without a time-out while the buffer is empty.\n"
    "Trace: one line an event, \"<seconds> <kind> <details>\", the seconds with three decimals: screen\n"
    "<row> <text>, key <name>, irq <line>, log <line>, out <line>, bell, i2c <device> <subaddress>\n"
    "<value> (i2c bad <what>), exit <status>; with --trace-regs also reg and mixer R|W <index> <value>;\n"
    "with --machine-trace also port R|W <port> <value>, index R|W <value>, pic R|W <port> <value>,\n"
    "vector R|W <vector> bios|program|none, move <words> <source> <destination>[ failed];\n"
    "with --trace-attrs a screen line ends in a blank and the row's 80 attributes, two hex digits a\n"
    "cell (a row whose attributes alone changed gets a line too).\n"
    "The identical reads of one counted poll (a freeze wait's register reads, say) are one line with\n"
    "their count and the first read's time: \"reg R 20 21 x65536\" (its index writes the same, on\n"
    "a line before it: \"index W 20 x65536\"). The trace is written out at least\n"
    "once a virtual second, so a run that is killed keeps it up to then.\n",
};
// The capacity is the summed length of the same parts, so the join cannot clip. The card's port
// texts are parts of their own in the middle of a line, so the literals around them carry the
// blanks and brackets.
constexpr auto kUsageText = platform::joinTexts<platform::textsSize(kUsageParts)>(kUsageParts);
const char* const kUsage = kUsageText.c_str();

// A key file larger than this is no key script.
constexpr off_t kMaxKeyFileBytes = 16 * 1024 * 1024;
// The longest run --until takes (some 31 years of virtual time).
constexpr double kMaxUntilSeconds = 1e9;

// The message echoes what was typed: its control characters escaped, so it stays one line.
int refuse(const std::string& message) {
    std::fprintf(stderr, "testmv-sim: %s\n", app::echoText(message).c_str());
    return 2;
}

int usageError(const std::string& message) { return refuse(message + " (see --help)"); }

enum OptionId : int {
    kHelp = 256,
    kVersion,
    kListFaults,
    kListTests,
    kEnv,
    kClock,
    kKeys,
    kKeysFile,
    kUntil,
    kTrace,
    kTraceRegs,
    kTraceMachine,
    kTraceAttrs,
    kScreen,
    kScreenPng,
    kScreenHtml,
    kScreens,
    kCardPort,
    kNoCard,
    kFault,
};

// One row serves three uses: main builds getopt_long's table from it, the messages take their
// wording from it, and optionsNamed matches abbreviations against it.
struct OptionInfo {
    const char* name;
    int id;
    const char* value;  // what its value is, for "--env needs NAME=VALUE"; nullptr: it takes none
};

const OptionInfo kOptions[] = {
    {"help", kHelp, nullptr},
    {"version", kVersion, nullptr},
    {"list-faults", kListFaults, nullptr},
    {"list-tests", kListTests, nullptr},
    {"env", kEnv, "NAME=VALUE"},
    {"clock", kClock, "a date and time"},
    {"keys", kKeys, "a script"},
    {"keys-file", kKeysFile, "a file"},
    {"until", kUntil, "seconds"},
    {"trace", kTrace, "a file"},
    {"trace-regs", kTraceRegs, nullptr},
    {"trace-attrs", kTraceAttrs, nullptr},
    {"machine-trace", kTraceMachine, nullptr},
    {"screen", kScreen, "a file"},
    {"screen-png", kScreenPng, "a file"},
    {"screen-html", kScreenHtml, "a file"},
    {"screens", kScreens, "a folder"},
    {"card-port", kCardPort, "a hex port"},
    {"no-card", kNoCard, nullptr},
    {"fault", kFault, "a name"},
};

// Gives nullptr for an id outside the table. refusedOption uses the result unchecked, because an
// optopt from kHelp up can only be an id that main took from this table.
const OptionInfo* optionById(int id) {
    for (const OptionInfo& o : kOptions)
        if (o.id == id) return &o;
    return nullptr;
}

// The long options a word names: exactly, or the ones it abbreviates.
std::vector<const OptionInfo*> optionsNamed(const std::string& word) {
    std::vector<const OptionInfo*> found;
    // A word without the two leading dashes, or the bare "--", names no option and gives an empty
    // list.
    if (word.rfind("--", 0) != 0 || word.size() == 2) return found;
    const size_t eq = word.find('=');
    // Takes the name between the dashes and the "=": in "--until=60" the "=" is at 7, so 5
    // characters from position 2 give "until".
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    for (const OptionInfo& o : kOptions) {
        // An exact name wins alone, even over candidates already collected. Without this
        // "--screen" would be ambiguous, since screen-png, screen-html and screens begin with it
        // too.
        if (name == o.name) return {&o};
        if (std::string(o.name).rfind(name, 0) == 0) found.push_back(&o);
    }
    return found;
}

// Why getopt_long refused the word it stopped at.
std::string refusedOption(int optopt, const char* word) {
    // getopt_long leaves the option's id in optopt when an option without a value was given one,
    // as in "--no-card=1". An unknown letter leaves its character there, and an unknown or
    // ambiguous long option leaves 0.
    if (optopt >= kHelp) return std::string("--") + optionById(optopt)->name + " takes no value";
    if (optopt != 0) return std::string("unknown option -") + char(optopt);
    std::string name = word;
    name = name.substr(0, name.find('='));
    const std::vector<const OptionInfo*> named = optionsNamed(name);
    // More than one match means the abbreviation was too short: "--key" fits keys and keys-file,
    // so the message lists both.
    if (named.size() > 1) {
        std::string all;
        for (const OptionInfo* o : named) all += std::string(all.empty() ? "" : ", ") + "--" + o->name;
        return "ambiguous option " + name + " (" + all + ")";
    }
    return "unknown option " + name;
}

// Seconds as a plain decimal number (a fraction and an exponent allowed; no sign, blank,
// hexadecimal, "inf" or "nan"), from 0 to kMaxUntilSeconds.
bool parseSeconds(const std::string& text, double& seconds, std::string& why) {
    // Tested before the general form so that "-5" is called negative rather than not a number.
    if (!text.empty() && text[0] == '-') {
        why = "is negative";
        return false;
    }
    // strtod itself would take leading blanks, a sign, hexadecimal, "inf" and "nan", so the text
    // is filtered first. The filter lets "1-2" through; strtod then stops at the "-", and the test
    // of end refuses it.
    const bool plain = !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.') &&
                       text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE has to
    // be removed before the call.
    errno = 0;
    const double value = plain ? std::strtod(text.c_str(), &end) : 0;
    // The order of the two tests matters: end is still null when the text was not plain, and is
    // then not dereferenced.
    if (!plain || *end != '\0') {
        why = "is not a number of seconds";
        return false;
    }
    // ERANGE is reported at both ends of the range, and the size of the value tells them apart:
    // "1e999" is refused as too large, while "1e-400" is accepted as practically 0.
    const bool overflow = errno == ERANGE && value >= 1;  // an underflow is as good as 0
    if (overflow || !std::isfinite(value) || value > kMaxUntilSeconds) {
        why = "is more than 1000000000 seconds";
        return false;
    }
    // Written only on success, so a refused text leaves the caller's default untouched.
    seconds = value;
    return true;
}

// The whole of a key file: a regular file or a pipe, no directory, no NUL byte (it would end the
// script's text), not beyond kMaxKeyFileBytes.
bool readKeyFile(const std::string& path, std::string& text, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // Opening a directory for reading succeeds and only the read would fail, so it is caught here
    // with a clearer message. If fstat itself fails, the read loop goes on and reports what it
    // meets.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        why = "--keys-file " + path + " is a directory";
        return false;
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        // A pipe may deliver fewer bytes than asked for, so a short read is not the end; only 0
        // is.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // The message is built before the close, which could change errno.
            why = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // Checked before the append, so the text stays within the limit even when a pipe does not
        // end. Exactly 16777216 bytes are accepted, one more is refused.
        if (off_t(text.size()) + n > kMaxKeyFileBytes) {
            ::close(fd);
            why = "--keys-file " + path + " is larger than 16 MB";
            return false;
        }
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    // The search covers the whole text by its size, not up to a terminator; the position reported
    // counts from 0.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        why = "--keys-file " + path + " holds a NUL byte (at byte " + std::to_string(nul) + ")";
        return false;
    }
    return true;
}

// A file asked for on the command line, opened before the run so that a path that cannot be
// written is refused before any work; "-" is standard output.
struct OutputFile {
    std::string path;
    // Null before open and again after finish, which is how finish knows that there is nothing to
    // close.
    FILE* file = nullptr;

    bool wanted() const { return !path.empty(); }
    bool open(std::string& why) {
        if (path == "-") {
            file = stdout;
            return true;
        }
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) why = "cannot write " + path + ": " + std::strerror(errno);
        return file != nullptr;
    }
    // Closes; false (and a line on standard error, with the first error) when the writes did
    // not all go through.
    bool finish(bool wroteAll) {
        if (file == nullptr) return true;
        int error = wroteAll ? 0 : errno;
        if (std::fflush(file) != 0 && error == 0) error = errno;
        if (std::ferror(file) && error == 0) error = EIO;
        if (file != stdout && std::fclose(file) != 0 && error == 0) error = errno;
        file = nullptr;
        const bool ok = wroteAll && error == 0;
        if (!ok)
            std::fprintf(stderr, "testmv-sim: cannot write %s: %s\n", app::echoText(path).c_str(),
                         std::strerror(error != 0 ? error : EIO));
        return ok;
    }
};

// The fwrite is an argument, so it runs before finish and its errno is still fresh there. The file
// must be open; an empty text writes 0 of 0 bytes and succeeds.
bool writeText(OutputFile& out, const std::string& text) {
    return out.finish(std::fwrite(text.data(), 1, text.size(), out.file) == text.size());
}

// A span of machine time as the limit's lines say it: "10 hours", "1 hour", "15 minutes", "0.5 seconds".
std::string limitText(double seconds) {
    char text[48];
    if (seconds >= 3600 && std::fmod(seconds, 3600) == 0)
        std::snprintf(text, sizeof text, "%.0f hour%s", seconds / 3600, seconds == 3600 ? "" : "s");
    else if (seconds >= 60 && std::fmod(seconds, 60) == 0)
        std::snprintf(text, sizeof text, "%.0f minute%s", seconds / 60, seconds == 60 ? "" : "s");
    else
        std::snprintf(text, sizeof text, "%.10g second%s", seconds, seconds == 1 ? "" : "s");
    return text;
}

// The burn-in's hours as the program takes them from its first argument; 0 for no deadline, and
// for arguments that ask for a text instead of a run.
double burnInHours(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return 0;
    std::vector<const char*> argv = {"testmv"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    const int argc = int(argv.size());
    if (app::informationRequest(argc, argv.data()) != nullptr || app::usageRequest(argc, argv.data())) return 0;
    return app::parseHours(arguments[0].c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Output nobody reads any more is lost output, not the end: the exit status stays the run's.
    std::signal(SIGPIPE, SIG_IGN);
    sim::SimConfig config;
    config.keepTrace = false;  // the trace is streamed: a long run keeps no records
    std::string keys, tracePath, screensFolder;
    OutputFile screen, screenPng, screenHtml;

    std::vector<option> longOptions;
    for (const OptionInfo& o : kOptions)
        longOptions.push_back({o.name, o.value ? required_argument : no_argument, nullptr, o.id});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // "+": the first word that is no option ends the options (the program's "/h", "1", ...);
    // ":": a missing value is told apart from an unknown option, and getopt itself prints nothing.
    opterr = 0;
    for (;;) {
        const int id = getopt_long(argc, argv, "+:h", longOptions.data(), nullptr);
        if (id == -1) break;
        if (id == '?') return usageError(refusedOption(optopt, argv[optind - 1]));
        if (id == ':') {
            const OptionInfo* o = optionById(optopt);
            return usageError(o ? std::string("--") + o->name + " needs " + o->value : "an option needs a value");
        }
        if (id == 'h' || id == kHelp) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const OptionInfo* o = optionById(id);
        const std::string v = optarg ? optarg : "";
        if (o != nullptr && o->value != nullptr && v.empty() && id != kKeys)  // an empty script is no keys
            return usageError(std::string("--") + o->name + " needs " + o->value);
        // "--trace --screen x" is a slip, not a file named --screen: a value in a word of its
        // own that names an option (or ends them) is refused. "--trace=--screen" takes it.
        if (optarg != nullptr && optarg == argv[optind - 1] && (v == "--" || optionsNamed(v).size() == 1))
            return usageError(std::string("--") + o->name + " needs " + o->value + ", not the option " + v);
        std::string why;
        switch (id) {
        case kVersion: std::fputs("testmv-sim " TESTMV_VERSION "\n", stdout); return 0;
        case kListFaults: std::fputs(devices::faultCatalogueText().c_str(), stdout); return 0;
        case kListTests:
            for (const app::CatalogueRow* row : app::testCatalogue)
                std::printf("%d %s %s\n", row->number, row->kind() == harness::TestKind::Group ? "group" : "single",
                            row->name);
            return 0;
        case kEnv: {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return usageError("--env needs NAME=VALUE, not " + v);
            config.env[v.substr(0, eq)] = v.substr(eq + 1);
            break;
        }
        case kClock: config.clock = v; break;
        case kKeys: keys += " " + v; break;
        case kKeysFile: {
            std::string text;
            if (!readKeyFile(v, text, why)) return refuse(why);
            keys += " " + text;
            break;
        }
        case kUntil:
            if (!parseSeconds(v, config.untilSeconds, why)) return usageError("--until " + v + " " + why);
            break;
        case kTrace: tracePath = v; break;
        case kTraceRegs: config.traceRegs = true; break;
        case kTraceMachine: config.traceMachine = true; break;
        case kTraceAttrs: config.traceAttrs = true; break;
        case kScreen: screen.path = v; break;
        case kScreenPng: screenPng.path = v; break;
        case kScreenHtml: screenHtml.path = v; break;
        case kScreens: screensFolder = v; break;
        case kCardPort:
            if (!devices::parseCardPort(v, config.cardPort, &why)) return usageError("--card-port " + v + " " + why);
            break;
        case kNoCard: config.cardFitted = false; break;
        case kFault: {
            devices::CardFault fault;
            if (!devices::isMachineFault(v) && !devices::parseCardFault(v, fault, &why))
                return refuse(why + " (--list-faults names the faults)");
            config.faults.push_back(v);
            break;
        }
        default: return usageError("unknown option");
        }
    }
    const std::vector<std::string> programArguments(argv + optind, argv + argc);

    sim::TraceFileWriter trace;
    sim::ScreenFrameWriter frames;
    if (!tracePath.empty()) config.traceStream = &trace;
    if (!screensFolder.empty()) config.screens = &frames;
    std::string error;
    std::unique_ptr<sim::SimMachine> machine = sim::SimMachine::create(config, &error);
    if (!machine) return usageError(error);
    if (!machine->setKeyScript(keys, &error)) return usageError(error);

    // Every output is made before the run: one that cannot be written ends it here.
    if (!tracePath.empty() && !trace.open(tracePath, &error)) return refuse(error);
    for (OutputFile* out : {&screen, &screenPng, &screenHtml})
        if (out->wanted() && !out->open(error)) return refuse(error);
    if (!screensFolder.empty() && !frames.open(screensFolder, &error)) return refuse(error);

    // A burn-in that the limit will cut short is told so before it starts; the run goes on.
    if (const double hours = burnInHours(programArguments); hours > 0 && hours * 3600 >= config.untilSeconds)
        std::fprintf(stderr, "testmv-sim: a burn-in of %s does not end within --until (%s of machine time): the run will be ended there\n",
                     limitText(hours * 3600).c_str(), limitText(config.untilSeconds).c_str());

    const int status = sim::runProgram(*machine, app::testmvMain, programArguments);

    // The program's own standard output goes to ours, unless the trace goes there.
    if (tracePath != "-") std::fwrite(machine->standardOutput().data(), 1, machine->standardOutput().size(), stdout);
    std::fwrite(machine->standardError().data(), 1, machine->standardError().size(), stderr);
    if (status == sim::kUntilStatus)
        std::fprintf(stderr, "testmv-sim: the run reached --until (%s of machine time) and was ended there\n",
                     limitText(config.untilSeconds).c_str());
    // Every output is still written when one fails; the failure is status 2, and the program's
    // own status stays in the trace's exit line.
    bool outputsWritten = true;
    if (!tracePath.empty() && !trace.close(&error)) {
        std::fprintf(stderr, "testmv-sim: cannot write %s: %s\n", app::echoText(tracePath).c_str(), error.c_str());
        outputsWritten = false;
    }
    if (!screensFolder.empty() && !frames.close(&error)) {
        std::fprintf(stderr, "testmv-sim: %s\n", app::echoText(error).c_str());
        outputsWritten = false;
    }
    const uint8_t* cells = machine->textPage();
    if (screen.wanted() && !writeText(screen, machine->screenText())) outputsWritten = false;
    if (screenPng.wanted() && !screenPng.finish(sim::writeScreenPng(cells, screenPng.file, &error)))
        outputsWritten = false;
    if (screenHtml.wanted() && !writeText(screenHtml, sim::screenHtml(cells, "testmv-sim: the last screen")))
        outputsWritten = false;
    return outputsWritten ? status : 2;
}
