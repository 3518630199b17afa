// Funds and pledges: the fund list the page offers, and new pledges.
//
// Funds are not created here (the defaults are seeded at start-up; others
// arrive with restores and imports). A pledge is a member's promise of a
// target amount to one fund from a start date; it is created once, writes no
// audit entry, and is shown through the pledge balances report.
//
// Every function takes the held database lock (`Held<db::Db>`); the changing
// ones expect the caller to have run the write check and pass its actor where
// an audit entry records one. The command bridge does both.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct FundDto {
  std::string id;
  std::string name;
};

struct NewPledge {
  std::string member_id;
  std::string fund_id;
  std::string label;  // trimmed before it is stored
  int64_t target_cents = 0;
  std::string start_date;
  std::optional<std::string> end_date;
};

void write_json(JsonWriter& w, const FundDto& f);

// Every fund in ascending sort_order.
std::expected<std::vector<FundDto>, std::string> list_funds(Held<db::Db>& conn);
// The argument rules, checked before the database lock is taken: a target
// below one cent is "Pledge target must be positive.", then an end date
// before the start date is "The end date cannot be before the start date."
// (the dates are taken as given, and compared as days when both name days:
// lib/dates.h compare_dates).
std::expected<void, std::string> check_pledge(const NewPledge& pledge);
// Returns the new pledge's id (the rule above is checked again).
std::expected<std::string, std::string> create_pledge(Held<db::Db>& conn, const NewPledge& pledge);

}  // namespace commands
