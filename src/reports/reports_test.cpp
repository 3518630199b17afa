/*
 * Each test builds its own ledger, fills it through the command helpers and compares the JSON
 * reply, often as whole text, so key order, row order and escaping are checked along with the
 * amounts. Rows that the commands would refuse or cannot express are written by direct SQL on the
 * same connection. Most tests reach the reports by command name; the last one calls the report
 * functions themselves and so checks the typed results and error texts.
 */
#include "reports/reports.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// The Ledger base is built before these two initialisers run, which is why they can already pass
// *this to add_member. Ann is added before Bob.
struct Books : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Ray");
};

// A gift written straight into the table, as a file from elsewhere may hold
// it: the commands refuse gifts that would take the total past 64 bits.
void insert_gift(Ledger& l, const std::string& id, const std::string& member, const std::string& fund,
                 const std::string& cents, const std::string& date, const std::string& pledge = "") {
  // The values are pasted in without escaping, so none may hold a single quote. An empty pledge
  // becomes SQL NULL, meaning not linked. Method and status are not named and take the table's
  // defaults; the overflow tests need that default to count as posted.
  std::string sql =
      "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, "
      "created_at, updated_at) VALUES ('" +
      id + "','" + member + "','" + fund + "'," + (pledge.empty() ? "NULL" : "'" + pledge + "'") + "," +
      cents + ",'" + date + "','t','t')";
  // ASSERT_TRUE works only in a function returning void, and a failure leaves just this helper:
  // the calling test runs on.
  ASSERT_TRUE(db::exec(l.s().db.value, sql.c_str()));
}

// The year goes in as a bare JSON number, so negative years can be asked for too.
std::string statement(Ledger& l, const std::string& member, int64_t year) {
  return l.ok("member_statement", "{\"memberId\":" + q(member) + ",\"year\":" + std::to_string(year) + "}");
}

}  // namespace

// Worked amounts: "Small" has 400 + 350 = 750 paid on a target of 500, so outstanding is 0 and not
// -250. "Roof" has 1000 paid on 3000, which leaves 2000.
TEST(PledgeBalances, PaidCountsPostedLinkedGiftsOfAnyDate) {
  Books b;
  // The pledges are added with start dates 2024, 2025 and 2023, so the expected order can't come
  // from the order of insertion.
  std::string open = add_pledge(b, b.ann, "fund_missions", 10000, "2024-01-01", "Missions 2024");
  std::string over = add_pledge(b, b.bob, "fund_tithe", 500, "2025-06-01", "Small");
  std::string part = add_pledge(b, b.ann, "fund_tithe", 3000, "2023-01-01", "Roof");
  add_gift(b, b.bob, "fund_tithe", 400, "2025-07-01", ",\"pledgeId\":" + q(over));
  add_gift(b, b.bob, "fund_tithe", 350, "2019-01-01",
           ",\"pledgeId\":" + q(over));  // before the pledge: counts
  add_gift(b, b.ann, "fund_tithe", 1000, "2023-02-01", ",\"pledgeId\":" + q(part));
  // This gift keeps its pledge link after voiding. If voided gifts counted, "Roof" would show 2500
  // paid.
  void_gift(b, add_gift(b, b.ann, "fund_tithe", 1500, "2023-03-01", ",\"pledgeId\":" + q(part)));
  // Same member and same fund as "Roof": matching gifts by those instead of by the link would give
  // 10999 paid.
  add_gift(b, b.ann, "fund_tithe", 9999, "2023-03-01");  // not linked
  // A closed pledge shows its end date.
  ASSERT_EQ(b.ok("update_pledge", "{\"id\":" + q(part) +
                                      R"(,"fundId":"fund_tithe","label":"Roof","targetCents":3000,)"
                                      R"("startDate":"2023-01-01","endDate":"2023-12-31"})"),
            "null");
  // Newest start date first; outstanding never below 0, paid kept in full;
  // each pledge's fund and period follow the amounts.
  EXPECT_EQ(
      b.ok("pledge_balances"),
      "[{\"pledge_id\":" + q(over) + ",\"member_id\":" + q(b.bob) +
          R"(,"member_name":"Bob Ray","label":"Small","target_cents":500,"paid_cents":750,"outstanding_cents":0,)"
          R"("fund_id":"fund_tithe","start_date":"2025-06-01","end_date":null},)"
          "{\"pledge_id\":" +
          q(open) + ",\"member_id\":" + q(b.ann) +
          R"(,"member_name":"Ann Lee","label":"Missions 2024","target_cents":10000,"paid_cents":0,"outstanding_cents":10000,)"
          R"("fund_id":"fund_missions","start_date":"2024-01-01","end_date":null},)"
          "{\"pledge_id\":" +
          q(part) + ",\"member_id\":" + q(b.ann) +
          R"(,"member_name":"Ann Lee","label":"Roof","target_cents":3000,"paid_cents":1000,"outstanding_cents":2000,)"
          R"("fund_id":"fund_tithe","start_date":"2023-01-01","end_date":"2023-12-31"}])");
}

