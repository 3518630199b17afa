/*
 * Tests the date rules from three sides: which texts count as calendar dates, which UTC day an
 * instant falls on, and how two dates are ordered when their spelling is loose or they name no
 * real day.
 */
#include "lib/dates.h"

#include <gtest/gtest.h>

namespace {

// The century years matter: 2000 divides by 400 and has a 29 February, 1900 and 2100 do not. Other
// cases break only the form, such as a trailing space or a plus sign.
TEST(Dates, CalendarDates) {
  struct {
    const char* text;
    bool date;
  } cases[] = {
      {"2024-02-29", true},  {"2023-02-29", false}, {"2025-02-30", false},  {"2024-04-31", false},
      {"2024-04-30", true},  {"2000-02-29", true},  {"1900-02-29", false},  {"2100-02-29", false},
      {"1900-01-01", true},  {"2100-12-31", true},  {"1899-12-31", false},  {"2101-01-01", false},
      {"2024-13-01", false}, {"2024-00-10", false}, {"2024-01-00", false},  {"2024-1-05", false},
      {"10/03/2024", false}, {"", false},           {"2024-01-05 ", false}, {"2024-01-5x", false},
      {"+024-01-05", false}, {"2024/01/05", false}, {"sometime", false},    {"2024-12-31", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_calendar_date(c.text), c.date) << c.text;
}

TEST(Dates, UtcDayOfAnInstant) {
  using namespace std::chrono;
  // One millisecond before midnight, so adding 1 ms crosses both the day and the end of a
  // leap-year February.
  Instant t = sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(utc_date(t), "2024-02-29");
  EXPECT_EQ(utc_date(t + 1ms), "2024-03-01");
}

TEST(Dates, OrderByDayNotByText) {
  // Text order puts "2024-9-30" after "2024-10-01".
  EXPECT_EQ(compare_dates("2024-9-30", "2024-10-01"), -1);
  EXPECT_EQ(compare_dates("2024-10-01", "2024-9-30"), 1);
  EXPECT_EQ(compare_dates("2024-09-30", "2024-9-30"), 0);
  EXPECT_EQ(compare_dates("2024-12-31", "2025-01-01"), -1);
  // What is not a real day is ordered as text.
  EXPECT_EQ(compare_dates("2024-02-30", "2024-02-29"), 1);
  EXPECT_EQ(compare_dates("soon", "later"), 1);
  // Each text breaks one rule: September has 30 days, the year needs four digits, and the month
  // takes at most two.
  EXPECT_FALSE(loose_day_number("2024-9-31"));
  EXPECT_FALSE(loose_day_number("24-9-30"));
  EXPECT_FALSE(loose_day_number("2024-009-30"));
}

}  // namespace
