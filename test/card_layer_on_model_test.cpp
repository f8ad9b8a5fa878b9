// SPDX-License-Identifier: GPL-2.0-or-later
// The card access layer against the simulated card: what initialisation, the freeze, the fill
// and the probe leave in the card, and how they meet its faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run/card_config.h"
#include "card/card_init.h"
#include "card/card_state.h"
#include "card/frame_buffer.h"
#include "card/irq_probe.h"
#include "card/pattern.h"
#include "card/register_access.h"
#include "platform/pc.h"
#include "sim/sim_machine.h"

namespace {

// The fixture owns the machine, and model is a borrowed pointer into it that is valid until the
// next boot. Tests act through the card layer and mostly check through the model's peeks, which do
// not depend on the layer's own reads.
class CardLayerOnModel : public ::testing::Test {
protected:
    std::unique_ptr<sim::SimMachine> machine;
    devices::MoravelCard* model = nullptr;

    void SetUp() override { boot({}); }
    void TearDown() override { platform::installPc(nullptr); }
    // SetUp boots a machine without faults, and a test that needs faults boots again. The old
    // machine is uninstalled first, because assigning the new one destroys it and the platform
    // would be left pointing at a dead object.
    void boot(const std::vector<std::string>& faults) {
        platform::installPc(nullptr);
        sim::SimConfig config;
        config.faults = faults;
        std::string error;
        machine = sim::SimMachine::create(config, &error);
        ASSERT_TRUE(machine) << error;
        model = machine->card();
        ASSERT_NE(model, nullptr);
        platform::installPc(machine.get());
        // The configuration and the saved levels are globals that outlive a machine, so both are
        // cleared here. The base port is set last, since the configuration reset puts it back to
        // 0.
        run::resetCardConfiguration();
        card::resetCardLayerState();
        run::cardBasePort = 0x2A0;
    }
};

TEST_F(CardLayerOnModel, InitialiseLoadsRegistersBusDevicesAndMixer) {
    // Read before initialisation overwrites them with 0x77 and 0xFF; the restore at the end is
    // measured against these two.
    const uint8_t master = model->peekMixer(0x22), line = model->peekMixer(0x2E);
    card::initialiseCard();
    for (int sub = 0; sub < 16; ++sub) {
        EXPECT_EQ(model->peekBusDevice(0x8A, uint8_t(sub)), card::deviceTable8A[sub]) << sub;
        EXPECT_EQ(model->peekBusDevice(0x88, uint8_t(sub)), card::deviceTable88[sub]) << sub;
    }
    for (uint8_t index : {0x01, 0x06, 0x07, 0x08, 0x18, 0x21, 0x2D, 0x40, 0x4E})
        EXPECT_EQ(model->peekRegister(index), card::defaultRegisterTable[index]) << int(index);
    EXPECT_EQ(model->peekMixer(0x22), 0x77);
    EXPECT_EQ(model->peekMixer(0x2E), 0xFF);

    card::restoreCard();
    // The restore does not bring back the default here: the table loads 0xA3 into register 0x40,
    // and the restore leaves 0xA0.
    EXPECT_EQ(model->peekRegister(0x40), 0xA0);
    EXPECT_EQ(model->peekMixer(0x22), master);
    EXPECT_EQ(model->peekMixer(0x2E), line);
}

TEST_F(CardLayerOnModel, FreezeAndUnfreeze) {
    card::initialiseCard();
    // Without this check, a card that was already frozen would let the test pass with a freeze
    // that did nothing.
    ASSERT_FALSE(model->acquisitionFrozen());
    EXPECT_EQ(card::freezeVideo(), 0);
    EXPECT_TRUE(model->acquisitionFrozen());
    card::unfreezeVideo();
    EXPECT_EQ(card::readRegister(card::acquisitionControl) & card::acquisitionControlLive, 1);
}

TEST_F(CardLayerOnModel, FillPaintsTheCardsFrameBuffer) {
    card::initialiseCard();
    ASSERT_EQ(card::freezeVideo(), 0);
    EXPECT_EQ(card::fillFrameBuffer(0x7F, 0x7F, 0xFF), 1);
    const uint16_t group[4] = {0x30A6, 0xE0A6, 0xE0A6, 0xA0A6};
    // The four-word pattern repeats every 8 bytes. The offsets take the first two groups, the last
    // group below 0x80000 and the last one below 0x100000, whose final word is at 0xFFFF8 + 6 =
    // 0xFFFFE.
    for (uint32_t offset : {0u, 8u, 0x7FFF8u, 0xFFFF8u})
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(model->peekFrameBufferWord(offset + 2u * unsigned(k)), group[k]) << offset;
    card::unfreezeVideo();
}

TEST_F(CardLayerOnModel, BlockMovesRoundTrip) {
    card::initialiseCard();
    const uint16_t ds = platform::pc().dataSegment();
    for (uint16_t n = 0; n < 0x100; ++n) platform::pc().writeByte(ds, uint16_t(0x3000 + n), 0x55);
    ASSERT_EQ(card::copyToCard(card::frameBufferBase(), {ds, 0x3000}, 0x100), 1);
    // The same buffer serves as source and target, so it is cleared in between; otherwise a copy
    // back that moved nothing would still find the 0x55 bytes.
    for (uint16_t n = 0; n < 0x100; ++n) platform::pc().writeByte(ds, uint16_t(0x3000 + n), 0);
    ASSERT_EQ(card::copyFromCard({ds, 0x3000}, card::frameBufferBase(), 0x100), 1);
    // Bit 0 of each word and the chroma byte's low half store nothing.
    EXPECT_EQ(platform::pc().readWord(ds, 0x3000) & card::pixelStoredBits, 0x5055 & card::pixelStoredBits);
}

// The probe runs at start-up after the port test, which leaves the register file enabled.
void enableRegisterFile() {
    // The card port comes first and the access enable second, the same order initialisation uses.
    card::enableCardPort();
    card::writeRegister(card::registerAccessEnable, card::accessEnabled);
}

TEST_F(CardLayerOnModel, ProbePassesOnEveryWorkingLine) {
    enableRegisterFile();
    for (int16_t line : card::irqLineList) {
        SCOPED_TRACE(line);
        run::cardIrq = line;
        EXPECT_EQ(card::probeInterrupt(), 1);
        // The probe has to withdraw its interrupt request, or the request would still be standing
        // when the next line is probed.
        EXPECT_EQ(model->peekRegister(card::irqRequest), 0x00);
    }
}

// Each fault is probed on its own line, where 0 is expected, and on another line, where 1 is
// expected, so a probe that fails everywhere does not pass.
TEST_F(CardLayerOnModel, ProbeFailsOnFaultyLines) {
    struct Case {
        const char* fault;
        int16_t line;
        int16_t expected;
    } cases[] = {{"irq-dead:11", 11, 0}, {"irq-dead:11", 10, 1}, {"irq-noisy:5", 5, 0},
                 {"irq-noisy:5", 12, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fault << " line " << c.line);
        // A boot brings a new card and clears cardIrq, so the register file is enabled again and
        // the line set after it, not before.
        boot({c.fault});
        enableRegisterFile();
        run::cardIrq = c.line;
        EXPECT_EQ(card::probeInterrupt(), c.expected);
    }
}

TEST_F(CardLayerOnModel, FreezeTimesOutWhenTheCardNeverFreezes) {
    boot({"no-freeze"});
    card::initialiseCard();
    // The freeze reports 1 when it gives up and 0 when the picture is frozen. The fill returns 1
    // even on this card, so its result does not tell whether the freeze took hold.
    EXPECT_EQ(card::freezeVideo(), 1);
    EXPECT_EQ(card::fillFrameBuffer(0, 0, 0), 1);  // the fill's own wait is bounded too
}

TEST_F(CardLayerOnModel, AbsentCardReadsFF) {
    // The fault leaves a model object in the machine, which boot insists on, but port reads find
    // nothing and give 0xFF, for the mixer as well as for a plain register.
    boot({"absent"});
    EXPECT_EQ(card::readRegister(0x20), 0xFF);
    EXPECT_EQ(card::readMixer(0x22), 0xFF);
}

}  // namespace
