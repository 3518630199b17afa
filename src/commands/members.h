// Members and households: listing, creating and editing them.
//
// A member's giving total is the sum of their posted contributions (voided
// ones do not count). Names are stored trimmed of Unicode white space; e-mail,
// phone and household id exactly as received. A household id that names no
// household is refused by the database's foreign key, whose text is returned.
// Members and households are never deleted; a member who stops giving is
// marked inactive.
//
// Every function takes the held database lock (`Held<db::Db>`); the changing
// ones expect the caller to have run the write check and pass its actor where
// an audit entry records one. The command bridge does both.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct MemberDto {
  std::string id;
  std::optional<std::string> household_id;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool active = true;
  int64_t giving_total_cents = 0;
};

struct HouseholdDto {
  std::string id;
  std::string name;
};

// What create_member and update_member receive about a member.
struct MemberFields {
  std::string first_name;
  std::string last_name;
  std::optional<std::string> household_id;
  std::optional<std::string> email;
  std::optional<std::string> phone;
};

// JSON objects with the keys in the order of the fields above.
void write_json(JsonWriter& w, const MemberDto& m);
void write_json(JsonWriter& w, const HouseholdDto& h);

// The member list's query, shared with the query-plan checks and the benchmark.
extern const char* const kListMembersSql;

// Every member, inactive ones too, ordered by last then first name (byte order).
std::expected<std::vector<MemberDto>, std::string> list_members(Held<db::Db>& conn);
// The same, handing each member to `each` in turn; the record is reused from
// one call to the next.
std::expected<void, std::string> list_members(Held<db::Db>& conn,
                                              const std::function<void(const MemberDto&)>& each);
// Adds an active member; returns it as written (giving total 0).
std::expected<MemberDto, std::string> create_member(Held<db::Db>& conn, const MemberFields& fields);
// Replaces every field of member `id` (a missing household, e-mail or phone
// clears it). An id that names no member: "Member not found.", nothing changed.
std::expected<void, std::string> update_member(Held<db::Db>& conn, const std::string& id,
                                               const MemberFields& fields, bool active);

// Every household ordered by name (byte order).
std::expected<std::vector<HouseholdDto>, std::string> list_households(Held<db::Db>& conn);
std::expected<HouseholdDto, std::string> create_household(Held<db::Db>& conn, const std::string& name);

}  // namespace commands
