#include "harness/harness_state.h"

namespace harness {

void resetHarnessState() {}

}  // namespace harness
