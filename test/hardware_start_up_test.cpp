// SPDX-License-Identifier: GPL-2.0-or-later
// The real card's start-up: what /proc/ioports and /proc/iomem allow (fixtures: this build
// machine's listings, a board with the 15-16 MB hole set in its BIOS, an unprivileged read's
// all-zero listing, a port range a driver holds), the lockdown file, the UIO devices, and the
// order of the checks, each refusal one line, against a machine that says what a test wants.
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hardware/start_up.h"
#include "temp_folder.h"

namespace {

using namespace hardware;

// Reads a stored listing from the source tree, so the tests don't depend on the directory they run
// in. GoogleTest's ASSERT macros need a function that returns void, so a missing file is only
// recorded as a failure here and the caller goes on with an empty string.
std::string fixture(const std::string& name) {
    const std::string path = std::string(TESTMV_SOURCE_DIR) + "/test/data/" + name;
    const std::string text = testing_support::readAll(path);
    EXPECT_FALSE(text.empty()) << "fixture missing: " << path;
    return text;
}

// ---- /proc/iomem -------------------------------------------------------------------------------

struct WindowCase {
    const char* fixture;
    bool addresses;          // a decision can be made
    // Bit n stands for megabyte n of the 24-bit space: 1u << 15 is 0xF00000-0xFFFFFF, and 0xFFFE
    // is every megabyte but the first.
    uint16_t granted;        // megabytes granted
    // Zero leaves the refusing name unchecked, which suits a listing that allows no decision.
    int refusedMegabyte;     // one refused megabyte and the name that refused it
    const char* refusedBy;
};

class Windows : public ::testing::TestWithParam<WindowCase> {};

// The listing goes through three steps: parsed into entries, tested for usable addresses, then
// turned into a mask of megabytes. A listing without addresses has to stop at the second step, so
// the test returns there and never asks for a decision on it.
TEST_P(Windows, GrantedMegabytesFollowTheListing) {
    const WindowCase& c = GetParam();
    const std::vector<ResourceEntry> entries = parseResources(fixture(c.fixture));
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(listingHasAddresses(entries), c.addresses);
    if (!c.addresses) return;
    const WindowDecision d = decideWindows(entries);
    EXPECT_EQ(d.granted, c.granted) << megabyteList(d.granted);
    if (c.refusedMegabyte > 0) {
        EXPECT_EQ(d.refusedBy[c.refusedMegabyte], c.refusedBy);
    }
}

// For the ISA hole the mask is 1u << 15 = 0x8000: only bit 15 is left, and megabyte 14 stands as
// the sample of the refused ones, with the name from the listing that refused it.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Windows,
    ::testing::Values(
        // every megabyte of the 24-bit space is RAM here, as on most modern PCs
        WindowCase{"iomem-this-machine.txt", true, 0x0000, 5, "System RAM"},
        // the BIOS's ISA hole: 15 MB is reserved, nothing else there; 1-14 MB RAM
        WindowCase{"iomem-isa-hole.txt", true, 1u << 15, 14, "System RAM"},
        // read without privilege: no addresses, no decision (a refusal)
        WindowCase{"iomem-all-zero.txt", false, 0, 0, ""}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so the
        // extension is cut and the dashes are replaced: iomem-isa-hole.txt becomes iomem_isa_hole.
        // Two fixtures that differ only after the first dot would end up with the same name, which
        // GoogleTest rejects.
        std::string name = info.param.fixture;
        name = name.substr(0, name.find('.'));
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

// Each mask starts from 0xFFFE and loses one bit for each megabyte in use. The device at 0x500000
// clears bit 5 (0x20), leaving 0xFFDE; the one at 0xF80000 clears bit 15, leaving 0x7FFE; the two
// bytes at 0x100000 clear bit 1, leaving 0xFFFC. Bus windows and reserved ranges clear nothing by
// themselves, but a device nested inside one still counts.
TEST(Windows, NamesThatStandForNoUser) {
    struct Case {
        const char* listing;
        uint16_t granted;
    } cases[] = {
        {"00500000-005fffff : PCI Bus 0000:00\n", 0xFFFE},                    // a bus window
        {"00000000-00ffffff : reserved\n", 0xFFFE},                           // the firmware's, any case
        {"00000000-00ffffff : PCI Bus 0000:00\n  00500000-00500fff : 0000:00:02.0\n", 0xFFDE},  // a device in it
        {"00f00000-00ffffff : Reserved\n  00f80000-00f80fff : pnp 00:01\n", 0x7FFE},  // a device in the hole
        {"00100000-00100001 : ACPI Tables\n", 0xFFFC},                         // two bytes refuse a megabyte
        {"00000000-000fffff : System RAM\n", 0xFFFE},                          // megabyte 0 is never a window
        {"01000000-ffffffff : System RAM\n", 0xFFFE},                          // above the 24-bit space
        {"this is no listing\n0010000 : System RAM\n", 0xFFFE},                // no entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideWindows(parseResources(c.listing)).granted, c.granted) << c.listing;
}

// The name is compared without the indentation that shows nesting in the listing. The second range
// needs 39 bits: cut to 32 bits its start 0x4000000000 would become 0, and a range far above the
// card's space would seem to begin at megabyte 0.
TEST(Windows, ListingsParseAtEveryDepthAnd64Bits) {
    const std::vector<ResourceEntry> entries = parseResources(fixture("iomem-this-machine.txt"));
    bool deepBus = false, wide = false;
    for (const ResourceEntry& e : entries) {
        if (e.first == 0xeec00000 && e.name == "PCI Bus 0000:00") deepBus = true;
        if (e.first == 0x4000000000ull && e.last == 0x7fffffffffull) wide = true;
    }
    EXPECT_TRUE(deepBus);
    EXPECT_TRUE(wide);
}

// ---- /proc/ioports -----------------------------------------------------------------------------

TEST(Ports, ClaimsOfThePairAndItsNeighbours) {
    // The card takes two ports, base and base + 1, and a claim on either one counts. With 2A0
    // held, base 0x29F is refused because its data port is 2A0, while base 0x2A1 uses 2A1-2A2 and
    // is free.
    struct Case {
        const char* fixture;
        uint16_t base;
        const char* claimedBy;  // nullptr: free
    } cases[] = {
        {"ioports-this-machine.txt", 0x2A0, nullptr},   // only the PCI bus window covers it
        {"ioports-this-machine.txt", 0x3F7, "serial"},  // the data port is the serial port's
        {"ioports-this-machine.txt", 0x3F8, "serial"},
        {"ioports-this-machine.txt", 0x3F6, nullptr},
        {"ioports-claimed.txt", 0x2A0, "pnp 00:07"},    // a driver holds the index port
        {"ioports-claimed.txt", 0x29F, "pnp 00:07"},
        {"ioports-claimed.txt", 0x2A1, nullptr},
        {"ioports-claimed.txt", 0x300, nullptr},
    };
    for (const Case& c : cases) {
        const std::vector<ResourceEntry> entries = parseResources(fixture(c.fixture));
        ASSERT_TRUE(listingHasAddresses(entries));
        const ResourceEntry* claim = portClaim(entries, c.base);
        if (c.claimedBy == nullptr) {
            // GoogleTest evaluates the streamed message only when the check fails, so claim->name
            // is read only when claim is not null.
            EXPECT_EQ(claim, nullptr) << c.fixture << " " << std::hex << c.base << ": " << claim->name;
        } else {
            // This has to be an ASSERT: the next check dereferences the claim, and an EXPECT would
            // carry on with a null pointer.
            ASSERT_NE(claim, nullptr) << c.fixture << " " << std::hex << c.base;
            EXPECT_EQ(claim->name, c.claimedBy);
        }
    }
    // A listing of zeros and an empty one both count as having no addresses. Without this test
    // either could pass for a machine on which nothing is claimed.
    EXPECT_FALSE(listingHasAddresses(parseResources(fixture("ioports-all-zero.txt"))));
    EXPECT_FALSE(listingHasAddresses(parseResources("")));
}

// ---- lockdown and the interrupt devices --------------------------------------------------------

TEST(LockdownFile, SelectedMode) {
    // The brackets mark the mode in force, whatever its position in the line. Text without
    // brackets comes back whole, less its line end, so an unknown format is not mistaken for
    // "none".
    EXPECT_EQ(lockdownMode("[none] integrity confidentiality\n"), "none");
    EXPECT_EQ(lockdownMode("none [integrity] confidentiality\n"), "integrity");
    EXPECT_EQ(lockdownMode("none integrity [confidentiality]\n"), "confidentiality");
    EXPECT_EQ(lockdownMode("garbage\n"), "garbage");
}

TEST(InterruptDevices, FoundByTheirNames) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"uio0", "moravel_irq5\n"}, {"uio3", "moravel_irq12\n"}, {"uio1", "uio_pdrv_genirq\n"},
        {"uio2", "moravel_irq7\n"},    // no line of the card
        {"uio4", "moravel_irq5\n"},    // a second one: the lower number stays
        {"uiox", "moravel_irq10\n"},   // no UIO device's folder
        {"uio5", "moravel_irq11x\n"},  // not the name
    };
    const std::vector<InterruptDevice> found = findInterruptDevices(names);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 5);
    EXPECT_EQ(found[0].uio, 0);
    EXPECT_EQ(found[1].line, 12);
    EXPECT_EQ(found[1].uio, 3);
}

