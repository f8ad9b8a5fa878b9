// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up of a run on the real card, before the screen is touched: the checks in their
// order, each refusal one line, then the grants (ioperm, the window mappings, the interrupt
// devices) and the drop to the invoking user. The decisions are functions over the texts of
// /proc/ioports, /proc/iomem and the lockdown file and over a sysfs listing; the machine is
// reached through System, so the whole order can be run against fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/card_bus.h"
#include "platform/card_window.h"

namespace hardware {

inline constexpr char kLockdownPath[] = "/sys/kernel/security/lockdown";
inline constexpr char kLockPath[] = "/run/testmv.lock";
inline constexpr char kIoportsPath[] = "/proc/ioports";
inline constexpr char kIomemPath[] = "/proc/iomem";
inline constexpr char kUioClassPath[] = "/sys/class/uio";
inline constexpr char kDevMemPath[] = "/dev/mem";
inline constexpr char kInterruptDeviceName[] = "moravel_irq";  // + the line: "moravel_irq5"

// One entry of /proc/ioports or /proc/iomem, at any depth.
struct ResourceEntry {
    uint64_t first = 0;
    uint64_t last = 0;
    std::string name;
};
// The entries in order; lines that are no entry are skipped.
std::vector<ResourceEntry> parseResources(const std::string& text);
// An unprivileged read shows every address as 0 (and an empty text shows nothing): no decision.
bool listingHasAddresses(const std::vector<ResourceEntry>& entries);
// Names that stand for no user of the range: a bus window ("PCI Bus 0000:00") and, for memory,
// a range the firmware names reserved.
bool isBusWindow(const std::string& name);
bool isReservedRange(const std::string& name);

// Megabytes 1..15 of the 24-bit space: granted when every entry that overlaps one is a bus
// window or a reserved range (none at all included); else refusedBy names the first other one.
struct WindowDecision {
    uint16_t granted = 0;  // bit m
    std::string refusedBy[platform::kBusMegabytes];
};
WindowDecision decideWindows(const std::vector<ResourceEntry>& iomem);

// The first entry other than a bus window that overlaps base..base + 1, or nullptr.
const ResourceEntry* portClaim(const std::vector<ResourceEntry>& ioports, uint16_t base);

// The PC/AT's devices at fixed ports: no driver need claim them in /proc/ioports, and a card
// decoded there would drive them. One row a range; the first row that covers a port names it, so
// a narrower range stands before a wider one around it.
struct FixedPortDevice {
    uint16_t first = 0;
    uint16_t last = 0;
    const char* name = "";
};
inline constexpr FixedPortDevice kFixedPortDevices[] = {
    {0x170, 0x177, "the secondary ATA controller"},
    {0x1CE, 0x1CF, "the display adapter's extension registers"},
    {0x1F0, 0x1F7, "the primary ATA controller"},
    {0x200, 0x207, "the game port"},
    {0x278, 0x27F, "the second printer port"},
    {0x2E8, 0x2EF, "the fourth serial port"},
    {0x2F8, 0x2FF, "the second serial port"},
    {0x376, 0x376, "the secondary ATA controller"},
    {0x370, 0x377, "the secondary floppy controller"},
    {0x378, 0x37F, "the first printer port"},
    {0x3BC, 0x3BF, "the monochrome adapter's printer port"},
    {0x3B0, 0x3DF, "the display adapter (MDA, CGA, EGA, VGA)"},
    {0x3E8, 0x3EF, "the third serial port"},
    {0x3F6, 0x3F6, "the primary ATA controller"},
    {0x3F0, 0x3F7, "the floppy controller"},
    {0x3F8, 0x3FF, "the first serial port"},
};
// The row of the first of port and port + 1 that a fixed device covers, and that port; nullptr
// when neither is.
const FixedPortDevice* fixedDeviceAt(uint16_t base, uint16_t& port);

// The lockdown file's text ("none [integrity] confidentiality"): the selected mode.
std::string lockdownMode(const std::string& text);

// The interrupt devices: (line, N of /dev/uioN) for the lines 5, 10, 11, 12 whose UIO device is
// named moravel_irq<line>, from the names under the class folder (uioN -> its name file's text).
struct InterruptDevice {
    int line = 0;
    int uio = 0;
};
std::vector<InterruptDevice> findInterruptDevices(const std::vector<std::pair<std::string, std::string>>& uioNames);

// "5, 9, 12-15"
std::string megabyteList(uint16_t megabytes);

// What the machine does for the start-up (the Linux one: linuxSystem()).
class System {
public:
    virtual ~System() = default;
    virtual bool x86_64() const = 0;
    virtual bool privileged() const = 0;  // root, or CAP_SYS_RAWIO in the effective set
    // The file's text; false and the errno otherwise.
    virtual bool readText(const std::string& path, std::string& text, int& error) = 0;
    // Names in a folder (empty when it cannot be read).
    virtual std::vector<std::string> listFolder(const std::string& path) = 0;
    // A descriptor holding the lock, or -1 and the errno (EWOULDBLOCK: another holds it).
    virtual int takeLock(const std::string& path, int& error) = 0;
    virtual int permitPorts(uint16_t base) = 0;                  // 0, or the errno
    virtual void* mapMegabyte(int megabyte, int& error) = 0;     // nullptr and the errno
    virtual int openInterruptDevice(int uio, int& error) = 0;    // descriptor, or -1 and the errno
    virtual bool dropPrivileges(std::string* why) = 0;
    // What the kernel offers, seen without privilege: 0 when path is there, else the errno; the
    // running kernel's release (uname -r); ioperm's off switch for the pair, which grants nothing
    // (0, or the errno: ENOSYS where the kernel has no ioperm).
    virtual int pathError(const std::string& path) = 0;
    virtual std::string kernelRelease() = 0;
    virtual int portSwitchError(uint16_t base) = 0;
};

struct CardRequest {
    uint16_t basePort = 0;    // from MORAVEL; 0 when it gave none
    bool interrupts = true;   // false: TESTMV_CARD_IRQ=none
    // TESTMV_CARD_PORT_FORCE's text (nullptr or empty: unset): the card is at a fixed device's
    // ports all the same; it must name basePort.
    const char* forcedPort = nullptr;
};

struct StartedCard {
    Grant grant;
    WindowDecision windows;
    int lockDescriptor = -1;
    void* window[platform::kBusMegabytes] = {};  // megabyte m's mapping
    int lineDescriptor[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<InterruptDevice> devices;  // the granted lines' devices
    bool interruptsOff = false;            // TESTMV_CARD_IRQ=none
    const FixedPortDevice* forcedPast = nullptr;  // the fixed device at the pair, when forced
};

// The checks and grants in their order. False and the refusal (one line, "testmv: ...") at the
// first that fails; what was granted before it is left to the process's end. A refusal whose
// cause is a kernel without a feature (ioperm, UIO, /dev/mem, the module) names it at its end.
bool startCard(System& system, const CardRequest& request, StartedCard& card, std::string* refusal);
// The dry run's checks: every one that can be made, also after a failure (without privilege,
// those the kernel answers without it); each failure's line, none when the card was started.
std::vector<std::string> checkCard(System& system, const CardRequest& request, StartedCard& card);
// The dry run's last line, and its status: 0 when the card can run, 2 when it cannot.
std::string probeVerdict(size_t failures, int& status);

// "testmv: hardware card: ports 2A0-2A1; windows 15 MB (refused 1-14 MB: System RAM); lines 5, 10"
std::string grantSummary(const StartedCard& card);
// After the run: what the guards did.
std::string guardSummary(uint32_t routingsCleared, uint32_t movesRefused);
extern const char* const kInterruptsOffAtExit;

}  // namespace hardware
