// Calendar dates as the ledger writes them: YYYY-MM-DD text naming a day that
// exists (each month its own length, 29 February in leap years only), in the
// years 1900 to 2100. In that form text order is date order.
//
// Commands that check a date answer one sentence naming the field:
//   "The gift date must be a date from 1900 to 2100 written YYYY-MM-DD."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/clock.h"

inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2100;

// Whether `s` is exactly YYYY-MM-DD naming a real day from 1900 to 2100.
bool is_calendar_date(std::string_view s);

// The fault of a date that is not one, for the field `what` ("gift date").
std::string date_rule(std::string_view what);

// The UTC day of `t`, YYYY-MM-DD.
std::string utc_date(Instant t);

// A day number for ordering dates written year-month-day with the month
// and day in one or two digits ("2024-9-30" comes before "2024-10-01");
// nullopt when `s` is not such a date of a real day.
std::optional<int64_t> loose_day_number(std::string_view s);

// -1, 0 or 1 as `a` is before, on or after `b`: by day when both are dates
// loose_day_number reads, else as text.
int compare_dates(std::string_view a, std::string_view b);