// ---- the order of the start-up -----------------------------------------------------------------

// A machine that answers from a table of files and says yes to everything else unless told.
class FakeSystem final : public System {
public:
    // Each flag makes one answer or step fail when false. The starting values describe a machine
    // that grants everything, so a test changes only what it is about.
    bool x86 = true, root = true, portsOk = true, openOk = true, dropOk = true, lockFree = true;
    int mapError = 0;  // the mapping's errno; 0: mapped
    // Full path to full contents. A folder needs no entry of its own when a file lies beneath it,
    // since listFolder and pathError work from the path prefixes.
    std::map<std::string, std::string> files;
    std::set<std::string> folders;  // there, with or without files in them
    // A call is recorded before its outcome is decided, so a step that fails is in the list too.
    // File reads, folder listings, pathError and portSwitchError leave no trace here, which lets
    // the tests count only the steps that take something from the machine.
    std::vector<std::string> calls;  // what was granted, in order

    bool x86_64() const override { return x86; }
    bool privileged() const override { return root; }
    // An absent file leaves text untouched and reports ENOENT, the source of the "No such file or
    // directory" in the expected refusals.
    bool readText(const std::string& path, std::string& text, int& error) override {
        auto it = files.find(path);
        if (it == files.end()) {
            error = ENOENT;
            return false;
        }
        text = it->second;
        return true;
    }
    // Builds the listing from the file paths: for a folder P, the file P/uio0/name yields uio0.
    // The slash at the end of the prefix keeps P from matching a sibling such as P2. A folder with
    // several files under it would be listed once for each of them, and one present only in
    // folders lists as empty.
    std::vector<std::string> listFolder(const std::string& path) override {
        std::vector<std::string> names;
        const std::string prefix = path + "/";
        for (const auto& [name, text] : files) {
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string rest = name.substr(prefix.size());
            names.push_back(rest.substr(0, rest.find('/')));
        }
        return names;
    }
    // The 7 is only a number that passes for a descriptor; no open file stands behind it.
    // EWOULDBLOCK is what flock gives when another holder has the lock.
    int takeLock(const std::string& path, int& error) override {
        calls.push_back("lock " + path);
        if (!lockFree) {
            error = EWOULDBLOCK;
            return -1;
        }
        return 7;
    }
    // The errno is the return value itself, with 0 for success, unlike the neighbouring methods
    // that fill an error argument.
    int permitPorts(uint16_t base) override {
        calls.push_back("ioperm " + std::to_string(base));
        return portsOk ? 0 : ENOSYS;
    }
    // The address is that of a single byte, enough to be a non-null mapping for the start-up.
    // Nothing may copy through it as if a megabyte were there.
    void* mapMegabyte(int megabyte, int& error) override {
        calls.push_back("map " + std::to_string(megabyte));
        if (mapError != 0) {
            error = mapError;
            return nullptr;
        }
        return &mapped_;
    }
    // The result carries the device number, so a test can tell which device was stored under which
    // line: uio0 gives 20 and uio1 gives 21.
    int openInterruptDevice(int uio, int& error) override {
        calls.push_back("open uio" + std::to_string(uio));
        if (!openOk) {
            error = ENOENT;
            return -1;
        }
        return 20 + uio;
    }
    // The reason is written only on failure and only when the caller passed somewhere to put it.
    bool dropPrivileges(std::string* why) override {
        calls.push_back("drop");
        if (!dropOk && why) *why = "setresuid: Operation not permitted";
        return dropOk;
    }
    // A path exists if it is listed as a folder, is a file, or has a file beneath it. To make a
    // folder vanish, a test must therefore remove both its entry in folders and every file under
    // it.
    int pathError(const std::string& path) override {
        if (folders.count(path) != 0 || files.count(path) != 0) return 0;
        for (const auto& [name, text] : files)
            if (name.rfind(path + "/", 0) == 0) return 0;
        return ENOENT;
    }
    // The expected messages and the modules.dep path in isaHoleMachine spell out this release, so
    // they must change together.
    std::string kernelRelease() override { return "6.1.0-9-amd64"; }
    // Answers from the same flag as permitPorts, so the two cannot disagree, but records no call
    // because no port is taken.
    int portSwitchError(uint16_t) override { return portsOk ? 0 : ENOSYS; }

private:
    char mapped_ = 0;
};

