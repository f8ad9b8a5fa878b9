// SPDX-License-Identifier: GPL-2.0-or-later
// The card's fault catalogue and the parser that reads a fault's name (what a parsed fault does
// to the card is the card bench's).
#include "devices/moravel_faults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "devices/pc_board.h"

namespace {

using devices::CardFault;
using Kind = devices::CardFault::Kind;

// The catalogue lists every fault in order, the two machine faults last.
TEST(MoravelFaults, CatalogueAndMachineFaults) {
    int count = 0;
    const devices::FaultInfo* faults = devices::faultCatalogue(count);
    ASSERT_EQ(count, 22);
    const char* expected[] = {"absent", "reg-stuck:", "access-enable-ignored", "index-dead", "mixer-stuck:",
                              "no-freeze", "no-single-frame", "irq-dead:", "irq-noisy:", "no-video",
                              "fb-stuck:", "fb-window-dead:", "reg-coupled:", "fb-addr-stuck:", "fb-addr-short:",
                              "fb-decay:", "irq-late:", "i2c-no-ack:", "intermittent:", "move-fails", "dos-no-memory",
                              "no-tick"};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::string(faults[i].syntax).rfind(expected[i], 0), 0u) << faults[i].syntax;
        EXPECT_GT(std::string(faults[i].meaning).size(), 10u);
    }
    EXPECT_TRUE(devices::isMachineFault("move-fails"));
    EXPECT_TRUE(devices::isMachineFault("dos-no-memory"));
    EXPECT_TRUE(devices::isMachineFault("no-tick"));
    EXPECT_FALSE(devices::isMachineFault("absent"));
    EXPECT_FALSE(devices::isMachineFault("move-fails:1"));
}

// A name is read into the fault's kind and arguments: the register, bit, level, line or
// megabyte it names, in either case of hex digit.
TEST(MoravelFaults, ParsedArgumentsAreTheNamedOnes) {
    struct Case {
        const char* text;
        Kind kind;
        uint8_t index;
        unsigned bit;
        bool level;
        int line;
        unsigned megabyte;
    };
    const Case cases[] = {
        {"no-video", Kind::NoVideo, 0, 0, false, 0, 0},
        {"index-dead", Kind::IndexDead, 0, 0, false, 0, 0},
        {"reg-stuck:2C.0=0", Kind::RegisterStuck, 0x2C, 0, false, 0, 0},
        {"reg-stuck:ff.7=1", Kind::RegisterStuck, 0xFF, 7, true, 0, 0},
        {"mixer-stuck:2E.3=1", Kind::MixerStuck, 0x2E, 3, true, 0, 0},
        {"irq-dead:12", Kind::IrqDead, 0, 0, false, 12, 0},
        {"irq-noisy:5", Kind::IrqNoisy, 0, 0, false, 5, 0},
        {"fb-stuck:15=1", Kind::FrameBufferStuck, 0, 15, true, 0, 0},
        {"fb-window-dead:9", Kind::WindowDead, 0, 0, false, 0, 9},
        {"fb-addr-stuck:19=1", Kind::AddressStuck, 0, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CardFault f;
        std::string error;
        ASSERT_TRUE(devices::parseCardFault(c.text, f, &error)) << error;
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.bit, c.bit);
        EXPECT_EQ(f.level, c.level);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.megabyte, c.megabyte);
    }
}

