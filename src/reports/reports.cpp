/*
 * Runs the queries behind pledge balances, member statements and the fund summary, and writes the
 * results as JSON. Rows are read by column number, so a change to a SELECT list must be matched in
 * the function that reads it. Pledge rows are handed one at a time to a callback, while statements
 * and summaries are collected whole with a running total checked for overflow. Amounts stay in
 * integer cents throughout, and a failure comes back as the error text of a std::expected.
 */
#include "reports/reports.h"

#include "db/schema.h"
#include "commands/columns.h"

namespace reports {

namespace {

using commands::fail;

// A total beyond 64 bits fails as SQLite's own SUM does, never wraps.
constexpr const char* kOverflow = "integer overflow";

}  // namespace

// The macro is pasted in as a string literal and supplies column 5, the paid amount. The comma
// that follows it sits at the start of the next literal.
const char* const kPledgeBalancesSql =
    "SELECT p.id, p.member_id, m.first_name || ' ' || m.last_name, p.label, "
    "p.target_cents, " SF_PLEDGE_PAID_SQL
    ", p.fund_id, p.start_date, "
    "p.end_date "
    "FROM pledges p JOIN members m ON m.id = p.member_id "
    "ORDER BY p.start_date DESC";

// A NULL ?1 makes the WHERE true for every pledge; otherwise only that fund's pledges match. The
// fund name takes column 7, so the dates are at 8 and 9 here, not at 7 and 8 as in the balances
// query.
const char* const kPledgeReportSql =
    "SELECT p.id, p.member_id, m.first_name || ' ' || m.last_name, p.label, "
    "p.target_cents, " SF_PLEDGE_PAID_SQL
    ", p.fund_id, f.name, p.start_date, p.end_date "
    "FROM pledges p JOIN members m ON m.id = p.member_id JOIN funds f ON f.id = p.fund_id "
    "WHERE ?1 IS NULL OR p.fund_id = ?1 "
    "ORDER BY p.start_date DESC";

const char* const kMemberNameSql = "SELECT first_name || ' ' || last_name FROM members WHERE id = ?1";

// Both ends of the range are included. Voided gifts are returned as well, with their status, so
// the reader of the rows must decide what counts towards a total.
const char* const kMemberStatementSql =
    "SELECT c.gift_date, f.name, c.amount_cents, c.method, c.status "
    "FROM contributions c JOIN funds f ON f.id = c.fund_id "
    "WHERE c.member_id = ?1 AND c.gift_date >= ?2 AND c.gift_date <= ?3 "
    "ORDER BY c.gift_date";

// The status and date tests belong in the ON clause. In a WHERE they would drop a fund with no
// matching gifts; here such a fund keeps one row with a NULL amount, which COALESCE turns into 0.
const char* const kFinancialSummarySql =
    "SELECT f.id, f.name, COALESCE(SUM(c.amount_cents), 0) "
    "FROM funds f LEFT JOIN contributions c ON c.fund_id = f.id AND c.status = 'POSTED' "
    "AND c.gift_date >= ?1 AND c.gift_date <= ?2 "
    "GROUP BY f.id ORDER BY f.sort_order";

std::expected<void, std::string> pledge_balances(db::Db& conn,
                                                 const std::function<void(const PledgeBalance&)>& each) {
  auto st = db::prepare(conn, kPledgeBalancesSql);
  if (!st) return fail(st.error());
  // One object is refilled for each row, so a callback must copy whatever it wants to keep after
  // it returns.
  PledgeBalance p;
  return commands::each_row(*st, [&] {
    commands::assign_text(p.pledge_id, *st, 0);
    commands::assign_text(p.member_id, *st, 1);
    commands::assign_text(p.member_name, *st, 2);
    commands::assign_text(p.label, *st, 3);
    p.target_cents = st->int64(4);
    p.paid_cents = st->int64(5);
    // An overpaid pledge owes nothing. Subtract only when it cannot overflow:
    // when paid exceeds the target the answer is 0 whatever the numbers.
    p.outstanding_cents = p.paid_cents >= p.target_cents ? 0 : p.target_cents - p.paid_cents;
    commands::assign_text(p.fund_id, *st, 6);
    commands::assign_text(p.start_date, *st, 7);
    commands::assign_opt_text(p.end_date, *st, 8);
    each(p);
  });
}

std::expected<void, std::string> pledge_report(db::Db& conn, const PledgeFilter& filter,
                                               const std::function<void(const PledgeReportRow&)>& each) {
  auto st = db::prepare(conn, kPledgeReportSql);
  if (!st) return fail(st.error());
  st->bind(1, filter.fund_id);
  PledgeReportRow r;
  // An alias for the balance inside r, so filling p fills the row that is passed on.
  PledgeBalance& p = r.balance;
  return commands::each_row(*st, [&] {
    commands::assign_text(p.pledge_id, *st, 0);
    commands::assign_text(p.member_id, *st, 1);
    commands::assign_text(p.member_name, *st, 2);
    commands::assign_text(p.label, *st, 3);
    p.target_cents = st->int64(4);
    p.paid_cents = st->int64(5);
    // Paid 400 of 1000 leaves 600; paid 350 of 300 gives 0, not -50.
    p.outstanding_cents = p.paid_cents >= p.target_cents ? 0 : p.target_cents - p.paid_cents;
    commands::assign_text(r.fund_id, *st, 6);
    commands::assign_text(r.fund_name, *st, 7);
    // The fund id is held both in the row and in its balance, and the two must agree.
    p.fund_id = r.fund_id;
    commands::assign_text(p.start_date, *st, 8);
    commands::assign_opt_text(p.end_date, *st, 9);
    // What is owed is worked out here and not in the SQL, so the open filter has to wait until the
    // row is read. Without open_only, paid and ended pledges pass through and today is not
    // consulted.
    if (filter.open_only && p.outstanding_cents <= 0) return;
    // Ended: its last day is before today (dates as the ledger writes them, YYYY-MM-DD).
    if (filter.open_only && p.end_date && *p.end_date < filter.today) return;
    each(r);
  });
}

std::expected<std::vector<PledgeBalance>, std::string> pledge_balances(db::Db& conn) {
  std::vector<PledgeBalance> out;
  // The copy in push_back is needed because the streaming overload reuses its object. If reading
  // fails, the rows gathered so far are dropped and only the error is returned.
  auto r = pledge_balances(conn, [&out](const PledgeBalance& p) { out.push_back(p); });
  if (!r) return fail(r.error());
  return out;
}

std::expected<MemberStatement, std::string> member_statement(db::Db& conn, const std::string& member_id,
                                                             int32_t year) {
  MemberStatement s;
  s.member_id = member_id;
  s.year = year;
  {
    auto st = db::prepare(conn, kMemberNameSql);
    if (!st) return fail("Member not found.");
    st->bind(1, std::string_view(member_id));
    auto row = st->step();
    // A failed step and an id with no row give the same message. The check must come before
    // text(0), which needs a current row.
    if (!row || !*row) return fail("Member not found.");
    s.member_name = st->text(0);
  }
  // For 2021 the range is 2021-01-01 to 2021-12-31, both days included. Dates are compared as
  // text, which matches calendar order when the year has four digits.
  std::string first = std::to_string(year) + "-01-01";
  std::string last = std::to_string(year) + "-12-31";
  auto st = db::prepare(conn, kMemberStatementSql);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(member_id));
  st->bind(2, std::string_view(first));
  st->bind(3, std::string_view(last));
  for (;;) {
    auto row = st->step();
    // A step has three outcomes: an error, the end of the rows, or a row to read. The error must
    // be tested first, because *row is valid only when there is none.
    if (!row) return fail(row.error());
    if (!*row) break;
    MemberStatementLine l{st->text(0), st->text(1), st->int64(2), st->text(3), st->text(4)};
    // Only POSTED gifts reach the addition; a voided one is skipped by the && but still listed
    // below. The builtin stores the sum in total_cents and returns true if it did not fit.
    if (l.status == "POSTED" && __builtin_add_overflow(s.total_cents, l.amount_cents, &s.total_cents))
      return fail(kOverflow);
    s.lines.push_back(std::move(l));
  }
  return s;
}

