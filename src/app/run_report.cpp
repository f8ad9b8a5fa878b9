#include "app/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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

class JsonWriter {
public:
    std::string text;

    void open(char bracket) {
        text += bracket;
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        if (!first_) newline();
        text += bracket;
        first_ = false;
    }
    void key(const char* name) {
        item();
        text += jsonString(name);
        text += ": ";
    }
    void item() {
        if (!first_) text += ',';
        newline();
        first_ = false;
    }
    void value(const std::string& s) { text += jsonString(s); }
    void number(long long n) { text += std::to_string(n); }
    void boolean(bool b) { text += b ? "true" : "false"; }
    void null() { text += "null"; }

    void field(const char* name, const std::string& s) { key(name); value(s); }
    void field(const char* name, long long n) { key(name); number(n); }
    void flag(const char* name, bool b) { key(name); boolean(b); }

private:
    void newline() {
        text += '\n';
        text.append(size_t(depth_) * 2, ' ');
    }
    int depth_ = 0;
    bool first_ = true;
};

void writeStamp(JsonWriter& json, const char* name, const run::ClockStamp& stamp, const std::string& line) {
    json.key(name);
    json.open('{');
    json.field("iso", isoStamp(stamp));
    json.field("screen", line);
    json.close('}');
}

void writeTally(JsonWriter& json, const run::TestTally& tally, bool withSubTests) {
    json.open('{');
    json.field("name", tally.name);
    json.field("runs", tally.runs);
    json.field("passes", tally.passes);
    json.field("failures", tally.failures);
    json.field("retrySkips", tally.retrySkips);
    json.key("failureCodes");
    json.open('[');
    for (const run::FailureCodeTally& code : tally.codes) {
        json.item();
        json.open('{');
        json.field("code", code.code);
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
    writeStamp(json, "start", facts.start, facts.startLine);
    writeStamp(json, "end", facts.end, facts.endLine);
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
    json.field("configuration", std::string(configurationWord(facts.configurationResult)));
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
