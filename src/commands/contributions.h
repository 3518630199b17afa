// Contributions (gifts) and their audit trail.
//
// A contribution is recorded once as POSTED, may be corrected while it stands
// and may be voided with a reason; VOIDED is final and nothing is ever
// deleted. Each of the three changes writes exactly one audit entry in the
// same deferred transaction as the change, so both are stored or neither is.
//
// An audit entry's detail_json is a compact JSON object with its keys in
// ascending byte order:
//   CREATE   {"amount_cents":N,"gift_date":"D"}
//   CORRECT  {"amount_cents":N,"fund_id":"F","gift_date":"D"}   (the new values)
//   VOID     {"reason":"R"}                                     (trimmed)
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
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct ContributionDto {
  std::string id;
  std::string member_id;
  std::string member_name;  // first name, a space, last name
  std::string fund_id;
  std::string fund_name;
  std::optional<std::string> pledge_id;
  int64_t amount_cents = 0;
  std::string gift_date;
  std::string method;
  std::optional<std::string> memo;
  std::string status;  // "POSTED" or "VOIDED"
};

struct ContributionAuditDto {
  std::string id;
  std::string contribution_id;
  std::string action;
  std::string actor;
  std::string created_at;
};

struct NewContribution {
  std::string member_id;
  std::string fund_id;
  int64_t amount_cents = 0;
  std::string gift_date;
  std::string method;
  std::optional<std::string> memo;
  std::optional<std::string> pledge_id;
};

struct Correction {
  int64_t amount_cents = 0;
  std::string gift_date;
  std::string fund_id;
  std::optional<std::string> memo;  // none clears the stored memo
};

void write_json(JsonWriter& w, const ContributionDto& c);
// The fields of a ContributionDto inside an object the caller opened (for
// records that carry more fields after them).
void write_contribution_fields(JsonWriter& w, const ContributionDto& c);
void write_json(JsonWriter& w, const ContributionAuditDto& a);

constexpr int64_t kDefaultContributionLimit = 200;
constexpr int64_t kDefaultAuditLimit = 50;

// The list queries (?1 is the limit), shared with the query-plan checks and
// the benchmark.
extern const char* const kListContributionsSql;
extern const char* const kListContributionAuditSql;

// The argument rules, checked before the database lock is taken (and again
// by the commands): an amount below one cent is "Amount must be positive.";
// a void reason shorter than 3 bytes once trimmed is "Provide a void reason.".
std::expected<void, std::string> check_amount(int64_t amount_cents);
std::expected<void, std::string> check_void_reason(std::string_view reason);

// Returns the new contribution's id.
std::expected<std::string, std::string> record_contribution(Held<db::Db>& conn, std::string_view actor,
                                                            const NewContribution& gift);
std::expected<void, std::string> correct_contribution(Held<db::Db>& conn, std::string_view actor,
                                                      const std::string& id, const Correction& correction);
std::expected<void, std::string> void_contribution(Held<db::Db>& conn, std::string_view actor,
                                                   const std::string& id, const std::string& reason);
// Newest gift date first, then newest recorded first; both statuses. The
// limit is SQLite's: 0 gives nothing, a negative value everything.
std::expected<std::vector<ContributionDto>, std::string> list_contributions(Held<db::Db>& conn,
                                                                            std::optional<int64_t> limit);
// Newest entries first.
std::expected<std::vector<ContributionAuditDto>, std::string> list_contribution_audit(
    Held<db::Db>& conn, std::optional<int64_t> limit);
// The same lists handed row by row to `each`; the record is reused from one
// call to the next.
std::expected<void, std::string> list_contributions(Held<db::Db>& conn, std::optional<int64_t> limit,
                                                    const std::function<void(const ContributionDto&)>& each);
std::expected<void, std::string> list_contribution_audit(
    Held<db::Db>& conn, std::optional<int64_t> limit,
    const std::function<void(const ContributionAuditDto&)>& each);

// Writes one audit entry inside the caller's open transaction. `detail_json`
// is the compact detail object. Returns SQLite's text on failure.
[[nodiscard]] db::Result<> append_audit(db::Db& conn, std::string_view contribution_id,
                                        std::string_view action, std::string_view actor,
                                        std::string_view detail_json);

// The detail objects of the three actions.
std::string create_detail(int64_t amount_cents, std::string_view gift_date);
std::string correct_detail(int64_t amount_cents, std::string_view fund_id, std::string_view gift_date);
std::string void_detail(std::string_view reason);

}  // namespace commands
