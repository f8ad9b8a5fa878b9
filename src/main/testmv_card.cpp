// SPDX-License-Identifier: GPL-2.0-or-later
// testmv-card: the simulated card served to QEMU's moravel-isa device on a Unix socket, for one
// connection; the serving itself is src/qemu_card/card_server.*.
#include <getopt.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "devices/device.h"
#include "devices/moravel_faults.h"
#include "qemu_card/card_server.h"

namespace {

constexpr const char* kUsage =
    "testmv-card --socket PATH [--fault NAME[:ARGS]]...\n"
    "  --socket PATH           the Unix socket that QEMU's moravel-isa device connects to (required);\n"
    "                          a socket left at PATH is replaced, and PATH goes at the end\n"
    "  --fault NAME[:ARGS]     a card fault (repeatable); --list-faults prints the catalogue, whose\n"
    "                          machine faults are testmv-sim's alone\n"
    "  -h, --help              this text; --version the name and version\n"
    "Serves the simulated card to one QEMU connection on the host's clock: one line when QEMU has\n"
    "connected, one with the accesses served when it disconnects. A bad option is refused before\n"
    "anything is made (status 2).\n"
    "Exit status: 0 QEMU connected and disconnected; 1 the connection or a system call failed;\n"
    "2 a bad option, a socket that cannot be made, or QEMU's hello refused; 128 + N ended by\n"
    "signal N (SIGINT, SIGTERM), in order: the summary, the socket removed.\n";

constexpr int kSignalStatusBase = 128;
constexpr int kStatusFailed = 1;
constexpr int kStatusRefused = 2;

void say(const std::string& line) { std::fprintf(stderr, "testmv-card: %s\n", line.c_str()); }

int refuse(const std::string& message) {
    say(message);
    return kStatusRefused;
}

int usageError(const std::string& message) { return refuse(message + " (see --help)"); }

std::string errorText(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Options {
    std::string socket;
    std::vector<std::string> faults;
};

enum OptionId : int { kHelp = 256, kVersion, kListFaults, kSocket, kFault };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"list-faults", no_argument, nullptr, kListFaults},
    {"socket", required_argument, nullptr, kSocket},
    {"fault", required_argument, nullptr, kFault},
    {nullptr, 0, nullptr, 0},
};

const char* valueOf(int id) { return id == kSocket ? "a path" : "a fault name"; }

// Why getopt_long refused the word it stopped at.
std::string refusedOption(int optopt, const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    if (optopt >= kHelp) return name + " takes no value";
    if (optopt != 0) return std::string("unknown option -") + char(optopt);
    return "unknown option " + name;
}

// The options; false with the status to exit with when the run ends here (help, version, the
// catalogue, a refusal).
bool readOptions(int argc, char** argv, Options& options, int& status) {
    opterr = 0;
    for (;;) {
        const int id = getopt_long(argc, argv, "+:h", kLongOptions, nullptr);
        if (id == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        std::string why;
        switch (id) {
        case 'h':
        case kHelp: std::fputs(kUsage, stdout); status = 0; return false;
        case kVersion: std::fputs("testmv-card " TESTMV_VERSION "\n", stdout); status = 0; return false;
        case kListFaults: std::fputs(devices::faultCatalogueText().c_str(), stdout); status = 0; return false;
        case kSocket:
            if (value.empty()) break;
            options.socket = value;
            continue;
        case kFault:
            if (value.empty()) break;
            if (!qemu_card::checkCardFault(value, why)) {
                status = refuse(why);
                return false;
            }
            options.faults.push_back(value);
            continue;
        case ':': status = usageError(std::string(argv[optind - 1]) + " needs " + valueOf(optopt)); return false;
        default: status = usageError(refusedOption(optopt, argv[optind - 1])); return false;
        }
        status = usageError(std::string("--") + (id == kSocket ? "socket" : "fault") + " needs " + valueOf(id));
        return false;
    }
    if (optind < argc) {
        status = usageError(std::string("unexpected argument ") + argv[optind]);
        return false;
    }
    if (options.socket.empty()) {
        status = usageError("--socket PATH is required");
        return false;
    }
    return true;
}

// The host's monotonic clock, from the server's start.
class MonotonicClock final : public devices::Clock {
public:
    MonotonicClock() : start_(raw()) {}
    uint64_t nowNs() const override { return raw() - start_; }

private:
    static uint64_t raw() {
        constexpr uint64_t kNsPerSecond = 1'000'000'000;
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return uint64_t(t.tv_sec) * kNsPerSecond + uint64_t(t.tv_nsec);
    }
    const uint64_t start_;
};

// The socket QEMU connects to. It is bound under a name of its own beside PATH and renamed to
// PATH once it listens, so that whoever sees PATH can connect at once (a stale socket there goes
// in the same step); a PATH too near the length limit for that name is bound in place.
class Listener {
public:
    ~Listener() { stopListening(); }

    bool open(const std::string& path, std::string& why) {
        if (!pathFits(path)) {
            why = "--socket " + path + " is longer than the " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                  " bytes a Unix socket's path holds";
            return false;
        }
        struct stat found;
        if (::lstat(path.c_str(), &found) == 0 && !S_ISSOCK(found.st_mode)) {
            why = "--socket " + path + " exists and is not a socket";
            return false;
        }
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            why = errorText("cannot make a socket");
            return false;
        }
        const size_t slash = path.rfind('/');
        const std::string beside = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                                   ".testmv-card." + std::to_string(::getpid());
        const bool renamed = pathFits(beside);
        const std::string bound = renamed ? beside : path;
        ::unlink(bound.c_str());  // a stale socket (beside: one of an earlier process with this id)
        if (!listenOn(bound) || (renamed && ::rename(bound.c_str(), path.c_str()) != 0)) {
            why = errorText("cannot listen on " + path);
            ::unlink(bound.c_str());
            return false;
        }
        path_ = path;
        if (::lstat(path.c_str(), &found) == 0) {
            made_ = true;
            device_ = found.st_dev;
            inode_ = found.st_ino;
        }
        return true;
    }
    int fd() const { return fd_; }
    void stopListening() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // PATH goes, when it is still this socket.
    void remove() {
        struct stat found;
        if (made_ && ::lstat(path_.c_str(), &found) == 0 && found.st_dev == device_ && found.st_ino == inode_)
            ::unlink(path_.c_str());
        made_ = false;
    }

private:
    static bool pathFits(const std::string& path) {
        return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path);
    }
    bool listenOn(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    }

    std::string path_;
    int fd_ = -1;
    bool made_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The signal that became readable on signals (SIGTERM when it cannot be read).
