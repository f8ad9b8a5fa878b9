// SPDX-License-Identifier: GPL-2.0-or-later
// Initialisation's access order and values, the 32 bus transactions, and the mixer levels
// saved, set and put back by the restore.
#include "card/card_init.h"

#include <gtest/gtest.h>

#include "card_test_support.h"

namespace {

using namespace cardtest;
using Events = std::vector<PortEvent>;

// The default register values 0x00-0x5F as the card's documentation tables them.
constexpr uint8_t kDefaults[0x60] = {
    0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0x26, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x21, 0x0D, 0x10, 0x00, 0x20, 0x00, 0xBC, 0x02, 0xEC, 0x01, 0x00, 0xA2, 0x00, 0x2A, 0x28, 0x28,
    0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xA3, 0x32, 0x01, 0x4B, 0x00, 0xF1, 0x02, 0x6B, 0x01, 0xFE, 0xDD, 0x11, 0x12, 0x20, 0x01, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
// Kept apart from card::deviceTable8A, so a changed byte in the program's table shows up as a
// mismatch instead of moving the expectation with it. The position in the array is the sub-address
// sent on the bus.
constexpr uint8_t kDevice8A[16] = {0x64, 0x35, 0x0A, 0xF8, 0xCD, 0xFE, 0x22, 0x00,
                                   0x77, 0xE0, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kDevice88[16] = {0x3F, 0x12, 0x16, 0x22, 0x20, 0x20, 0x20, 0x20,
                                   0x20, 0x20, 0x3F, 0x00, 0x81, 0x10, 0x00, 0x00};

// The fixture puts known levels into the recorder's mixer before a test runs, so that saving,
// setting and restoring can be told apart by value. Seeding comes after the base set-up, so
// nothing done there can overwrite it.
class CardInit : public CardBench {
protected:
    void SetUp() override {
        CardBench::SetUp();
        // The six seeds all differ, so a level saved in the wrong slot or restored to the wrong
        // register is caught. Neither 0x22 nor 0x2E starts at the value initialisation gives it
        // (0x77 and 0xFF).
        recorder.mixer[0x22] = 0x11;
        recorder.mixer[0x0A] = 0x05;
        recorder.mixer[0x26] = 0x33;
        recorder.mixer[0x2E] = 0x44;
        recorder.mixer[0x28] = 0x55;
        recorder.mixer[0x30] = 0x66;
    }
};

TEST_F(CardInit, FirstAccessesArePortEnableAccessEnableThenAllDefaults) {
    card::initialiseCard();
    // The port enable is an index write of 0xA0 with no data write after it, while 0xFF is
    // selected and then given 0x03. With two events for each of the 0x60 defaults the expected
    // start is 3 + 2 * 96 = 195 events long.
    Events expected{out(kBase, 0xA0), out(kBase, 0xFF), out(kBase + 1, 0x03)};
    for (int index = 0; index < 0x60; ++index) {
        expected.push_back(out(kBase, uint8_t(index)));
        expected.push_back(out(kBase + 1, kDefaults[index]));
    }
    // Must stop the test on failure: the iterator range below would run past the end of a shorter
    // recording.
    ASSERT_GE(recorder.events.size(), expected.size());
    EXPECT_EQ(Events(recorder.events.begin(), recorder.events.begin() + long(expected.size())),
              expected);
}

// The bus and port tests compare traffic with the copies in this file, while the tests on the
// simulated card compare with the program's tables. This test ties the two together.
TEST_F(CardInit, TablesHoldTheDocumentedValues) {
    for (int n = 0; n < 0x60; ++n) EXPECT_EQ(card::defaultRegisterTable[n], kDefaults[n]) << n;
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(card::deviceTable8A[n], kDevice8A[n]) << n;
        EXPECT_EQ(card::deviceTable88[n], kDevice88[n]) << n;
    }
}

TEST_F(CardInit, BusSeesThirtyTwoFramedTransactions) {
    card::initialiseCard();
    BusDecoder bus;
    bus.feed(recorder.events);
    ASSERT_EQ(bus.transactions.size(), 32u);
    EXPECT_EQ(bus.startsOutsideIdle, 0);
    EXPECT_EQ(bus.strayClocks, 0);
    // Transactions 0 to 15 go to device 0x8A and 16 to 31 to 0x88. For n = 17 the sub-address is
    // 17 % 16 = 1, so the bytes must be 0x88, 0x01, 0x12: one register per transaction, with its
    // sub-address sent anew.
    for (int n = 0; n < 32; ++n) {
        SCOPED_TRACE(n);
        const auto& t = bus.transactions[size_t(n)];
        const int sub = n % 16;
        const uint8_t device = n < 16 ? 0x8A : 0x88;
        const uint8_t value = n < 16 ? kDevice8A[sub] : kDevice88[sub];
        EXPECT_EQ(t.bytes, (std::vector<uint8_t>{device, uint8_t(sub), value}));
        EXPECT_TRUE(t.stopped);
    }
}

TEST_F(CardInit, MixerLevelsSavedThenMasterAndLineSet) {
    card::initialiseCard();
    EXPECT_EQ(recorder.mixer[0x22], 0x77);
    EXPECT_EQ(recorder.mixer[0x2E], 0xFF);
    EXPECT_EQ(recorder.mixer[0x0A], 0x05);
    // The slots follow the order of the reads, not the mixer index. Slots 0 and 3 must hold 0x11
    // and 0x44; 0x77 or 0xFF there would mean the save ran after the new levels were set.
    const uint8_t saved[5] = {0x11, 0x05, 0x33, 0x44, 0x55};  // Master, Mic, FM, Line, Line2
    for (int n = 0; n < 5; ++n) EXPECT_EQ(card::savedMixerLevels[n], saved[n]) << n;

    // The tail: five reads in order, then the two writes.
    Events tail;
    // One mixer access takes four port operations: select 0x80, write the mixer index, select
    // 0x81, then read or write the level. Five reads and two writes make a tail of 28 events.
    for (uint8_t m : {0x22, 0x0A, 0x26, 0x2E, 0x28}) {
        tail.push_back(out(kBase, 0x80));
        tail.push_back(out(kBase + 1, m));
        tail.push_back(out(kBase, 0x81));
        tail.push_back(in(kBase + 1, 0));
    }
    for (auto [m, v] : {std::pair<uint8_t, uint8_t>{0x22, 0x77}, {0x2E, 0xFF}}) {
        tail.push_back(out(kBase, 0x80));
        tail.push_back(out(kBase + 1, m));
        tail.push_back(out(kBase, 0x81));
        tail.push_back(out(kBase + 1, v));
    }
    ASSERT_GE(recorder.events.size(), tail.size());
    // Taken from the end of the recording, so any port access added after the two mixer writes
    // makes this test fail.
    Events got(recorder.events.end() - long(tail.size()), recorder.events.end());
    for (size_t n = 0; n < tail.size(); ++n) {
        // Copying the value takes it out of the comparison; the kind of event, its port and its
        // place in the sequence still count.
        if (tail[n].kind == PortEvent::In) tail[n].value = got[n].value;  // values checked above
    }
    EXPECT_EQ(got, tail);
}

TEST_F(CardInit, RestorePutsBackDisplayControlThenTheFiveLevels) {
    card::initialiseCard();
    // Initialisation leaves 0x0A alone, so this shows that the restore also writes back levels
    // initialisation never changed.
    recorder.mixer[0x0A] = 0x07;  // a test changed it meanwhile
    recorder.mixer[0x30] = 0x01;  // not one of the five: stays
    // Drops the events of initialisation so that events[0] is the restore's first access. The
    // mixer contents stay, as the check of 0x30 below relies on.
    recorder.clear();
    card::restoreCard();
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], out(kBase, 0x40));
    EXPECT_EQ(recorder.events[1], out(kBase + 1, 0xA0));
    const auto indices = recorder.indexWrites();
    // Starts at 1 because the first index write is the 0x40 checked above; from there on just the
    // mixer's index and data registers may be selected.
    for (size_t n = 1; n < indices.size(); ++n)
        EXPECT_TRUE(indices[n] == 0x80 || indices[n] == 0x81) << "index " << int(indices[n]);
    EXPECT_EQ(recorder.mixer[0x22], 0x11);
    EXPECT_EQ(recorder.mixer[0x0A], 0x05);
    EXPECT_EQ(recorder.mixer[0x26], 0x33);
    EXPECT_EQ(recorder.mixer[0x2E], 0x44);
    EXPECT_EQ(recorder.mixer[0x28], 0x55);
    EXPECT_EQ(recorder.mixer[0x30], 0x01);
    // Mixer writes follow the order Master, Mic, FM, Line, Line2.
    std::vector<uint8_t> order;
    // The data write right after a select of 0x80 carries the mixer index; the bound n + 1 keeps
    // that look-ahead inside the recording.
    for (size_t n = 0; n + 1 < recorder.events.size(); ++n)
        if (recorder.events[n] == out(kBase, 0x80)) order.push_back(uint8_t(recorder.events[n + 1].value));
    EXPECT_EQ(order, (std::vector<uint8_t>{0x22, 0x0A, 0x26, 0x2E, 0x28}));
}

// The saved levels are non-zero after initialisation with these seeds, so the zeros can come from
// nothing but the reset.
TEST_F(CardInit, ResetForgetsTheSavedLevels) {
    card::initialiseCard();
    card::resetCardLayerState();
    for (int n = 0; n < 5; ++n) EXPECT_EQ(card::savedMixerLevels[n], 0) << n;
}

}  // namespace
