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

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// An open pledge (outstanding above 0, not ended) of the member or of
// another member of the same household.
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

// Every member with its household, in search order. Shared with the tests.
extern const char* const kSearchOrderSql;
// ?1 member id, ?2 today.
extern const char* const kMemberPledgesSql;

// Digits, blanks and the punctuation of phone numbers only, with at least one
// digit: such a query also matches the digits of phone numbers.
bool looks_like_phone(std::string_view q);

// The members as the search reads them, held in memory: a keystroke in the
// finder scans them without reading or folding anything. They are read again
// when the ledger may have changed: after any command that changes it (the
// dispatcher calls members_changed) and after another connection's commit
// (SQLite's data_version).
struct MemberSearchCache {
  struct Entry {
    MemberMatch member;
    std::string first, last, full, email;  // folded; email empty when the member has none
    std::string phone_digits;
  };
  std::mutex mutex;
  std::atomic<uint64_t> generation{1};  // bumped by members_changed
  uint64_t read_generation = 0;         // the generation `entries` were read at
  int64_t data_version = -1;            // and the connection's data_version then
  std::vector<Entry> entries;           // in search order
};

// The ledger may have changed: the next search reads the members again.
inline void members_changed(MemberSearchCache& cache) { cache.generation.fetch_add(1); }

// A limit below 1 or above kMaxSearchLimit is refused with a sentence.
std::expected<void, std::string> search_members(Held<db::Db>& conn, MemberSearchCache& cache,
                                                std::string_view query, std::optional<int64_t> limit,
                                                const std::function<void(const MemberMatch&)>& each);

// The member's own open pledges first, then the household's, each group by
// owner name and newest start date. Open: something outstanding, and not
// ended before `today` (YYYY-MM-DD; no end date, or one on `today` or
// later). An unknown member is "Member not found.".
std::expected<void, std::string> list_member_pledges(Held<db::Db>& conn, const std::string& member_id,
                                                     const std::string& today,
                                                     const std::function<void(const MemberPledge&)>& each);

}  // namespace commands
