// What the run showed, kept as it happens: the tests and sub-tests entered, their verdicts, every
// failure shown with its code, the retry-limit skips. The exit status and the run report read it.
// The harness reports here where a test starts, passes, fails and is skipped; the program where a
// catalogue entry starts and ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace run {

struct FailureCodeTally {
    std::string code;  // "E0401"; "" for a failure text without a code
    uint32_t count = 0;
    std::string firstText;  // as shown, outer blanks trimmed
    std::string lastText;
};

// A test (a catalogue entry) or one of its sub-tests. A test's counts include its sub-tests';
// failure codes are kept where they were shown (the sub-test, or the test without one).
struct TestTally {
    std::string name;  // the title, outer blanks trimmed
    uint32_t runs = 0;      // times entered
    uint32_t passes = 0;    // pass/fail runs that ended without a failure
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
};

void recordTestStart(const char* title);     // a catalogue entry runs
void recordTestEnd();
void recordSubTestStart(const char* title);  // a group's sub-test runs
void recordSubTestEnd();
void recordStartUpCheck(bool running);       // failures from here on belong to the start-up check
void recordFailureShown(const char* text);   // a failure text went on the screen
void recordVerdict(bool failed, bool retriesLeft);  // a pass/fail run ended
uint32_t failuresShown();
const RunRecord& runRecord();

void resetRunRecord();

}  // namespace run
