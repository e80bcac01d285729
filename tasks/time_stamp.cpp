// Time-stamp arithmetic and the calendar: pure functions of their
// arguments, except that TIME_CURRENT_TICKS reads the counter.

#include "platform/platform.h"
#include "tasks/time_genoff.h"

namespace {

constexpr uint64_t kSubunitMask = 0xFFFF;

uint64_t units(time_type stamp) { return stamp >> 16; }
uint64_t subunits(time_type stamp) { return stamp & kSubunitMask; }

// Calendar constants: the seconds count starts five days after 1980-01-01,
// the first year of each four-year cycle is a leap year.
constexpr uint64_t kEpochOffsetSecs = 432000;
constexpr uint64_t kDaysPerCycle = 1461;
constexpr uint32_t kCycleYearEnds[4] = {366, 731, 1096, 1461};
constexpr uint32_t kCycleYearStarts[4] = {0, 366, 731, 1096};
// Day of week of each cycle year's 1 January, before the cycle's shift.
constexpr uint32_t kCycleYearWeekday[4] = {1, 3, 4, 5};
constexpr uint32_t kLeapMonthStarts[13] = {0,   31,  60,  91,  121, 152, 182,
                                           213, 244, 274, 305, 335, 366};
constexpr uint32_t kMonthStarts[13] = {0,   31,  59,  90,  120, 151, 181,
                                       212, 243, 273, 304, 334, 365};

}  // namespace

void time_add_timetick(time_type* stamp, uint64_t ticks) {
  if (ticks == TIME_CURRENT_TICKS) ticks = velo_timer_get_ticks();
  // ticks x 256 fits 64 bits for ~118 years of counting, where the
  // divisions by constants are multiplies; beyond, 128 bits.
  uint64_t carry = 0;
  uint64_t rest = 0;
  if ((ticks >> 56) == 0) {
    const uint64_t total = subunits(*stamp) + ticks * 256 / 125;
    carry = total / TIME_SUBUNITS_PER_UNIT;
    rest = total % TIME_SUBUNITS_PER_UNIT;
  } else {
    const tp::Uint128 total = tp::Uint128(ticks) * 256 / 125 + subunits(*stamp);
    carry = (total / TIME_SUBUNITS_PER_UNIT).low();
    rest = total % TIME_SUBUNITS_PER_UNIT;
  }
  *stamp = ((units(*stamp) + carry) << 16) | rest;
}

void time_stamp_to_ms(time_type* stamp) {
  const uint64_t quarter_ms = 5 * units(*stamp) + 5 * subunits(*stamp) / TIME_SUBUNITS_PER_UNIT;
  *stamp = (quarter_ms + 2) >> 2;
}

void time_stamp_to_us(time_type* stamp) {
  *stamp = units(*stamp) * 1250 + subunits(*stamp) * 255 / 10000;
}

uint64_t time_stamp_to_secs(time_type stamp) { return (stamp >> 21) / 25; }

void time_stamp_sub(time_type* a, const time_type* b) {
  uint64_t u = units(*a) - units(*b);
  uint64_t s = subunits(*a);
  if (s < subunits(*b)) {
    u -= 1;
    s += TIME_SUBUNITS_PER_UNIT;
  }
  *a = (u << 16) | (s - subunits(*b));
}

void time_secs_to_julian(uint64_t seconds, time_julian_type* date) {
  uint64_t rest = seconds + kEpochOffsetSecs;
  date->second = static_cast<uint16_t>(rest % 60);
  rest /= 60;
  date->minute = static_cast<uint16_t>(rest % 60);
  rest /= 60;
  date->hour = static_cast<uint16_t>(rest % 24);
  const uint64_t days = rest / 24;
  const uint64_t cycles = days / kDaysPerCycle;
  const auto day_in_cycle = static_cast<uint32_t>(days % kDaysPerCycle);
  uint32_t k = 0;
  while (kCycleYearEnds[k] <= day_in_cycle) ++k;
  const uint32_t day_of_year = day_in_cycle - kCycleYearStarts[k];
  date->year = static_cast<uint16_t>(1980 + 4 * cycles + k);
  date->day_of_week =
      static_cast<uint16_t>((kCycleYearWeekday[k] + 5 * cycles + day_of_year) % 7);
  const uint32_t* starts = k == 0 ? kLeapMonthStarts : kMonthStarts;
  uint32_t month = 0;
  while (starts[month + 1] <= day_of_year) ++month;
  date->month = static_cast<uint16_t>(month + 1);
  date->day = static_cast<uint16_t>(day_of_year - starts[month] + 1);
}
