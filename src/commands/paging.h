// Checks shared by the commands that list a table a page at a time by key:
// the number of rows asked for, and the row a page starts after, which must
// still exist (it may have been deleted since the previous page was read).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/columns.h"
#include "db/sqlite.h"

namespace commands {

// The rows of one page: `limit`, or `fallback` when none is given, refused
// outside 1..most with a message naming the rows (`what`: "members", ...).
[[nodiscard]] inline std::expected<int64_t, std::string> page_size(std::optional<int64_t> limit,
                                                                   int64_t fallback, int64_t most,
                                                                   std::string_view what) {
  int64_t n = limit.value_or(fallback);
  if (n < 1 || n > most)
    return fail("The number of " + std::string(what) + " per page must be between 1 and " +
                std::to_string(most) + ".");
  return n;
}

// Refuses a page that starts after a row `exists_sql` (one parameter, the
// id) no longer finds.
[[nodiscard]] inline std::expected<void, std::string> check_page_start(
    db::Db& conn, std::string_view exists_sql, const std::optional<std::string>& after) {
  if (!after) return {};
  auto st = db::prepare(conn, exists_sql);
  if (!st) return fail(st.error());
  st->bind(1, *after);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("This page position is not valid; start again from the first page.");
  return {};
}

}  // namespace commands
