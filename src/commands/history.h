// The gift history beyond the newest hundred: every gift, newest first
// (gift date, then time recorded, then id, all descending), filtered by
// member, fund, date range and status, and read page by page; and one gift's
// audit trail.
//
// A page continues after the last row of the previous one: its `next` cursor
// is the text "<gift_date>|<created_at>|<id>" of that row (null when no gift
// follows), and the query seeks to it through an index instead of counting
// rows, so every page costs the same however far back it lies. Each filter
// reads its own index (member, else status, else fund, else the gift date),
// chosen by name so that the plan never depends on the planner's guesses.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/contributions.h"
#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct GiftFilter {
  std::optional<std::string> member_id;
  std::optional<std::string> fund_id;
  std::optional<std::string> from_date;  // YYYY-MM-DD, inclusive
  std::optional<std::string> to_date;    // YYYY-MM-DD, inclusive
  std::optional<std::string> status;     // "POSTED" or "VOIDED"
  std::optional<std::string> before;     // the `next` cursor of the previous page
  std::optional<int64_t> limit;
};

struct GiftRow {
  ContributionDto gift;
  std::optional<std::string> pledge_label;
  std::optional<std::string> void_reason;
  std::string created_at;
};

struct GiftPage {
  std::vector<GiftRow> rows;
  std::optional<std::string> next;
};

struct GiftAuditEntry {
  std::string id;
  std::string action;
  std::string actor;
  std::string created_at;
  std::string detail_json;  // written into the reply as the stored object
};

void write_json(JsonWriter& w, const GiftPage& p);
void write_json(JsonWriter& w, const GiftAuditEntry& e);

constexpr int64_t kDefaultGiftPageLimit = 50;
constexpr int64_t kMaxGiftPageLimit = 500;

// The page query for a filter, with its parameters numbered as
// list_contributions_page binds them (shared with the query-plan checks):
// ?1 member, ?2 fund, ?3 from, ?4 to, ?5 status, ?6..?8 the cursor, ?9 limit.
std::string gift_page_sql(const GiftFilter& f);

// Checks the filter's dates, status, cursor and limit: each fault is one
// sentence naming the field.
std::expected<void, std::string> check_gift_filter(const GiftFilter& f);

std::expected<GiftPage, std::string> list_contributions_page(Held<db::Db>& conn, const GiftFilter& f);

// Oldest entry first; an unknown gift is "Contribution not found.".
std::expected<std::vector<GiftAuditEntry>, std::string> list_gift_audit(Held<db::Db>& conn,
                                                                        const std::string& contribution_id);

}  // namespace commands