FakeSystem isaHoleMachine() {
    FakeSystem s;
    s.files[kIoportsPath] = fixture("ioports-this-machine.txt");
    s.files[kIomemPath] = fixture("iomem-isa-hole.txt");
    s.files[kLockdownPath] = "[none] integrity confidentiality\n";
    s.files[std::string(kUioClassPath) + "/uio0/name"] = "moravel_irq5\n";
    s.files[std::string(kUioClassPath) + "/uio1/name"] = "moravel_irq10\n";
    // The release's module list names moravel_irq, so a test that removes only the devices gets no
    // hint about a missing module.
    s.files["/lib/modules/6.1.0-9-amd64/modules.dep"] =
        "kernel/drivers/uio/uio.ko:\nupdates/dkms/moravel_irq.ko: kernel/drivers/uio/uio.ko\n";
    // These two are entered by hand so that they exist without any file: the UIO folder stays when
    // its devices are removed, and /dev/mem has no contents to read.
    s.folders = {kUioClassPath, kDevMemPath};
    return s;
}

TEST(StartCard, GrantsThenDropsPrivilegesInOrder) {
    FakeSystem s = isaHoleMachine();
    StartedCard card;
    std::string refusal;
    ASSERT_TRUE(startCard(s, {0x2A0, true}, card, &refusal)) << refusal;
    // 672 is 0x2A0 in decimal (2 * 256 + 10 * 16). The lock comes before anything is taken, and
    // the drop comes last because the port permission and the mapping need the privilege. Only
    // megabyte 15 is mapped, being the only one the listing leaves free.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"lock /run/testmv.lock", "ioperm 672", "map 15", "open uio0", "open uio1", "drop"}));
    EXPECT_EQ(card.grant.basePort, 0x2A0);
    EXPECT_EQ(card.grant.windowMegabytes, 1u << 15);
    EXPECT_EQ(card.grant.lines, 1u << 5 | 1u << 10);
    EXPECT_EQ(card.lineDescriptor[5], 20);
    EXPECT_EQ(card.lineDescriptor[10], 21);
    EXPECT_EQ(grantSummary(card), "testmv: hardware card: ports 2A0-2A1; windows 15 MB (refused 1-14 MB: System RAM); lines 5, 10");
}

