// UTC instants with nanosecond precision and their RFC 3339 text form.
#pragma once

#include <chrono>
#include <string>

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system's UTC clock.
Instant system_now();

// RFC 3339 text with the offset +00:00 (never Z). The fraction is left out
// when zero, otherwise written with 3, 6 or 9 digits, the fewest that hold
// the nanoseconds exactly: 2025-03-02T14:05:09.120+00:00.
std::string format_iso(Instant t);

// format_iso(system_now()).
std::string now_iso();
