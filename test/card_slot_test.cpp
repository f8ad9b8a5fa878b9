// SPDX-License-Identifier: GPL-2.0-or-later
// The card slot: faults sorted between the machine and the card and parsed once, a name that is
// no fault refused by name, and the card fitted from the slot at its port with its faults.
#include "devices/card_slot.h"

#include <gtest/gtest.h>

#include "devices/pc_board.h"
#include "sim_fixture.h"

namespace {

sim::SimConfig noCard() {
    sim::SimConfig config;
    config.cardFitted = false;
    return config;
}

devices::CardFault parsed(const std::string& name) {
    devices::CardFault fault;
    EXPECT_TRUE(devices::parseCardFault(name, fault, nullptr)) << name;
    return fault;
}

TEST(CardSlot, MachineFaultsGoToTheBoardTheRestToTheCard) {
    devices::BoardOptions board;
    devices::CardSlot slot;
    devices::FaultRefusal refused;
    EXPECT_TRUE(devices::sortFaults({"move-fails", "no-freeze", "no-tick", "reg-stuck:2C.0=0"}, board, slot, &refused));
    EXPECT_TRUE(board.moveFails);
    EXPECT_TRUE(board.noTick);
    EXPECT_FALSE(board.dosNoMemory);
    EXPECT_EQ(slot.faults, (std::vector<devices::CardFault>{parsed("no-freeze"), parsed("reg-stuck:2C.0=0")}));
    EXPECT_TRUE(refused.fault.empty());
}

// The first name that is no fault is the refusal, with the parser's words; the names around it
// are still sorted.
TEST(CardSlot, TheFirstNameThatIsNoFaultIsRefused) {
    devices::BoardOptions board;
    devices::CardSlot slot;
    devices::FaultRefusal refused;
    EXPECT_FALSE(devices::sortFaults({"no-freeze", "reg-stuck:2C.9=0", "melted", "move-fails", "no-video"}, board,
                                     slot, &refused));
    EXPECT_EQ(refused.fault, "reg-stuck:2C.9=0");
    devices::CardFault none;
    std::string why;
    EXPECT_FALSE(devices::parseCardFault("reg-stuck:2C.9=0", none, &why));
    EXPECT_EQ(refused.why, why);
    EXPECT_FALSE(refused.why.empty());
    EXPECT_TRUE(board.moveFails);
    EXPECT_EQ(slot.faults, (std::vector<devices::CardFault>{parsed("no-freeze"), parsed("no-video")}));
}

// The fitted card answers at the slot's port and aliases, opens with its jumpers' low byte and
// reads it back in register 0x00, and takes the slot's faults.
TEST(CardSlot, FitsTheCardAtItsPortWithItsFaults) {
    for (const uint16_t base : {uint16_t(0x2A0), uint16_t(0x3C8), uint16_t(0x12A0)}) {
        auto m = testing_support::makeMachine(noCard());
        const devices::CardSlot slot{.basePort = base, .faults = {parsed("reg-stuck:22.0=1")}};
        std::unique_ptr<devices::MoravelCard> card = devices::fitCard(*m, slot, nullptr);
        ASSERT_TRUE(card);
        platform::Pc& pc = platform::pc();
        const uint16_t alias = uint16_t(base ^ 0x400);
        pc.outPort(alias, uint8_t(base));  // opens the data port
        pc.outPortWord(base, 0x03FF);      // access enable
        pc.outPort(base, 0x00);
        EXPECT_EQ(pc.inPort(uint16_t(base + 1)), uint8_t(base)) << std::hex << base;
        pc.outPortWord(base, 0x0022);
        pc.outPort(base, 0x22);
        EXPECT_EQ(pc.inPort(uint16_t(base + 1)), 0x01) << "the slot's fault is in force";
        EXPECT_EQ(pc.inPort(uint16_t(base + 2)), 0xFF) << "past the pair nothing answers";
    }
}

}  // namespace
