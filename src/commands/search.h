// Finding members by part of a name, an e-mail or a phone number, and the
// open pledges a member's gift may pay.
//
// The search folds case and Latin accents on both sides (sf_fold of
// db/fold.h): "jose" finds "José", "Zoe" finds "Zoë". A query made only of
// digits and phone punctuation also matches the digits of the phone number.
// Active members come first, then by last name, first name, folded the same
// way ("Álvarez" before "Annandale"), then by id so namesakes keep one order;
// each result carries the household, e-mail and phone that tell namesakes apart.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct MemberMatch {
  std::string id;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> household_id;
  std::optional<std::string> household_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool active = true;
};

// An open pledge (outstanding above 0) of the member or of another member of
// the same household.
struct MemberPledge {
  std::string pledge_id;
  std::string member_id;
  std::string member_name;  // the owner: first name, a space, last name
  std::string fund_id;
  std::string label;
  int64_t target_cents = 0;
  int64_t paid_cents = 0;
  int64_t outstanding_cents = 0;
  bool own = false;  // the pledge belongs to the member asked about
};

void write_json(JsonWriter& w, const MemberMatch& m);
void write_json(JsonWriter& w, const MemberPledge& p);

constexpr int64_t kDefaultSearchLimit = 20;
constexpr int64_t kMaxSearchLimit = 200;

// ?1 folded query, ?2 its digits when it looks like a phone number (else
// empty), ?3 limit. Shared with the query-plan checks.
extern const char* const kSearchMembersSql;
// ?1 member id.
extern const char* const kMemberPledgesSql;

// Digits, blanks and the punctuation of phone numbers only, with at least one
// digit: such a query also matches the digits of phone numbers.
bool looks_like_phone(std::string_view q);

// A limit below 1 or above kMaxSearchLimit is refused with a sentence.
std::expected<void, std::string> search_members(Held<db::Db>& conn, std::string_view query,
                                                std::optional<int64_t> limit,
                                                const std::function<void(const MemberMatch&)>& each);

// The member's own open pledges first, then the household's, each group by
// owner name and newest start date. An unknown member is "Member not found.".
std::expected<void, std::string> list_member_pledges(Held<db::Db>& conn, const std::string& member_id,
                                                     const std::function<void(const MemberPledge&)>& each);

}  // namespace commands
