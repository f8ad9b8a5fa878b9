// SPDX-License-Identifier: GPL-2.0-or-later
#include "hardware/start_up.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/card_slot.h"
#include "hardware/hardware_card.h"
#include "platform/card_settings.h"
#include "platform/card_window.h"
#include "platform/host_settings.h"

namespace hardware {

namespace {


// Decides from the kernel's own listings whether the card can be used on this PC, then takes the
// grants the bus will work with. The parsers turn listing text into ranges and names, the deciding
// functions compare these with the card's ports, megabytes and lines, and runChecks puts both in
// order against a System. startCard stops at the first failure, while checkCard goes on and
// collects them. Results gather in the StartedCard, and privileges are dropped only after the last
// port, mapping and device has been taken. The remaining functions word the outcome for the user.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A string of blanks only gives an empty string; this also takes off the newline that ends text
// read from /proc and /sys.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Reads digits from at and leaves at on the first character that is none, so the caller can test
// the separator: "03f0-03f7" gives 3F0 with at on the dash. No digit at all is a failure. After a
// failure at and value may have changed.
bool hexNumber(const std::string& text, size_t& at, uint64_t& value) {
    const size_t start = at;
    value = 0;
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
        if (at - start >= 16) return false;  // wider than 64 bits
        const char c = text[at];
        // isxdigit has passed the character, so anything above '9' is a letter; setting bit 20 hex
        // makes it lower case, and 'B' becomes 'b' - 'a' + 10 = 11.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value << 4 | uint64_t(digit);
        ++at;
    }
    return at > start;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

std::string portPair(uint16_t base) { return hex(base) + "-" + hex(uint16_t(base + 1)); }

// "3F0-3F7", or "376" for a range of one port.
std::string portRange(const FixedPortDevice& d) { return d.first == d.last ? hex(d.first) : hex(d.first) + "-" + hex(d.last); }

// "TESTMV_CARD_PORT_FORCE=3F2 is not MORAVEL's card port (2A0)": the setting row's words.
std::string forceRefusal(const std::string& value, const std::string& why) {
    const platform::HostSetting& row = platform::hostSetting(platform::SettingId::CardPortForce);
    return std::string(row.name) + row.valueJoin + value + std::string(row.refusalBefore) + why + std::string(row.refusalAfter);
}

// The fixed device at the port pair refuses it unless TESTMV_CARD_PORT_FORCE names the pair's
// base; "" when the pair may be used.
std::string fixedDeviceRefusal(const CardRequest& request, StartedCard& card) {
    const char* forced = request.forcedPort;
    // An empty value counts as not set. A set one is checked even when no fixed device is in the
    // way, so a malformed value or one for another port refuses the run.
    if (forced != nullptr && *forced != '\0') {
        uint16_t port = 0;
        std::string why;
        if (!devices::parseCardPort(forced, port, &why)) return forceRefusal(forced, why);
        if (port != request.basePort) return forceRefusal(forced, "is not MORAVEL's card port (" + hex(request.basePort) + ")");
    }
    uint16_t port = 0;
    const FixedPortDevice* device = fixedDeviceAt(request.basePort, port);
    if (device == nullptr) return "";
    // The value has been found equal to the base port above, so being set is enough here. The
    // device is remembered for grantSummary to name.
    if (forced != nullptr && *forced != '\0') {
        card.forcedPast = device;
        return "";
    }
    return std::string(platform::kCardHardwareText.view()) + ": port " + hex(port) + " belongs to " + device->name + " (" +
           portRange(*device) + "); " + platform::settingName(platform::SettingId::CardPortForce) + "=" +
           hex(request.basePort) + " says the card is there";
}

std::string errorText(int error) { return std::strerror(error); }

// "1-14 MB: System RAM, 15 MB: Video ROM": runs of megabytes refused by the same name.
std::string refusedList(const WindowDecision& windows) {
    std::string out;
    for (int m = platform::kFirstWindowMegabyte; m <= platform::kLastWindowMegabyte;) {
        if (windows.granted >> m & 1) {
            ++m;
            continue;
        }
        int end = m;
        // A run grows only while the next megabyte is refused too and by the same name; a granted
        // megabyte or another name starts a new item.
        while (end + 1 <= platform::kLastWindowMegabyte && !(windows.granted >> (end + 1) & 1) && windows.refusedBy[end + 1] == windows.refusedBy[m])
            ++end;
        if (!out.empty()) out += ", ";
        out += std::to_string(m);
        // Appended piece by piece: a prefix glued to a temporary string makes GCC's -O3 warn
        // (-Wrestrict) of an overlap that cannot happen.
        if (end > m) out.append("-").append(std::to_string(end));
        out.append(" MB: ").append(windows.refusedBy[m]);
        m = end + 1;
    }
    return out;
}

// Lines come in ascending order: 00A0 has bits 5 and 7 set and gives "5, 7". No lines give an
// empty string.
std::string lineList(uint16_t lines) {
    std::string out;
    for (int line = 0; line < 16; ++line) {
        if ((lines >> line & 1) == 0) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(line);
    }
    return out;
}

}  // namespace

// Takes lines such as "  000a0000-000bffff : Video RAM area", both ends inclusive. The indentation
// that shows nesting is skipped, so parents and children stand in one flat list in the order of
// the text. A line that does not fit the form is left out and the others are still used.
std::vector<ResourceEntry> parseResources(const std::string& text) {
    std::vector<ResourceEntry> entries;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos) continue;
        ResourceEntry entry;
        if (!hexNumber(line, at, entry.first) || at >= line.size() || line[at] != '-') continue;
        ++at;
        if (!hexNumber(line, at, entry.last) || entry.last < entry.first) continue;
        // The first colon after the range ends it, so a name may hold colons itself, as "PCI Bus
        // 0000:00" does.
        const size_t colon = line.find(':', at);
        if (colon == std::string::npos || trimmed(line.substr(at, colon - at)).size() != 0) continue;
        entry.name = trimmed(line.substr(colon + 1));
        entries.push_back(entry);
    }
    return entries;
}

