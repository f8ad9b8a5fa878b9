// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/clock.h"

#include "app/program.h"

#include "sim_fixture.h"

namespace {

using testing_support::kSecond;

struct DeadlineCase {
    const char* start;
    int16_t hours;
    int year, month, day, hour, minute;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.start << " + " << c.hours << " h"; }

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
                      DeadlineCase{"1995-06-01 09:07", -5, 95, 6, 1, 9, 7},
                      // The clock's century makes the Gregorian rule: 2100 and 1900 have no
                      // 29 February, 2000 and 2024 have one.
                      DeadlineCase{"2100-02-28 22:00", 6, 0, 3, 1, 4, 0},
                      DeadlineCase{"1900-02-28 22:00", 6, 0, 3, 1, 4, 0},
                      DeadlineCase{"2000-02-28 22:00", 6, 0, 2, 29, 4, 0},
                      DeadlineCase{"2024-02-28 22:00", 6, 24, 2, 29, 4, 0},
                      DeadlineCase{"2024-02-29 22:00", 6, 24, 3, 1, 4, 0},
                      DeadlineCase{"2100-01-31 08:00", 744, 0, 3, 3, 8, 0},
                      DeadlineCase{"2099-12-31 23:00", 1, 100, 1, 1, 0, 0}));

// The deadline arithmetic alone, on stamps as the clock gives them (century, year in it, ...).
struct AddCase {
    run::ClockStamp start;
    int16_t hours;
    run::ClockStamp end;  // the century stays; the year may pass 99
};
void PrintTo(const AddCase& c, std::ostream* os) {
    *os << int(c.start.century) << "/" << int(c.start.year) << "-" << int(c.start.month) << "-" << int(c.start.day)
        << " " << int(c.start.hour) << ":" << int(c.start.minute) << " + " << c.hours << " h";
}

class AddHours : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddHours, CarriesThroughDaysMonthsAndYears) {
    const AddCase& c = GetParam();
    const run::ClockStamp d = run::addHours(c.start, c.hours);
    EXPECT_EQ(std::vector<int>({d.century, d.year, d.month, d.day, d.hour, d.minute}),
              std::vector<int>({c.end.century, c.end.year, c.end.month, c.end.day, c.end.hour, c.end.minute}));
}

// Stamps as {year, month, day, hour, minute, century}.
INSTANTIATE_TEST_SUITE_P(
    Table, AddHours,
    ::testing::Values(
        // 28 and 29 February: the Gregorian rule with the century known.
        AddCase{{0, 2, 28, 22, 15, 21}, 6, {0, 3, 1, 4, 15, 21}},      // 2100: no leap year
        AddCase{{0, 2, 28, 22, 15, 19}, 6, {0, 3, 1, 4, 15, 19}},      // 1900: none either
        AddCase{{0, 2, 28, 22, 15, 20}, 6, {0, 2, 29, 4, 15, 20}},     // 2000: divisible by 400
        AddCase{{24, 2, 28, 22, 15, 20}, 6, {24, 2, 29, 4, 15, 20}},   // 2024
        AddCase{{24, 2, 29, 22, 15, 20}, 6, {24, 3, 1, 4, 15, 20}},
        AddCase{{23, 2, 28, 22, 15, 20}, 6, {23, 3, 1, 4, 15, 20}},    // 2023
        AddCase{{0, 2, 1, 0, 0, 21}, 24 * 28, {0, 3, 1, 0, 0, 21}},    // all of February 2100
        AddCase{{0, 2, 1, 0, 0, 20}, 24 * 28, {0, 2, 29, 0, 0, 20}},   // and of February 2000
        // A carry into the next century's February counts that year: 2100 and 2000.
        AddCase{{99, 12, 31, 0, 0, 20}, 24 * 60, {100, 3, 1, 0, 0, 20}},
        AddCase{{99, 12, 31, 0, 0, 19}, 24 * 60, {100, 2, 29, 0, 0, 19}},
        // Without a century (a clock that does not give one) every fourth year leaps.
        AddCase{{0, 2, 28, 22, 15, 0}, 6, {0, 2, 29, 4, 15, 0}},
        AddCase{{97, 2, 28, 22, 15, 0}, 6, {97, 3, 1, 4, 15, 0}},
        // Month ends and New Year.
        AddCase{{23, 4, 30, 23, 59, 20}, 1, {23, 5, 1, 0, 59, 20}},
        AddCase{{23, 1, 31, 8, 0, 20}, 744, {23, 3, 3, 8, 0, 20}},
        AddCase{{24, 1, 31, 8, 0, 20}, 744, {24, 3, 2, 8, 0, 20}},
        AddCase{{23, 12, 31, 23, 0, 20}, 1, {24, 1, 1, 0, 0, 20}},
        AddCase{{99, 12, 31, 23, 0, 21}, 1, {100, 1, 1, 0, 0, 21}},   // into 2200
        AddCase{{23, 6, 30, 0, 0, 20}, 24 * 366, {24, 6, 30, 0, 0, 20}},  // a leap year's length
        AddCase{{23, 6, 30, 12, 0, 20}, 11, {23, 6, 30, 23, 0, 20}},   // no carry
        AddCase{{23, 6, 30, 12, 0, 20}, -3, {23, 6, 30, 12, 0, 20}},   // nothing added
        // The longest count, 32767 h (1365 days 7 h), from 28 February 2097 over 2100.
        AddCase{{97, 2, 28, 0, 0, 20}, 32767, {100, 11, 25, 7, 0, 20}},
        // And from the clock's last minute, into the year 10003 (10000 is a leap year).
        AddCase{{99, 12, 31, 23, 59, 99}, 32767, {103, 9, 27, 6, 59, 99}}));

