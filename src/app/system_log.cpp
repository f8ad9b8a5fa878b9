// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/echo_text.h"

namespace app {

namespace {

constexpr char kIdent[] = "testmv";
constexpr char kSystemSocket[] = "/dev/log";

struct FacilityName {
    const char* name;
    int facility;
};
constexpr FacilityName kFacilities[] = {
    {"user", LOG_USER},     {"daemon", LOG_DAEMON}, {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
    {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},
    {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
};
// The time stamp's months in English whatever the locale, as the log's readers expect.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct SystemLog {
    bool opened = false;
    int facility = LOG_USER;
    int fd = -1;  // connected to the socket while >= 0
    SystemLogTally tally;
};

SystemLog systemLogState;
std::string socketPath = kSystemSocket;

void disconnect() {
    if (systemLogState.fd >= 0) ::close(systemLogState.fd);
    systemLogState.fd = -1;
}

// A datagram socket of the program's own, connected to the log's; false with errno set.
bool connectSocket() {
    disconnect();
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    systemLogState.fd = fd;
    return true;
}

void lose(int error) {
    SystemLogTally& tally = systemLogState.tally;
    if (tally.lost++ > 0) return;
    // A full queue: whoever reads the socket has not kept up (or stopped reading).
    const bool full = error == EAGAIN || error == EWOULDBLOCK;
    tally.firstWhy = socketPath + ": " + (full ? std::string("its queue is full") : std::strerror(error));
}

// "<PRI>Mmm dd hh:mm:ss testmv[pid]: ", the time the machine's own.
std::string messageHead(int severity) {
    const platform::WallTime now = platform::pc().wallTime();
    const std::time_t local = std::time_t(now.unixSeconds + now.utcOffsetSeconds);
    std::tm t{};
    gmtime_r(&local, &t);
    char head[96];
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %s[%d]: ", systemLogState.facility | severity,
                  kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, kIdent, int(getpid()));
    return head;
}

// Sends without waiting; a socket whose reader went away and came back (the daemon restarted)
// is connected once more and the message tried again.
bool sendDatagram(const std::string& datagram) {
    for (int connection = 0; connection < 2; ++connection) {
        if (systemLogState.fd < 0 && !connectSocket()) return false;
        ssize_t sent;
        int interrupted = 0;
        do {
            sent = ::send(systemLogState.fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR && ++interrupted < 4);
        if (sent >= 0) return true;
        const int error = errno;
        if (error != ECONNREFUSED && error != ENOTCONN && error != ECONNRESET) return false;
        disconnect();
        errno = error;
    }
    return false;
}

}  // namespace

// The match is exact and case-sensitive. On failure only the reason is set; facility and name keep
// their values.
bool parseSyslogFacility(const char* text, int& facility, std::string& name, std::string& why) {
    const std::string word = text;
    if (word == "1") {
        facility = LOG_USER;
        name = "user";
        return true;
    }
    for (const FacilityName& known : kFacilities) {
        if (word == known.name) {
            facility = known.facility;
            name = known.name;
            return true;
        }
    }
    why = "is not 1 or a facility (user, daemon, local0 to local7)";
    return false;
}

void openSystemLog(int facility) {
    closeSystemLog();
    systemLogState.facility = facility;
    systemLogState.tally = SystemLogTally{};
    systemLogState.opened = true;
    (void)connectSocket();  // a socket not there yet is tried again for each message
}

void systemLog(int severity, const std::string& message) {
    if (!systemLogState.opened) return;
    ++systemLogState.tally.lines;
    if (!sendDatagram(messageHead(severity) + echoText(message))) lose(errno);
}

void closeSystemLog() {
    disconnect();
    systemLogState.opened = false;
}

const SystemLogTally& systemLogTally() { return systemLogState.tally; }

std::string systemLogTrouble() {
    const SystemLogTally& tally = systemLogState.tally;
    if (tally.lost == 0) return "";
    return std::to_string(tally.lost) + " of " + std::to_string(tally.lines) +
           " lines could not be sent to the system log (" + tally.firstWhy + ")";
}

void setSystemLogSocket(const char* path) { socketPath = path != nullptr ? path : kSystemSocket; }

}  // namespace app
