// SPDX-License-Identifier: GPL-2.0-or-later
#include "diagnostics/t04_framebuffer.h"

#include <cstring>

#include <cstdio>

#include "card/register_access.h"
#include "card/registers.h"
#include "console/boxes.h"
#include "platform/pc.h"

namespace diagnostics {

harness::RetryCounter t04RetryCounter = harness::kRetryStart;

static_assert(t04CompareMask == card::pixelStoredBits);

namespace {

using namespace card;

constexpr int16_t kTestNumber = 4;
constexpr uint8_t kFailureDetail = 0x01;  // the buffer test has one failure
constexpr uint8_t kWindowMegabytes[] = {5, 9, 12, 15};
constexpr int16_t kPositionCount = int16_t(sizeof kWindowMegabytes);
constexpr uint16_t kMoveFailed = 0x00FF;

harness::StepTitle title{kTestNumber, 0, "Framebuffer test"};

// State of one call.
struct Run {
    uint8_t savedWindow = 0;
    bool haveBuffer = false;
    uint16_t bufferSegment = 0;
    bool windowTouched = false;
    uint32_t failedAddress = 0;
    uint16_t errorBits = 0;
};
Run run;

uint32_t blockAddress(uint8_t megabyte, int block) {
    return uint32_t(megabyte) * frameBufferSize + uint32_t(block) * t04BlockBytes;
}

void moveWindow(uint8_t megabyte) {
    const uint8_t kept = readRegister(frameBufferWindow) & frameBufferWindowOther;
    writeRegister(frameBufferWindow, uint8_t(kept | fieldPrep(frameBufferWindowMegabyte, megabyte)));
}

void prepare() {
    run = Run{};
    run.savedWindow = readRegister(frameBufferWindow);
    run.haveBuffer = platform::pc().dosAllocate(t04BufferParagraphs, run.bufferSegment);
}

// Any key ends the block loop: one without meaning goes on at the next window, the rest end
// the test (F1 after its second key).
console::ActionCode testWindows(bool& failed) {
    if (!run.haveBuffer) {
        // Nothing can be tested without the buffer: the first block counts as a failed move.
        run.failedAddress = blockAddress(kWindowMegabytes[0], 0);
        run.errorBits = kMoveFailed;
        failed = true;
        return console::ActionNone;
    }
    freezeVideo();  // a freeze that never comes is ignored: the memory is tested anyway
    run.windowTouched = true;
    const FarAddress buffer{run.bufferSegment, 0};
    console::ActionCode action = console::ActionNone;
    for (int16_t position = 0; position < kPositionCount; ++position) {
        const uint8_t megabyte = kWindowMegabytes[position];
        moveWindow(megabyte);
        for (int block = 0; block < t04BlocksPerWindow; ++block) {
            bool keyTaken = false;
            action = harness::stepPoll(harness::PollKind::Immediate, 0, &keyTaken);
            if (keyTaken) break;
            const uint32_t address = blockAddress(megabyte, block);
            std::snprintf(harness::messageLine, sizeof harness::messageLine,
                          " Testing framebuffer memory %06lXH ", static_cast<unsigned long>(address));
            harness::showStep(title, kTestNumber, int16_t(position + 1), console::AttrBannerText);
            const uint16_t bits = uint16_t(testBlock(buffer, address, t04BlockBytes, 0x55) |
                                           testBlock(buffer, address, t04BlockBytes, 0xAA));
            if (bits != 0) {
                run.failedAddress = address;
                run.errorBits = bits;
                failed = true;
                return action;
            }
        }
        if (action != console::ActionNone) break;
    }
    return action;
}

void restore() {
    if (run.windowTouched) {
        unfreezeVideo();
        writeRegister(frameBufferWindow, run.savedWindow);
    }
    if (run.haveBuffer) platform::pc().dosFree(run.bufferSegment);
    run.haveBuffer = false;
}

// The error bits from bit 15 down, in groups of four. No time stamp in this text.
void failureText() {
    char bits[20];
    int at = 0;
    for (int b = 15; b >= 0; --b) {
        bits[at++] = (run.errorBits >> b) & 1 ? '1' : '0';
        if (b % 4 == 0 && b != 0) bits[at++] = ' ';
    }
    bits[at] = '\0';
    char message[run::kFailureMessageSize];
    std::snprintf(message, sizeof message, "Video buffer failed at %06lX;    Error bits: %s",
                  static_cast<unsigned long>(run.failedAddress), bits);
    harness::formatFailure(kTestNumber, kFailureDetail, message, harness::FailureStamp::None);
}

}  // namespace

uint16_t testBlock(FarAddress buffer, uint32_t cardAddress, uint16_t byteCount, uint8_t pattern) {
    // The fill and the compare are string moves through the DOS buffer (REP STOSB, REP CMPSW in
    // effect): one block access each way instead of a platform call per word.
    static uint8_t staging[0x10000];
    platform::Pc& pc = platform::pc();
    std::memset(staging, pattern, byteCount);
    pc.writeBlock(buffer.segment, buffer.offset, staging, byteCount);

    if (!copyToCard(cardAddress, buffer, byteCount)) return kMoveFailed;
    if (!copyFromCard(buffer, cardAddress, byteCount)) return kMoveFailed;

    pc.readBlock(buffer.segment, buffer.offset, staging, byteCount);
    return t04FirstDifference(staging, byteCount, pattern);
}

uint16_t t04FirstDifference(const uint8_t* bytes, uint32_t byteCount, uint8_t pattern) {
    const uint16_t expected = uint16_t(pattern * 0x101) & t04CompareMask;
    const uint32_t wordBytes = byteCount & ~1u;
    // A block whose bytes all read back alike word for word (the unstored bits read 0, so a good
    // block does) is one word repeated: the block against itself a word further on shows it.
    if (wordBytes >= 2 && std::memcmp(bytes, bytes + 2, wordBytes - 2) == 0)
        return uint16_t(((bytes[0] | bytes[1] << 8) & t04CompareMask) ^ expected);
    // Mask and pattern as four words laid out in memory, little-endian as the card's words, so a
    // chunk of eight bytes compares whole whatever the host's byte order.
    uint8_t maskBytes[8];
    uint8_t expectedBytes[8];
    for (int i = 0; i < 8; i += 2) {
        maskBytes[i] = uint8_t(t04CompareMask);
        maskBytes[i + 1] = uint8_t(t04CompareMask >> 8);
        expectedBytes[i] = uint8_t(expected);
        expectedBytes[i + 1] = uint8_t(expected >> 8);
    }
    uint64_t mask;
    uint64_t want;
    std::memcpy(&mask, maskBytes, sizeof mask);
    std::memcpy(&want, expectedBytes, sizeof want);
    // Eight bytes at a time, in rounds of 256 with no way out within one, to the first round
    // holding a difference; word by word from there.
    constexpr uint32_t kRound = 256;
    uint32_t at = 0;
    for (; at + kRound <= byteCount; at += kRound) {
        uint64_t differs = 0;
        for (uint32_t chunk = 0; chunk < kRound; chunk += 8) {
            uint64_t eight;
            std::memcpy(&eight, bytes + at + chunk, sizeof eight);
            differs |= (eight & mask) ^ want;
        }
        if (differs != 0) break;
    }
    for (; at + 1 < byteCount; at += 2) {
        const uint16_t word = uint16_t(bytes[at] | bytes[at + 1] << 8);
        const uint16_t difference = uint16_t((word & t04CompareMask) ^ expected);
        if (difference != 0) return difference;
    }
    return 0;
}

// Always one pass, whatever the caller asks; the window, the freeze and the buffer are given
// back before the result shows.
console::ActionCode t04FramebufferTest(int16_t, int16_t wait) {
    prepare();
    console::showKeyLegend(console::LegendRunning);
    bool failed = false;
    console::ActionCode action = testWindows(failed);
    restore();
    if (failed) {
        harness::stampFailure();
        failureText();
    }
    action = harness::passFailResult(title, kTestNumber, t04RetryCounter, failed, action, wait);
    harness::clearBanner();
    return harness::applyRetryRule(t04RetryCounter, failed, action);
}

void resetT04State() {
    run = Run{};
    console::patchTestNumber(title, kTestNumber, 0);
}

constexpr harness::TestDescriptor t04Descriptor{
    .number = kTestNumber,
    .name = "Framebuffer test",
    .bannerTitle = title,
    .passes = 1,
    .entry = t04FramebufferTest,
    .resetState = resetT04State,
    .retries = {&t04RetryCounter},
};

}  // namespace diagnostics
