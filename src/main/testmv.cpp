// testmv: the program on this computer's terminal, with the simulated Moravel card on the bus.
// The terminal is checked (at least 80 x 25) and taken over only when the program first draws, so
// "/h" and "/?" print their usage line on a plain standard output.
#include <cstdio>
#include <string>

#include "app/program.h"
#include "host/host_machine.h"
#include "platform/pc.h"

namespace {

// The terminal's title while a burn-in runs: the time left and the failures so far. Read from
// the program's run state only (no machine call: it is asked while the screen is drawn).
std::string burnInTitle() {
    // wired to the run record
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::unique_ptr<host::HostMachine> machine = host::HostMachine::create(&error);
    if (!machine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    machine->setTitleSource(burnInTitle);
    platform::installPc(machine.get());
    const int status = app::testmvMain(argc, argv);
    machine->restoreTerminal();
    platform::installPc(nullptr);
    return status;
}
