// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/run_record.h"

#include <cstdio>
#include <cstring>

namespace run {

namespace {

// Keeps the tallies of one run in a single record that the reporting functions update and the
// accessors expose. Starting a test or sub-test finds its tally by name and marks it open;
// failures and verdicts are then counted on whatever is open. A failure also goes into the
// run-wide counts, open test or not. The observer is told after the record has been updated, so it
// can read the new counts through the accessors.
RunRecord record;
// An index, not a pointer, because a new entry may move the vector's elements; -1 when none is
// open.
int openTest = -1;     // index into record.tests
int openSubTest = -1;  // index into that test's subTests
bool startUpCheckRunning = false;
const RunObserver* observer = nullptr;

std::string trimmed(const char* text) {
    if (text == nullptr) return std::string();
    const char* begin = text;
    while (*begin == ' ') ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && end[-1] == ' ') --end;
    return std::string(begin, end);
}

// Names match exactly, so entering a test again continues its earlier tally. The push may
// reallocate the list, which invalidates pointers into it.
int findOrAdd(std::vector<TestTally>& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) return int(i);
    }
    list.push_back(TestTally{});
    list.back().name = name;
    return int(list.size()) - 1;
}

TestTally* currentTest() { return openTest >= 0 ? &record.tests[size_t(openTest)] : nullptr; }

TestTally* currentSubTest() {
    TestTally* test = currentTest();
    return test != nullptr && openSubTest >= 0 ? &test->subTests[size_t(openSubTest)] : nullptr;
}

// The innermost open tally: where a failure's code is kept.
TestTally* innermost() {
    TestTally* sub = currentSubTest();
    return sub != nullptr ? sub : currentTest();
}

// Counts on both levels, which is how a test's numbers come to include its sub-tests'.
template <class Apply>
void applyToOpen(Apply&& apply) {
    if (TestTally* test = currentTest()) apply(*test);
    if (TestTally* sub = currentSubTest()) apply(*sub);
}

// The code alone is the key: a repeat replaces message and lastText but leaves firstText, and all
// failures without a code share the "" entry.
void countCode(std::vector<FailureCodeTally>& codes, const Failure& failure, const std::string& code,
               const std::string& shown) {
    for (FailureCodeTally& entry : codes) {
        if (entry.code == code) {
            ++entry.count;
            entry.message = failure.message;
            entry.lastText = shown;
            return;
        }
    }
    codes.push_back(FailureCodeTally{code, failure.test, failure.detail, 1, failure.message, shown, shown});
}

void tellTestStarted() {
    if (observer != nullptr && observer->testStarted != nullptr) observer->testStarted();
}

}  // namespace

void formatFailureCode(const Failure& failure, char* code, size_t size) {
    if (size == 0) return;
    if (failure.test <= 0) {
        code[0] = '\0';
        return;
    }
    // At the widest, test 32767 with detail FF gives "E32767FF", nine bytes with the terminator,
    // within kFailureCodeSize.
    std::snprintf(code, size, "E%02d%02X", int(failure.test), unsigned(failure.detail));
}

void formatFailureText(const Failure& failure, char* text, size_t size) {
    char code[kFailureCodeSize];
    formatFailureCode(failure, code, sizeof code);
    if (!failure.stamp) {
        std::snprintf(text, size, " %s - %s ", code, failure.message);
        return;
    }
    char stamp[kStampTextSize];
    formatStamp(*failure.stamp, stamp, sizeof stamp);
    std::snprintf(text, size, " %s - %s (%s)", code, failure.message, stamp);
}

// Only the pointer is kept, so the observer must outlive its use here.
void setRunObserver(const RunObserver* newObserver) { observer = newObserver; }

void recordTestStart(const char* title) {
    openTest = findOrAdd(record.tests, trimmed(title));
    // Indexes from the previous test's subTests mean nothing in this one.
    openSubTest = -1;
    ++record.tests[size_t(openTest)].runs;
    tellTestStarted();
}

void recordTestEnd() {
    openTest = -1;
    openSubTest = -1;
}

void recordSubTestStart(const char* title) {
    TestTally* test = currentTest();
    if (test == nullptr) {
        // A group run on its own (no catalogue entry around it): the sub-test stands as a test.
        recordTestStart(title);
        return;
    }
    openSubTest = findOrAdd(test->subTests, trimmed(title));
    ++test->subTests[size_t(openSubTest)].runs;
    tellTestStarted();
}

void recordSubTestEnd() { openSubTest = -1; }

void recordStartUpCheck(bool running) { startUpCheckRunning = running; }

void recordFailureShown(const Failure& failure, const char* text) {
    ++record.failuresShown;
    if (startUpCheckRunning) ++record.startUpFailures;
    applyToOpen([](TestTally& tally) { ++tally.failures; });
    char codeText[kFailureCodeSize];
    formatFailureCode(failure, codeText, sizeof codeText);
    const std::string code = codeText;
    const std::string shown = trimmed(text);
    countCode(record.codes, failure, code, shown);
    // Only the innermost tally gets the code: a failure in a sub-test raises its test's failures
    // count but adds nothing to the test's own codes.
    if (TestTally* tally = innermost()) countCode(tally->codes, failure, code, shown);
    if (observer != nullptr && observer->failureShown != nullptr) observer->failureShown(failure, text);
}

// A failed run with retries left adds one verdict and nothing else; with none left it also adds a
// retry skip to the run, the open test and the open sub-test.
void recordVerdict(bool failed, bool retriesLeft) {
    applyToOpen([](TestTally& tally) { ++tally.verdicts; });
    if (!failed) {
        applyToOpen([](TestTally& tally) { ++tally.passes; });
    } else if (!retriesLeft) {
        ++record.retrySkips;
        applyToOpen([](TestTally& tally) { ++tally.retrySkips; });
    }
}

uint32_t failuresShown() { return record.failuresShown; }

const RunRecord& runRecord() { return record; }

const TestTally* openTestTally() { return currentTest(); }

const TestTally* openSubTestTally() { return currentSubTest(); }

bool inStartUpCheck() { return startUpCheckRunning; }

void resetRunRecord() {
    record = RunRecord{};
    observer = nullptr;  // a run that was cut short leaves none behind
    // The indexes must go with the record, as they would point into the emptied tests.
    openTest = -1;
    openSubTest = -1;
    startUpCheckRunning = false;
}

}  // namespace run
