#include "app/run_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "run/run_record.h"

namespace app {

namespace {

// A new file beside the report, named after it, made with O_EXCL (mkstemp): never one that is
// there already, such as a log named like it. Its descriptor, or -1 with errno set.
int makeTemporary(const std::string& path, std::string& name) {
    name = path + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    // mkstemp makes it for the owner alone; a report gets the modes any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}

// What is at path, when it is there and is not a regular file.
const char* notRegularFile(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (S_ISCHR(info.st_mode)) return "is a character device, not a regular file";
    if (S_ISBLK(info.st_mode)) return "is a block device, not a regular file";
    if (S_ISFIFO(info.st_mode)) return "is a named pipe, not a regular file";
    if (S_ISSOCK(info.st_mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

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
    const int fd = makeTemporary(path, temporary);
    if (fd < 0) {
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
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, error)); ++hops) {
        const fs::path target = fs::read_symlink(at, error);
        if (error) return "";
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(fs::absolute(at, error), error);
    return error ? "" : resolved.string();
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    const bool firstThere = ::stat(a.c_str(), &first) == 0;
    const bool secondThere = ::stat(b.c_str(), &second) == 0;
    if (firstThere && secondThere) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstThere != secondThere) return false;
    const std::string resolvedA = resolvedPath(a), resolvedB = resolvedPath(b);
    if (resolvedA.empty() || resolvedB.empty()) return a == b;
    return resolvedA == resolvedB;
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
    json.key("logError");
    if (facts.logError.empty()) json.null();
    else json.value(facts.logError);
    json.field("logLinesLost", facts.logLinesLost);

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
    // Checked at start; a device or a folder put there since is not replaced either.
    if (const char* what = notRegularFile(path)) {
        why = what;
        return false;
    }
    std::string temporary;
    const int fd = makeTemporary(path, temporary);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = std::string("write failed: ") + std::strerror(written ? errno : writeError);
        ::unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace app
