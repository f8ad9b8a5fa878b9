// The program's entry: the whole run, from the command line to the restored screen.
#pragma once

namespace app {

// Runs testmv with its command line (argv[0] is the program name); returns the exit status.
int testmvMain(int argc, const char* const* argv);

// Puts every subsystem's program-wide state back to its start value (a fresh run).
void resetProgramState();

// The signal (0 for none) that made the machine end the run in order: the host's main asks its
// machine. The exit status is then 128 + the signal's number.
using StopSignalQuery = int (*)();
void setStopSignalQuery(StopSignalQuery query);

}  // namespace app
