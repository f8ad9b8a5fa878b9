// SPDX-License-Identifier: GPL-2.0-or-later
// The host settings with any values: TESTMV_CARD_PORT and TESTMV_FAULTS as parseHostSettings
// reads them (and the card takes the faults it passes on), TESTMV_END_WAIT as the program reads
// it, and any text (TESTMV_REPORT's file name, MORAVEL, the arguments) as the run report writes
// it: a JSON string of printable ASCII that reads back as the same bytes.
//
// Input: a byte whose bits 0-2 say which of TESTMV_CARD_PORT, TESTMV_FAULTS and TESTMV_END_WAIT
// are set, then four texts separated by '\n': the three values and the report's text.
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/run_report.h"
#include "devices/moravel_faults.h"
#include "fuzz_support.h"
#include "host/host_machine.h"

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// TESTMV_CARD_PORT: hexadecimal, "0x" allowed, blanks around it; a port from 100 to FFFE hex.
bool portOf(const std::string& value, unsigned& port) {
    std::string digits = trimmed(value);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    port = unsigned(std::stoul(digits, nullptr, 16));
    return port >= 0x100 && port <= 0xFFFE;
}

// TESTMV_END_WAIT: digits with blanks around them, 0 to 86400.
bool secondsOf(const std::string& value, uint32_t& seconds) {
    const std::string digits = trimmed(value);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long v = 0;
    for (const char c : digits) {
        v = v * 10 + unsigned(c - '0');
        if (v > 86400) return false;
    }
    seconds = uint32_t(v);
    return true;
}

// A JSON string literal read strictly: quotes, printable ASCII, the escapes JSON has; \u up to
// 00FF gives that byte. False when it is none or holds anything else.
bool readJsonString(const std::string& literal, std::string& bytes) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
    for (size_t at = 1; at + 1 < literal.size(); ++at) {
        const unsigned char c = (unsigned char)literal[at];
        if (c < 0x20 || c > 0x7E || c == '"') return false;
        if (c != '\\') {
            bytes += char(c);
            continue;
        }
        if (++at + 1 >= literal.size()) return false;
        const char e = literal[at];
        const char* plain = "\"\\/bfnrt";
        const char* meant = "\"\\/\b\f\n\r\t";
        if (const char* p = std::strchr(plain, e); p != nullptr && e != '\0') {
            bytes += meant[p - plain];
            continue;
        }
        if (e != 'u' || at + 5 >= literal.size()) return false;
        const std::string hex = literal.substr(at + 1, 4);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        const unsigned long code = std::stoul(hex, nullptr, 16);
        if (code > 0xFF) return false;
        bytes += char(code);
        at += 4;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t set = in.byte();
    const std::string portText = fuzz::cText(in.until('\n'));
    const std::string faultsText = fuzz::cText(in.until('\n'));
    const std::string waitText = fuzz::cText(in.until('\n'));
    const std::string reportText = in.rest();

    // TESTMV_CARD_PORT and TESTMV_FAULTS.
    host::HostSettings settings;
    std::string error;
    const bool ok = host::parseHostSettings((set & 1) ? portText.c_str() : nullptr,
                                            (set & 2) ? faultsText.c_str() : nullptr, settings, &error);
    unsigned port = 0x2A0;
    const bool portGiven = (set & 1) && !portText.empty();
    const bool portOk = !portGiven || portOf(portText, port);
    std::vector<devices::CardFault> cardFaults;
    bool moveFails = false, dosNoMemory = false, faultsOk = true;
    if (set & 2) {
        size_t begin = 0;
        for (;;) {
            const size_t comma = faultsText.find(',', begin);
            const std::string name = trimmed(faultsText.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
            devices::CardFault fault;
            if (!name.empty() && !devices::isMachineFault(name)) {
                if (devices::parseCardFault(name, fault, nullptr))
                    cardFaults.push_back(fault);
                else
                    faultsOk = false;
            }
            moveFails |= name == "move-fails";
            dosNoMemory |= name == "dos-no-memory";
            if (comma == std::string::npos) break;
            begin = comma + 1;
        }
    }
    if (!portOk) {
        FUZZ_CHECK(!ok, "TESTMV_CARD_PORT=\"%s\" was taken as %X", portText.c_str(), unsigned(settings.card.basePort));
    } else if (!faultsOk) {
        FUZZ_CHECK(!ok, "TESTMV_FAULTS=\"%s\" was taken with a name that is no fault", faultsText.c_str());
    } else {
        FUZZ_CHECK(ok, "TESTMV_CARD_PORT=\"%s\" TESTMV_FAULTS=\"%s\" refused: %s", portText.c_str(), faultsText.c_str(),
                   error.c_str());
    }
    if (!ok) {
        FUZZ_CHECK(error.rfind("testmv: TESTMV_", 0) == 0, "the error does not name its setting: %s", error.c_str());
    } else {
        FUZZ_CHECK(settings.card.basePort == port, "port %X, expected %X", unsigned(settings.card.basePort), port);
        FUZZ_CHECK(settings.card.faults == cardFaults, "%zu card faults, expected %zu", settings.card.faults.size(),
                   cardFaults.size());
        FUZZ_CHECK(settings.board.moveFails == moveFails && settings.board.dosNoMemory == dosNoMemory,
                   "machine faults move-fails %d dos-no-memory %d, expected %d %d", settings.board.moveFails,
                   settings.board.dosNoMemory, moveFails, dosNoMemory);
        // The host's card takes each fault passed on to it.
        static fuzz::SharedMachine shared(fuzz::lastingMachine(true));
        shared.begin();
        for (const devices::CardFault& fault : settings.card.faults) shared.machine().card()->addFault(fault);
    }

    // TESTMV_END_WAIT.
    if (set & 4) {
        uint32_t seconds = 123456, expected = 0;
        const bool read = app::parseSeconds(waitText.c_str(), seconds);
        const bool valid = secondsOf(waitText, expected);
        FUZZ_CHECK(read == valid, "TESTMV_END_WAIT=\"%s\" %s", waitText.c_str(), read ? "taken" : "refused");
        FUZZ_CHECK(!read || seconds == expected, "TESTMV_END_WAIT=\"%s\" gave %u, expected %u", waitText.c_str(),
                   unsigned(seconds), unsigned(expected));
    }

    // The report's text.
    const std::string literal = app::jsonString(reportText);
    std::string back;
    FUZZ_CHECK(readJsonString(literal, back), "not a JSON string of printable ASCII: %s", literal.c_str());
    FUZZ_CHECK(back == reportText, "the JSON string reads back as other bytes: %s", literal.c_str());
    return 0;
}
