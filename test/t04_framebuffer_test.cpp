// SPDX-License-Identifier: GPL-2.0-or-later
// T04 on the simulated card: four window positions of 24 blocks each, the error bits of a
// failing block, the key rule of its block loop, and everything given back before the result.
#include "diagnostics/t04_framebuffer.h"

#include <algorithm>
#include <vector>

#include "bringup_support.h"
#include "card/register_access.h"
#include "card/registers.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/pc.h"

namespace {

using namespace console;

class T04 : public bringup::BringUpMachine {
protected:
    void start(const std::vector<std::string>& faults, const std::string& keys = "") {
        BringUpMachine::start(faults, keys);
        card::enableCardPort();
        card::writeRegister(card::registerAccessEnable, card::accessEnabled);
        windowBefore = m->card()->peekRegister(card::frameBufferWindow);
    }
    void SetUp() override { start({}); }
    int run(int16_t passes = 1, int16_t wait = 20) {
        return call([&] { return diagnostics::t04FramebufferTest(passes, wait); });
    }
    // The block addresses shown, in order.
    std::vector<std::string> blocks() const {
        std::vector<std::string> shown;
        for (const std::string& text : shownOn(23))
            if (text.rfind("Testing framebuffer memory ", 0) == 0) shown.push_back(text.substr(27, 6));
        return shown;
    }
    // Where DOS would put the next 32 KB block (the test's buffer given back leaves it free).
    uint16_t nextFreeSegment() {
        uint16_t segment = 0;
        if (!platform::pc().dosAllocate(diagnostics::t04BufferParagraphs, segment)) return 0;
        platform::pc().dosFree(segment);
        return segment;
    }
    void expectGivenBack() {
        EXPECT_EQ(m->card()->peekRegister(card::frameBufferWindow), windowBefore);
        EXPECT_FALSE(m->card()->acquisitionFrozen());
    }
    uint8_t windowBefore = 0;
};

TEST_F(T04, HealthyCardPassesFourWindowsAndGivesEverythingBack) {
    const uint16_t freeBefore = nextFreeSegment();
    openLog("t04_healthy.log");
    EXPECT_EQ(run(5, 20), ActionNext);  // passes are ignored: one pass
    std::vector<std::string> shown = blocks();
    ASSERT_EQ(shown.size(), 96u);
    EXPECT_EQ(shown.front(), "500000");
    EXPECT_EQ(shown[23], "5B8000");
    EXPECT_EQ(shown[24], "900000");
    EXPECT_EQ(shown[48], "C00000");
    EXPECT_EQ(shown.back(), "FB8000");
    std::vector<std::string> titles;
    for (const std::string& t : shownOn(22))
        if (titles.empty() || titles.back() != t) titles.push_back(t);
    EXPECT_EQ(titles, (std::vector<std::string>{"T0401 - Framebuffer test", "T0402 - Framebuffer test",
                                                "T0403 - Framebuffer test", "T0404 - Framebuffer test",
                                                "T0400 - Framebuffer test", ""}));
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"Error log opened."}));
    expectGivenBack();
    EXPECT_EQ(nextFreeSegment(), freeBefore);
    // The tested 768 KB end holding 0xAA (its stored bits).
    EXPECT_EQ(m->card()->peekFrameBufferWord(0), 0xAAAA & diagnostics::t04CompareMask);
    EXPECT_EQ(m->card()->peekFrameBufferWord(0xBFFFE), 0xAAAA & diagnostics::t04CompareMask);
}

struct BitsCase {
    const char* fault;
    const char* text;  // the whole failure text, or "" for a pass
    size_t blocksRun;  // the failing one last
};
void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.fault; }

