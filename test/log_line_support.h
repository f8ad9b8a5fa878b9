// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the program's time stamps and failure texts in tests, by hand: <regex> costs a test
// file seconds to compile (much more under the sanitizers) for three patterns this small.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits at text[at], at least `least` and at most `most` of them: how many, or 0.
inline size_t digitsAt(std::string_view text, size_t at, size_t least, size_t most) {
    size_t n = 0;
    while (at + n < text.size() && n < most && isDigit(text[at + n])) ++n;
    return n >= least ? n : 0;
}

// A time stamp as the log and the message row write it, "d/m/yy, hh:mm" (day and month one or
// two digits): its length at the start of text, or 0 when none starts there.
inline size_t stampLength(std::string_view text) {
    struct Field {
        size_t least, most;
        std::string_view after;
    };
    static constexpr Field kFields[] = {{1, 2, "/"}, {1, 2, "/"}, {2, 2, ", "}, {2, 2, ":"}, {2, 2, ""}};
    size_t at = 0;
    for (const Field& field : kFields) {
        const size_t n = digitsAt(text, at, field.least, field.most);
        if (n == 0 || text.substr(at + n, field.after.size()) != field.after) return 0;
        at += n + field.after.size();
    }
    return at;
}

// A failure's code at the start of text, "E0201 - ...": the code, or "" when the text starts
// with none.
inline std::string failureCodeAt(std::string_view text) {
    if (text.size() < 8 || text[0] != 'E' || text.substr(5, 3) != " - ") return "";
    for (size_t i = 1; i < 5; ++i)
        if (!isDigit(text[i]) && !(text[i] >= 'A' && text[i] <= 'F')) return "";
    return std::string(text.substr(0, 5));
}

}  // namespace testing_support
