// SPDX-License-Identifier: GPL-2.0-or-later
// The card's frame buffer window: which addresses it claims (the register's low four bits, the
// 24-bit bus, a dead window, a card away), and bulk accesses that run past its end.
#include "devices/moravel_window.h"

#include <gtest/gtest.h>

namespace {

using devices::FaultSet;
using devices::MoravelFrameBuffer;
using devices::MoravelWindow;
namespace regs = devices::moravel_registers;

struct ClaimCase {
    const char* name;
    uint8_t windowRegister;
    bool absent;
    uint16_t windowDead;
    uint32_t address;
    bool claims;
};

const ClaimCase kClaims[] = {
    {"FirstByte", 0x0E, false, 0, 0xE00000, true},
    {"LastByte", 0x0E, false, 0, 0xEFFFFF, true},
    {"BelowTheWindow", 0x0E, false, 0, 0xDFFFFF, false},
    {"AboveTheWindow", 0x0E, false, 0, 0xF00000, false},
    {"HighBitsOfTheRegisterIgnored", 0x1E, false, 0, 0xE00000, true},
    {"PastTheBusNoAlias", 0x0E, false, 0, 0x1E00000, false},
    {"TopMegabyte", 0x0F, false, 0, 0xFFFFFF, true},
    {"DeadThere", 0x0E, false, 1u << 14, 0xE00000, false},
    {"DeadElsewhere", 0x0E, false, 1u << 13, 0xE00000, true},
    {"CardAway", 0x0E, true, 0, 0xE00000, false},
};

TEST(MoravelWindow, ClaimsTheRegistersMegabyteOnly) {
    for (const ClaimCase& c : kClaims) {
        FaultSet faults;
        faults.absent = c.absent;
        faults.windowDead = c.windowDead;
        MoravelFrameBuffer buffer(faults);
        uint8_t file[regs::kMainFileSize] = {};
        file[regs::kFrameBufferWindow] = c.windowRegister;
        const MoravelWindow window(buffer, faults, file);
        EXPECT_EQ(window.claims(c.address), c.claims) << c.name;
        EXPECT_EQ(window.claimEnd(), (uint32_t(c.windowRegister & 0x0F) + 1) << 20) << c.name;
    }
}

// A run that starts below the window and ends inside it: the part outside floats high on a read
// and is lost on a write; the part inside reaches the buffer from its offset 0, masked.
TEST(MoravelWindow, AccessesReachOnlyTheWindowsPart) {
    FaultSet faults;
    MoravelFrameBuffer buffer(faults);
    uint8_t file[regs::kMainFileSize] = {};
    file[regs::kFrameBufferWindow] = 0x03;
    MoravelWindow window(buffer, faults, file);
    const uint8_t in[4] = {0x11, 0x22, 0x44, 0x88};
    window.write(0x2FFFFE, in, 4, 0);
    const uint8_t luma = 0x44 & MoravelFrameBuffer::kLumaStored, chroma = 0x88 & MoravelFrameBuffer::kChromaStored;
    EXPECT_EQ(buffer.peekWord(0), chroma << 8 | luma);
    EXPECT_EQ(buffer.peekWord(0xFFFFE), 0u) << "below the window nothing is written";
    uint8_t out[4] = {};
    window.read(0x2FFFFE, out, 4, 0);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], luma);
    EXPECT_EQ(out[3], chroma);

    file[regs::kWriteMaskControl] = regs::kWriteMasksOn;
    file[regs::kLumaWriteMask] = 0x00;   // luma keeps what it holds
    file[regs::kChromaWriteMask] = 0xF0;
    const uint8_t again[2] = {0xFE, 0x30};
    window.write(0x300000, again, 2, 0);
    EXPECT_EQ(buffer.peekWord(0), 0x30 << 8 | luma);
}

}  // namespace
