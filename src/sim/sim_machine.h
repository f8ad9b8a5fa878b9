// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated machine: a PcBoard with virtual time, a scripted keyboard, the RTC from a given
// start date, and every observable event recorded as a trace. A stretch in which the program only
// polls the keyboard and the tick count is skipped to the next tick, key or device event. A
// counted poll is answered a run of steps at a time: every step between two moments at which
// anything could change what a step sees is charged at once, with the loop's time to the
// nanosecond; the steps around such a moment are made one by one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/moravel_card.h"
#include "devices/pc_board.h"
#include "platform/card_settings.h"
#include "platform/text_screen.h"
#include "sim/key_script.h"
#include "sim/trace_stream.h"
#include "sim/trace_text.h"

namespace sim {

// Told of every screen that differs from the last one it was told of (looked at where the trace
// looks at the screen: at the program's keyboard looks and at the run's end).
class ScreenWatcher {
public:
    virtual ~ScreenWatcher() = default;
    // cells: the text page, 80 x 25 cells of character and attribute
    virtual void screenShown(uint64_t timeNs, const uint8_t* cells) = 0;
};

// The status of a run that --until (SimConfig::untilSeconds) ended.
inline constexpr int kUntilStatus = 124;

struct SimConfig {
    std::map<std::string, std::string> env;     // the program's whole environment
    std::string clock = "1995-12-21 10:41:00";  // RTC at the start, "YYYY-MM-DD HH:MM[:SS]"
    double untilSeconds = 36000;                // the run ends (status 124) when time passes this
    bool cardFitted = true;
    uint16_t cardPort = platform::kDefaultCardPort;
    std::vector<std::string> faults;  // card and machine faults by name
    bool traceRegs = false;           // card register and mixer accesses in the trace
    // The machine's own accesses in the trace: ports that no device decodes, the card's index
    // port, the interrupt controllers, the interrupt vectors, block moves.
    bool traceMachine = false;
    // Keep the trace's records (trace(), traceText()). Off, the machine keeps none: a long run
    // that writes no trace needs no memory for one.
    bool keepTrace = true;
    // Where the trace goes as the run makes it (not owned; none: not streamed). Each record once
    // it is final, flushed at least once a virtual second and at the run's end.
    TraceStream* traceStream = nullptr;
    bool traceAttrs = false;              // screen records carry their row's attributes
    ScreenWatcher* screens = nullptr;     // not owned
    bool monochrome = false;
    bool plainPolls = false;          // counted polls made step by step, as the loop makes them
};

// Why a simulated run ended before the program returned.
struct RunEnded {
    int status;  // 124: --until passed; 125: waited for a key with the script used up
};

class SimMachine final : public devices::PcBoard, public devices::TraceSink {
public:
    // Fails (error text set, machine unusable) on a bad clock or fault name.
    static std::unique_ptr<SimMachine> create(const SimConfig& config, std::string* error);
    ~SimMachine() override;

    // Key script: tokens separated by blanks; key names, one printable character, wait:S, idle.
    bool setKeyScript(const std::string& script, std::string* error);
    // Puts a key into the BIOS buffer now (tests).
    bool pressKey(uint16_t key) { return putKey(key); }

    platform::PollResult countedPoll(const platform::CountedPoll& poll) override;

    // Lets virtual time pass, as if the program sat idle (device tests).
    void advance(uint64_t ns);
    double seconds() const { return double(nowNs()) / 1e9; }

    // What the program showed.
    std::string screenRow(int row) const;  // 80 characters, UTF-8
    std::string screenText() const;        // 25 rows, each ending in '\n'
    uint8_t attributeAt(int row, int column) const;
    uint8_t characterAt(int row, int column) const;  // code page 437 byte
    const std::string& standardOutput() const { return stdout_; }
    const std::string& standardError() const { return stderr_; }
    // The trace: every observable event as a record, in order; the text trace derives from it.
    // Empty when the configuration keeps no trace.
    const std::vector<devices::TraceRecord>& trace() const { return trace_; }
    std::string traceText() const;                // as --trace writes it: one line per record
    std::vector<std::string> traceLines() const;  // the same lines, without their line ends
    int bells() const { return bells_; }

    devices::MoravelCard* card() { return card_.get(); }

    // "simulated", the card's port (0 without a card) and every fault by name.
    platform::MachineFacts machineFacts() override;

    // TraceSink (devices and the machine report here)
    bool wants(devices::TraceKind kind) const override;
    bool wantsFixed() const override { return true; }  // by the configuration alone
    void event(devices::TraceRecord record) override;
    void recordExit(int status);

    // Flushes pending screen rows to the trace (also done at each keyboard look).
    void flushScreen();
    // Hands the streamed trace's final records over and flushes it (done at the run's end, and
    // at least once a virtual second).
    void flushTrace();

protected:
    void charge(uint64_t ns) override;
    void keyboardLook() override;
    void waitForKey() override;
    void idlePoll(uint64_t nextEventNs) override;
    void writeStdout(const char* data, size_t count) override;
    void writeStderr(const char* data, size_t count) override;
    const char* environment(const char* name) override;
    std::tm wallClock(uint64_t nowNs) const override;
    void fileWritten(int handle, const char* data, size_t count) override;
    void programInterrupt(int line) override;
    void keyTaken(uint16_t key) override;

private:
    SimMachine(const SimConfig& config, const devices::BoardOptions& board);
    void runScript();           // applies the tokens that are due
    void updateNextCheck();
    void checkUntil();
    void moveTo(uint64_t ns);   // time passes: devices, timer, script
    void keepRow(int row);      // the row as shown now is the last one traced
    void streamRecord(devices::TraceRecord&& record);
    void releaseHeld();  // the held records go to the stream
    devices::TraceRecord* pollRecord(size_t back);
    void passTimeFlushingTo(uint64_t ns);  // passTimeTo, the trace flushed on its way
    enum class Quiet { None, WentOn, Stopped };
    Quiet quietPollSteps(const platform::CountedPoll& poll, platform::PollResult& result);
    platform::PollResult statusPollAnswered(const platform::CountedPoll& poll);  // no steps: not answered
    platform::PollResult countedPollSteps(const platform::CountedPoll& poll);

    SimConfig config_;
    std::unique_ptr<devices::MoravelCard> card_;
    std::time_t startEpoch_ = 0;
    KeyScript script_;
    uint64_t untilNs_ = 0;
    std::string stdout_;
    std::string stderr_;
    std::string outLine_;
    bool tracing_ = false;  // kept or streamed
    std::vector<devices::TraceRecord> trace_;
    size_t records_ = 0;          // records made so far (those kept, when kept)
    size_t foldFrom_ = SIZE_MAX;  // during a counted poll: its records, where runs of reads fold
    // The streamed trace's last records (at most two) while a counted poll's later record may
    // still join them.
    std::vector<devices::TraceRecord> held_;
    uint64_t traceFlushNs_ = devices::kNever;  // when the streamed trace is next flushed
    std::map<int, std::string> fileLines_;
    std::string lastRows_[platform::kScreenRows];
    // The text page's cells behind lastRows_: a row whose cells are as they were needs no text.
    uint8_t lastCells_[platform::kScreenRows][platform::kScreenColumns * 2] = {};
    int bells_ = 0;
    std::string faultNames_;  // config_.faults, comma-separated
};

// Runs a program on the machine with the given arguments; returns its exit status (or 124/125
// when the machine ended the run). Records "exit <status>" in the trace.
int runProgram(SimMachine& machine, platform::ProgramMain program, const std::vector<std::string>& arguments);

}  // namespace sim
