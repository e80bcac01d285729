// Time-stamp arithmetic and the calendar against goldens worked out by hand
// (U: 1.25 ms units, S: sub-units of 1/49152 unit).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/testing/case_name.h"
#include "tasks/time_genoff.h"

namespace {

constexpr time_type stamp(uint64_t units, uint64_t subunits) { return (units << 16) | subunits; }

struct ConversionCase {
  const char* name;
  time_type in;
  uint64_t ms, us, secs;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class StampConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StampConversion, ToMsUsAndSecs) {
  const ConversionCase& c = GetParam();
  time_type ms = c.in;
  time_type us = c.in;
  time_stamp_to_ms(&ms);
  time_stamp_to_us(&us);
  EXPECT_EQ(ms, c.ms);
  EXPECT_EQ(us, c.us);
  EXPECT_EQ(time_stamp_to_secs(c.in), c.secs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StampConversion,
    ::testing::Values(
        ConversionCase{"zero", 0, 0, 0, 0},
        // 1.25 ms rounds to 1; 2.5 ms rounds up to 3; 5 ms exact.
        ConversionCase{"one_unit", stamp(1, 0), 1, 1250, 0},
        ConversionCase{"two_units_round_up", stamp(2, 100), 3, 2502, 0},
        ConversionCase{"four_units", stamp(4, 0), 5, 5000, 0},
        // Just under one unit: 5 x 49151 / 49152 = 4 quarter ms -> 1 ms;
        // 49151 x 255 / 10000 = 1253 us.
        ConversionCase{"largest_subunit", stamp(0, 49151), 1, 1253, 0},
        // One second is 800 units; 799 units and change is still 0 s.
        ConversionCase{"one_second", stamp(800, 0), 1000, 1'000'000, 1},
        ConversionCase{"just_under_a_second", stamp(799, 49151), 1000, 1'000'003, 0},
        ConversionCase{"an_hour", stamp(2'880'000, 0), 3'600'000, 3'600'000'000, 3600}),
    tp::testing::CaseName());

TEST(TimeStamp, AddTimetickCarriesSubunitsIntoUnits) {
  time_type t = 0;
  time_add_timetick(&t, 24000);  // 24000 x 256 / 125 = 49152 sub-units
  EXPECT_EQ(t, stamp(1, 0));
  t = stamp(7, 49151);
  time_add_timetick(&t, 1);  // 256 / 125 = 2 sub-units
  EXPECT_EQ(t, stamp(8, 1));
  t = stamp(3, 9);
  time_add_timetick(&t, 0);
  EXPECT_EQ(t, stamp(3, 9));
  // ticks x 256 outgrows 64 bits after ~118 years of counting; 200 years
  // still convert exactly.
  const uint64_t two_hundred_years = 19'200'000ull * 86400 * 365 * 200;
  t = 0;
  time_add_timetick(&t, two_hundred_years);
  EXPECT_EQ(time_stamp_to_secs(t), 86400ull * 365 * 200);
}

TEST(TimeStamp, SubBorrowsOneUnitWhenSubunitsAreFewer) {
  time_type a = stamp(5, 0);
  const time_type b = stamp(2, 1);
  time_stamp_sub(&a, &b);
  EXPECT_EQ(a, stamp(2, 49151));
  a = stamp(5, 10);
  const time_type c = stamp(1, 4);
  time_stamp_sub(&a, &c);
  EXPECT_EQ(a, stamp(4, 6));
}

struct CalendarCase {
  const char* name;
  uint64_t seconds;
  time_julian_type date;
};
void PrintTo(const CalendarCase& c, std::ostream* os) { *os << c.name; }

class Calendar : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(Calendar, SecondsSinceTheEpochToDate) {
  time_julian_type got{};
  time_secs_to_julian(GetParam().seconds, &got);
  const time_julian_type& want = GetParam().date;
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_EQ(got.day_of_week, want.day_of_week);
}

// Seconds are (days since 1980-01-01 - 5) x 86400 + time of day; day of
// week 0 is Monday.
INSTANTIATE_TEST_SUITE_P(
    Table, Calendar,
    ::testing::Values(
        CalendarCase{"epoch", 0, {1980, 1, 6, 0, 0, 0, 6}},
        CalendarCase{"a_year_later", 31536000, {1981, 1, 5, 0, 0, 0, 0}},
        CalendarCase{"a_billion", 1000000000, {2011, 9, 14, 1, 46, 40, 2}},
        CalendarCase{"leap_day_1980", 54ull * 86400, {1980, 2, 29, 0, 0, 0, 4}},
        CalendarCase{"first_of_march_1980", 55ull * 86400, {1980, 3, 1, 0, 0, 0, 5}},
        CalendarCase{"last_second_of_1984", 1821ull * 86400 + 86399, {1984, 12, 31, 23, 59, 59, 0}},
        CalendarCase{"leap_day_2000", 7359ull * 86400, {2000, 2, 29, 0, 0, 0, 1}},
        CalendarCase{"last_day_of_2001", 8030ull * 86400 + 3661, {2001, 12, 31, 1, 1, 1, 0}},
        // Every fourth year is a leap year: 2100-03-01 (Monday) comes out
        // as a 29 February.
        CalendarCase{"after_2100_leap_rule_limitation", 43884ull * 86400,
                     {2100, 2, 29, 0, 0, 0, 0}}),
    tp::testing::CaseName());

}  // namespace
