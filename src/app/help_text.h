// What --help, -h and --version print: the Linux user's way in, beside the program's own usage
// line for "/h" and "/?".
#pragma once

namespace app {

// The text that argv asks for with --help, -h or --version (the first such word wins), or
// nullptr when it asks for none.
const char* informationRequest(int argc, const char* const* argv);

extern const char* const kHelpText;
extern const char kVersionText[];

}  // namespace app
