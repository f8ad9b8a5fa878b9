// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace app {

namespace {

// Passes messages to syslog(3) or, once a test has set a socket path, sends them itself as
// datagrams to that Unix socket. The open flag, the facility and the path are shared by all calls.
// openSystemLog must come before systemLog, which otherwise drops the message. The path is looked
// at again on opening, on each message and on closing, so it should be set before opening and kept
// until the log is closed.
constexpr char kIdent[] = "testmv";

struct FacilityName {
    const char* name;
    int facility;
};
constexpr FacilityName kFacilities[] = {
    {"user", LOG_USER},     {"daemon", LOG_DAEMON}, {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
    {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},
    {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
};

bool opened = false;
int openFacility = LOG_USER;
std::string socketPath;  // tests only

// syslog(3)'s own form, sent to the test's socket.
void sendToSocket(int severity, const std::string& message) {
    // Each message gets a socket of its own, closed again below; if none can be had, the message
    // is dropped.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Waits for a reader as syslog(3) does, but never for ever.
    const timeval patience = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const platform::WallTime now = platform::pc().wallTime();
    // The offset is added before gmtime_r, so the fields come out in the machine's local time
    // whatever zone the host has set. With 1000 seconds and an offset of 3600 the stamp reads
    // 01:16:40.
    const std::time_t local = std::time_t(now.unixSeconds + now.utcOffsetSeconds);
    std::tm t{};
    gmtime_r(&local, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &t);
    char head[96];
    // The LOG_ facility constants are already shifted past the severity bits, so OR gives the
    // priority: LOG_USER (8) with LOG_ERR (3) is <11>.
    std::snprintf(head, sizeof head, "<%d>%s %s[%d]: ", openFacility | severity, stamp, kIdent, int(getpid()));
    const std::string datagram = head + message;
    (void)sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
    close(fd);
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
    openFacility = facility;
    opened = true;
    // openlog may keep the pointer to the ident, which therefore has static storage. LOG_NDELAY
    // connects now rather than at the first message.
    if (socketPath.empty()) openlog(kIdent, LOG_PID | LOG_NDELAY, facility);
}

void systemLog(int severity, const std::string& message) {
    if (!opened) return;
    if (!socketPath.empty()) {
        sendToSocket(severity, message);
        return;
    }
    // The message goes through "%s" so that a percent sign in it is not taken as a format.
    syslog(severity, "%s", message.c_str());
}

void closeSystemLog() {
    if (!opened) return;
    opened = false;
    if (socketPath.empty()) closelog();
}

void setSystemLogSocket(const char* path) { socketPath = path != nullptr ? path : ""; }

}  // namespace app
