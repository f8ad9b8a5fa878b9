// SPDX-License-Identifier: GPL-2.0-or-later
// The live status file (TESTMV_STATUS): a small JSON document rewritten whole at every test
// start, every failure, at least once a minute and at the end, so a station's dashboard or a
// fleet's collector reads the run without touching the terminal. Each version is written to a
// temporary file of its own in the same folder (mkstemp) and renamed over the last: a reader
// sees one whole version or the next. The schema is documented in doc/run-report.md.
#pragma once

#include <string>

#include "app/replace_file.h"

namespace app {

inline constexpr int kStatusSchema = 1;

// Before anything is drawn: can the status file be written at path? False and the reason (as
// for the report: among them a path that is there and is no regular file).
bool statusPathUsable(const std::string& path, std::string& why);

}  // namespace app