int takeSignal(int signals) {
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) != ssize_t(sizeof info)) return SIGTERM;
    return int(info.ssi_signo);
}

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

int endedBySignal(int signals, const std::string& when) {
    const int signal = takeSignal(signals);
    say(std::string("ended by ") + signalName(signal) + " " + when);
    return kSignalStatusBase + signal;
}

// Waits for QEMU (or a stop signal); the connection, or -1 with the status to exit with.
int acceptQemu(Listener& listener, int signals, int& status) {
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            say(errorText("cannot wait for QEMU"));
            status = kStatusFailed;
            return -1;
        }
        if (fds[1].revents & POLLIN) {
            status = endedBySignal(signals, "before QEMU connected");
            return -1;
        }
        if (fds[0].revents == 0) continue;
        const int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            listener.stopListening();  // one connection: a second one is refused
            return connection;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        say(errorText("cannot accept QEMU's connection"));
        status = kStatusFailed;
        return -1;
    }
}

int serveQemu(int connection, int signals, const Options& options) {
    MonotonicClock clock;
    qemu_card::CardServer server(clock, options.faults);
    std::string line;
    switch (server.greet(connection, signals, line)) {
    case qemu_card::Outcome::Serving: say(line); break;
    case qemu_card::Outcome::Stopped: return endedBySignal(signals, "before QEMU's hello");
    case qemu_card::Outcome::Refused: say(line); return kStatusRefused;
    default: say(line); return kStatusFailed;
    }
    std::string why;
    switch (server.serve(signals, why)) {
    case qemu_card::Outcome::Disconnected: say("QEMU disconnected after " + server.summary()); return 0;
    case qemu_card::Outcome::Stopped: return endedBySignal(signals, "after " + server.summary());
    default: say(why + " (after " + server.summary() + ")"); return kStatusFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = 0;
    if (!readOptions(argc, argv, options, status)) return status;

    // From here on SIGINT and SIGTERM arrive on a descriptor that the waits watch, so the run
    // ends in order wherever it stands.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    const int signals = sigprocmask(SIG_BLOCK, &stopSignals, nullptr) == 0 ? ::signalfd(-1, &stopSignals, SFD_CLOEXEC) : -1;
    if (signals < 0) return refuse(errorText("cannot take SIGINT and SIGTERM"));
    std::signal(SIGPIPE, SIG_IGN);  // a device gone is seen by the calls that write to it

    Listener listener;
    std::string why;
    if (!listener.open(options.socket, why)) return refuse(why);
    const int connection = acceptQemu(listener, signals, status);
    if (connection >= 0) {
        status = serveQemu(connection, signals, options);
        ::close(connection);
    }
    listener.remove();
    return status;
}
