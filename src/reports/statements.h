// Giving statements beyond the single member and year: a member over any date
// range, a household's members together, every donor's posted total in a
// year, and the year-end tax statements for every donor (or household).
//
// A household statement and the year-end run by household take the members
// whose household is the household now (members.household_id at the time of
// the report); a member who moved takes all of their gifts of the period to
// the new household, and none stay with the old one.
//
// Year-end statements and donor totals count POSTED gifts only: a voided gift
// is neither listed nor counted. The range statements list voided gifts too,
// marked "VOIDED", and count only the posted ones, as the member statement does.
//
// The church's address, acknowledgment sentence and closing line for the
// printed statements live in the ledger file in statement_settings (one row,
// id 1). That table is created at start-up beside the query indexes; a
// backup carries it beside its data (backup/carried_tables.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "lib/json_writer.h"
#include "reports/reports.h"

namespace reports {

inline constexpr const char* kDefaultAcknowledgment =
    "No goods or services were provided in exchange for these contributions.";

struct DonorTotal {
  std::string member_id;
  std::string member_name;     // first name, a space, last name
  std::string household_name;  // "" when the member has no household
  int64_t gift_count = 0;
  int64_t total_cents = 0;
};

struct MemberRangeStatement {
  std::string member_id;  // as the caller passed it
  std::string member_name;
  std::string from_date;
  std::string to_date;
  std::vector<MemberStatementLine> lines;  // in gift-date order, voided ones too
  int64_t total_cents = 0;                 // the POSTED lines only
};

struct StatementMember {
  std::string member_id;
  std::string member_name;
};

// One gift on a statement that may hold several givers.
struct GiverLine {
  std::string gift_date;
  std::string member_id;
  std::string member_name;
  std::string fund_name;
  int64_t amount_cents = 0;
  std::string method;
  std::string status;
};

struct HouseholdStatement {
  std::string household_id;  // as the caller passed it
  std::string household_name;
  std::string from_date;
  std::string to_date;
  std::vector<StatementMember> members;  // the household's members now, by name
  std::vector<GiverLine> lines;          // by gift date, then giver's name
  std::vector<FundTotal> fund_totals;    // posted, funds with gifts only, by sort_order
  int64_t total_cents = 0;               // the POSTED lines only
};

// One year-end statement: a member alone (kind "member") or a household's
// members together (kind "household"). Posted gifts only.
struct YearEndStatement {
  std::string kind;
  std::string id;  // the member's or the household's id
  std::string name;
  std::vector<StatementMember> members;  // the givers on this statement, by name
  std::vector<GiverLine> lines;          // by gift date
  std::vector<FundTotal> fund_totals;    // funds with gifts only, by sort_order
  int64_t total_cents = 0;
};

struct StatementSettings {
  std::string address;
  std::string acknowledgment = kDefaultAcknowledgment;
  std::string closing;
};

struct YearEndRun {
  int32_t year = 0;
  std::string from_date;
  std::string to_date;
  bool by_household = false;
  std::string church_name;
  StatementSettings settings;
  std::vector<YearEndStatement> statements;  // ordered by name
};

extern const char* const kDonorGiftsSql;      // ?1 first day, ?2 last day
extern const char* const kDonorNamesSql;      // no parameters
extern const char* const kHouseholdLinesSql;  // ?1 household id, ?2 first day, ?3 last day
extern const char* const kYearEndLinesSql;    // ?1 first day, ?2 last day, ?3 1 to group by household
extern const char* const kYearEndCountSql;    // the same arguments

// Creates statement_settings when it is missing (one transaction).
[[nodiscard]] db::Result<> ensure_statement_settings_table(db::Db& conn);

// Every member with posted gifts dated in the year, by last name then first name.
std::expected<std::vector<DonorTotal>, std::string> donor_totals(db::Db& conn, int32_t year);
// The same over gifts dated from_date to to_date inclusive.
std::expected<std::vector<DonorTotal>, std::string> donor_totals_range(db::Db& conn,
                                                                       const std::string& from_date,
                                                                       const std::string& to_date);
// Gifts dated from_date to to_date inclusive. An unknown member: "Member not found.".
std::expected<MemberRangeStatement, std::string> member_statement_range(db::Db& conn,
                                                                        const std::string& member_id,
                                                                        const std::string& from_date,
                                                                        const std::string& to_date);
// An unknown household: "Household not found.".
std::expected<HouseholdStatement, std::string> household_statement(db::Db& conn,
                                                                   const std::string& household_id,
                                                                   const std::string& from_date,
                                                                   const std::string& to_date);
std::expected<YearEndRun, std::string> year_end_statements(db::Db& conn, int32_t year, bool by_household);

// The same run one statement at a time, for runs too large to hold whole:
// year_end_head gives the run without its statements (year, period, church
// name, settings), count_year_end_statements how many statements it has, and
// each_year_end_statement hands them to `each` in the run's order, gathering
// only one statement at a time. `each` returning false stops the run early
// (which is not a failure).
std::expected<YearEndRun, std::string> year_end_head(db::Db& conn, int32_t year, bool by_household);
std::expected<int64_t, std::string> count_year_end_statements(db::Db& conn, const YearEndRun& head);
std::expected<void, std::string> each_year_end_statement(
    db::Db& conn, const YearEndRun& head, const std::function<bool(const YearEndStatement&)>& each);

// The saved settings, or the defaults (empty address and closing, the usual
// acknowledgment) when none were saved.
std::expected<StatementSettings, std::string> get_statement_settings(db::Db& conn);
std::expected<void, std::string> set_statement_settings(db::Db& conn, const StatementSettings& s);

void write_json(JsonWriter& w, const DonorTotal& d);
void write_json(JsonWriter& w, const MemberRangeStatement& s);
void write_json(JsonWriter& w, const HouseholdStatement& s);
void write_json(JsonWriter& w, const YearEndRun& r);
void write_json(JsonWriter& w, const StatementSettings& s);

}  // namespace reports