// Both device names are gone, yet the start succeeds, because the request's second field turns
// interrupts off. The listing gives no megabyte either, so no map call is expected: a card without
// windows is still a valid start, reported as "windows none".
TEST(StartCard, WithoutInterruptsNoDeviceIsLookedFor) {
    FakeSystem s = isaHoleMachine();
    s.files.erase(std::string(kUioClassPath) + "/uio0/name");
    s.files.erase(std::string(kUioClassPath) + "/uio1/name");
    s.files[kIomemPath] = fixture("iomem-this-machine.txt");
    StartedCard card;
    std::string refusal;
    ASSERT_TRUE(startCard(s, {0x2A0, false}, card, &refusal)) << refusal;
    EXPECT_EQ(s.calls, (std::vector<std::string>{"lock /run/testmv.lock", "ioperm 672", "drop"}));
    EXPECT_EQ(card.grant.lines, 0);
    EXPECT_EQ(grantSummary(card),
              "testmv: hardware card: ports 2A0-2A1; windows none (refused 1-15 MB: System RAM); lines none "
              "(TESTMV_CARD_IRQ=none: T03 and T06 will fail)");
}

// Each refusal in its place: nothing after it is granted, and its one line says why.
struct RefusalCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It may
    // change the machine, the request or both before the start.
    void (*spoil)(FakeSystem&, CardRequest&);
    const char* line;
    // The refused call itself is included when the machine is what refuses. A failing ioperm gives
    // 2 (lock, ioperm), and a failing drop gives 6 (lock, ioperm, map, two opens, drop).
    size_t grantsMade;  // calls to the machine before the refusal
};

// GoogleTest finds these by the argument's type, so they must stay in the same namespace as the
// structs. Without them a failure would print the struct's raw bytes, pointers included.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.fixture; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The count is compared exactly, so a step taken after the refusal fails the test even when the
// message is right.
TEST_P(Refusals, OneLineAndNothingGrantedAfterIt) {
    FakeSystem s = isaHoleMachine();
    CardRequest request{0x2A0, true};
    GetParam().spoil(s, request);
    StartedCard card;
    std::string refusal;
    EXPECT_FALSE(startCard(s, request, card, &refusal));
    EXPECT_EQ(refusal, GetParam().line);
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
    EXPECT_EQ(s.calls.size(), GetParam().grantsMade) << testing::PrintToString(s.calls);
}

