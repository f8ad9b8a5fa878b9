// The card's fault catalogue and the parser that reads a fault's name (what a parsed fault does
// to the card is the card bench's).
#include "devices/moravel_faults.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using devices::CardFault;
using Kind = devices::CardFault::Kind;

// The catalogue lists every fault in order, the two machine faults last.
TEST(MoravelFaults, CatalogueAndMachineFaults) {
    int count = 0;
    const devices::FaultInfo* faults = devices::faultCatalogue(count);
    ASSERT_EQ(count, 15);
    const char* expected[] = {"absent", "reg-stuck:", "access-enable-ignored", "index-dead", "mixer-stuck:",
                              "no-freeze", "no-single-frame", "irq-dead:", "irq-noisy:", "no-video",
                              "fb-stuck:", "fb-window-dead:", "move-fails", "dos-no-memory", "no-tick"};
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
