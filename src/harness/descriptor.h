// SPDX-License-Identifier: GPL-2.0-or-later
// A test's descriptor: everything the program knows of one of the tests, exported by the test's
// own unit, so that adding or changing a test touches that unit and one line of the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "harness/entry.h"
#include "harness/group.h"
#include "harness/protocol.h"

namespace harness {

inline constexpr int kMostRetryCounters = 2;  // a group whose two sub-tests keep one each

// A title that begins with the test's number: its digits are built from the number, so a test's
// number is written once. The text lives in a buffer of its own, which patchTestNumber may rewrite
// in place; a name too long for it is cut short. Passed where a title is taken as a C string.
struct NumberedTitle {
    static constexpr size_t kSize = 40;
    char text[kSize] = {};

    constexpr operator const char*() const { return text; }
    constexpr operator char*() { return text; }

protected:
    static constexpr char digit(int value, int place) { return char('0' + value / place % 10); }
    // head, then name, then one blank.
    constexpr NumberedTitle(std::initializer_list<char> head, const char* name) {
        size_t at = 0;
        for (const char c : head) text[at++] = c;
        for (; name[0] != '\0' && at < kSize - 2; ++name) text[at++] = name[0];
        text[at] = ' ';
    }
};

// " T01: Port address test ": the main menu's entry, a group's sub-menu title, a panel's frame.
struct MenuTitle : NumberedTitle {
    constexpr MenuTitle(int16_t number, const char* name)
        : NumberedTitle({' ', 'T', digit(number, 10), digit(number, 1), ':', ' '}, name) {}
};

// " T0100 - Port address test ": a test's banner title, its last two digits the step. The four
// digits are the ones showStep and patchTestNumber rewrite with the test and the step.
struct StepTitle : NumberedTitle {
    constexpr StepTitle(int16_t number, int16_t step, const char* name)
        : NumberedTitle({' ', 'T', digit(number, 10), digit(number, 1), digit(step, 10), digit(step, 1), ' ', '-', ' '},
                        name) {}
};

enum class TestKind : uint8_t { Single, Group };

struct TestDescriptor {
    int16_t number;           // 1-99: the digits of every title of the test, built from it
    const char* name;         // the menu entry's text after its digits: "Port address test"
    const char* bannerTitle;  // the test's own title (its step digits patched as it runs), or a
                              // group's sub-menu title
    int16_t passes;           // what the main menu hands the entry
    TestEntry entry;
    void (*resetState)();     // the test's program-wide state besides its retry counters back to
                              // its start value
    // The test's retry counters, kRetryStart at the start of every run; nullptr where there are
    // fewer. A group's sub-test k keeps retries[k], or retries[0] when it has none of its own.
    RetryCounter* retries[kMostRetryCounters];
    const GroupMenu* group = nullptr;  // a group's sub-menu; nullptr for a single test
    MenuTitle menuTitle{number, name};

    constexpr TestKind kind() const { return group != nullptr ? TestKind::Group : TestKind::Single; }
    // The retry counter of a group's sub-test (the test's own for a single test), or nullptr.
    constexpr RetryCounter* retriesOf(int16_t subTest) const {
        if (subTest > 0 && subTest < kMostRetryCounters && retries[subTest] != nullptr) return retries[subTest];
        return retries[0];
    }
};

}  // namespace harness