TEST(PledgeBalances, EmptyAndInactiveMembers) {
  Books b;
  EXPECT_EQ(b.ok("pledge_balances"), "[]");
  add_pledge(b, b.ann, "fund_tithe", 1, "2025-01-01");
  // Making the member inactive must not take the pledge off the list.
  ASSERT_EQ(
      b.ok("update_member", "{\"id\":" + q(b.ann) + R"(,"firstName":"Ann","lastName":"Lee","active":false})"),
      "null");
  EXPECT_EQ(elements(b.ok("pledge_balances")).size(), 1u);
  // No session needed.
  b.s().session.value = SessionState{};
  EXPECT_EQ(elements(b.ok("pledge_balances")).size(), 1u);
}

TEST(PledgeBalances, HugeSumsDoNotWrap) {
  Books b;
  // 9223372036854775807 is the largest signed 64-bit value. Target and paid are both at the limit
  // here, and their difference of 0 still fits.
  std::string p = add_pledge(b, b.ann, "fund_tithe", 9223372036854775807, "2025-01-01");
  add_gift(b, b.ann, "fund_tithe", 9223372036854775807, "2025-01-01", ",\"pledgeId\":" + q(p));
  EXPECT_EQ(field(elements(b.ok("pledge_balances"))[0], "outstanding_cents"), "0");
  // One cent more, linked to the same pledge, takes the paid sum to 2^63, which no longer fits, so
  // the whole report fails instead of showing a negative amount.
  insert_gift(b, "x", b.ann, "fund_tithe", "1", "2025-01-01", p);
  EXPECT_EQ(b.err("pledge_balances"), "integer overflow");
}

TEST(MemberStatement, ListsTheYearInDateOrderAndTotalsPostedLines) {
  Books b;
  // The new name holds quotes and an ampersand: the reply must escape the quotes and leave the
  // ampersand as it is.
  ASSERT_TRUE(
      db::exec(b.s().db.value, "UPDATE funds SET name = 'Tithes & \"Firstfruits\"' WHERE id = 'fund_tithe'"));
  // Gifts are entered out of date order, with two exactly on the first and last day of the year.
  // The posted ones make 100 + 200 + 400 = 700; the voided 5000 is listed but not added.
  add_gift(b, b.ann, "fund_tithe", 100, "2025-12-31");
  add_gift(b, b.ann, "fund_missions", 200, "2025-01-01");
  void_gift(b, add_gift(b, b.ann, "fund_offering", 5000, "2025-06-15"));
  add_gift(b, b.ann, "fund_tithe", 400, "2025-06-14");
  add_gift(b, b.ann, "fund_tithe", 800, "2026-01-01");   // next year
  add_gift(b, b.ann, "fund_tithe", 1600, "2024-12-31");  // last year
  add_gift(b, b.bob, "fund_tithe", 3200, "2025-05-05");  // someone else
  EXPECT_EQ(
      statement(b, b.ann, 2025),
      "{\"member_id\":" + q(b.ann) +
          R"(,"member_name":"Ann Lee","year":2025,"lines":[)"
          R"({"gift_date":"2025-01-01","fund_name":"Missions","amount_cents":200,"method":"CASH","status":"POSTED"},)"
          R"({"gift_date":"2025-06-14","fund_name":"Tithes & \"Firstfruits\"","amount_cents":400,"method":"CASH","status":"POSTED"},)"
          R"({"gift_date":"2025-06-15","fund_name":"Offerings","amount_cents":5000,"method":"CASH","status":"VOIDED"},)"
          R"({"gift_date":"2025-12-31","fund_name":"Tithes & \"Firstfruits\"","amount_cents":100,"method":"CASH","status":"POSTED"}],)"
          R"("total_cents":700})");
}

