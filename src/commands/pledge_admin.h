// Correcting and removing pledges. A pledge is closed by giving it an end
// date; one that gifts pay towards is never deleted (close it instead).
//
// An edit follows the rules of a new pledge (target at least one cent, the
// label trimmed and possibly empty), takes calendar dates only (lib/dates.h)
// and refuses an end date before the start date. The member of a pledge does
// not change here (merging members moves pledges). No audit entry.
//
// Every function takes the held database lock (`Held<db::Db>`); the caller
// has run the write check (the command bridge does).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "lib/guarded.h"

namespace commands {

struct PledgeEdit {
  std::string id;
  std::string fund_id;
  std::string label;  // trimmed before it is stored
  int64_t target_cents = 0;
  std::string start_date;
  std::optional<std::string> end_date;  // none: an open pledge
};

// The argument rules: "Pledge target must be positive.", "The start date
// must be a date from 1900 to 2100 written YYYY-MM-DD." (likewise the end
// date), then "The end date cannot be before the start date.".
std::expected<void, std::string> check_pledge_edit(const PledgeEdit& edit);
// An id that names no pledge: "Pledge not found."; an unknown fund: "No
// fund has the id "ID"; choose the fund again.".
std::expected<void, std::string> update_pledge(Held<db::Db>& conn, const PledgeEdit& edit);
// Refused while gifts (posted or voided) name the pledge.
std::expected<void, std::string> delete_pledge(Held<db::Db>& conn, const std::string& id);

}  // namespace commands
