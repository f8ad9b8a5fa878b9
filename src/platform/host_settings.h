// SPDX-License-Identifier: GPL-2.0-or-later
// The host settings (TESTMV_*), one row a setting: its name, the kind of value, the legal values
// and the default as the texts say them, its line in --help, its key in the run report's settings
// and the words that refuse a bad value. The program, the host machine, the real card's start-up,
// --help, the manual page check and the report read the rows by their id; a setting the code reads
// and no row declares is caught by the suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/card_settings.h"
#include "platform/fact_text.h"

namespace platform {

enum class SettingKind : uint8_t {
    Choice,     // one word of a few
    Port,       // a card base port in hex
    FaultList,  // fault names, comma-separated
    File,       // a path the program writes
    Seconds,    // a whole number of seconds
    Tag,        // free printable text
    Facility,   // a system log facility
    TestList,   // test numbers and ranges
};

// The rows' order: kHostSettings[size_t(id)] is the row of id.
enum class SettingId : uint8_t {
    Card,
    CardIrq,
    CardPort,
    CardPortForce,
    Faults,
    Report,
    EndWait,
    Station,
    Status,
    Syslog,
    BurnInTests,
    Metrics,
};

// A refusal reads: the name; "=" and the value (valueJoin, nullptr: the value is left out, as a
// text that may not be printable); refusalBefore; the reason the parser gave ("" when the words
// say all); refusalAfter. "TESTMV_END_WAIT=x is not a number of seconds from 0 to 86400".
struct HostSetting {
    SettingId id;
    const char* name;            // "TESTMV_END_WAIT"
    SettingKind kind;
    std::string_view legal;      // the values it takes, as a sentence would say them
    std::string_view byDefault;  // what holds when it is unset or empty
    std::string_view helpValue;  // after "NAME=" in --help: "SECONDS", "hardware"
    std::string_view help;       // --help's words for it; a '\n' starts a continuation line
    const char* reportKey;       // its key in the run report's settings; nullptr: none there
    const char* valueJoin;
    std::string_view refusalBefore;
    std::string_view refusalAfter;
    std::string_view withHardware;  // after the name when the real card refuses it; "" when it does not
};

// The end box's longest wait (a day), and the status file's period while nothing else happens
// (machine seconds).
inline constexpr uint32_t kLongestEndWait = 86400;
inline constexpr uint16_t kStatusPeriodSeconds = 30;

namespace setting_texts {
inline constexpr auto kCardPortHelp =
    joinTexts<60>({"where the simulated card answers (default ", kDefaultCardPortText.view(), ")"});
inline constexpr auto kEndWaitRefusal = joinTexts<60>(
    {" is not a number of seconds from 0 to ", FactText<8>{}.addNumber(kLongestEndWait, 10).view()});
inline constexpr auto kEndWaitLegal =
    joinTexts<24>({"0 to ", FactText<8>{}.addNumber(kLongestEndWait, 10).view(), " seconds"});
inline constexpr auto kStatusHelp =
    joinTexts<80>({"keep a live JSON status in FILE (each test, failure, ",
                   FactText<8>{}.addNumber(kStatusPeriodSeconds, 10).view(), " s, the end)"});
static_assert(!kCardPortHelp.clipped && !kEndWaitRefusal.clipped && !kEndWaitLegal.clipped && !kStatusHelp.clipped);
}  // namespace setting_texts

inline constexpr HostSetting kHostSettings[] = {
    {SettingId::Card, "TESTMV_CARD", SettingKind::Choice, "simulated or hardware", "simulated", "hardware",
     "the real card on the ISA bus instead of the simulated one\n"
     "(simulated: the default; root; man testmv: THE REAL CARD)",
     "card", "=", ": simulated or hardware", "", ""},
    {SettingId::CardIrq, "TESTMV_CARD_IRQ", SettingKind::Choice, "none, or unset", "the card's interrupt devices",
     "none", "the real card without its interrupt devices (T03, T06 fail)", nullptr, "=", ": none, or unset", "", ""},
    {SettingId::CardPort, "TESTMV_CARD_PORT", SettingKind::Port, kCardPortRangeText.view(),
     kDefaultCardPortText.view(), "HEX", setting_texts::kCardPortHelp.view(), "simulatedCardPort", "=", " ", "",
     " is for the simulated card (TESTMV_CARD=hardware uses MORAVEL's port)"},
    {SettingId::CardPortForce, "TESTMV_CARD_PORT_FORCE", SettingKind::Port, "MORAVEL's card port, in hex",
     "a PC/AT device's ports are refused", "HEX",
     "the real card sits at MORAVEL's port HEX though a PC/AT device\n"
     "(serial, printer, floppy, ATA, display, game port) has it", nullptr, "=", " ", "", ""},
    {SettingId::Faults, "TESTMV_FAULTS", SettingKind::FaultList, "fault names (testmv-sim --list-faults)", "none",
     "NAME,...", "faults of the simulated card (testmv-sim --list-faults)", "faults", ": ", ": ", "",
     " is for the simulated card (TESTMV_CARD=hardware)"},
    {SettingId::Report, "TESTMV_REPORT", SettingKind::File, "a file the program may write", "no report", "FILE",
     "write a JSON run report to FILE at the end of the run", nullptr, "=",
     ": the report cannot be written there (", ")", ""},
    {SettingId::EndWait, "TESTMV_END_WAIT", SettingKind::Seconds, setting_texts::kEndWaitLegal.view(), "until a key",
     "SECONDS",
     "the end box waits at most that long for its key (default: until\n"
     "a key; 0: not at all)",
     "endWaitSeconds", "=", setting_texts::kEndWaitRefusal.view(), "", ""},
    {SettingId::Station, "TESTMV_STATION", SettingKind::Tag, "1 to 64 printable ASCII characters", "none", "TAG",
     "a free tag (station, slot, serial) for the report, status and log", nullptr, nullptr, " ", "", ""},
    {SettingId::Status, "TESTMV_STATUS", SettingKind::File, "a file the program may write", "no status file", "FILE",
     setting_texts::kStatusHelp.view(), "status", "=", ": the status file cannot be written there (", ")", ""},
    {SettingId::Syslog, "TESTMV_SYSLOG", SettingKind::Facility, "1 (user), daemon, local0 to local7", "no system log",
     "1|FACILITY", "start, failures and end to the system log (1: user; daemon, local0-7)", "syslog", "=", " ", "", ""},
    {SettingId::BurnInTests, "TESTMV_BURNIN_TESTS", SettingKind::TestList, "test numbers and ranges (1-7,17)",
     "the whole catalogue", "LIST", "the tests a burn-in cycles through, in catalogue order (1-7,17)",
     "burnInTests", "=", " ", "", ""},
    {SettingId::Metrics, "TESTMV_METRICS", SettingKind::File, "a file the program may write", "no metrics file", "FILE",
     "the status as OpenMetrics text in FILE, for node_exporter's textfile\n"
     "collector (rewritten when the status is)",
     "metrics", "=", ": the metrics file cannot be written there (", ")", ""},
};
inline constexpr size_t kHostSettingCount = sizeof kHostSettings / sizeof kHostSettings[0];

constexpr bool settingRowsInOrder() {
    for (size_t k = 0; k < kHostSettingCount; ++k)
        if (size_t(kHostSettings[k].id) != k) return false;
    return true;
}
static_assert(settingRowsInOrder(), "kHostSettings holds its rows in SettingId order");

constexpr const HostSetting& hostSetting(SettingId id) { return kHostSettings[size_t(id)]; }
constexpr const char* settingName(SettingId id) { return hostSetting(id).name; }

// A refusal of value in the row's words, why the parser's reason ("" when the words say all).
inline std::string settingRefusal(SettingId id, const std::string& value, const std::string& why) {
    const HostSetting& row = hostSetting(id);
    std::string text = row.name;
    if (row.valueJoin != nullptr) text += row.valueJoin + value;  // a station's text may not be printable
    text += row.refusalBefore;
    text += why;
    text += row.refusalAfter;
    return text;
}
// The refusal of a setting the real card does not take ("TESTMV_FAULTS is for the simulated card ...").
inline std::string settingRefusedWithHardware(SettingId id) {
    return std::string(settingName(id)) + std::string(hostSetting(id).withHardware);
}

// "TESTMV_CARD=hardware": a setting with one value, as texts name it.
template <size_t Capacity = 48>
constexpr FactText<Capacity> settingWithValue(SettingId id, std::string_view value) {
    return joinTexts<Capacity>({settingName(id), "=", value});
}
inline constexpr auto kCardHardwareText = settingWithValue(SettingId::Card, "hardware");
inline constexpr auto kCardIrqNoneText = settingWithValue(SettingId::CardIrq, "none");

}  // namespace platform