// The kernel shows a reader without privilege zeros in place of the addresses. Such a listing
// would make everything look free, so runChecks asks this before it believes one; an empty listing
// gives false too.
bool listingHasAddresses(const std::vector<ResourceEntry>& entries) {
    for (const ResourceEntry& e : entries)
        if (e.first != 0 || e.last != 0) return true;
    return false;
}

// rfind from position 0 can match only at the start of the name, so this is a prefix test.
bool isBusWindow(const std::string& name) { return name.rfind("PCI Bus", 0) == 0; }

// The whole name must match, in either case: "Reserved" and "reserved" both do.
bool isReservedRange(const std::string& name) { return lower(name) == "reserved"; }

// A megabyte is granted when no entry touches it, apart from bus windows and reserved ranges. With
// System RAM at 100000-EFFFFF, megabyte 14 (E00000-EFFFFF) is refused and 15 (F00000-FFFFFF) stays
// free of it. The first entry in listing order gives the refusal its name.
WindowDecision decideWindows(const std::vector<ResourceEntry>& iomem) {
    WindowDecision decision;
    for (int m = platform::kFirstWindowMegabyte; m <= platform::kLastWindowMegabyte; ++m) {
        const uint64_t first = platform::megabyteAddress(m), last = first + platform::kMegabyte - 1;
        for (const ResourceEntry& e : iomem) {
            // Both ranges include their last byte, so an overlap of a single byte is enough to
            // refuse.
            if (e.last < first || e.first > last) continue;
            if (isBusWindow(e.name) || isReservedRange(e.name)) continue;
            // An empty refusedBy means granted below, so an entry without a name needs a word here
            // or its megabyte would be given away.
            decision.refusedBy[m] = e.name.empty() ? std::string("unnamed") : e.name;
            break;
        }
        if (decision.refusedBy[m].empty()) decision.granted = uint16_t(decision.granted | 1u << m);
    }
    return decision;
}

// Looks for an entry touching base or base + 1. Reserved ranges count as claims here, unlike in
// decideWindows; only bus windows are passed over. The result points into ioports and is valid
// only as long as that vector is.
const ResourceEntry* portClaim(const std::vector<ResourceEntry>& ioports, uint16_t base) {
    for (const ResourceEntry& e : ioports) {
        if (e.last < base || e.first > uint64_t(base) + 1) continue;
        if (isBusWindow(e.name)) continue;
        return &e;
    }
    return nullptr;
}

// The base port is tried against the whole table before the port after it. With a device at
// 3F0-3F7 and none at 3EF, base 3EF returns that device and sets port to 3F0. port is left alone
// when nothing is found.
const FixedPortDevice* fixedDeviceAt(uint16_t base, uint16_t& port) {
    for (const uint16_t at : {base, uint16_t(base + 1)}) {
        for (const FixedPortDevice& d : kFixedPortDevices) {
            if (at < d.first || at > d.last) continue;
            port = at;
            return &d;
        }
    }
    return nullptr;
}

