// testmv: the program on this computer's terminal, with the simulated Moravel card on the bus.
// The terminal is checked (at least 80 x 25) and taken over only when the program first draws, so
// "/h" and "/?" print their usage line on a plain standard output.
#include <cstdio>
#include <string>

#include "app/help_text.h"
#include "app/program.h"
#include "host/host_machine.h"
#include "platform/pc.h"

namespace {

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
