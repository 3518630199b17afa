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
// The check must stay cheap on a ledger of a million gifts, for every
// connection and every process writing the file. It first bounds the sum
// without adding anything up: the number of gifts is at most the width of the
// rowid range, and each posted amount at most the largest one (both read from
// the ends of b-trees); only when that bound passes INT64_MAX is the exact sum
// computed, over a covering index of status and amount.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "db/sqlite.h"

namespace ledger_totals {

inline constexpr const char* kTotalTooLarge =
    "Total giving would exceed the largest amount the ledger can hold (92233720368547758.07).";

// The queries (for the query-plan checks): the exact posted sum, and the
// bound: the largest posted amount and the ends of the rowid range.
extern const char* const kPostedSumSql;
extern const char* const kPostedBoundSql;

// The sum of all posted gifts, exactly; kTotalTooLarge when it passes
// INT64_MAX, or the database's error text.
[[nodiscard]] std::expected<int64_t, std::string> posted_total(db::Db& conn);

// Called inside the transaction of a change, after the change: succeeds when
// the sum of the posted gifts still fits in 64 bits, else kTotalTooLarge (or
// the database's error text), and the caller rolls back.
[[nodiscard]] std::expected<void, std::string> check_posted_total(db::Db& conn);

}  // namespace ledger_totals
