// Pledges a page at a time, for the lists of the window: the Pledges tab's
// balances, the pledges a gift may pay on the Giving tab (found by the
// owner's name or the pledge's label), and the pledge balances of Reports.
//
// Order: newest start date first (as pledge_balances), then pledge id,
// descending, so pledges that start on the same day keep one order. The
// order is read from idx_pledges_page (start_date, id); a page continues
// after the pledge whose id is the previous page's `next` (null when no
// pledge follows): the query seeks to that pledge's place in the index, so a
// page never counts the rows before it. Each row's paid amount is the sum of
// its posted gifts, read from idx_contributions_pledge_status_amount alone.
//
// Filters, all optional and combined:
//   query        part of the owner's first or last name (or both, "Ann Lee")
//                or of the label, case and accents ignored as in search_members;
//   fundId       the pledges of one fund;
//   openOn       a day YYYY-MM-DD: pledges without an end date or ending that day
//                or later (the Pledges tab's "Only open pledges", as of today; the
//                Giving tab's and Reports' open pledges likewise);
//   unpaidOnly   pledges with something outstanding (target above paid).
// Faults: "The open-on day must be a date from 1900 to 2100 written
// YYYY-MM-DD.", "The number of pledges per page must be between 1 and 500.",
// an unknown `after`: "This page position is not valid; start again from the
// first page.".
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

struct PledgePageArgs {
  std::optional<std::string> query;
  std::optional<std::string> fund_id;
  std::optional<std::string> open_on;
  bool unpaid_only = false;
  std::optional<std::string> after;  // the `next` of the previous page
  std::optional<int64_t> limit;
};

struct PledgeRow {
  std::string pledge_id;
  std::string member_id;
  std::string member_name;  // the owner: first name, a space, last name
  std::string label;
  int64_t target_cents = 0;
  int64_t paid_cents = 0;         // posted gifts linked to the pledge
  int64_t outstanding_cents = 0;  // target minus paid, never below 0
  std::string fund_id;
  std::string fund_name;
  std::string start_date;
  std::optional<std::string> end_date;
};

struct PledgePage {
  std::vector<PledgeRow> rows;
  std::optional<std::string> next;
};

void write_json(JsonWriter& w, const PledgePage& p);

constexpr int64_t kDefaultPledgePageLimit = 50;
constexpr int64_t kMaxPledgePageLimit = 500;

// The page query, with or without a cursor (shared with the query-plan
// checks): ?1 folded query ('' for all), ?2 fund id or NULL, ?3 open-on day
// or NULL, ?4 1 for unpaid only (else 0), ?5 the cursor's pledge id, ?6 limit.
std::string pledge_page_sql(bool after);

std::expected<PledgePage, std::string> list_pledges_page(Held<db::Db>& conn, const PledgePageArgs& a);

}  // namespace commands
