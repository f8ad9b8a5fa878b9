// SPDX-License-Identifier: GPL-2.0-or-later
// A value the program echoes (a file name, a setting's value, a fault's name) on standard error or
// in the system log, made safe to show: every control character is written out, so a value can
// neither end the line it is on nor move the terminal's cursor, and one echo stays one line.
#pragma once

#include <string>
#include <string_view>

namespace app {

// \n, \r and \t as those two characters; other bytes below 0x20, 0x7F, the C1 controls (U+0080
// to U+009F) and bytes that are not valid UTF-8 as \xHH, one escape per byte. Valid UTF-8 and
// everything else stays as it is (a backslash too).
std::string echoText(std::string_view text);

}  // namespace app
