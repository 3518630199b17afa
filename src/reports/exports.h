// The reports as plain tables for the accountant: gifts over a period, the
// fund summary, pledge balances, members with lifetime giving and the totals
// per donor. Each table renders as CSV (reports/csv.h) or as readable text
// with aligned columns (amounts right-aligned, as plain decimals).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace reports {

// A text cell, or an amount in cents when `cents` is set.
struct Cell {
  std::string text;
  std::optional<int64_t> cents;
};

struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<Cell>> rows;
};

extern const char* const kGiftsExportSql;    // ?1 from date, ?2 to date
extern const char* const kMembersExportSql;  // no parameters

// Every gift dated from_date to to_date inclusive, posted and voided, by date:
// Date, Member, Household, Fund, Amount, Method, Memo, Status, Pledge.
std::expected<Table, std::string> gifts_table(db::Db& conn, const std::string& from_date,
                                              const std::string& to_date);
// Fund, Total: every fund in its order, then "All funds".
std::expected<Table, std::string> summary_table(db::Db& conn, const std::string& from_date,
                                                const std::string& to_date);
// Member, Pledge, Fund, Start, End, Target, Paid, Outstanding: every pledge,
// newest first, with its period (End empty while it is open-ended).
std::expected<Table, std::string> pledges_table(db::Db& conn);
// Member, Household, Email, Phone, Active, Lifetime giving: by last name, first name.
std::expected<Table, std::string> members_table(db::Db& conn);
// Member ID, Member, Household, Gifts, Total: posted gifts of the period, by name.
std::expected<Table, std::string> donor_totals_table(db::Db& conn, const std::string& from_date,
                                                     const std::string& to_date);

// The exports by the names the command line and the window use: "gifts",
// "summary" and "donor-totals" cover from_date to to_date; "pledges" and
// "members" the whole ledger (the dates are not read). Another name:
// "Unknown report: NAME.".
bool export_is_dated(std::string_view kind);
std::expected<Table, std::string> export_table(db::Db& conn, std::string_view kind,
                                               const std::string& from_date, const std::string& to_date);

std::string render_csv(const Table& t);
// Columns separated by two spaces and padded to their widest cell (counted
// in characters of UTF-8); a dashed line under the headers.
std::string render_text(const Table& t);

}  // namespace reports
