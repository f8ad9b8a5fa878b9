#include "app/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/json_writer.h"
#include "run/run_record.h"

namespace app {

namespace {

std::string temporaryName(const std::string& path) { return path + ".tmp"; }

std::string isoStamp(const run::ClockStamp& stamp) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", int(stamp.century) * 100 + int(stamp.year),
                  int(stamp.month), int(stamp.day), int(stamp.hour), int(stamp.minute));
    return text;
}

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

void writeStamp(JsonWriter& json, const char* name, const run::ClockStamp& stamp, const std::string& line,
                const platform::WallTime& time) {
    json.key(name);
    json.open('{');
    json.field("iso", isoStamp(stamp));
    json.field("screen", line);
    json.field("time", isoTime(time));
    json.close('}');
}

std::string hexPort(uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", unsigned(port));
    return text;
}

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
    json.fieldOrNull("simulatedCardPort", hexPort(facts.machine.simulatedCardPort),
                     simulated && facts.machine.simulatedCardPort != 0);
    json.key("faults");
    if (!simulated) {
        json.null();
    } else {
        json.open('[');
        const std::string all = facts.machine.faults != nullptr ? facts.machine.faults : "";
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
    json.key("endWaitSeconds");
    if (!facts.endWaitSet) json.null();
    else json.number(facts.endWaitSeconds);
    json.fieldOrNull("status", facts.statusPath, !facts.statusPath.empty());
    json.fieldOrNull("syslog", facts.syslogFacility, !facts.syslogFacility.empty());
    json.fieldOrNull("burnInTests", facts.burnInTests, !facts.burnInTests.empty());
    json.close('}');
}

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
        if (code.test <= 0) {
            json.null();
        } else {
            char detail[4];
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

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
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

bool reportPathUsable(const std::string& path, std::string& why) {
    std::error_code error;
    if (path.empty()) {
        why = "no file name";
        return false;
    }
    if (std::filesystem::is_directory(path, error)) {
        why = "is a folder";
        return false;
    }
    // The one honest test: create the temporary file where the report will be written.
    const std::string temporary = temporaryName(path);
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    std::fclose(file);
    std::remove(temporary.c_str());
    return true;
}

std::string reportJson(const ReportFacts& facts) {
    const run::RunRecord& record = run::runRecord();
    JsonWriter json;
    json.open('{');
    json.field("schema", kReportSchema);
    json.field("program", std::string("testmv"));
    json.field("version", std::string(TESTMV_VERSION));
    json.key("arguments");
    json.open('[');
    for (const std::string& argument : facts.arguments) {
        json.item();
        json.value(argument);
    }
    json.close(']');
    writeStamp(json, "start", facts.start, facts.startLine, facts.startTime);
    writeStamp(json, "end", facts.end, facts.endLine, facts.endTime);
    json.field("hoursAsked", facts.hoursAsked);
    json.flag("deadlineReached", facts.deadlineReached);
    json.key("logFile");
    if (facts.logFile.empty()) json.null();
    else json.value(facts.logFile);
    json.flag("logOpened", facts.logOpened);

    json.key("card");
    json.open('{');
    json.key("port");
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
    if (!facts.moravelSet) json.null();
    else json.value(facts.moravel);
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
    json.field("elapsedSeconds", facts.endTime.unixSeconds - facts.startTime.unixSeconds);
    writeSettings(json, facts);
    json.field("endedBy", std::string(runEndWord(facts.endedBy)));
    json.key("signal");
    if (facts.stopSignal == 0) json.null();
    else json.number(facts.stopSignal);
    json.field("exitStatus", facts.exitStatus);
    json.close('}');
    json.text += '\n';
    return json.text;
}

bool writeReport(const std::string& path, const ReportFacts& facts, std::string& why) {
    const std::string text = reportJson(facts);
    const std::string temporary = temporaryName(path);
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        why = "write failed";
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace app
