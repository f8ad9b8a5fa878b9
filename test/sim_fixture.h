// A fresh simulated machine per test, installed as the program's PC, with the program's state reset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/program.h"
#include "platform/pc.h"
#include "sim/sim_machine.h"

namespace testing_support {

inline std::unique_ptr<sim::SimMachine> makeMachine(const sim::SimConfig& config = {}) {
    std::string error;
    auto machine = sim::SimMachine::create(config, &error);
    EXPECT_TRUE(machine) << error;
    if (machine) platform::installPc(machine.get());
    app::resetProgramState();
    return machine;
}

inline sim::SimConfig configuredCard() {
    sim::SimConfig config;
    config.env["MORAVEL"] = "C:\\CARD A2A0 I10";
    return config;
}

constexpr uint64_t kSecond = 1000000000ull;

// The details of the trace lines of one kind (the word after the time), in order, from trace
// line `from` on.
inline std::vector<std::string> traceOf(const sim::SimMachine& m, const std::string& kind, size_t from = 0) {
    std::vector<std::string> lines;
    for (size_t n = from; n < m.traceLines().size(); ++n) {
        const std::string& line = m.traceLines()[n];
        std::string rest = line.substr(line.find(' ') + 1);
        if (rest == kind) {
            lines.push_back("");
        } else if (rest.rfind(kind + " ", 0) == 0) {
            lines.push_back(rest.substr(kind.size() + 1));
        }
    }
    return lines;
}

}  // namespace testing_support
