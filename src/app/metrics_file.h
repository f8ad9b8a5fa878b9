// SPDX-License-Identifier: GPL-2.0-or-later
// The status as OpenMetrics text (TESTMV_METRICS), for a fleet that scrapes its stations with
// node_exporter's textfile collector: written whole at the status file's moments, through the
// same temporary file and rename (replace_file.h), so the collector never reads half a version.
// Every family is one that the Prometheus text format also takes (gauges and a counter), so the
// collector, which reads that format, reads it too; "# EOF" ends it as OpenMetrics requires.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_record.h"

namespace app {

// One version's values, as the status file has them.
struct RunMetrics {
    bool running = false;      // the run goes on (its start-up check included)
    std::string cardKind;      // "simulated", "hardware", "none"; "" not known (a refused start)
    std::string station;       // TESTMV_STATION; "" for none
    uint32_t pass = 1;
    int16_t testNumber = 0;    // the test running; 0: none (the menu, the end)
    std::string testName;
    int16_t hoursAsked = 0;
    bool deadline = false;     // seconds left is known
    int64_t secondsLeft = 0;
    const std::vector<run::FailureCodeTally>* codes = nullptr;  // nullptr: none yet
    const char* endedHow = nullptr;  // once over: "deadline", "escape", ..., "refused"
    int exitStatus = 0;
};

// The text of one version, "# EOF" and its newline at the end.
std::string metricsText(const RunMetrics& metrics);

// A label value as the text format writes it: backslash, double quote and newline escaped.
std::string metricsLabel(const std::string& value);

}  // namespace app
