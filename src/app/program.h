// The program's entry: the whole run, from the command line to the restored screen.
#pragma once

namespace app {

// Runs testmv with its command line (argv[0] is the program name); returns the exit status.
int testmvMain(int argc, const char* const* argv);

// Puts every subsystem's program-wide state back to its start value (a fresh run).
void resetProgramState();

}  // namespace app
