// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/metrics_file.h"

namespace app {

namespace {

// Builds one version of the metrics text in memory from a RunMetrics and returns it; no file is
// touched and nothing is kept between calls. metricsText appends to a single MetricsWriter, so the
// output order is the call order, and a family's HELP and TYPE lines must be added before its
// samples. Label values pass through label, which escapes them with metricsLabel; the writer puts
// names, help texts and finished labels in unescaped.
class MetricsWriter {
public:
    std::string text;

    // A family's metadata; its samples follow.
    void family(const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // A sample; labels "" for none, else as label() made them.
    void sample(const char* name, const std::string& labels, long long value) {
        text += name;
        if (!labels.empty()) {
            text += '{';
            text += labels;
            text += '}';
        }
        text += ' ';
        text += std::to_string(value);
        text += '\n';
    }
};

std::string label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + metricsLabel(value) + "\"";
}

}  // namespace

// A single pass over the source, so a backslash added here is not escaped again: the three
// characters a"b become the four a\"b.
std::string metricsLabel(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string metricsText(const RunMetrics& m) {
    MetricsWriter w;
    // An info family in all but its type: node_exporter's text format knows no "info".
    w.family("testmv_info", "gauge", "The program's version, the card under test and the station.");
    w.sample("testmv_info",
             label("card", m.cardKind) + "," + label("station", m.station) + "," + label("version", TESTMV_VERSION), 1);
    w.family("testmv_running", "gauge", "1 while the run goes on, its start-up check included; 0 once it ended.");
    w.sample("testmv_running", "", m.running ? 1 : 0);
    w.family("testmv_test", "gauge", "The test running, by its number and name (no sample between tests).");
    // Number 0 leaves the family with its metadata only, not a sample of value 0.
    if (m.testNumber > 0) w.sample("testmv_test", label("number", std::to_string(m.testNumber)) + "," + label("name", m.testName), 1);
    w.family("testmv_pass", "gauge", "The unattended cycle's round through its tests, 1 on.");
    w.sample("testmv_pass", "", m.pass);
    w.family("testmv_hours_asked", "gauge", "The burn-in's hours (0: no deadline).");
    w.sample("testmv_hours_asked", "", m.hoursAsked);
    w.family("testmv_seconds_left", "gauge", "Seconds until the burn-in's deadline minute is over (no sample without one).");
    if (m.deadline) w.sample("testmv_seconds_left", "", m.secondsLeft);
    // OpenMetrics names a counter's family without _total and its samples with it.
    w.family("testmv_failures", "counter", "Failures shown in the run, by failure code.");
    if (m.codes != nullptr)
        for (const run::FailureCodeTally& code : *m.codes) w.sample("testmv_failures_total", label("code", code.code), code.count);
    w.family("testmv_exit_status", "gauge", "The program's exit status and how the run ended (no sample while it goes on).");
    // endedHow decides, not exitStatus, since 0 is also the status of a clean end.
    if (m.endedHow != nullptr) w.sample("testmv_exit_status", label("how", m.endedHow), m.exitStatus);
    w.text += "# EOF\n";
    return w.text;
}

}  // namespace app