std::expected<FinancialSummary, std::string> financial_summary(db::Db& conn, const std::string& from_date,
                                                               const std::string& to_date) {
  FinancialSummary s;
  s.from_date = from_date;
  s.to_date = to_date;
  auto st = db::prepare(conn, kFinancialSummarySql);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(from_date));
  st->bind(2, std::string_view(to_date));
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    FundTotal t{st->text(0), st->text(1), st->int64(2)};
    // SQLite's SUM guards each fund's total, but not their sum: two funds of 5e18 cents each fit
    // in 64 bits and together do not. No status test is needed, as the query has already left out
    // voided gifts.
    if (__builtin_add_overflow(s.grand_total_cents, t.total_cents, &s.grand_total_cents))
      return fail(kOverflow);
    s.fund_totals.push_back(std::move(t));
  }
  return s;
}

void write_json(JsonWriter& w, const PledgeBalance& p) {
  w.begin_object();
  w.field("pledge_id", p.pledge_id);
  w.field("member_id", p.member_id);
  w.field("member_name", p.member_name);
  w.field("label", p.label);
  w.field("target_cents", p.target_cents);
  w.field("paid_cents", p.paid_cents);
  w.field("outstanding_cents", p.outstanding_cents);
  w.field("fund_id", p.fund_id);
  w.field("start_date", p.start_date);
  w.field("end_date", p.end_date);
  w.end_object();
}

