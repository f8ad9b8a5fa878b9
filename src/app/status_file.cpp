// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/status_file.h"

#include "app/run_report.h"

namespace app {

bool statusPathUsable(const std::string& path, std::string& why) {
    // Written as the report is, through a temporary file and a rename: the same checks.
    return reportPathUsable(path, why);
}

}  // namespace app
