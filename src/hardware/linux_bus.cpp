// SPDX-License-Identifier: GPL-2.0-or-later
#include "hardware/linux_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <sys/io.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hardware {

namespace {

using platform::kMegabyte;

#if defined(__x86_64__)
// Carries bus operations to a real card under Linux. LinuxBus performs port cycles, reads and
// writes the mapped window and follows interrupts through UIO descriptors, while LinuxSystem wraps
// the kernel calls that obtain those resources. Port permission, mappings and devices that need
// privileges must be obtained before dropPrivileges, which closes the memory device and gives up
// the rights. Builds for processors other than x86-64 have no port access: reads give 0xFF and
// writes do nothing.
inline uint8_t portIn8(uint16_t port) { return inb(port); }
inline void portOut8(uint16_t port, uint8_t value) { outb(value, port); }
inline void portOut16(uint16_t port, uint16_t value) { outw(value, port); }
#else
inline uint8_t portIn8(uint16_t) { return 0xFF; }
inline void portOut8(uint16_t, uint8_t) {}
inline void portOut16(uint16_t, uint16_t) {}
#endif

}  // namespace

LinuxBus::LinuxBus(const StartedCard& card) {
    for (int m = 0; m < platform::kBusMegabytes; ++m) window_[m] = static_cast<volatile uint8_t*>(card.window[m]);
    for (int line = 0; line < 16; ++line) fd_[line] = card.lineDescriptor[line];
    // A line left disabled by an earlier run gets its first request in (the module ignores an
    // enable of a line that is not disabled).
    for (int line = 0; line < 16; ++line)
        if (fd_[line] >= 0) enableLine(line);
}

uint8_t LinuxBus::in8(uint16_t port) { return portIn8(port); }
void LinuxBus::out8(uint16_t port, uint8_t value) { portOut8(port, value); }
void LinuxBus::out16(uint16_t port, uint16_t value) { portOut16(port, value); }

// Through the mapping as the card's bus sees it: 16-bit cycles in ascending order, a byte cycle
// only at an odd start or end.
void LinuxBus::readPhysical(uint32_t address, uint8_t* data, uint32_t count) {
    volatile uint8_t* base = window_[platform::busMegabyte(address)];
    const uint32_t offset = platform::megabyteOffset(address);
    // Comparing with the room left avoids an overflow in offset + count. At offset 0xFFFFE two
    // bytes still fit; three are refused and read as 0xFF, as does a megabyte that is not mapped.
    if (base == nullptr || count > kMegabyte - offset) {
        std::memset(data, 0xFF, count);
        return;
    }
    volatile uint8_t* at = base + offset;
    uint32_t i = 0;
    // Aligns the rest to words: four bytes from offset 3 become a byte at 3, a word at 4 and a
    // byte at 6.
    if (offset & 1) data[i++] = at[0];
    for (; i + 1 < count; i += 2) {
        // The volatile access keeps the compiler from merging, dropping or reordering these reads,
        // which matters because each one is a cycle on the card's bus.
        const uint16_t word = *reinterpret_cast<volatile uint16_t*>(at + i);
        data[i] = uint8_t(word);
        data[i + 1] = uint8_t(word >> 8);
    }
    if (i < count) data[i] = at[i];
}

void LinuxBus::writePhysical(uint32_t address, const uint8_t* data, uint32_t count) {
    volatile uint8_t* base = window_[platform::busMegabyte(address)];
    const uint32_t offset = platform::megabyteOffset(address);
    // A write that does not fit in a mapped megabyte is dropped whole, without a report to the
    // caller.
    if (base == nullptr || count > kMegabyte - offset) return;
    volatile uint8_t* at = base + offset;
    uint32_t i = 0;
    if (offset & 1) {
        at[0] = data[0];
        i = 1;
    }
    // The lower address supplies the low byte: 0x34 followed by 0x12 is written as the word
    // 0x1234.
    for (; i + 1 < count; i += 2)
        *reinterpret_cast<volatile uint16_t*>(at + i) = uint16_t(data[i] | data[i + 1] << 8);
    if (i < count) at[i] = data[i];
}