// Some rows break two things at once to pin the order: NotX86 also lacks root, Lockdown also finds
// the lock taken, SecondRun also lacks the port listing, and PortsClaimed also lacks the memory
// listing. The earlier check has to supply the line. NoModule stops at 1 call, which shows that
// the devices are looked for before any port is permitted.
INSTANTIATE_TEST_SUITE_P(
    InOrder, Refusals,
    ::testing::Values(
        RefusalCase{"NoPort", [](FakeSystem&, CardRequest& r) { r.basePort = 0; },
                    "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)", 0},
        RefusalCase{"PortBeyondTenBits", [](FakeSystem&, CardRequest& r) { r.basePort = 0x3FF; },
                    "testmv: TESTMV_CARD=hardware needs MORAVEL's card port (A100 to A3FE)", 0},
        RefusalCase{"FixedDevicePort", [](FakeSystem&, CardRequest& r) { r.basePort = 0x3F2; },
                    "testmv: TESTMV_CARD=hardware: port 3F2 belongs to the floppy controller (3F0-3F7); "
                    "TESTMV_CARD_PORT_FORCE=3F2 says the card is there", 0},
        RefusalCase{"ForceNamesAnotherPort", [](FakeSystem&, CardRequest& r) { r.basePort = 0x3F2; r.forcedPort = "3F0"; },
                    "testmv: TESTMV_CARD_PORT_FORCE=3F0 is not MORAVEL's card port (3F2)", 0},
        RefusalCase{"ForceNotAPort", [](FakeSystem&, CardRequest& r) { r.forcedPort = "xyz"; },
                    "testmv: TESTMV_CARD_PORT_FORCE=xyz is not a hexadecimal port", 0},
        RefusalCase{"NotX86", [](FakeSystem& s, CardRequest&) { s.x86 = false; s.root = false; },
                    "testmv: TESTMV_CARD=hardware needs an x86-64 PC", 0},
        RefusalCase{"NotRoot", [](FakeSystem& s, CardRequest&) { s.root = false; },
                    "testmv: TESTMV_CARD=hardware needs root or CAP_SYS_RAWIO (run it with sudo)", 0},
        RefusalCase{"Lockdown", [](FakeSystem& s, CardRequest&) { s.files[kLockdownPath] = "none [integrity] confidentiality\n"; s.lockFree = false; },
                    "testmv: TESTMV_CARD=hardware: kernel lockdown is on (integrity)", 0},
        RefusalCase{"SecondRun", [](FakeSystem& s, CardRequest&) { s.lockFree = false; s.files.erase(kIoportsPath); },
                    "testmv: TESTMV_CARD=hardware: another run has the card (/run/testmv.lock)", 1},
        RefusalCase{"PortsClaimed", [](FakeSystem& s, CardRequest&) { s.files[kIoportsPath] = fixture("ioports-claimed.txt"); s.files.erase(kIomemPath); },
                    "testmv: TESTMV_CARD=hardware: ports 2A0-2A1 are claimed in /proc/ioports (pnp 00:07)", 1},
        RefusalCase{"PortsUnprivileged", [](FakeSystem& s, CardRequest&) { s.files[kIoportsPath] = fixture("ioports-all-zero.txt"); },
                    "testmv: TESTMV_CARD=hardware: /proc/ioports shows no addresses (read without privilege)", 1},
        RefusalCase{"NoIoports", [](FakeSystem& s, CardRequest&) { s.files.erase(kIoportsPath); },
                    "testmv: TESTMV_CARD=hardware: cannot read /proc/ioports: No such file or directory", 1},
        RefusalCase{"MemoryUnprivileged", [](FakeSystem& s, CardRequest&) { s.files[kIomemPath] = fixture("iomem-all-zero.txt"); },
                    "testmv: TESTMV_CARD=hardware: /proc/iomem shows no addresses (read without privilege)", 1},
        RefusalCase{"NoModule", [](FakeSystem& s, CardRequest&) { s.files.erase(std::string(kUioClassPath) + "/uio0/name"); s.files.erase(std::string(kUioClassPath) + "/uio1/name"); },
                    "testmv: TESTMV_CARD=hardware: no interrupt device (load moravel_irq, or set TESTMV_CARD_IRQ=none)", 1},
        RefusalCase{"Ioperm", [](FakeSystem& s, CardRequest&) { s.portsOk = false; },
                    "testmv: TESTMV_CARD=hardware: ioperm 2A0-2A1: Function not implemented; the kernel lacks "
                    "CONFIG_X86_IOPL_IOPERM", 2},
        RefusalCase{"Mmap", [](FakeSystem& s, CardRequest&) { s.mapError = EPERM; },
                    "testmv: TESTMV_CARD=hardware: /dev/mem at 15 MB: Operation not permitted; the kernel keeps the "
                    "megabyte from /dev/mem (CONFIG_STRICT_DEVMEM; with CONFIG_IO_STRICT_DEVMEM, boot with iomem=relaxed)", 3},
        RefusalCase{"MmapOther", [](FakeSystem& s, CardRequest&) { s.mapError = ENOMEM; },
                    "testmv: TESTMV_CARD=hardware: /dev/mem at 15 MB: Cannot allocate memory", 3},
        RefusalCase{"UioOpen", [](FakeSystem& s, CardRequest&) { s.openOk = false; },
                    "testmv: TESTMV_CARD=hardware: /dev/uio0 (line 5): No such file or directory", 4},
        RefusalCase{"Drop", [](FakeSystem& s, CardRequest&) { s.dropOk = false; },
                    "testmv: TESTMV_CARD=hardware: cannot drop privileges: setresuid: Operation not permitted", 6}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the dry run: every check, each failure a line ----------------------------------------------

// Kernels that each lack something, and one that lacks several: the lines the dry run lists (in
// the order of the checks), its last line and its status. A run refuses with the first of them.
struct KernelCase {
    const char* name;
    void (*spoil)(FakeSystem&, CardRequest&);
    std::vector<std::string> lines;
};
void PrintTo(const KernelCase& c, std::ostream* out) { *out << c.name; }

// The strings below are built from this one. Within a source file, initialisation follows the
// order of definition, so it has to stay first.
const std::string kHw = "testmv: TESTMV_CARD=hardware";
const std::string kNoDevice = kHw + ": no interrupt device (load moravel_irq, or set TESTMV_CARD_IRQ=none)";
// This and the next string are endings rather than lines: they are appended to kNoDevice, so a
// kernel lacking both UIO and the module still gives one line.
const std::string kNoUio = "; no /sys/class/uio: the kernel has no UIO loaded (CONFIG_UIO)";
const std::string kNoModule =
    "; no moravel_irq module for kernel 6.1.0-9-amd64 (install linux-headers-6.1.0-9-amd64 and moravel-irq-dkms)";
const std::string kNoIoperm = kHw + ": ioperm 2A0-2A1: Function not implemented; the kernel lacks CONFIG_X86_IOPL_IOPERM";
const std::string kNoDevMemAt15 = kHw + ": /dev/mem at 15 MB: No such file or directory; the kernel lacks /dev/mem (CONFIG_DEVMEM)";
const std::string kNotRoot = kHw + " needs root or CAP_SYS_RAWIO (run it with sudo)";

// Leaves the UIO folder itself in place, which separates "no device" from "no UIO in the kernel".
void noDevices(FakeSystem& s) {
    s.files.erase(std::string(kUioClassPath) + "/uio0/name");
    s.files.erase(std::string(kUioClassPath) + "/uio1/name");
}
// The device names must go as well: with a file still beneath it, pathError would report the
// folder as present.
void noUio(FakeSystem& s) {
    noDevices(s);
    s.folders.erase(kUioClassPath);
}
// Replaces the list instead of removing it, so the release has modules but not this one.
// lacksSeveral covers the case with no list at all.
void noModule(FakeSystem& s) {
    noDevices(s);
    s.files["/lib/modules/6.1.0-9-amd64/modules.dep"] = "kernel/drivers/uio/uio.ko:\n";
}
// Both changes are needed to describe one kernel: pathError answers from folders and mapMegabyte
// from mapError, and each must say ENOENT.
void noDevMem(FakeSystem& s) {
    s.folders.erase(kDevMemPath);
    s.mapError = ENOENT;
}
// Four faults but three expected lines, because the missing UIO and the missing module share the
// line about the interrupt device.
void lacksSeveral(FakeSystem& s) {
    noUio(s);
    s.files.erase("/lib/modules/6.1.0-9-amd64/modules.dep");  // no modules for it at all
    s.portsOk = false;
    noDevMem(s);
}

class DryRun : public ::testing::TestWithParam<KernelCase> {};

TEST_P(DryRun, ListsEveryFailureThenWhetherTheCardCanRun) {
    const KernelCase& c = GetParam();
    FakeSystem s = isaHoleMachine();
    CardRequest request{0x2A0, true};
    c.spoil(s, request);
    // The copy is taken after the spoiling, so it is the same machine, and before the dry run, so
    // its list of calls is still empty when the real start uses it.
    FakeSystem again = s;
    StartedCard card;
    EXPECT_EQ(checkCard(s, request, card), c.lines);
    // Neither expected status is -1, so a verdict that left the status unset would be caught.
    int status = -1;
    const std::string verdict = probeVerdict(c.lines.size(), status);
    if (c.lines.empty()) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(verdict, "testmv --probe: the card can run");
        EXPECT_EQ(card.grant.lines, 1u << 5 | 1u << 10);
    } else {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(verdict, "testmv --probe: the card cannot run (" + std::to_string(c.lines.size()) +
                               (c.lines.size() == 1 ? " check" : " checks") + " failed)");
    }
    // A run says the first of them, and stops there.
    std::string refusal;
    // Ties the two paths together: the start succeeds exactly when the dry run lists nothing, and
    // otherwise its refusal is the first listed line, word for word. A check added to one path, or
    // moved in it, has to be matched in the other.
    EXPECT_EQ(startCard(again, request, card, &refusal), c.lines.empty());
    if (!c.lines.empty()) {
        EXPECT_EQ(refusal, c.lines.front());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, DryRun,
    ::testing::Values(
        KernelCase{"Complete", [](FakeSystem&, CardRequest&) {}, {}},
        KernelCase{"NoIoperm", [](FakeSystem& s, CardRequest&) { s.portsOk = false; }, {kNoIoperm}},
        KernelCase{"NoUio", [](FakeSystem& s, CardRequest&) { noUio(s); }, {kNoDevice + kNoUio}},
        KernelCase{"NoModuleForTheRunningKernel", [](FakeSystem& s, CardRequest&) { noModule(s); }, {kNoDevice + kNoModule}},
        KernelCase{"ModuleLoadedWithOtherLines",
                   [](FakeSystem& s, CardRequest&) {
                       // The module is absent from the release's list but present under
                       // /sys/module, so it is already loaded. The line then carries no advice to
                       // install it.
                       noModule(s);
                       s.folders.insert("/sys/module/moravel_irq");
                   },
                   {kNoDevice}},
        KernelCase{"NoDevMem", [](FakeSystem& s, CardRequest&) { noDevMem(s); }, {kNoDevMemAt15}},
        KernelCase{"StrictDevMem", [](FakeSystem& s, CardRequest&) { s.mapError = EPERM; },
                   {kHw + ": /dev/mem at 15 MB: Operation not permitted; the kernel keeps the megabyte from /dev/mem "
                          "(CONFIG_STRICT_DEVMEM; with CONFIG_IO_STRICT_DEVMEM, boot with iomem=relaxed)"}},
        KernelCase{"LacksSeveral", [](FakeSystem& s, CardRequest&) { lacksSeveral(s); },
                   {kNoDevice + kNoUio + kNoModule, kNoIoperm, kNoDevMemAt15}},
        // Without privilege: what the kernel answers without it is still checked.
        KernelCase{"UnprivilegedOnAKernelThatLacksSeveral",
                   [](FakeSystem& s, CardRequest&) {
                       // The same faults as in the row above, with root taken away. The privilege
                       // line comes first, the others still follow, and the /dev/mem line no
                       // longer names a megabyte.
                       lacksSeveral(s);
                       s.root = false;
                   },
                   {kNotRoot, kNoDevice + kNoUio + kNoModule, kNoIoperm,
                    kHw + ": /dev/mem: No such file or directory; the kernel lacks /dev/mem (CONFIG_DEVMEM)"}},
        KernelCase{"UnprivilegedOnACompleteKernel", [](FakeSystem& s, CardRequest&) { s.root = false; }, {kNotRoot}},
        KernelCase{"NoPortAndNotRoot",
                   [](FakeSystem& s, CardRequest& r) {
                       // The request has no usable port here, yet the expected ioperm line still
                       // names 2A0-2A1: whether the kernel can permit ports at all is checked even
                       // so.
                       r.basePort = 0;
                       s.root = false;
                       s.portsOk = false;
                   },
                   {kHw + " needs MORAVEL's card port (A100 to A3FE)", kNotRoot, kNoIoperm}},
        KernelCase{"LockedDownBusyAndClaimed",
                   [](FakeSystem& s, CardRequest&) {
                       // Four independent faults give four lines, where a real start would stop at
                       // the lockdown without trying the lock.
                       s.files[kLockdownPath] = "none [integrity] confidentiality\n";
                       s.lockFree = false;
                       s.files[kIoportsPath] = fixture("ioports-claimed.txt");
                       s.files.erase(kIomemPath);
                   },
                   {kHw + ": kernel lockdown is on (integrity)", kHw + ": another run has the card (/run/testmv.lock)",
                    kHw + ": ports 2A0-2A1 are claimed in /proc/ioports (pnp 00:07)",
                    kHw + ": cannot read /proc/iomem: No such file or directory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The PC/AT's fixed devices, for either port of the pair: the port and the device the refusal
// names, or none (0) where the pair is free.
struct FixedPortCase {
    // The pair under test is base and base + 1; port says which of the two the device was found
    // at. For 0x16F that is 0x170, the data port.
    uint16_t base;
    uint16_t port;
    const char* device;
};
// The rows sit on the edges of the ranges, where an error of one would show: 0x177 is taken but
// 0x178 is free, and 0x36E is free while 0x36F reaches 370 with its second port. 0x3F5 and 0x3F6
// are neighbours with different devices: 3F6 goes to the ATA controller although the floppy
// controller's range is printed as 3F0-3F7.
constexpr FixedPortCase kFixedPortCases[] = {
    {0x16F, 0x170, "the secondary ATA controller"},  // the data port is the first of the range
    {0x177, 0x177, "the secondary ATA controller"},
    {0x178, 0, nullptr},
    {0x1CD, 0x1CE, "the display adapter's extension registers"},
    {0x1CE, 0x1CE, "the display adapter's extension registers"},
    {0x1D0, 0, nullptr},
    {0x1F0, 0x1F0, "the primary ATA controller"},
    {0x1F8, 0, nullptr},
    {0x201, 0x201, "the game port"},
    {0x2A0, 0, nullptr},
    {0x276, 0, nullptr},
    {0x278, 0x278, "the second printer port"},
    {0x2E8, 0x2E8, "the fourth serial port"},
    {0x2F8, 0x2F8, "the second serial port"},
    {0x2F0, 0, nullptr},
    {0x300, 0, nullptr},
    {0x36E, 0, nullptr},
    {0x36F, 0x370, "the secondary floppy controller"},
    {0x370, 0x370, "the secondary floppy controller"},
    {0x375, 0x375, "the secondary floppy controller"},  // the base's device before the data port's
    {0x376, 0x376, "the secondary ATA controller"},
    {0x378, 0x378, "the first printer port"},
    {0x3B0, 0x3B0, "the display adapter (MDA, CGA, EGA, VGA)"},
    {0x3BC, 0x3BC, "the monochrome adapter's printer port"},
    {0x3DA, 0x3DA, "the display adapter (MDA, CGA, EGA, VGA)"},
    {0x3E0, 0, nullptr},
    {0x3E8, 0x3E8, "the third serial port"},
    {0x3F0, 0x3F0, "the floppy controller"},
    {0x3F2, 0x3F2, "the floppy controller"},
    {0x3F5, 0x3F5, "the floppy controller"},
    {0x3F6, 0x3F6, "the primary ATA controller"},
    {0x3FE, 0x3FE, "the first serial port"},
};

TEST(FixedPorts, EachPortOfThePairIsNamedByItsDevice) {
    for (const FixedPortCase& c : kFixedPortCases) {
        uint16_t port = 0;
        const FixedPortDevice* device = fixedDeviceAt(c.base, port);
        if (c.device == nullptr) {
            // As with the port claims, the device's name is read only when the check has failed
            // and the pointer is therefore not null.
            EXPECT_EQ(device, nullptr) << std::hex << c.base << " " << device->name;
            continue;
        }
        ASSERT_NE(device, nullptr) << std::hex << c.base;
        EXPECT_EQ(port, c.port) << std::hex << c.base;
        EXPECT_STREQ(device->name, c.device) << std::hex << c.base;
    }
}

// Without a driver's claim in /proc/ioports, the start-up still refuses them, and the setting that
// names the card's own port lets it through, saying so.
TEST(FixedPorts, RefusedWithoutAClaimUnlessForced) {
    // Runs over the program's own table, so a device added there is tested without a change here.
    // The first port of each range is used as the base, and the refusal must name that same entry;
    // a range whose first port is answered by another entry would fail.
    for (const FixedPortDevice& d : kFixedPortDevices) {
        EXPECT_LE(d.first, d.last) << d.name;
        FakeSystem s = isaHoleMachine();
        StartedCard card;
        std::string refusal;
        EXPECT_FALSE(startCard(s, {d.first, true}, card, &refusal)) << d.name;
        EXPECT_NE(refusal.find(d.name), std::string::npos) << refusal;
    }
    FakeSystem s = isaHoleMachine();
    StartedCard card;
    std::string refusal;
    // The lower-case 3f2 matches port 0x3F2, so the setting is compared as a number and not as
    // text. The summary still names the device that was overridden and its whole range.
    ASSERT_TRUE(startCard(s, {0x3F2, true, "3f2"}, card, &refusal)) << refusal;
    EXPECT_EQ(card.grant.basePort, 0x3F2);
    EXPECT_EQ(grantSummary(card), "testmv: hardware card: ports 3F2-3F3 (forced over the floppy controller, 3F0-3F7); "
                                  "windows 15 MB (refused 1-14 MB: System RAM); lines 5, 10");
    // The card is the one filled by the forced start above, so the null check also shows that a
    // new start doesn't keep the device the previous one was forced past.
    for (const char* forced : {"2A0", ""}) {  // nothing to force past, or unset
        FakeSystem free = isaHoleMachine();
        ASSERT_TRUE(startCard(free, {0x2A0, true, forced}, card, &refusal)) << forced << ": " << refusal;
        EXPECT_EQ(card.forcedPast, nullptr);
    }
}

// Neighbouring bits are joined into a range and single ones stand alone. The mask in the third
// case is 0xF220: bits 5 and 9, then 12 to 15 as one run. An empty mask gives an empty string, so
// the word "none" in the summary has to come from elsewhere.
TEST(Summaries, MegabyteListsAndTheGuardsLine) {
    EXPECT_EQ(megabyteList(0), "");
    EXPECT_EQ(megabyteList(1u << 15), "15");
    EXPECT_EQ(megabyteList(1u << 5 | 1u << 9 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15), "5, 9, 12-15");
    EXPECT_EQ(guardSummary(2, 40), "testmv: hardware card: 2 line routings cleared, 40 block moves refused");
}

}  // namespace
