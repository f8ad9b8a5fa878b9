// Program-wide state of the test harness and the tests: put back to its start for a fresh run.
#pragma once

namespace harness {

void resetHarnessState();

}  // namespace harness