// The kernel lists the modes with the current one in brackets: "none [integrity] confidentiality"
// gives "integrity". Text without brackets is returned whole, and runChecks takes anything but
// "none" as lockdown.
std::string lockdownMode(const std::string& text) {
    const size_t open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return trimmed(text);
    return text.substr(open + 1, close - open - 1);
}

std::vector<InterruptDevice> findInterruptDevices(const std::vector<std::pair<std::string, std::string>>& uioNames) {
    std::vector<InterruptDevice> found;
    for (const int line : platform::kCardIrqLines) {
        const std::string wanted = kInterruptDeviceName + std::to_string(line);
        int best = -1;
        for (const auto& [folder, name] : uioNames) {
            // The length allows one to five digits after "uio", which keeps atoi below within
            // range.
            if (folder.rfind("uio", 0) != 0 || folder.size() < 4 || folder.size() > 8) continue;
            if (folder.find_first_not_of("0123456789", 3) != std::string::npos) continue;
            if (trimmed(name) != wanted) continue;
            const int n = std::atoi(folder.c_str() + 3);
            // When two devices carry the same name the lowest number wins, whatever order the
            // folders were listed in.
            if (best < 0 || n < best) best = n;
        }
        if (best >= 0) found.push_back({line, best});
    }
    return found;
}

// Joins neighbouring bits into runs: C006 has bits 1, 2, 14 and 15 set and gives "1-2, 14-15".
std::string megabyteList(uint16_t megabytes) {
    std::string out;
    for (int m = 0; m < 16;) {
        if ((megabytes >> m & 1) == 0) {
            ++m;
            continue;
        }
        int end = m;
        while (end + 1 < 16 && (megabytes >> (end + 1) & 1)) ++end;
        if (!out.empty()) out += ", ";
        out += std::to_string(m);
        if (end > m) out.append("-").append(std::to_string(end));
        m = end + 1;
    }
    return out;
}

