// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/run_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/json_writer.h"
#include "app/replace_file.h"
#include "platform/host_settings.h"
#include "run/run_record.h"

namespace app {

namespace {

// Builds the JSON documents that describe a run and decides whether and where they can be written.
// reportPathUsable tries the path beforehand and sameFile tells whether two paths meet in one
// file; at the end writeReport has reportJson join the caller's facts with the program-wide run
// record and hands the text to replaceFile. shortRecordJson makes the small document that stands
// in while there is no full one. The helpers append to one JsonWriter in document order, with a
// key before its value and an item call before each list element.
std::string isoStamp(const run::ClockStamp& stamp) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", int(stamp.century) * 100 + int(stamp.year),
                  int(stamp.month), int(stamp.day), int(stamp.hour), int(stamp.minute));
    return text;
}

// A code outside 0 to 4 still gets a word, so the field is never left out.
const char* configurationWord(int16_t result) {
    switch (result) {
    case 0: return "read";
    case 1: return "not set";
    case 2: return "no drive";
    case 3: return "no port";
    case 4: return "no line";
    default: return "unknown";
    }
}

// Gives one moment in three forms: the program's clock to the minute, the line as the screen
// showed it, and the wall time with seconds and zone.
void writeStamp(JsonWriter& json, const char* name, const run::ClockStamp& stamp, const std::string& line,
                const platform::WallTime& time) {
    json.key(name);
    json.open('{');
    json.field("iso", isoStamp(stamp));
    json.field("screen", line);
    json.field("time", isoTime(time));
    json.close('}');
}

using platform::SettingId;

void writeArguments(JsonWriter& json, const std::vector<std::string>& arguments) {
    json.key("arguments");
    json.open('[');
    for (const std::string& argument : arguments) {
        json.item();
        json.value(argument);
    }
    json.close(']');
}

void writeStatusTally(JsonWriter& json, const StatusFileTally& tally) {
    json.key("statusFile");
    // null says that no status file was asked for, which an object full of zero counts would not.
    if (!tally.asked) {
        json.null();
        return;
    }
    json.open('{');
    json.field("versionsLost", tally.versionsLost);
    json.field("leftAlone", tally.leftAlone);
    json.flag("lastWritten", tally.lastWritten);
    json.fieldOrNull("error", tally.firstWhy, !tally.firstWhy.empty());
    json.close('}');
}

// A host setting's key in the settings object, from its row.
constexpr const char* reportKey(SettingId id) { return platform::hostSetting(id).reportKey; }
// The keys come from a table elsewhere; a row without one would hand the writer a null name, so
// the build stops instead.
static_assert(reportKey(SettingId::Card) && reportKey(SettingId::CardPort) && reportKey(SettingId::Faults) &&
              reportKey(SettingId::EndWait) && reportKey(SettingId::Status) && reportKey(SettingId::Syslog) &&
              reportKey(SettingId::BurnInTests) && reportKey(SettingId::Metrics));

void writeSettings(JsonWriter& json, const ReportFacts& facts) {
    json.key("settings");
    json.open('{');
    json.field("hoursAsked", facts.hoursAsked);
    json.fieldOrNull("logFile", facts.logFile, !facts.logFile.empty());
    json.fieldOrNull("cardPort", hexPort(facts.cardPort), facts.cardPort != 0);
    json.key("cardLine");
    if (facts.cardLine == 0) json.null();
    else json.number(facts.cardLine);
    json.field("machine", std::string(facts.machine.kind));
    const bool simulated = facts.machine.simulatedCard;
    // Which card the run tested: a collector must not take a simulated run for a card's.
    json.field(reportKey(SettingId::Card), std::string(cardKind(facts.machine)));
    // The port has a value only for a simulated card that is fitted; real hardware and port 0 both
    // give null.
    json.fieldOrNull(reportKey(SettingId::CardPort), hexPort(facts.machine.simulatedCardPort),
                     simulated && facts.machine.simulatedCardPort != 0);
    json.key(reportKey(SettingId::Faults));
    // null means that faults do not apply to real hardware, while an empty list means a simulated
    // card with none set.
    if (!simulated) {
        json.null();
    } else {
        json.open('[');
        const std::string all = facts.machine.faults != nullptr ? facts.machine.faults : "";
        // Splits at commas and skips empty pieces: "a,,b" gives a and b. Without a further comma,
        // end becomes the size and begin one past it, which ends the loop.
        for (size_t begin = 0; begin < all.size();) {
            size_t end = all.find(',', begin);
            if (end == std::string::npos) end = all.size();
            if (end > begin) {
                json.item();
                json.value(all.substr(begin, end - begin));
            }
            begin = end + 1;
        }
        json.close(']');
    }
    json.key(reportKey(SettingId::EndWait));
    // The flag decides, not the number, so a wait set to 0 seconds is still written as 0.
    if (!facts.endWaitSet) json.null();
    else json.number(facts.endWaitSeconds);
    json.fieldOrNull(reportKey(SettingId::Status), facts.statusPath, !facts.statusPath.empty());
    json.fieldOrNull(reportKey(SettingId::Syslog), facts.syslogFacility, !facts.syslogFacility.empty());
    json.fieldOrNull(reportKey(SettingId::BurnInTests), facts.burnInTests, !facts.burnInTests.empty());
    json.fieldOrNull(reportKey(SettingId::Metrics), facts.metricsPath, !facts.metricsPath.empty());
    json.close('}');
}

