/*
 * Sums the posted gifts exactly, and guards that sum with a cheaper upper bound.
 * check_posted_total falls back on posted_total when the bound does not fit, so an overflow gets
 * its text in one place.
 */
#include "db/ledger_totals.h"

#include <string_view>

namespace ledger_totals {

namespace {

// SQLite's own SUM fails with this text instead of wrapping.
constexpr std::string_view kSqliteOverflow = "integer overflow";

}  // namespace

const char* const kPostedSumSql =
    "SELECT COALESCE(SUM(amount_cents), 0) FROM contributions WHERE status = 'POSTED'";
// Three lookups at the ends of b-trees (each subquery a min/max of its own).
const char* const kPostedBoundSql =
    "SELECT (SELECT MAX(amount_cents) FROM contributions WHERE status = 'POSTED'), "
    "(SELECT MIN(rowid) FROM contributions), (SELECT MAX(rowid) FROM contributions)";

std::expected<int64_t, std::string> posted_total(db::Db& conn) {
  auto st = db::prepare(conn, kPostedSumSql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row)
    return std::unexpected(row.error() == kSqliteOverflow ? std::string(kTotalTooLarge) : row.error());
  return *row ? st->int64(0) : 0;
}

std::expected<void, std::string> check_posted_total(db::Db& conn) {
  auto st = db::prepare(conn, kPostedBoundSql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->is_null(0)) return {};  // no posted gift
  const int64_t largest = st->int64(0);
  int64_t span = 0, gifts = 0, bound = 0;
  // Rowids 5 to 14 with a largest gift of 2000 give span 9, gifts 10 and bound 20000, which fits.
  // Rowid gaps and voided gifts only raise the bound, so a failure here proves nothing and leads
  // to the exact sum.
  bool fits = largest > 0 && !__builtin_sub_overflow(st->int64(2), st->int64(1), &span) &&
              !__builtin_add_overflow(span, 1, &gifts) && !__builtin_mul_overflow(gifts, largest, &bound);
  if (fits) return {};
  // Only success or failure counts here; the sum itself is dropped.
  auto sum = posted_total(conn);
  if (!sum) return std::unexpected(sum.error());
  return {};
}

}  // namespace ledger_totals
