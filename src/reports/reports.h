// Reports: the balance of every pledge, a member's giving statement for one
// calendar year, and the posted totals per fund over a date range.
//
// Each report reads the open connection (the caller holds the database lock
// for the whole run) and never writes. Only POSTED gifts count towards any
// total; a statement lists voided gifts too, marked "VOIDED". Dates are the
// stored text and are compared as text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "lib/json_writer.h"

namespace reports {

struct FundTotal {
  std::string fund_id;
  std::string fund_name;
  int64_t total_cents = 0;
};

struct PledgeBalance {
  std::string pledge_id;
  std::string member_id;
  std::string member_name;  // first name, a space, last name
  std::string label;
  int64_t target_cents = 0;
  int64_t paid_cents = 0;         // every posted gift linked to the pledge, any date
  int64_t outstanding_cents = 0;  // target minus paid, never below 0
  std::string fund_id;
  std::string start_date;               // the pledge's period: from this date
  std::optional<std::string> end_date;  // to this date; none while the pledge is open
};

// A pledge balance with its fund, for the filtered list of the Reports panel.
struct PledgeReportRow {
  PledgeBalance balance;
  std::string fund_id;
  std::string fund_name;
};

struct PledgeFilter {
  std::optional<std::string> fund_id;  // nullopt: every fund
  // Only open pledges: something outstanding, and not ended before `today`
  // (no end date, or one on `today` or later).
  bool open_only = false;
  std::string today;  // YYYY-MM-DD, read with open_only
};

struct MemberStatementLine {
  std::string gift_date;
  std::string fund_name;
  int64_t amount_cents = 0;
  std::string method;
  std::string status;
};

struct MemberStatement {
  std::string member_id;  // as the caller passed it
  std::string member_name;
  int32_t year = 0;
  std::vector<MemberStatementLine> lines;  // in gift-date order
  int64_t total_cents = 0;                 // the POSTED lines only
};

struct FinancialSummary {
  std::string from_date;
  std::string to_date;
  std::vector<FundTotal> fund_totals;  // every fund, by sort_order
  int64_t grand_total_cents = 0;
};

// The report queries, shared with the query-plan checks and the benchmark.
extern const char* const kPledgeBalancesSql;
extern const char* const kMemberNameSql;        // ?1 member id
extern const char* const kMemberStatementSql;   // ?1 member id, ?2 first day, ?3 last day
extern const char* const kFinancialSummarySql;  // ?1 from date, ?2 to date
extern const char* const kPledgeReportSql;      // ?1 fund id or NULL for every fund

// Every pledge, newest start date first.
std::expected<std::vector<PledgeBalance>, std::string> pledge_balances(db::Db& conn);
// The same, handing each balance to `each` in turn; the record is reused from
// one call to the next.
std::expected<void, std::string> pledge_balances(db::Db& conn,
                                                 const std::function<void(const PledgeBalance&)>& each);
// The pledges of one fund (or of every fund), newest start date first, as
// pledge_balances counts them, each with its period; with open_only only
// those with an outstanding amount above 0 whose end date has not passed.
std::expected<void, std::string> pledge_report(db::Db& conn, const PledgeFilter& filter,
                                               const std::function<void(const PledgeReportRow&)>& each);
// Gifts dated YEAR-01-01 to YEAR-12-31 inclusive. An unknown member: "Member not found.".
std::expected<MemberStatement, std::string> member_statement(db::Db& conn, const std::string& member_id,
                                                             int32_t year);
// Posted totals of every fund for gifts dated from_date to to_date inclusive.
std::expected<FinancialSummary, std::string> financial_summary(db::Db& conn, const std::string& from_date,
                                                               const std::string& to_date);

void write_json(JsonWriter& w, const PledgeBalance& p);
void write_json(JsonWriter& w, const PledgeReportRow& p);
void write_json(JsonWriter& w, const MemberStatement& s);
// The "lines" key and array of a member's statement (also of the range statement).
void write_statement_lines(JsonWriter& w, const std::vector<MemberStatementLine>& lines);
void write_json(JsonWriter& w, const FinancialSummary& s);

}  // namespace reports
