#include "lib/ledger_totals.h"

namespace ledger_totals {

namespace {

// SQLite's own SUM fails with this text instead of wrapping.
constexpr std::string_view kSqliteOverflow = "integer overflow";

std::expected<int64_t, std::string> data_version(db::Db& conn) {
  auto st = db::prepare(conn, "PRAGMA data_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->int64(0) : -1;
}

}  // namespace

int64_t changes_total(const db::Db& conn) { return sqlite3_total_changes64(conn.handle); }

std::expected<int64_t, std::string> posted_total(db::Db& conn) {
  // `+status` keeps the planner off the status index (a table lookup per gift)
  // and on a covering index that holds the status and the amount.
  auto st = db::prepare(conn, "SELECT COALESCE(SUM(amount_cents), 0) FROM contributions WHERE +status = 'POSTED'");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error() == kSqliteOverflow ? std::string(kTotalTooLarge) : row.error());
  return *row ? st->int64(0) : 0;
}

std::expected<Check, std::string> check_after_change(const PostedTotalMemo& memo, db::Db& conn,
                                                     int64_t changes_before, int64_t added) {
  // Read inside the transaction after the change, so the connection holds a
  // lock and data_version counts every commit of other connections.
  auto version = data_version(conn);
  if (!version) return std::unexpected(version.error());
  Check c;
  c.pending.data_version = *version;
  c.pending.changes = changes_total(conn);
  if (memo.valid && memo.data_version == *version && memo.changes == changes_before) {
    if (__builtin_add_overflow(memo.cents, added, &c.pending.cents)) return std::unexpected(kTotalTooLarge);
  } else {
    auto sum = posted_total(conn);  // the change included
    if (!sum) return std::unexpected(sum.error());
    c.pending.cents = *sum;
  }
  c.pending.valid = true;
  return c;
}

}  // namespace ledger_totals