// The arguments of the coupling, address, decay, late and intermittent faults: registers and bits
// on both sides of the arrow, both shorted lines, the delay in its own unit, and the intermittent
// fault's ratio, stretch, seed and inner fault (whose own colons stay its own).
TEST(MoravelFaults, NewerFaultsReadTheirArguments) {
    CardFault f;
    std::string error;
    ASSERT_TRUE(devices::parseCardFault("reg-coupled:2d.0>FF.1", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::RegisterCoupled);
    EXPECT_EQ(f.index, 0x2D);
    EXPECT_EQ(f.bit, 0u);
    EXPECT_EQ(f.victimIndex, 0xFF);
    EXPECT_EQ(f.victimBit, 1u);
    ASSERT_TRUE(devices::parseCardFault("fb-addr-stuck:1=0", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::AddressStuck);
    EXPECT_EQ(f.addressLine, 1u);
    EXPECT_FALSE(f.level);
    ASSERT_TRUE(devices::parseCardFault("fb-addr-short:17+2", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::AddressShort);
    EXPECT_EQ(f.addressLine, 17u);
    EXPECT_EQ(f.otherAddressLine, 2u);
    ASSERT_TRUE(devices::parseCardFault("fb-decay:15@3600000", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::FrameBufferDecay);
    EXPECT_EQ(f.bit, 15u);
    EXPECT_EQ(f.delayMs, 3600000u);
    ASSERT_TRUE(devices::parseCardFault("irq-late:10000000", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::IrqLate);
    EXPECT_EQ(f.delayUs, 10000000u);
    ASSERT_TRUE(devices::parseCardFault("i2c-no-ack:8a", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::I2cNoAck);
    EXPECT_EQ(f.device, 0x8A);
    ASSERT_TRUE(devices::parseCardFault("intermittent:60:1000:4294967295:reg-stuck:2C.0=0", f, &error)) << error;
    EXPECT_EQ(f.kind, Kind::Intermittent);
    EXPECT_EQ(f.oneIn, 60u);
    EXPECT_EQ(f.stretchMs, 1000u);
    EXPECT_EQ(f.seed, 4294967295u);
    EXPECT_EQ(f.inner, "reg-stuck:2C.0=0");
    ASSERT_TRUE(devices::parseCardFault("intermittent:1:1:0:no-video", f, &error)) << error;
    EXPECT_EQ(f.inner, "no-video");
}

// Every kind is written back in its plain form (upper-case hex, no leading zeros, the inner fault
// of an intermittent one plain too), and the plain form reads as the same fault.
TEST(MoravelFaults, EveryKindIsWrittenBackInItsPlainForm) {
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"absent", "absent"},
        {"access-enable-ignored", "access-enable-ignored"},
        {"index-dead", "index-dead"},
        {"no-freeze", "no-freeze"},
        {"no-single-frame", "no-single-frame"},
        {"no-video", "no-video"},
        {"reg-stuck:2c.0=0", "reg-stuck:2C.0=0"},
        {"mixer-stuck:1.03=1", "mixer-stuck:01.3=1"},
        {"irq-dead:05", "irq-dead:5"},
        {"irq-noisy:5", "irq-noisy:5"},
        {"fb-stuck:07=1", "fb-stuck:7=1"},
        {"fb-window-dead:09", "fb-window-dead:9"},
        {"reg-coupled:ff.7>80.0", "reg-coupled:FF.7>80.0"},
        {"fb-addr-stuck:01=0", "fb-addr-stuck:1=0"},
        {"fb-addr-short:2+17", "fb-addr-short:2+17"},
        {"fb-decay:15@0003600000", "fb-decay:15@3600000"},
        {"irq-late:5", "irq-late:5"},
        {"i2c-no-ack:8a", "i2c-no-ack:8A"},
        {"intermittent:02:500:7:irq-noisy:05", "intermittent:2:500:7:irq-noisy:5"},
    };
    std::set<Kind> kinds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CardFault f, again;
        std::string error;
        ASSERT_TRUE(devices::parseCardFault(c.text, f, &error)) << error;
        kinds.insert(f.kind);
        EXPECT_EQ(devices::cardFaultName(f), c.plain);
        ASSERT_TRUE(devices::parseCardFault(c.plain, again, &error)) << error;
        EXPECT_EQ(again, f);
    }
    EXPECT_EQ(kinds.size(), size_t(devices::kCardFaultKinds));
}

// The fuzz target's corpus names every kind of card fault, so each parser is fuzzed from a
// valid start.
TEST(MoravelFaults, TheFuzzCorpusHasEveryKind) {
    std::set<Kind> kinds;
    const std::filesystem::path corpus = std::filesystem::path(TESTMV_SOURCE_DIR) / "fuzz/corpus/card_fault";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            CardFault f;
            if (devices::parseCardFault(line.substr(0, line.find('\0')), f, nullptr)) kinds.insert(f.kind);
        }
    }
    EXPECT_EQ(kinds.size(), size_t(devices::kCardFaultKinds));
}

// The machine faults set the board's options, one each; every other name is left to the card.
TEST(MoravelFaults, MachineFaultsSetTheBoardsOptions) {
    devices::BoardOptions board;
    EXPECT_TRUE(devices::setMachineFault("move-fails", board));
    EXPECT_TRUE(board.moveFails && !board.dosNoMemory && !board.noTick);
    EXPECT_TRUE(devices::setMachineFault("dos-no-memory", board));
    EXPECT_TRUE(devices::setMachineFault("no-tick", board));
    EXPECT_TRUE(board.dosNoMemory && board.noTick);
    devices::BoardOptions untouched;
    for (const char* name : {"no-tick:1", "absent", "NO-TICK", ""}) EXPECT_FALSE(devices::setMachineFault(name, untouched));
    EXPECT_FALSE(untouched.moveFails || untouched.dosNoMemory || untouched.noTick || untouched.monochrome);
}

// An intermittent fault's stretches come from the seed alone (the same every run, any stretch
// drawn without the ones before it), about one in N, and different seeds draw differently.
TEST(MoravelFaults, IntermittentStretchesAreDrawnFromTheSeed) {
    int inForce = 0, sameAsOtherSeed = 0;
    constexpr int kStretches = 100000;
    for (uint64_t k = 0; k < kStretches; ++k) {
        const bool on = devices::intermittentInForce(7, 50, k);
        EXPECT_EQ(on, devices::intermittentInForce(7, 50, k));
        inForce += on;
        sameAsOtherSeed += on && devices::intermittentInForce(8, 50, k);
        EXPECT_TRUE(devices::intermittentInForce(7, 1, k));
    }
    EXPECT_GT(inForce, kStretches / 50 * 8 / 10);
    EXPECT_LT(inForce, kStretches / 50 * 12 / 10);
    EXPECT_LT(sameAsOtherSeed, inForce / 10);
}

// A refusal says why, naming the fault and the form it should have had.
TEST(MoravelFaults, RefusalsSayWhy) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"move-fails", "\"move-fails\" is a machine fault, not a card fault"},
        {"no-freeze:1", "fault \"no-freeze\" takes no argument"},
        {"reg-stuck:2C.8=0", "bad fault \"reg-stuck:2C.8=0\": expected reg-stuck:HEX.B=0 or =1 (HEX register 00-FF, B bit 0-7)"},
        {"irq-dead:7", "bad fault \"irq-dead:7\": expected irq-dead:L with L 5, 10, 11 or 12"},
        {"fb-stuck:16=1", "bad fault \"fb-stuck:16=1\": expected fb-stuck:B=0 or =1 (B bit 0-15)"},
        {"fb-window-dead:16", "bad fault \"fb-window-dead:16\": expected fb-window-dead:M (M megabyte 0-15)"},
        {"reg-coupled:2D.0>00.1", "bad fault \"reg-coupled:2D.0>00.1\": expected reg-coupled:HEX.B>HEX.B (registers "
                                  "00-5F, 80-83 or FF, B bit 0-7; the second not 00, and not the first bit itself)"},
        {"fb-addr-stuck:0=1", "bad fault \"fb-addr-stuck:0=1\": expected fb-addr-stuck:A=0 or =1 (A address line 1-19)"},
        {"fb-addr-short:4+4", "bad fault \"fb-addr-short:4+4\": expected fb-addr-short:A+B (two address lines 1-19)"},
        {"fb-decay:3@0", "bad fault \"fb-decay:3@0\": expected fb-decay:B@MS (B bit 0-15, MS 1-3600000)"},
        {"irq-late:10000001", "bad fault \"irq-late:10000001\": expected irq-late:US (US microseconds 1-10000000)"},
        {"i2c-no-ack:8C", "bad fault \"i2c-no-ack:8C\": expected i2c-no-ack:8A or i2c-no-ack:88"},
        {"intermittent:0:1000:1:no-video", "bad fault \"intermittent:0:1000:1:no-video\": expected "
                                           "intermittent:N:MS:SEED:FAULT (N 1-1000000, MS 1-86400000, SEED "
                                           "0-4294967295, FAULT a card fault)"},
        {"intermittent:2:1000:1:move-fails", "bad fault \"intermittent:2:1000:1:move-fails\": \"move-fails\" is a "
                                             "machine fault, not a card fault"},
        {"intermittent:2:1000:1:intermittent:2:1000:1:no-video",
         "bad fault \"intermittent:2:1000:1:intermittent:2:1000:1:no-video\": an intermittent fault cannot hold another"},
        {"intermittent:2:1000:1:fb-stuck:16=1", "bad fault \"intermittent:2:1000:1:fb-stuck:16=1\": bad fault "
                                                "\"fb-stuck:16=1\": expected fb-stuck:B=0 or =1 (B bit 0-15)"},
        {"frobnicate", "unknown fault \"frobnicate\""},
    };
    for (const auto& c : cases) {
        CardFault f;
        std::string error;
        EXPECT_FALSE(devices::parseCardFault(c.text, f, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
