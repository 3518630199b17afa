// The ledger's totals stay within 64 bits.
//
// Every total the program computes adds up amounts of posted gifts: a
// member's lifetime giving (list_members), a member's statement, a fund's
// total and the grand total of the financial summary, a pledge's paid amount
// (its outstanding amount is the target less that, only when smaller), and
// the posted total of an online import. Amounts and pledge targets are
// positive (the tables' CHECK constraints), so each of these totals is at most
// the sum of all posted gifts. A change that would make that sum pass
// INT64_MAX is refused with kTotalTooLarge, which keeps every list and report
// answering.
//
// Recording a gift must stay cheap on a ledger of a million gifts, so the
// connection's last known posted sum is remembered (PostedTotalMemo in
// AppState) together with the connection's change count and SQLite's
// data_version: while neither has moved since, no other connection and no
// other statement of this one has changed the data, and the remembered sum is
// exact. Otherwise the sum is computed again, once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "db/sqlite.h"
#include "lib/state.h"

namespace ledger_totals {

inline constexpr const char* kTotalTooLarge =
    "Total giving would exceed the largest amount the ledger can hold (92233720368547758.07).";

// The sum of all posted gifts, exactly; kTotalTooLarge when it passes
// INT64_MAX, or the database's error text.
std::expected<int64_t, std::string> posted_total(db::Db& conn);

// Checks, inside the transaction of a change that has just added `added`
// cents (zero or more) to the posted gifts, that their sum still fits.
// `changes_before` is db_changes_total(conn) read before the change. On
// success the new sum is kept in `pending` for remember() after the commit.
struct Check {
  PostedTotalMemo pending;
};
std::expected<Check, std::string> check_after_change(const PostedTotalMemo& memo, db::Db& conn,
                                                     int64_t changes_before, int64_t added);

// Rows changed by every statement of the connection so far.
int64_t changes_total(const db::Db& conn);

}  // namespace ledger_totals