// Writes the balance and the fund as one flat object, with the fund's id and name ahead of the
// label. The field order is part of the reply's exact text, so moving a field changes the output.
void write_json(JsonWriter& w, const PledgeReportRow& r) {
  const PledgeBalance& p = r.balance;
  w.begin_object();
  w.field("pledge_id", p.pledge_id);
  w.field("member_id", p.member_id);
  w.field("member_name", p.member_name);
  w.field("fund_id", r.fund_id);
  w.field("fund_name", r.fund_name);
  w.field("label", p.label);
  w.field("target_cents", p.target_cents);
  w.field("paid_cents", p.paid_cents);
  w.field("outstanding_cents", p.outstanding_cents);
  w.field("start_date", p.start_date);
  w.field("end_date", p.end_date);
  w.end_object();
}

// Adds a key and its array to an object the caller has already begun, and leaves that object open
// for more fields.
void write_statement_lines(JsonWriter& w, const std::vector<MemberStatementLine>& lines) {
  w.key("lines");
  w.begin_array();
  for (const MemberStatementLine& l : lines) {
    w.begin_object();
    w.field("gift_date", l.gift_date);
    w.field("fund_name", l.fund_name);
    w.field("amount_cents", l.amount_cents);
    w.field("method", l.method);
    w.field("status", l.status);
    w.end_object();
  }
  w.end_array();
}

void write_json(JsonWriter& w, const MemberStatement& s) {
  w.begin_object();
  w.field("member_id", s.member_id);
  w.field("member_name", s.member_name);
  w.field("year", s.year);
  write_statement_lines(w, s.lines);
  // The total covers posted gifts only, so it can be less than the sum of the lines written above.
  w.field("total_cents", s.total_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const FinancialSummary& s) {
  w.begin_object();
  w.field("from_date", s.from_date);
  w.field("to_date", s.to_date);
  w.key("fund_totals");
  w.begin_array();
  for (const FundTotal& t : s.fund_totals) {
    w.begin_object();
    w.field("fund_id", t.fund_id);
    w.field("fund_name", t.fund_name);
    w.field("total_cents", t.total_cents);
    w.end_object();
  }
  w.end_array();
  w.field("grand_total_cents", s.grand_total_cents);
  w.end_object();
}

}  // namespace reports
