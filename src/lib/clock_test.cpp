/*
 * Checks timestamp text against exact strings for a fixed instant, and against a pattern for the
 * live clock, whose value can't be known beforehand.
 */
#include "lib/clock.h"

#include <gtest/gtest.h>

#include <regex>

TEST(Clock, FractionUsesFewestOfThreeSixOrNineDigits) {
  using namespace std::chrono;
  Instant base = sys_days{year{2025} / 3 / 2} + hours{14} + minutes{5} + seconds{9};
  struct Case {
    nanoseconds ns;
    const char* text;
  };
  // Covers no fraction and each width; 100000 ns is 100 whole microseconds, so it takes six digits
  // and keeps its trailing zeros.
  const Case cases[] = {
      {nanoseconds{0}, "2025-03-02T14:05:09+00:00"},
      {milliseconds{120}, "2025-03-02T14:05:09.120+00:00"},
      {microseconds{123456}, "2025-03-02T14:05:09.123456+00:00"},
      {nanoseconds{1}, "2025-03-02T14:05:09.000000001+00:00"},
      {nanoseconds{100000}, "2025-03-02T14:05:09.000100+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_iso(base + c.ns), c.text);
}

TEST(Clock, NowHasTheTimestampForm) {
  std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(now_iso(), form)) << now_iso();
}
