// SPDX-License-Identifier: GPL-2.0-or-later
// What the run showed, kept as it happens: the tests and sub-tests entered, their verdicts, every
// failure shown as the record it is (test, detail code, message), the retry-limit skips. The exit
// status, the run report, the status file and the system log read it.
// The harness reports here where a test starts, passes, fails and is skipped; the program where a
// catalogue entry starts and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/clock.h"

namespace run {

inline constexpr size_t kFailureMessageSize = 81;  // as long as the text row
inline constexpr size_t kFailureCodeSize = 12;     // "E17AB"; room for any int16_t test

// A failure as a test found it. Row 23, the log and the report all show it from this record, so
// its code can never be lost to a reworded text.
struct Failure {
    int16_t test = 0;    // 1..17; 0 for a text without a code
    uint8_t detail = 0;  // the test's own detail: a register, a line, a step
    char message[kFailureMessageSize] = "";  // "Register failed": no code, no time stamp
    std::optional<ClockStamp> stamp = ClockStamp{};  // the time it was found, that the text ends in
};

// "E" with the test's two digits and the detail's two hex digits ("E022C"); "" without a code.
void formatFailureCode(const Failure& failure, char* code, size_t size);
// The failure as row 23 and the log show it: " E022C - Register failed (21/12/95, 10:41)", or,
// without a stamp, " E0401 - ... " (a blank at both ends). Cut to size.
void formatFailureText(const Failure& failure, char* text, size_t size);

struct FailureCodeTally {
    std::string code;  // "E0401"; "" for a failure text without a code
    int16_t test = 0;
    uint8_t detail = 0;
    uint32_t count = 0;
    std::string message;    // the latest one's, as the record holds it
    std::string firstText;  // as shown, outer blanks trimmed
    std::string lastText;
};

// A test (a catalogue entry) or one of its sub-tests. A test's counts include its sub-tests';
// failure codes are kept where they were shown (the sub-test, or the test without one).
struct TestTally {
    std::string name;  // the title, outer blanks trimmed
    uint32_t runs = 0;      // times entered
    uint32_t verdicts = 0;  // pass/fail runs that ended (a group's entry may hold several)
    uint32_t passes = 0;    // those of them that ended without a failure
    uint32_t failures = 0;  // failures shown
    uint32_t retrySkips = 0;  // "Max retry count exceeded, skipping test"
    std::vector<FailureCodeTally> codes;
    std::vector<TestTally> subTests;
};

struct RunRecord {
    std::vector<TestTally> tests;  // in the order first entered
    uint32_t failuresShown = 0;    // the whole run's, the start-up check and failures outside a test included
    uint32_t startUpFailures = 0;  // shown by the start-up check
    uint32_t retrySkips = 0;
    std::vector<FailureCodeTally> codes;  // the whole run's by code, in the order first shown
};

// Told of what the record takes in, as it happens (the status file, the system log). Called
// from inside the run; they must not draw or wait.
struct RunObserver {
    void (*testStarted)() = nullptr;  // a test or a sub-test started
    void (*failureShown)(const Failure& failure, const char* text) = nullptr;
};
void setRunObserver(const RunObserver* observer);  // nullptr: none; resetRunRecord sets none

void recordTestStart(const char* title);     // a catalogue entry runs
void recordTestEnd();
void recordSubTestStart(const char* title);  // a group's sub-test runs
void recordSubTestEnd();
void recordStartUpCheck(bool running);       // failures from here on belong to the start-up check
// A failure went on the screen: its record and its text as shown.
void recordFailureShown(const Failure& failure, const char* text);
void recordVerdict(bool failed, bool retriesLeft);  // a pass/fail run ended
uint32_t failuresShown();
const RunRecord& runRecord();
// The open test and sub-test (nullptr for none) and how many times each has started.
const TestTally* openTestTally();
const TestTally* openSubTestTally();
bool inStartUpCheck();

void resetRunRecord();

}  // namespace run