TEST(MemberStatement, EmptyYearUnknownMemberAndOddYears) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 100, "2025-03-03");
  // A known member without gifts gets a full statement with no lines and a total of 0; only an
  // unknown id is an error.
  EXPECT_EQ(
      statement(b, b.bob, 2025),
      "{\"member_id\":" + q(b.bob) + R"(,"member_name":"Bob Ray","year":2025,"lines":[],"total_cents":0})");
  EXPECT_EQ(b.err("member_statement", R"({"memberId":"nobody","year":2025})"), "Member not found.");
  // The year is written in plain decimal, unpadded: 5 covers "5-01-01" to "5-12-31".
  add_gift(b, b.bob, "fund_tithe", 7, "5-06-01");
  // For year -12 the bounds are "-12-01-01" and "-12-12-31", and this text sorts between them. It
  // sorts before "5-01-01", so the statement for year 5 leaves it out.
  add_gift(b, b.bob, "fund_tithe", 9, "-12-06-01");
  EXPECT_EQ(field(statement(b, b.bob, 5), "total_cents"), "7");
  EXPECT_EQ(field(statement(b, b.bob, -12), "total_cents"), "9");
  EXPECT_EQ(field(statement(b, b.bob, -12), "year"), "-12");
  // The member id comes back exactly as passed.
  ASSERT_TRUE(db::exec(b.s().db.value,
                       "INSERT INTO members (id, first_name, last_name, created_at, updated_at) "
                       "VALUES ('Odd \"id\"', 'Q', '', 't', 't')"));
  // The quotes in the id must survive both the parsing of the request and the writing of the
  // reply. The name "Q " shows that the joining space stays when the last name is empty.
  EXPECT_EQ(b.ok("member_statement", R"({"memberId":"Odd \"id\"","year":2025})"),
            R"({"member_id":"Odd \"id\"","member_name":"Q ","year":2025,"lines":[],"total_cents":0})");
}

TEST(MemberStatement, TotalBeyond64BitsFailsInsteadOfWrapping) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 9223372036854775807, "2025-01-01");
  // The two gifts are in different funds, so neither fund's own sum overflows; only the
  // statement's total does.
  insert_gift(b, "x", b.ann, "fund_missions", "1", "2025-01-02");
  EXPECT_EQ(b.err("member_statement", "{\"memberId\":" + q(b.ann) + ",\"year\":2025}"), "integer overflow");
}

TEST(FinancialSummary, EveryFundBySortOrderWithInclusiveBounds) {
  Books b;
  // Sort orders -5 and 7 place the new funds before and after the three that the ledger already
  // has.
  ASSERT_TRUE(db::exec(b.s().db.value,
                       "INSERT INTO funds (id, name, sort_order) VALUES ('fund_building', 'Building', -5), "
                       "('fund_youth', 'Youth', 7)"));
  // Each amount is double the one before, so a wrong total tells which gifts were counted: 300 can
  // only be 100 + 200, the two gifts on the boundary days.
  add_gift(b, b.ann, "fund_tithe", 100, "2025-01-01");
  add_gift(b, b.bob, "fund_tithe", 200, "2025-12-31");
  add_gift(b, b.ann, "fund_missions", 400, "2025-07-04");
  add_gift(b, b.ann, "fund_tithe", 800, "2026-01-01");
  add_gift(b, b.ann, "fund_tithe", 1600, "2024-12-31");
  // The only gift of this fund is voided, yet the fund must still be listed, with 0.
  void_gift(b, add_gift(b, b.ann, "fund_building", 3200, "2025-03-03"));
  EXPECT_EQ(b.ok("financial_summary", R"({"fromDate":"2025-01-01","toDate":"2025-12-31"})"),
            R"({"from_date":"2025-01-01","to_date":"2025-12-31","fund_totals":[)"
            R"({"fund_id":"fund_building","fund_name":"Building","total_cents":0},)"
            R"({"fund_id":"fund_tithe","fund_name":"Tithes","total_cents":300},)"
            R"({"fund_id":"fund_offering","fund_name":"Offerings","total_cents":0},)"
            R"({"fund_id":"fund_missions","fund_name":"Missions","total_cents":400},)"
            R"({"fund_id":"fund_youth","fund_name":"Youth","total_cents":0}],"grand_total_cents":700})");
  // A range that runs backwards gives every fund with 0; dates come back as given.
  EXPECT_EQ(b.ok("financial_summary", R"({"fromDate":"2025-12-31","toDate":"2025-01-01 \"x\""})"),
            R"({"from_date":"2025-12-31","to_date":"2025-01-01 \"x\"","fund_totals":[)"
            R"({"fund_id":"fund_building","fund_name":"Building","total_cents":0},)"
            R"({"fund_id":"fund_tithe","fund_name":"Tithes","total_cents":0},)"
            R"({"fund_id":"fund_offering","fund_name":"Offerings","total_cents":0},)"
            R"({"fund_id":"fund_missions","fund_name":"Missions","total_cents":0},)"
            R"({"fund_id":"fund_youth","fund_name":"Youth","total_cents":0}],"grand_total_cents":0})");
}