bool LinuxBus::readCount(int line, uint32_t& count) {
    if (line < 0 || line > 15 || fd_[line] < 0) return false;
    uint32_t value = 0;
    const ssize_t n = ::read(fd_[line], &value, sizeof value);
    // A UIO device delivers its running interrupt total as exactly four bytes. Anything else,
    // including a read with nothing new, leaves count untouched.
    if (n != ssize_t(sizeof value)) return false;
    count = value;
    return true;
}

uint16_t LinuxBus::firedLines() {
    uint16_t fired = 0;
    for (int line = 0; line < 16; ++line) {
        uint32_t count = 0;
        if (fd_[line] < 0 || !readCount(line, count)) continue;  // EAGAIN: nothing new
        // The first total read counts as fired, as there is nothing to compare it with. After that
        // a difference is enough, so a total that wraps still registers, and a step from 7 to 9
        // gives one bit, not two requests.
        if (!counted_[line] || count != lastCount_[line]) fired = uint16_t(fired | 1u << line);
        counted_[line] = true;
        lastCount_[line] = count;
    }
    return fired;
}

void LinuxBus::enableLine(int line) {
    if (line < 0 || line > 15 || fd_[line] < 0) return;
    // UIO takes a 32-bit 1 as the request to enable the interrupt; the write must be exactly that
    // size.
    const int32_t on = 1;
    ssize_t rc = ::write(fd_[line], &on, sizeof on);
    (void)rc;
}

std::vector<int> LinuxBus::waitDescriptors() const {
    std::vector<int> fds;
    for (const int fd : fd_)
        if (fd >= 0) fds.push_back(fd);
    return fds;
}

namespace {

// The effective capability sets, by the kernel's own call (version 3: two 32-bit words).
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

// ioperm for the card's pair: 0, or the errno.
int switchPorts(uint16_t base, bool on) {
#if defined(__x86_64__)
    return ::ioperm(base, 2, on ? 1 : 0) == 0 ? 0 : errno;
#else
    (void)base;
    (void)on;
    return ENOSYS;
#endif
}

bool parseId(const char* text, unsigned& id) {
    // strtoul would accept leading blanks and a sign, and would turn -1 into a huge number, so the
    // text must begin with a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // UINT_MAX is refused because the calls that set user and group ids take it as "leave
    // unchanged".
    if (errno != 0 || *end != '\0' || value >= UINT_MAX) return false;
    id = unsigned(value);
    return true;
}

class LinuxSystem final : public System {
public:
    bool x86_64() const override {
#if defined(__x86_64__)
        return true;
#else
        return false;
#endif
    }

    bool privileged() const override {
        // An effective root user is enough; otherwise the process needs the raw I/O capability in
        // its effective set, for instance from a file capability.
        if (geteuid() == 0) return true;
        __user_cap_data_struct data[2] = {};
        return capabilities(data) && (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
    }

    bool readText(const std::string& path, std::string& text, int& error) override {
        text.clear();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return false;
        }
        char buffer[4096];
        // Reads until the end instead of asking for the size, since files in /proc and /sys do not
        // report a useful one.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            text.append(buffer, size_t(n));
            // Past 4194304 bytes reading stops and the text so far is returned as a success.
            if (text.size() > (1u << 22)) break;  // no listing is that long
        }
        ::close(fd);
        return true;
    }

