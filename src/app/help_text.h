// SPDX-License-Identifier: GPL-2.0-or-later
// What --help, -h and --version print: the Linux user's way in, beside the program's own usage
// line for "/h" and "/?".
#pragma once

namespace app {

// The text that argv asks for with --help, -h or --version (the first such word wins), or
// nullptr when it asks for none.
const char* informationRequest(int argc, const char* const* argv);

// True when argv asks for the program's own usage line: "/h" or "/?" in any case, or an argument
// beginning with "--" that is no option (--help and --version are answered before), so that a
// mistyped option never starts an endless run.
bool usageRequest(int argc, const char* const* argv);

extern const char* const kHelpText;
extern const char kVersionText[];

}  // namespace app
