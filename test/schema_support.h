// SPDX-License-Identifier: GPL-2.0-or-later
// A JSON document the program wrote, checked against one of the schemas doc/ publishes
// (tools/check-json, Debian's python3-jsonschema). A missing validator fails the check loudly.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "command_support.h"

namespace testing_support {

// schema: "run-report" or "run-status".
inline ::testing::AssertionResult matchesSchema(const std::string& path, const std::string& schema) {
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    const std::string command = quoted(TESTMV_SOURCE_DIR "/tools/check-json") + " " +
                                quoted(TESTMV_SOURCE_DIR "/doc/" + schema + ".schema.json") + " " + quoted(path) +
                                " 2>&1";
    const CommandResult result = runCommand(command);
    if (result.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " does not match doc/" << schema << ".schema.json (status "
                                         << result.status << "):\n"
                                         << result.output;
}

}  // namespace testing_support
