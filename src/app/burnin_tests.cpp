// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/burnin_tests.h"

#include <cctype>

namespace app {

namespace {

// Turns the burn-in list into a bit set and steers the cycle through it. parseTestList reads the
// text with skipBlanks and readNumber, which move the caller's pointer forward, and stores one bit
// per test. nextListed then corrects a selection the cycle has already moved to, using listed and
// firstListed. The text counts tests from 1 while selections count from 0, so test 17 is bit 16
// and selection 16.
void skipBlanks(const char*& text) {
    while (*text == ' ' || *text == '\t') ++text;
}

// A decimal number of at most three digits (no test number has more).
bool readNumber(const char*& text, int& number) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    number = 0;
    for (int digits = 0; std::isdigit(static_cast<unsigned char>(*text)); ++digits, ++text) {
        // A fourth digit fails the whole number, leading zeros included, so "0001" is refused as
        // no list. The value stays at 999 or below and cannot overflow.
        if (digits == 3) return false;
        number = number * 10 + (*text - '0');
    }
    return true;
}

int16_t firstListed(TestSet tests, int16_t count) {
    for (int16_t i = 0; i < count; ++i)
        if (listed(tests, i)) return i;
    return 0;
}

}  // namespace

// Writes tests only on success, so a refused list leaves the caller's set as it was.
bool parseTestList(const char* text, int16_t count, TestSet& tests, std::string& why) {
    const std::string range = "test numbers are 1 to " + std::to_string(count) + ", as a list like 1-7,17";
    TestSet found = 0;
    for (;;) {
        skipBlanks(text);
        int first = 0, last = 0;
        if (!readNumber(text, first)) {
            why = "is not a list of tests (" + range + ")";
            return false;
        }
        last = first;
        skipBlanks(text);
        if (*text == '-') {
            ++text;
            skipBlanks(text);
            if (!readNumber(text, last)) {
                why = "is not a list of tests (" + range + ")";
                return false;
            }
            skipBlanks(text);
        }
        // Checked before the order of the ends, so "5-0" is reported as a test that does not
        // exist, not as a backwards range.
        if (first < 1 || last > count || first > count || last < 1) {
            why = "names a test that does not exist (" + range + ")";
            return false;
        }
        if (last < first) {
            why = "has a range that runs backwards (" + range + ")";
            return false;
        }
        // "1-7,17" sets bits 0 to 6 and bit 16, giving 0x1007F. A test named twice sets the same
        // bit again. The shift needs count to be at most 32.
        for (int n = first; n <= last; ++n) found |= TestSet(1) << (n - 1);
        if (*text == '\0') break;
        if (*text != ',') {
            why = "is not a list of tests (" + range + ")";
            return false;
        }
        // After a comma the loop demands another number, so a trailing comma is refused.
        ++text;
    }
    tests = found;
    return true;
}

bool listed(TestSet tests, int16_t index) { return index >= 0 && index < 32 && (tests >> index) & 1; }

bool nextListed(TestSet tests, int16_t count, console::ActionCode direction, int16_t& selection) {
    if (tests == 0) return false;
    if (selection < 0 || selection >= count) {
        selection = firstListed(tests, count);
        return true;
    }
    if (listed(tests, selection)) return false;
    const int16_t step = direction == console::ActionPrevious ? -1 : 1;
    // With 1-7,17 and a selection of 7, a forward move stops at 16 and returns false. Running off
    // either end, backwards too, leads to the first listed test.
    for (int16_t at = selection; at >= 0 && at < count; at = int16_t(at + step)) {
        if (listed(tests, at)) {
            selection = at;
            return false;
        }
    }
    selection = firstListed(tests, count);
    return true;
}

}  // namespace app
