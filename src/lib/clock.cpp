/*
 * Reads the system clock and writes instants as UTC text by calendar arithmetic, with no time zone
 * lookup.
 */
#include "lib/clock.h"

#include <cstdio>

Instant system_now() {
  // The clock's own tick varies between standard libraries, so it is converted to the nanoseconds
  // of `Instant`.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_iso(Instant t) {
  using namespace std::chrono;
  // `floor` rounds towards the past, so the time of day stays non-negative before 1970: one
  // nanosecond before the epoch is 23:59:59.999999999 on 1969-12-31.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  long long ns = tod.subseconds().count();
  char buf[64];
  int n = std::snprintf(
      buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()), unsigned(ymd.month()),
      unsigned(ymd.day()), static_cast<long long>(tod.hours().count()),
      static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()));
  std::string s(buf, static_cast<size_t>(n));
  if (ns != 0) {
    // The coarsest unit is tried first: 120000000 ns gives .120, while 100000 ns fails this test
    // and gives .000100.
    if (ns % 1000000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1000000);
    else if (ns % 1000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
    s.append(buf, static_cast<size_t>(n));
  }
  s += "+00:00";
  return s;
}

std::string now_iso() { return format_iso(system_now()); }
