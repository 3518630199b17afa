// Bringing two records of the same person together.
//
// A merge keeps one member and removes the duplicate, in one transaction:
// every gift (posted or voided) and every pledge of the duplicate moves to the
// kept member, the kept member's empty e-mail, phone (none, or blanks only)
// and household are filled from the duplicate, and the duplicate is deleted. Each moved gift gets a
// "MERGE" audit entry whose detail names the member before and after:
//   MERGE  {"from_member_id":"D","to_member_id":"K"}
// Nothing is removed from the audit trail. The preview reads what a merge
// would move and leaves the ledger alone.
//
// Every function takes the held database lock (`Held<db::Db>`); merge_members
// expects the caller to have run the write check and passes its actor to the
// audit entries. The command bridge does both.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

// One member as a merge sees it. `giving_total_cents` counts posted gifts.
struct MergeSide {
  std::string id;
  std::string name;  // first name, a space, last name
  std::optional<std::string> household_id;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  int64_t gift_count = 0;  // posted and voided
  int64_t pledge_count = 0;
  int64_t giving_total_cents = 0;
};

// JSON keys: keep, duplicate (each a MergeSide with the keys in field order),
// then after: the kept member as the merge leaves it.
struct MemberMergePreview {
  MergeSide keep;
  MergeSide duplicate;
  MergeSide after;
};

void write_json(JsonWriter& w, const MergeSide& s);
void write_json(JsonWriter& w, const MemberMergePreview& p);

// The argument rule: "A member cannot be merged with itself.".
std::expected<void, std::string> check_member_merge(std::string_view keep_id, std::string_view duplicate_id);

// Unknown ids: "The member to keep was not found." or "The duplicate member
// was not found.".
std::expected<MemberMergePreview, std::string> preview_member_merge(Held<db::Db>& conn,
                                                                    const std::string& keep_id,
                                                                    const std::string& duplicate_id);
std::expected<void, std::string> merge_members(Held<db::Db>& conn, std::string_view actor,
                                               const std::string& keep_id, const std::string& duplicate_id);

// The detail object of a MERGE audit entry.
std::string merge_detail(std::string_view from_member_id, std::string_view to_member_id);

}  // namespace commands
