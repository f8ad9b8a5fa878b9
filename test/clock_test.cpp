#include "run/clock.h"

#include "sim_fixture.h"

namespace {

using testing_support::kSecond;

struct DeadlineCase {
    const char* start;
    int16_t hours;
    int year, month, day, hour, minute;
};

class DeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineTest, CarriesIntoTheRightDay) {
    const DeadlineCase& c = GetParam();
    sim::SimConfig config;
    config.clock = c.start;
    auto m = testing_support::makeMachine(config);
    run::computeDeadline(c.hours);
    const run::ClockStamp& d = run::deadlineStamp;
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.minute, c.minute);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DeadlineTest,
    ::testing::Values(DeadlineCase{"1995-03-05 10:15", 1, 95, 3, 5, 11, 15},
                      DeadlineCase{"1995-12-31 22:30", 2, 96, 1, 1, 0, 30},
                      DeadlineCase{"1996-02-28 20:00", 24, 96, 2, 29, 20, 0},
                      DeadlineCase{"1997-02-28 20:00", 24, 97, 3, 1, 20, 0},
                      DeadlineCase{"1995-04-10 12:00", 48, 95, 4, 12, 12, 0},
                      // Each month carries with its own length: not "31 February".
                      DeadlineCase{"1995-01-31 08:00", 744, 95, 3, 3, 8, 0},
                      DeadlineCase{"1996-01-31 08:00", 744, 96, 3, 2, 8, 0},
                      DeadlineCase{"1995-11-30 00:00", 24 * 62, 96, 1, 31, 0, 0},
                      // The year 0 is a leap year too.
                      DeadlineCase{"2000-02-28 23:00", 1, 0, 2, 29, 0, 0},
                      // A negative count carries nothing.
                      DeadlineCase{"1995-06-01 09:07", -5, 95, 6, 1, 9, 7}));

TEST(DeadlinePassed, OnlyInTheMinuteAfterTheDeadline) {
    sim::SimConfig config;
    config.clock = "1995-12-21 10:15:00";
    auto m = testing_support::makeMachine(config);
    run::computeDeadline(1);
    m->advance(3600 * kSecond);  // 11:15:00
    EXPECT_EQ(run::deadlinePassed(), 0);
    m->advance(59 * kSecond);  // 11:15:59
    EXPECT_EQ(run::deadlinePassed(), 0);
    m->advance(1 * kSecond);  // 11:16:00
    EXPECT_EQ(run::deadlinePassed(), 1);
}

TEST(DeadlinePassed, ACenturyCrossingDeadlineStillPasses) {
    sim::SimConfig config;
    config.clock = "1999-12-31 23:30:00";
    auto m = testing_support::makeMachine(config);
    run::computeDeadline(1);  // 00:30 on 1 January "100"
    m->advance(3600 * kSecond + 60 * kSecond);
    EXPECT_EQ(run::deadlinePassed(), 1);
}

TEST(ReadClock, ConvertsPackedBcd) {
    EXPECT_EQ(run::bcdToBinary(0x59), 59);
    EXPECT_EQ(run::bcdToBinary(0x00), 0);
    EXPECT_EQ(run::bcdToBinary(0x99), 99);
    sim::SimConfig config;
    config.clock = "1996-03-05 09:07:30";
    auto m = testing_support::makeMachine(config);
    run::ClockStamp s{};
    run::readClock(s);
    char text[run::kStampTextSize];
    run::formatStamp(s, text, sizeof text);
    EXPECT_STREQ(text, "5/3/96, 09:07");
}

TEST(FormatStamp, WidestStampFitsItsBuffer) {
    run::ClockStamp s{165, 165, 165, 165, 165, 19};  // a stopped clock reads 0xFF everywhere
    char text[run::kStampTextSize];
    run::formatStamp(s, text, sizeof text);
    EXPECT_STREQ(text, "165/165/165, 165:165");
}

}  // namespace