// A whole burn-in, the program on the simulated machine's clock, started shortly before a date
// changes: over midnight, a month's end, 28 and 29 February (2100 and 1900 have none, 2000 has
// one), New Year and the century. Each ends at the first look at the deadline from the minute
// after it on, and its end box shows the day the deadline fell on.
struct BurnInCase {
    const char* clock;
    int16_t hours;
    const char* startLine;
    const char* endLine;
};
void PrintTo(const BurnInCase& c, std::ostream* os) { *os << c.clock << " + " << c.hours << " h"; }

class DateChangeBurnIn : public ::testing::TestWithParam<BurnInCase> {};

TEST_P(DateChangeBurnIn, EndsAtItsDeadline) {
    const BurnInCase& c = GetParam();
    sim::SimConfig config = testing_support::configuredCard();
    config.clock = c.clock;
    auto m = testing_support::makeMachine(config);
    std::string error;
    ASSERT_TRUE(m->setKeyScript("idle Enter", &error)) << error;  // the end box's key
    const int status = sim::runProgram(*m, app::testmvMain, {std::to_string(c.hours)});
    EXPECT_EQ(status, 0);
    // The deadline is the start's minute, hours later; the run ends at the first check after it.
    EXPECT_GE(m->seconds(), c.hours * 3600 + 60);
    EXPECT_LT(m->seconds(), c.hours * 3600 + 60 + 60);
    const std::vector<std::string> shown = testing_support::TraceQuery(*m).of(devices::TraceKind::Screen).texts();
    for (const char* line : {c.startLine, c.endLine}) {
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& row) {
            return row.find(line) != std::string::npos;
        })) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateChangeBurnIn,
    ::testing::Values(BurnInCase{"2100-02-28 23:30", 1, "Start: 28/2/00, 23:30", "End: 1/3/00, 00:31"},
                      BurnInCase{"2000-02-28 23:30", 1, "Start: 28/2/00, 23:30", "End: 29/2/00, 00:31"},
                      BurnInCase{"1900-02-28 23:30", 1, "Start: 28/2/00, 23:30", "End: 1/3/00, 00:31"},
                      BurnInCase{"1995-12-21 23:30", 1, "Start: 21/12/95, 23:30", "End: 22/12/95, 00:31"},
                      BurnInCase{"1995-04-30 23:30", 1, "Start: 30/4/95, 23:30", "End: 1/5/95, 00:31"},
                      BurnInCase{"1995-02-28 23:30", 1, "Start: 28/2/95, 23:30", "End: 1/3/95, 00:31"},
                      BurnInCase{"1996-02-28 23:30", 1, "Start: 28/2/96, 23:30", "End: 29/2/96, 00:31"},
                      BurnInCase{"1996-02-29 23:30", 1, "Start: 29/2/96, 23:30", "End: 1/3/96, 00:31"},
                      BurnInCase{"1995-12-31 22:30", 2, "Start: 31/12/95, 22:30", "End: 1/1/96, 00:31"},
                      BurnInCase{"1999-12-31 23:30", 1, "Start: 31/12/99, 23:30", "End: 1/1/00, 00:31"},
                      BurnInCase{"2099-12-31 23:30", 1, "Start: 31/12/99, 23:30", "End: 1/1/00, 00:31"},
                      // The clock's last year: after 9999 it reads 0000, and the deadline still comes.
                      BurnInCase{"9999-12-31 23:30", 1, "Start: 31/12/99, 23:30", "End: 1/1/00, 00:31"}));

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

// After 9999 the clock reads the year 0000: a deadline past it comes in its minute as any other,
// whether a check fell before the clock's wrap or not.
TEST(DeadlinePassed, ADeadlinePastTheYear9999StillPasses) {
    for (const bool checkBeforeTheWrap : {true, false}) {
        sim::SimConfig config;
        config.clock = "9999-12-31 23:30:00";
        auto m = testing_support::makeMachine(config);
        run::computeDeadline(1);  // 00:30 on 1 January "10000"
        EXPECT_EQ(run::deadlineStamp.century, 99);
        EXPECT_EQ(run::deadlineStamp.year, 100);
        if (checkBeforeTheWrap) {
            m->advance(29 * 60 * kSecond);  // 23:59
            EXPECT_EQ(run::deadlinePassed(), 0);
        }
        m->advance((checkBeforeTheWrap ? 31 : 60) * 60 * kSecond);  // 00:30 on 1/1/00
        EXPECT_EQ(run::deadlinePassed(), 0) << checkBeforeTheWrap;
        m->advance(60 * kSecond);  // 00:31
        EXPECT_EQ(run::deadlinePassed(), 1) << checkBeforeTheWrap;
        EXPECT_EQ(run::deadlinePassed(), 1) << "counted twice";
    }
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
