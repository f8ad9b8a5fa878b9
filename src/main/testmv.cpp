// testmv: the program on this computer's terminal, with the simulated Moravel card on the bus.
// The terminal is checked (at least 80 x 25) and taken over only when the program first draws, so
// "/h" and "/?" print their usage line on a plain standard output.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/help_text.h"
#include "app/program.h"
#include "host/host_machine.h"
#include "platform/pc.h"
#include "run/clock.h"
#include "run/run_record.h"

namespace {

bool gBurnIn = false;

// The terminal's title while a burn-in runs: the time left and the failures so far. Read from
// the program's run state only (no machine call: it is asked while the screen is drawn).
std::string burnInTitle() {
    const run::ClockStamp& d = run::deadlineStamp;
    if (!gBurnIn || d.month == 0) return std::string();  // no deadline (yet)
    std::tm deadline{};
    deadline.tm_year = d.century * 100 + d.year - 1900;
    deadline.tm_mon = d.month - 1;
    deadline.tm_mday = d.day;
    deadline.tm_hour = d.hour;
    deadline.tm_min = d.minute;
    deadline.tm_isdst = -1;
    // The deadline has passed once its minute is over.
    const double left = std::difftime(std::mktime(&deadline), std::time(nullptr)) + 60;
    const long minutes = left > 0 ? long(left + 59) / 60 : 0;
    char text[64];
    std::snprintf(text, sizeof text, "testmv burn-in: %ld:%02ld left", minutes / 60, minutes % 60);
    std::string title = text;
    title += ", " + std::to_string(run::failuresShown()) + " failures so far";
    return title;
}

host::HostMachine* liveMachine = nullptr;

int machineStopSignal() { return liveMachine != nullptr ? liveMachine->stopSignal() : 0; }

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no machine: a bad host setting does not hide them.
    if (const char* text = app::informationRequest(argc, argv)) {
        std::fputs(text, stdout);
        return 0;
    }
    std::string error;
    std::unique_ptr<host::HostMachine> machine = host::HostMachine::create(&error);
    if (!machine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // A number of hours above 0 is a burn-in (a non-number is none), read as the program reads it.
    gBurnIn = argc >= 2 && app::parseHours(argv[1]) > 0;
    machine->setTitleSource(burnInTitle);
    platform::installPc(machine.get());
    liveMachine = machine.get();
    app::setStopSignalQuery(machineStopSignal);
    const int status = app::testmvMain(argc, argv);
    machine->restoreTerminal();
    app::setStopSignalQuery(nullptr);
    liveMachine = nullptr;
    platform::installPc(nullptr);
    return status;
}
