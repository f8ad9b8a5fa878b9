// SPDX-License-Identifier: GPL-2.0-or-later
// testmv-sim's key script with any text: a script of known tokens (key names, one printable
// character, wait:S with S from 0 to 1e9 seconds, idle) is taken and anything else refused with
// the word named; a program that reads keys then gets the script's keys in their order (a key
// that finds the 15-key buffer full is dropped, as the BIOS drops it), and the run ends when the
// script is used up or the time limit passes.
//
// Input: the script (up to its first NUL).
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "fuzz_support.h"

namespace {

constexpr double kUntilSeconds = 5;

std::vector<uint16_t> keysRead;

int readKeys(int, const char* const*) {
    for (;;) keysRead.push_back(platform::pc().biosKeyRead());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const std::string script = fuzz::cText(in.rest());

    // The tokens as the script's words give them.
    std::vector<uint16_t> keys;
    std::string bad;
    bool waits = false;
    double waited = 0;
    std::istringstream words(script);
    for (std::string word; words >> word;) {
        uint16_t code = 0;
        if (word == "idle") {
            waits = true;
        } else if (word.rfind("wait:", 0) == 0) {
            char* end = nullptr;
            const double seconds = std::strtod(word.c_str() + 5, &end);
            if (word.size() == 5 || *end != '\0' || !(seconds >= 0) || seconds > 1e9) {
                if (bad.empty()) bad = word;
                continue;
            }
            waits = true;
            waited += seconds;
        } else if (sim::keyCodeForName(word, code)) {
            keys.push_back(code);
        } else if (bad.empty()) {
            bad = word;
        }
    }

    sim::SimConfig config;
    config.keepTrace = false;
    config.cardFitted = false;
    config.untilSeconds = kUntilSeconds;
    fuzz::Machine machine(config);
    std::string error;
    const bool taken = machine->setKeyScript(script, &error);
    if (!bad.empty()) {
        FUZZ_CHECK(!taken, "the script was taken with the bad word \"%s\"", bad.c_str());
        FUZZ_CHECK(error.find(bad) != std::string::npos, "the error \"%s\" does not name \"%s\"", error.c_str(), bad.c_str());
        return 0;
    }
    FUZZ_CHECK(taken, "the script was refused: %s", error.c_str());

    keysRead.clear();
    const int status = sim::runProgram(*machine, readKeys, {});
    FUZZ_CHECK(status == 124 || status == 125, "the run ended with %d", status);
    if (waited < kUntilSeconds - 1) FUZZ_CHECK(status == 125, "the script ran out of time after %.3f s of waits", waited);
    // The keys read are the script's, in order, some perhaps dropped.
    size_t next = 0;
    for (const uint16_t key : keysRead) {
        while (next < keys.size() && keys[next] != key) ++next;
        FUZZ_CHECK(next < keys.size(), "key %04X read, not next in the script", unsigned(key));
        ++next;
    }
    if (!waits && status == 125) {
        FUZZ_CHECK(keysRead.size() == std::min<size_t>(keys.size(), 15), "%zu of %zu keys read at once", keysRead.size(),
                   keys.size());
    }
    return 0;
}