namespace {

// What the kernel lacks, said after a grant's error where that is the likely cause ("" else).
std::string iopermCause(int error) { return error == ENOSYS ? "; the kernel lacks CONFIG_X86_IOPL_IOPERM" : ""; }

std::string devmemCause(int error) {
    if (error == ENOENT || error == ENODEV || error == ENXIO) return "; the kernel lacks /dev/mem (CONFIG_DEVMEM)";
    if (error == EPERM)
        return "; the kernel keeps the megabyte from /dev/mem (CONFIG_STRICT_DEVMEM; with CONFIG_IO_STRICT_DEVMEM, boot with iomem=relaxed)";
    return "";
}

// Why no interrupt device is there: no UIO class, no module for the running kernel.
std::string interruptCause(System& system) {
    std::string cause;
    // Does not end the search: a missing UIO class and a missing module can both be named in one
    // message.
    if (system.pathError(kUioClassPath) != 0) cause += std::string("; no ") + kUioClassPath + ": the kernel has no UIO loaded (CONFIG_UIO)";
    if (system.pathError(std::string("/sys/module/") + kInterruptDeviceName) == 0) return cause;  // loaded
    const std::string release = system.kernelRelease();
    std::string dependencies;
    int error = 0;
    // A modules.dep that cannot be read counts the same as one that does not list the module: both
    // lead to the advice to install it.
    if (system.readText("/lib/modules/" + release + "/modules.dep", dependencies, error) &&
        dependencies.find(std::string("/") + kInterruptDeviceName + ".ko") != std::string::npos)
        return cause;  // installed: loading it is the way
    return cause + "; no " + kInterruptDeviceName + " module for kernel " + release + " (install linux-headers-" + release +
           " and moravel-irq-dkms)";
}

// The checks and grants in their order, each failure's line into failures. all: every check
// that does not need a failed one before it is made (the dry run); else the first failure ends
// them.
bool runChecks(System& system, const CardRequest& request, StartedCard& card, bool all, std::vector<std::string>& failures) {
    // Callers write "problem && !fail(...)" and then return: the line is recorded either way, and
    // only the start, where all is false, leaves at that point.
    const auto fail = [&](const std::string& why) {  // true: go on
        failures.push_back("testmv: " + why);
        return all;
    };
    const std::string kHw(platform::kCardHardwareText.view());
    card = StartedCard();
    card.interruptsOff = !request.interrupts;
    const uint16_t base = request.basePort;
    // A base port out of range is one failure; in the dry run the checks that need the pair are
    // then passed over and the others still made.
    const bool portKnown = isHardwareBasePort(base);
    if (!portKnown && !fail(kHw + " needs MORAVEL's card port (A100 to A3FE)")) return false;
    if (portKnown) {
        if (const std::string why = fixedDeviceRefusal(request, card); !why.empty() && !fail(why)) return false;
    }
    if (!system.x86_64()) {
        fail(kHw + " needs an x86-64 PC");
        return false;  // no check after it applies
    }
    const bool privileged = system.privileged();
    if (!privileged && !fail(kHw + " needs root or CAP_SYS_RAWIO (run it with sudo)")) return false;

    std::string text;
    int error = 0;
    if (system.readText(kLockdownPath, text, error)) {
        const std::string mode = lockdownMode(text);
        // Both this and the branch below leave a missing file alone: a kernel without lockdown has
        // no such file, so ENOENT is no failure.
        if (mode != "none" && !fail(kHw + ": kernel lockdown is on (" + mode + ")")) return false;
    } else if (error != ENOENT && !fail(kHw + ": cannot read " + kLockdownPath + ": " + errorText(error))) {
        return false;
    }

    if (privileged) {
        // Taken before the listings are read and anything is granted, so that a second run stops
        // here before it touches the card. The descriptor goes into the StartedCard because the
        // lock lasts only while it is open.
        card.lockDescriptor = system.takeLock(kLockPath, error);
        if (card.lockDescriptor < 0) {
            const bool held = error == EWOULDBLOCK || error == EAGAIN;
            if (!fail(kHw + (held ? std::string(": another run has the card (") + kLockPath + ")"
                                  : ": cannot take the lock " + std::string(kLockPath) + ": " + errorText(error))))
                return false;
        }
        card.grant.basePort = base;
        if (!system.readText(kIoportsPath, text, error)) {
            if (!fail(kHw + ": cannot read " + kIoportsPath + ": " + errorText(error))) return false;
        } else if (const std::vector<ResourceEntry> ports = parseResources(text); !listingHasAddresses(ports)) {
            // claim points into ports, which lives to the end of this if chain, so its name can
            // still be used in the message.
            if (!fail(kHw + ": " + kIoportsPath + " shows no addresses (read without privilege)")) return false;
        } else if (const ResourceEntry* claim = portKnown ? portClaim(ports, base) : nullptr) {
            if (!fail(kHw + ": ports " + portPair(base) + " are claimed in " + kIoportsPath + " (" + claim->name + ")")) return false;
        }
        if (!system.readText(kIomemPath, text, error)) {
            if (!fail(kHw + ": cannot read " + kIomemPath + ": " + errorText(error))) return false;
        } else if (const std::vector<ResourceEntry> memory = parseResources(text); !listingHasAddresses(memory)) {
            if (!fail(kHw + ": " + kIomemPath + " shows no addresses (read without privilege)")) return false;
        } else {
            // Refused megabytes are no failure: the run goes on with the windows that are left,
            // and grantSummary tells which were refused and why.
            card.windows = decideWindows(memory);
        }
    }

    if (request.interrupts) {
        std::vector<std::pair<std::string, std::string>> names;
        for (const std::string& folder : system.listFolder(kUioClassPath)) {
            std::string name;
            // A folder whose name cannot be read is left out; it matters only if no device is
            // found at all.
            if (system.readText(std::string(kUioClassPath) + "/" + folder + "/name", name, error))
                names.emplace_back(folder, name);
        }
        card.devices = findInterruptDevices(names);
        // One device is enough to go on; lines without one are simply missing from the grant.
        if (card.devices.empty() &&
            !fail(kHw + ": no interrupt device (load moravel_irq, or set " + platform::kCardIrqNoneText.c_str() + ")" +
                  interruptCause(system)))
            return false;
    }

    // Only the dry run gets here without privilege, as the start has already returned at the
    // privilege check. That failure is in the list, so returning false below agrees with it.
    if (!privileged) {
        // What the kernel offers can still be seen: ioperm's off switch grants nothing, and
        // /dev/mem's node is there or not.
        const uint16_t tried = portKnown ? base : platform::kDefaultCardPort;
        if (const int e = system.portSwitchError(tried); e == ENOSYS)
            fail(kHw + ": ioperm " + portPair(tried) + ": " + errorText(e) + iopermCause(e));
        // Only errors with a known cause are reported; another one says nothing certain about the
        // kernel.
        if (const int e = system.pathError(kDevMemPath); e != 0 && !devmemCause(e).empty())
            fail(kHw + ": " + kDevMemPath + ": " + errorText(e) + devmemCause(e));
        return false;
    }
    if (portKnown) {
        if (const int e = system.permitPorts(base); e != 0 && !fail(kHw + ": ioperm " + portPair(base) + ": " + errorText(e) + iopermCause(e)))
            return false;
    }
    // The windows were decided from the listing, but the kernel can still refuse a mapping, so
    // each granted megabyte is tried here, lowest first.
    for (int m = platform::kFirstWindowMegabyte; m <= platform::kLastWindowMegabyte; ++m) {
        if ((card.windows.granted >> m & 1) == 0) continue;
        card.window[m] = system.mapMegabyte(m, error);
        if (card.window[m] != nullptr) continue;
        if (!fail(kHw + ": " + kDevMemPath + " at " + std::to_string(m) + " MB: " + errorText(error) + devmemCause(error))) return false;
        break;  // the next megabytes would say the same
    }
    card.grant.windowMegabytes = card.windows.granted;
    for (const InterruptDevice& d : card.devices) {
        // Opened while still privileged; the descriptor is kept for use after the drop.
        const int fd = system.openInterruptDevice(d.uio, error);
        if (fd < 0) {
            if (!fail(kHw + ": /dev/uio" + std::to_string(d.uio) + " (line " + std::to_string(d.line) + "): " + errorText(error)))
                return false;
            continue;
        }
        // Set together with the line's bit in the grant, so a bit in grant.lines means that an
        // open descriptor stands behind it.
        card.lineDescriptor[d.line] = fd;
        card.grant.lines = uint16_t(card.grant.lines | 1u << d.line);
    }
    std::string why;
    // Must stay last: the ports, mappings and devices above are obtained with the privilege that
    // is given up here, and they remain usable afterwards. A failed drop is a failure of the whole
    // start, through the count below.
    if (!system.dropPrivileges(&why)) fail(kHw + ": cannot drop privileges: " + why);
    return failures.empty();
}

}  // namespace