TEST(FinancialSummary, EmptyLedgerAndHugeTotals) {
  Ledger l(false);
  EXPECT_EQ(l.ok("financial_summary", R"({"fromDate":"","toDate":"9999"})"),
            R"({"from_date":"","to_date":"9999","fund_totals":[)"
            R"({"fund_id":"fund_tithe","fund_name":"Tithes","total_cents":0},)"
            R"({"fund_id":"fund_offering","fund_name":"Offerings","total_cents":0},)"
            R"({"fund_id":"fund_missions","fund_name":"Missions","total_cents":0}],"grand_total_cents":0})");
  testutil::open_session(l.s());
  std::string m = add_member(l, "A", "B");
  add_gift(l, m, "fund_tithe", 9223372036854775807, "2025-01-01");
  // The commands refuse a second such gift; a file written elsewhere may
  // still hold one, and the summary then fails instead of wrapping.
  insert_gift(l, "x1", m, "fund_missions", "9223372036854775807", "2025-01-01");
  // Bounds are compared as text, so a bare year works: "2025" sorts before "2025-01-01", and that
  // before "2026". Each fund's sum still fits here; only the grand total overflows.
  EXPECT_EQ(l.err("financial_summary", R"({"fromDate":"2025","toDate":"2026"})"), "integer overflow");
  // Now the missions fund alone is past the limit, so the overflow already arises within a single
  // fund's sum.
  insert_gift(l, "x2", m, "fund_missions", "1", "2025-01-01");
  EXPECT_EQ(l.err("financial_summary", R"({"fromDate":"2025","toDate":"2026"})"), "integer overflow");
}

TEST(Reports, FunctionsTakeTheOpenConnection) {
  Books b;
  add_pledge(b, b.ann, "fund_tithe", 100, "2025-01-01");
  // This gift is not linked to the pledge, so 100 stays outstanding below while the statement and
  // the summary count 40.
  add_gift(b, b.ann, "fund_tithe", 40, "2025-02-02");
  // This is the connection the commands above wrote through, so the functions see their rows.
  db::Db& conn = b.s().db.value;
  auto balances = reports::pledge_balances(conn);
  // ASSERT ends the test here on failure, before the result is dereferenced.
  ASSERT_TRUE(balances);
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ((*balances)[0].outstanding_cents, 100);
  auto s = reports::member_statement(conn, b.ann, 2025);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_cents, 40);
  EXPECT_EQ(reports::member_statement(conn, "nobody", 2025).error(), "Member not found.");
  auto f = reports::financial_summary(conn, "2025-01-01", "2025-12-31");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->grand_total_cents, 40);
  // A database failure comes back as SQLite's own text.
  ASSERT_TRUE(db::exec(conn, "ALTER TABLE pledges RENAME TO old_pledges"));
  EXPECT_EQ(reports::pledge_balances(conn).error(), "no such table: pledges");
}