// Writes one test's counts and failure codes. Sub-tests go through the same method with
// withSubTests false, so the nesting stops at one level and their objects carry no "subTests" key.
void writeTally(JsonWriter& json, const run::TestTally& tally, bool withSubTests) {
    json.open('{');
    json.field("name", tally.name);
    json.field("runs", tally.runs);
    json.field("verdicts", tally.verdicts);
    json.field("passes", tally.passes);
    json.field("failures", tally.failures);
    json.field("retrySkips", tally.retrySkips);
    json.key("failureCodes");
    json.open('[');
    for (const run::FailureCodeTally& code : tally.codes) {
        json.item();
        json.open('{');
        json.field("code", code.code);
        json.key("test");
        if (code.test <= 0) json.null();
        else json.number(code.test);
        json.key("detail");
        // The detail belongs to a numbered test; without one, both fields are null rather than a
        // misleading 0 and "00".
        if (code.test <= 0) {
            json.null();
        } else {
            char detail[4];
            // Written as a string in hexadecimal, padded to two digits: 10 becomes "0A".
            std::snprintf(detail, sizeof detail, "%02X", unsigned(code.detail));
            json.value(detail);
        }
        json.field("message", code.message);
        json.field("count", code.count);
        json.field("firstText", code.firstText);
        json.field("lastText", code.lastText);
        json.close('}');
    }
    json.close(']');
    if (withSubTests) {
        json.key("subTests");
        json.open('[');
        for (const run::TestTally& sub : tally.subTests) {
            json.item();
            writeTally(json, sub, false);
        }
        json.close(']');
    }
    json.close('}');
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at text[at] (no overlong
// form, no surrogate, nothing past U+10FFFF); 0 when there is none.
size_t utf8Length(const std::string& text, size_t at) {
    // Past the end of the text this yields 0, which lies outside the ranges checked below, so a
    // sequence cut off by the end counts as malformed.
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    const unsigned lead = byte(0);
    size_t length = 0;
    // Only the second byte's range depends on the lead. E0 needs A0 or more and F0 needs 90 or
    // more, which bars overlong forms; ED stops at 9F, before the surrogates; F4 stops at 8F, the
    // end of Unicode.
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    // Leads start at C2: 80 to BF are continuation bytes, and C0 and C1 could only begin overlong
    // forms.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // char may be signed, in which case E9 would compare as negative and miss the tests for
        // high bytes.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (const size_t length = byte >= 0x80 ? utf8Length(text, i) : 0) {
            out.append(text, i, length);  // a name in UTF-8 reads as its characters
            // The loop's own ++i steps over the last byte: a sequence of three adds 2 here and 1
            // there.
            i += length - 1;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Tests the path by doing the first half of a real replacement. The temporary file is made and
// removed beside the target, so an existing report there is not touched.
bool reportPathUsable(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no file name";
        return false;
    }
    // The rename would put a regular file where a device, a pipe or a folder is.
    if (const char* what = notRegularFile(path)) {
        why = what;
        return false;
    }
    // The one honest test: make a temporary file where the report will be written.
    std::string temporary;
    const int fd = makeTemporaryBeside(path, temporary);
    if (fd < 0) {
        // Read straight after the failed attempt, before another call can change errno.
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

namespace {

// Where a path leads once every link is followed, also a link to a file not made yet (creating
// the link's name makes its target); "" when that cannot be told.
std::string resolvedPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path at = path;
    // The hop limit ends a chain of links that leads back to itself.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, error)); ++hops) {
        const fs::path target = fs::read_symlink(at, error);
        if (error) return "";
        // A relative target counts from the link's folder: /a/l -> ../b gives /a/../b, and the
        // ".." is resolved below.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    // weakly_canonical accepts missing last parts, which a file not yet made needs.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(at, error), error);
    return error ? "" : resolved.string();
}

}  // namespace

// Tries the strongest evidence first: the files themselves when both exist, then their resolved
// paths, and the plain text of the paths only when resolving fails.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    const bool firstThere = ::stat(a.c_str(), &first) == 0;
    const bool secondThere = ::stat(b.c_str(), &second) == 0;
    // Device and inode also match for two hard links, whose paths differ even when resolved.
    if (firstThere && secondThere) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // If only one of them can be found, they cannot be the same file.
    if (firstThere != secondThere) return false;
    const std::string resolvedA = resolvedPath(a), resolvedB = resolvedPath(b);
    if (resolvedA.empty() || resolvedB.empty()) return a == b;
    return resolvedA == resolvedB;
}

// Reads the program-wide run record at the moment of the call, so the counts are those reached by
// then; tests counted later do not appear. The facts come from the caller and are written as
// given, with null where a value is not set.
std::string reportJson(const ReportFacts& facts) {
    const run::RunRecord& record = run::runRecord();
    JsonWriter json;
    json.open('{');
    json.field("schema", kReportSchema);
    json.field("program", std::string("testmv"));
    json.field("version", std::string(TESTMV_VERSION));
    json.field("state", std::string("ended"));
    writeArguments(json, facts.arguments);
    writeStamp(json, "start", facts.start, facts.startLine, facts.startTime);
    writeStamp(json, "end", facts.end, facts.endLine, facts.endTime);
    json.field("hoursAsked", facts.hoursAsked);
    json.flag("deadlineReached", facts.deadlineReached);
    json.key("logFile");
    if (facts.logFile.empty()) json.null();
    else json.value(facts.logFile);
    json.flag("logOpened", facts.logOpened);
    json.key("logError");
    if (facts.logError.empty()) json.null();
    else json.value(facts.logError);
    json.field("logLinesLost", facts.logLinesLost);
    json.field("syslogLinesLost", facts.syslogLinesLost);
    writeStatusTally(json, facts.statusFile);

    json.key("card");
    json.open('{');
    json.field("kind", std::string(cardKind(facts.machine)));
    json.key("port");
    // Port 0 stands for no port and is written as null, not as "0".
    if (facts.cardPort == 0) {
        json.null();
    } else {
        char port[8];
        std::snprintf(port, sizeof port, "%X", unsigned(facts.cardPort));
        json.value(port);
    }
    json.key("line");
    if (facts.cardLine == 0) json.null();
    else json.number(facts.cardLine);
    json.key("moravel");
    // The flag keeps an empty text that was set ("") apart from one that was not set (null).
    if (!facts.moravelSet) json.null();
    else json.value(facts.moravel);
    // The program's own wording wins; only when it is empty does the code decide, so code 3 then
    // reads "no port".
    json.field("configuration", facts.configuration.empty() ? std::string(configurationWord(facts.configurationResult))
                                                            : facts.configuration);
    json.close('}');

    json.field("failuresShown", record.failuresShown);
    json.field("startUpFailures", record.startUpFailures);
    json.field("retrySkips", record.retrySkips);
    json.key("tests");
    json.open('[');
    for (const run::TestTally& test : record.tests) {
        json.item();
        writeTally(json, test, true);
    }
    json.close(']');
    json.field("host", facts.host);
    json.fieldOrNull("station", facts.station, facts.stationSet);
    json.field("zone", zoneText(facts.startTime.utcOffsetSeconds));
    // A difference of Unix seconds, so a zone offset that changes during the run does not alter
    // it; a clock that is set during the run does.
    json.field("elapsedSeconds", facts.endTime.unixSeconds - facts.startTime.unixSeconds);
    writeSettings(json, facts);
    json.field("endedBy", std::string(runEndWord(facts.endedBy)));
    json.key("signal");
    // Signal 0 means that none stopped the run.
    if (facts.stopSignal == 0) json.null();
    else json.number(facts.stopSignal);
    json.field("exitStatus", facts.exitStatus);
    json.close('}');
    json.text += '\n';
    return json.text;
}

Replaced writeReport(const std::string& path, const ReportFacts& facts, std::string& why) {
    // Checked at start; a device or a folder put there since is not replaced either.
    return replaceFile(path, reportJson(facts), why);
}

// Starts with the same keys as the full report, from "schema" to "arguments", so a reader can tell
// them apart by "state": the full report says "ended", this one what the record holds. Unlike
// there, the kind of card is a plain field of the document, not part of a "card" object.
std::string shortRecordJson(const ShortRecord& record) {
    JsonWriter json;
    json.open('{');
    json.field("schema", record.schema);
    json.field("program", std::string("testmv"));
    json.field("version", std::string(TESTMV_VERSION));
    json.field("state", std::string(record.state));
    writeArguments(json, record.arguments);
    json.field("host", record.host);
    json.fieldOrNull("station", record.station, record.stationSet);
    json.field("zone", zoneText(record.written.utcOffsetSeconds));
    json.field("written", isoTime(record.written));
    // Empty texts become null here, so a kind not yet known and a missing reason do not look like
    // values.
    json.fieldOrNull("cardKind", record.cardKind, !record.cardKind.empty());
    json.fieldOrNull("reason", record.reason, !record.reason.empty());
    json.close('}');
    json.text += '\n';
    return json.text;
}

}  // namespace app