class T04Fault : public T04, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(T04Fault, ReportsTheFirstFailingBlock) {
    start({GetParam().fault});
    openLog("t04_fault.log");
    const bool fails = *GetParam().text != 0;
    EXPECT_EQ(run(1, 0), fails ? ActionRepeat : ActionNone);
    if (!fails) {
        EXPECT_EQ(blocks().size(), GetParam().blocksRun);
        EXPECT_EQ(diagnostics::t04RetryCounter, 101);
        return;
    }
    EXPECT_STREQ(harness::messageLine, GetParam().text);
    EXPECT_EQ(logTexts().back(), GetParam().text);  // no time stamp of its own in this text
    ASSERT_EQ(blocks().size(), GetParam().blocksRun);
    EXPECT_EQ(blocks().back(), std::string(GetParam().text).substr(32, 6));
    EXPECT_EQ(diagnostics::t04RetryCounter, 100);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, T04Fault,
    ::testing::Values(
        BitsCase{"fb-stuck:13=0",
                 " E0401 - Video buffer failed at 500000;    Error bits: 0010 0000 0000 0000 ", 1},
        BitsCase{"fb-stuck:2=1",
                 " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 0000 0100 ", 1},
        BitsCase{"move-fails",
                 " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111 ", 1},
        // nothing answers there: all bits read 1, the stored ones differ
        BitsCase{"fb-window-dead:12",
                 " E0401 - Video buffer failed at C00000;    Error bits: 1111 0000 1111 1110 ", 49},
        // bits the pixel format never stores are not compared
        BitsCase{"fb-stuck:0=1", "", 96}, BitsCase{"fb-stuck:9=0", "", 96}));

// Without the DOS buffer nothing is tested: the move failure at the first block, counted,
// never a pass; the window and the freeze are left alone.
TEST_F(T04, NoDosBufferReportsTheMoveFailureAndTestsNothing) {
    sim::SimConfig config = testing_support::configuredCard();
    config.faults = {"dos-no-memory"};
    config.traceRegs = true;
    startWith(config);
    card::enableCardPort();
    card::writeRegister(card::registerAccessEnable, card::accessEnabled);
    openLog("t04_nomemory.log");
    mark();
    EXPECT_EQ(run(1, 20), ActionRepeat);
    EXPECT_STREQ(harness::messageLine,
                 " E0401 - Video buffer failed at 500000;    Error bits: 0000 0000 1111 1111 ");
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(diagnostics::t04RetryCounter, 100);
    EXPECT_EQ(m->bells(), 1);
    for (const devices::TraceRecord& r : trace().regs()) EXPECT_FALSE(r.write) << testing::PrintToString(r);
    for (int n = 2; n <= 101; ++n) run(1, 20);
    EXPECT_EQ(logTexts().back(), "Max retry count exceeded, skipping test");
}

TEST_F(T04, KeyWithoutMeaningSkipsTheRestOfTheWindow) {
    start({}, "wait:0.05 x");
    EXPECT_EQ(run(1, 20), ActionNext);  // still a pass, shown for 2 s
    std::vector<std::string> shown = blocks();
    ASSERT_FALSE(shown.empty());
    auto nine = std::find(shown.begin(), shown.end(), "900000");
    ASSERT_NE(nine, shown.end());
    EXPECT_LT(nine - shown.begin(), 24);  // 5 MB window left early
    EXPECT_EQ(shown.size(), size_t(nine - shown.begin()) + 72);
    EXPECT_EQ(row(23), "");
    expectGivenBack();
}

TEST_F(T04, PauseWaitsForAKeyThenEndsTheTest) {
    start({}, "wait:0.05 F1 idle Space");
    EXPECT_EQ(run(1, 20), ActionPause);
    EXPECT_LT(blocks().size(), 24u);
    for (const std::string& text : shownOn(23)) EXPECT_EQ(text.find("Test OK"), std::string::npos);
    EXPECT_EQ(wholeTrace().of(devices::TraceKind::Key).keyNames(), (std::vector<std::string>{"F1", "Space"}));
    expectGivenBack();
}

TEST_F(T04, EscEndsTheTestAsRepeat) {
    start({}, "wait:0.05 Esc");
    EXPECT_EQ(run(1, 20), ActionRepeat);
    EXPECT_LT(blocks().size(), 24u);
    expectGivenBack();
    EXPECT_EQ(diagnostics::t04RetryCounter, 101);
}

