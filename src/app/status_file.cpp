#include "app/status_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/run_report.h"

namespace app {

namespace {

// The mode a plain file would get: mkstemp's own is 0600, and a dashboard may read as another user.
mode_t plainFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return mode_t(0666) & ~mask;
    }();
    return mode;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool statusPathUsable(const std::string& path, std::string& why) {
    // Written as the report is, through a temporary file and a rename: the same checks.
    return reportPathUsable(path, why);
}

bool replaceFile(const std::string& path, const std::string& text, std::string& why) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, text) && fchmod(fd, plainFileMode()) == 0;
    const int savedErrno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        why = written ? "close failed" : std::strerror(savedErrno);
        unlink(name.data());
        return false;
    }
    if (std::rename(name.data(), path.c_str()) != 0) {
        why = std::strerror(errno);
        unlink(name.data());
        return false;
    }
    return true;
}

}  // namespace app
