// The People table: members a page at a time, found by part of a name, an
// e-mail or a phone number (the same folded matching as search_members), in
// name order or by lifetime giving, each with their household and lifetime
// giving; and renaming a household.
//
// Name order is last name, then first name (byte order, as list_members),
// then the row's place in the table, so namesakes keep one order; it is read
// from idx_members_name, which holds all three. Giving order is the posted
// total, largest first, then name order; every total is read by key from
// member_giving, which triggers keep (db/schema.h). A page continues
// after the member whose id is the previous page's `next` (null when no member
// follows): the query seeks to that member's place in the order, so a page
// never counts the rows before it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/members.h"
#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct MemberPageArgs {
  std::optional<std::string> query;  // empty or missing: every member
  std::optional<std::string> sort;   // "name" (default) or "giving"
  std::optional<std::string> after;  // the `next` of the previous page
  std::optional<int64_t> limit;
};

struct MemberRow {
  std::string id;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> household_id;
  std::optional<std::string> household_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool active = true;
  int64_t giving_total_cents = 0;
};

struct MemberPage {
  std::vector<MemberRow> rows;
  std::optional<std::string> next;
};

void write_json(JsonWriter& w, const MemberPage& p);

constexpr int64_t kDefaultMemberPageLimit = 50;
constexpr int64_t kMaxMemberPageLimit = 500;

// The page query for a sort, with or without a cursor (shared with the
// query-plan checks): ?1 folded query ('' for all), ?2 its digits when it
// looks like a phone number (else ''), ?3 the cursor's member id, ?4 limit.
std::string member_page_sql(bool by_giving, bool after);

std::expected<MemberPage, std::string> list_members_page(Held<db::Db>& conn, const MemberPageArgs& a);

// A new name for household `id`, trimmed; an empty name is refused with
// "Enter a household name.", an unknown id with "Household not found.".
std::expected<HouseholdDto, std::string> rename_household(Held<db::Db>& conn, const std::string& id,
                                                          const std::string& name);

}  // namespace commands