// On refusal the list holds exactly one line, because with all false each way out with false has
// recorded its failure first; front() therefore has something to return. refusal may be null.
bool startCard(System& system, const CardRequest& request, StartedCard& card, std::string* refusal) {
    std::vector<std::string> failures;
    if (runChecks(system, request, card, false, failures)) return true;
    if (refusal) *refusal = failures.front();
    return false;
}

// With privilege this takes the lock, ports, mappings and devices for real and then drops the
// privilege, so a later start in the same process would be without it. An empty result means that
// the card can run.
std::vector<std::string> checkCard(System& system, const CardRequest& request, StartedCard& card) {
    std::vector<std::string> failures;
    runChecks(system, request, card, true, failures);
    return failures;
}

// status becomes 0 when nothing failed and 2 otherwise, whatever the number of failures.
std::string probeVerdict(size_t failures, int& status) {
    status = failures == 0 ? 0 : 2;
    if (failures == 0) return "testmv --probe: the card can run";
    return "testmv --probe: the card cannot run (" + std::to_string(failures) + (failures == 1 ? " check" : " checks") + " failed)";
}

std::string grantSummary(const StartedCard& card) {
    std::string out = "testmv: hardware card: ports " + portPair(card.grant.basePort);
    if (card.forcedPast != nullptr)
        out.append(" (forced over ").append(card.forcedPast->name).append(", ").append(portRange(*card.forcedPast)).append(")");
    out += "; windows ";
    out += card.grant.windowMegabytes ? megabyteList(card.grant.windowMegabytes) + " MB" : std::string("none");
    const std::string refused = refusedList(card.windows);
    if (!refused.empty()) out += " (refused " + refused + ")";
    out += "; lines ";
    if (card.interruptsOff) out += std::string("none (") + platform::kCardIrqNoneText.c_str() + ": T03 and T06 will fail)";
    else out += lineList(card.grant.lines);
    return out;
}

std::string guardSummary(uint32_t routingsCleared, uint32_t movesRefused) {
    return "testmv: hardware card: " + std::to_string(routingsCleared) + " line routings cleared, " +
           std::to_string(movesRefused) + " block moves refused";
}

namespace {
// Joined at compile time into a buffer of fixed size, so no memory is needed when the text is
// printed.
constexpr auto kInterruptsOffText = platform::joinTexts<96>(
    {"testmv: ", platform::kCardIrqNoneText.view(), ": the run used no interrupts (T03 and T06 failed for it)"});
// A longer setting name could outgrow the buffer; the build then stops instead of the message
// being cut.
static_assert(!kInterruptsOffText.clipped);
}  // namespace

// Points into static storage, so it stays valid while the process is exiting.
const char* const kInterruptsOffAtExit = kInterruptsOffText.c_str();

}  // namespace hardware