    std::vector<std::string> listFolder(const std::string& path) override {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        // A folder that cannot be opened looks the same to the caller as an empty one.
        if (dir == nullptr) return names;
        while (const dirent* entry = ::readdir(dir)) {
            // Leaves out the entries for the folder itself and its parent, along with hidden
            // names. The rest come in the order the kernel gives them, unsorted.
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        return names;
    }

    int takeLock(const std::string& path, int& error) override {
        // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so the
        // lock is not created or taken through one.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = errno;
            return -1;
        }
        // Does not wait: when another process holds the lock, the caller gets the error at once.
        // The lock lasts as long as the returned descriptor stays open, so the caller must keep
        // it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int permitPorts(uint16_t base) override { return switchPorts(base, true); }

    void* mapMegabyte(int megabyte, int& error) override {
        // Opened on the first request and reused for later megabytes. O_SYNC asks for a mapping
        // without caching, so that accesses reach the card.
        if (mem_ < 0) {
            mem_ = ::open(kDevMemPath, O_RDWR | O_SYNC | O_CLOEXEC);
            if (mem_ < 0) {
                error = errno;
                return nullptr;
            }
        }
        // The cast comes before the multiplication, so the offset is computed in off_t: megabyte 3
        // maps from 0x300000.
        void* at = ::mmap(nullptr, kMegabyte, PROT_READ | PROT_WRITE, MAP_SHARED, mem_, off_t(megabyte) * kMegabyte);
        if (at == MAP_FAILED) {
            error = errno;
            return nullptr;
        }
        return at;
    }

    int openInterruptDevice(int uio, int& error) override {
        const std::string path = "/dev/uio" + std::to_string(uio);
        // Non-blocking, because firedLines reads each open line in turn and would otherwise stall
        // at the first one with nothing new.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) error = errno;
        return fd;
    }

    // To the invoking user: with a root real user, SUDO_UID/SUDO_GID when both are set; with any
    // other real user (a file capability), that user, whatever the environment says.
    bool dropPrivileges(std::string* why) override {
        auto fail = [&](const char* what) {
            if (why) *why = std::string(what) + ": " + std::strerror(errno);
            return false;
        };
        if (mem_ >= 0) {
            ::close(mem_);  // the mappings stay
            mem_ = -1;
        }
        unsigned uid = getuid(), gid = getgid();
        if (uid == 0) {
            unsigned sudoUid = 0, sudoGid = 0;
            if (parseId(std::getenv("SUDO_UID"), sudoUid) && parseId(std::getenv("SUDO_GID"), sudoGid)) {
                uid = sudoUid;
                gid = sudoGid;
            }
        }
        // The invoking user's own groups (the folders their groups may write stay writable to the
        // log and the report); none for root's, or for a user the password file does not name.
        if (geteuid() == 0) {
            const passwd* user = uid != 0 ? ::getpwuid(uid) : nullptr;
            const bool grouped = user != nullptr && ::initgroups(user->pw_name, gid) == 0;
            if (!grouped && ::setgroups(0, nullptr) != 0) return fail("setgroups");
        }
        // Groups first, then the group id, then the user id: once root's user id is gone, the
        // process may no longer change the others. Setting real, effective and saved ids together
        // leaves no old id to switch back to.
        if (::setresgid(gid, gid, gid) != 0) return fail("setresgid");
        if (::setresuid(uid, uid, uid) != 0) return fail("setresuid");
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        // Needed when the rights came from a file capability, because changing between non-root
        // ids does not clear the sets.
        if (syscall(SYS_capset, &header, none) != 0) return fail("capset");
        // From here on, running another program cannot add privileges through set-uid bits or file
        // capabilities.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("no_new_privs");
        __user_cap_data_struct left[2] = {};
        if (!capabilities(left) || left[0].permitted || left[1].permitted || left[0].effective || left[1].effective) {
            // No call has failed here, so errno is set by hand for the message that fail builds
            // from it.
            errno = EPERM;
            return fail("capabilities still held");
        }
        return true;
    }

    int pathError(const std::string& path) override {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
    }

    std::string kernelRelease() override {
        utsname name{};
        return ::uname(&name) == 0 ? std::string(name.release) : std::string();
    }

    // Tries ioperm with the permission switched off, which shows whether the kernel allows the
    // call without opening a port. It also withdraws permission already given for the pair, so it
    // belongs before permitPorts.
    int portSwitchError(uint16_t base) override { return switchPorts(base, false); }

private:
    // The memory device, or -1 before the first mapping and after dropPrivileges.
    int mem_ = -1;
};

}  // namespace

std::unique_ptr<System> linuxSystem() { return std::make_unique<LinuxSystem>(); }

}  // namespace hardware
