#include "run/run_record.h"

#include <cctype>
#include <cstring>

namespace run {

namespace {

RunRecord record;
int openTest = -1;     // index into record.tests
int openSubTest = -1;  // index into that test's subTests
bool inStartUpCheck = false;

std::string trimmed(const char* text) {
    if (text == nullptr) return std::string();
    const char* begin = text;
    while (*begin == ' ') ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && end[-1] == ' ') --end;
    return std::string(begin, end);
}

// " E0401 - ..." gives "E0401": an E and four hex digits at the start of the text.
std::string failureCode(const std::string& text) {
    if (text.size() < 5 || text[0] != 'E') return std::string();
    for (int i = 1; i < 5; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[size_t(i)]))) return std::string();
    }
    if (text.size() > 5 && text[5] != ' ') return std::string();
    return text.substr(0, 5);
}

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

template <class Apply>
void applyToOpen(Apply&& apply) {
    if (TestTally* test = currentTest()) apply(*test);
    if (TestTally* sub = currentSubTest()) apply(*sub);
}

}  // namespace

void recordTestStart(const char* title) {
    openTest = findOrAdd(record.tests, trimmed(title));
    openSubTest = -1;
    ++record.tests[size_t(openTest)].runs;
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
}

void recordSubTestEnd() { openSubTest = -1; }

void recordStartUpCheck(bool running) { inStartUpCheck = running; }

void recordFailureShown(const char* text) {
    ++record.failuresShown;
    if (inStartUpCheck) ++record.startUpFailures;
    applyToOpen([](TestTally& tally) { ++tally.failures; });
    TestTally* tally = innermost();
    if (tally == nullptr) return;
    const std::string shown = trimmed(text);
    const std::string code = failureCode(shown);
    for (FailureCodeTally& entry : tally->codes) {
        if (entry.code == code) {
            ++entry.count;
            entry.lastText = shown;
            return;
        }
    }
    tally->codes.push_back(FailureCodeTally{code, 1, shown, shown});
}

void recordVerdict(bool failed, bool retriesLeft) {
    if (!failed) {
        applyToOpen([](TestTally& tally) { ++tally.passes; });
    } else if (!retriesLeft) {
        ++record.retrySkips;
        applyToOpen([](TestTally& tally) { ++tally.retrySkips; });
    }
}

uint32_t failuresShown() { return record.failuresShown; }

const RunRecord& runRecord() { return record; }

void resetRunRecord() {
    record = RunRecord{};
    openTest = -1;
    openSubTest = -1;
    inStartUpCheck = false;
}

}  // namespace run