TEST_F(T04, TestBlockReportsAFailedMoveAsLowByteBits) {
    start({"move-fails"});
    uint16_t segment = 0;
    ASSERT_TRUE(platform::pc().dosAllocate(diagnostics::t04BufferParagraphs, segment));
    EXPECT_EQ(diagnostics::testBlock({segment, 0}, 0x500000, diagnostics::t04BlockBytes, 0x55), 0x00FF);
}

// The compare of a block read back: a block of one word repeated, and a block with one byte
// changed wherever it sits (in a whole round, in the tail shorter than a round, in the last
// word); which bits count, and that an odd last byte is no word.
TEST(T04Compare, FirstDifferenceIsTheFirstWordsStoredBits) {
    struct Case {
        const char* name;
        uint32_t byteCount;
        uint8_t pattern;
        uint8_t fill;   // every byte read back
        uint32_t at;    // one byte changed (byteCount: none)
        uint8_t value;  // its value there
        uint16_t bits;
    };
    const Case cases[] = {
        {"all good", 0x8000, 0x55, 0x55, 0x8000, 0, 0x0000},
        {"first byte", 0x8000, 0x55, 0x55, 0, 0x54, 0x0000},  // bit 0 of a low byte is not stored
        {"first byte, stored bit", 0x8000, 0x55, 0x55, 0, 0x57, 0x0002},
        {"high byte of a word", 0x8000, 0xAA, 0xAA, 0x1235, 0x2A, 0x8000},
        {"high byte's unstored nibble", 0x8000, 0xAA, 0xAA, 0x1235, 0xA5, 0x0000},
        {"last word of a round", 0x8000, 0x55, 0x55, 255, 0x45, 0x1000},
        {"first word of the next round", 0x8000, 0x55, 0x55, 256, 0x5D, 0x0008},
        {"last word of the block", 0x8000, 0xAA, 0xAA, 0x7FFE, 0xAB, 0x0000},
        {"last word of the block, stored", 0x8000, 0xAA, 0xAA, 0x7FFE, 0xBA, 0x0010},
        {"tail shorter than a round", 326, 0x55, 0x55, 322, 0xD5, 0x0080},
        {"odd last byte is no word", 327, 0x55, 0x55, 326, 0x00, 0x0000},
        {"block shorter than a round", 6, 0xAA, 0xAA, 5, 0x00, 0xA000},
        {"empty block", 0, 0x55, 0x55, 0, 0x00, 0x0000},
        {"every word alike, none stored", 0x8000, 0x55, 0xFF, 0x8000, 0, 0xA0AA},
        {"every word alike, one stored bit wrong", 0x8000, 0x55, 0x57, 0x8000, 0, 0x0002},
        {"every word alike, unstored bits set", 0x8000, 0xAA, 0xAB, 0x8000, 0, 0x0000},
        {"one word", 2, 0xAA, 0x2A, 2, 0, 0x8080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(std::max<uint32_t>(c.byteCount, 1), c.fill);
        if (c.at < c.byteCount) bytes[c.at] = c.value;
        EXPECT_EQ(diagnostics::t04FirstDifference(bytes.data(), c.byteCount, c.pattern), c.bits);
    }
}

// Two differing words: the first one's bits, in whichever round or tail each sits.
TEST(T04Compare, TheFirstOfTwoDifferencesCounts) {
    std::vector<uint8_t> bytes(0x8000, 0x55);
    bytes[0x4001] = 0x15;  // high byte: bit 14 of the word
    bytes[0x4003] = 0x45;  // same round, later word: bit 12
    bytes[0x7FF0] = 0x00;
    EXPECT_EQ(diagnostics::t04FirstDifference(bytes.data(), 0x8000, 0x55), 0x4000);
    bytes[0x4001] = 0x55;
    EXPECT_EQ(diagnostics::t04FirstDifference(bytes.data(), 0x8000, 0x55), 0x1000);
}

}  // namespace
