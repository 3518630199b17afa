/*
 * Checks, formats and orders dates without a time of day. Both readers build on `number_of` and
 * `real_day`: `is_calendar_date` insists on the exact ten-character form, while `loose_day_number`
 * accepts short months and days and yields a day count. `compare_dates` orders by that count when
 * it can.
 */
#include "lib/dates.h"

#include <chrono>
#include <cstdio>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number written by the digits of `s` (1 to 4 of them), or -1.
int number_of(std::string_view s) {
  if (s.empty() || s.size() > 4) return -1;
  int n = 0;
  for (char c : s) {
    if (!is_digit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool real_day(int y, int m, int d) {
  // The range check comes before the casts, so negative numbers never reach them. Month lengths
  // and leap years are left to `ok()`, which refuses 2023-02-29.
  if (y < kFirstYear || y > kLastYear || m < 1 || m > 12 || d < 1) return false;
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                     std::chrono::day(static_cast<unsigned>(d)))
      .ok();
}

}  // namespace

bool is_calendar_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int y = number_of(s.substr(0, 4)), m = number_of(s.substr(5, 2)), d = number_of(s.substr(8, 2));
  return y >= 0 && m >= 0 && d >= 0 && real_day(y, m, d);
}

std::string date_rule(std::string_view what) {
  std::string s = "The ";
  s.append(what);
  s.append(" must be a date from 1900 to 2100 written YYYY-MM-DD.");
  return s;
}

std::string utc_date(Instant t) {
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::optional<int64_t> loose_day_number(std::string_view s) {
  // Splits at the first two hyphens. A third one lands in the day part, where the size limit or
  // `number_of` refuses it.
  size_t a = s.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = s.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view ys = s.substr(0, a), ms = s.substr(a + 1, b - a - 1), ds = s.substr(b + 1);
  // Empty parts pass this test but `number_of` turns them into -1, so "2024--05" is still refused.
  if (ys.size() != 4 || ms.size() > 2 || ds.size() > 2) return std::nullopt;
  int y = number_of(ys), m = number_of(ms), d = number_of(ds);
  if (y < 0 || m < 0 || d < 0 || !real_day(y, m, d)) return std::nullopt;
  std::chrono::sys_days day{std::chrono::year(y) / std::chrono::month(static_cast<unsigned>(m)) /
                            std::chrono::day(static_cast<unsigned>(d))};
  // Days since 1970-01-01, negative before it: 1969-12-31 gives -1.
  return day.time_since_epoch().count();
}

int compare_dates(std::string_view a, std::string_view b) {
  std::optional<int64_t> x = loose_day_number(a), y = loose_day_number(b);
  if (x && y) return *x < *y ? -1 : *x > *y ? 1 : 0;
  int c = a.compare(b);
  // `compare` promises only a sign, so the result is brought to -1, 0 or 1.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
