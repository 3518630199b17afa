// The list and report queries must not walk the contributions table through
// the status index: nearly every row is POSTED, so that index narrows nothing
// and a large ledger takes minutes. These checks read the planner's choices
// (EXPLAIN QUERY PLAN) on a ledger opened the way the program opens it.
#include <gtest/gtest.h>

#include "commands/contributions.h"
#include "commands/members.h"
#include "db/ledger_totals.h"
#include "lib/test_util.h"
#include "reports/reports.h"
#include "reports/statements.h"

namespace {

std::string plan(AppState& state, const std::string& sql) { return testutil::query_plan(state, sql); }

}  // namespace

TEST(QueryPlans, NoQueryWalksContributionsThroughTheStatusIndex) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  struct Case {
    const char* name;
    const char* sql;
    const char* must_use;  // the index that answers the query
  };
  const Case cases[] = {
      {"list_members", commands::kListMembersSql, "idx_contributions_member_status_amount"},
      {"pledge_balances", reports::kPledgeBalancesSql, "SEARCH pp USING PRIMARY KEY"},
      {"pledge_report", reports::kPledgeReportSql, "SEARCH pp USING PRIMARY KEY"},
      {"financial_summary", reports::kFinancialSummarySql, "idx_contributions_fund_date_status_amount"},
      {"member_statement", reports::kMemberStatementSql, "USING INDEX idx_contributions_page_member"},
      {"list_contributions", commands::kListContributionsSql,
       "SCAN c USING INDEX idx_contributions_page_date"},
      {"list_contribution_audit", commands::kListContributionAuditSql, "idx_contribution_audit_created"},
      {"donor_totals gifts", reports::kDonorGiftsSql,
       "USING COVERING INDEX idx_contributions_posted_by_date"},
      {"donor_totals names", reports::kDonorNamesSql, "SCAN m USING COVERING INDEX idx_members_alphabetical"},
      {"year_end_statements", reports::kYearEndLinesSql, "idx_contributions_posted_by_date"},
      {"year_end_count", reports::kYearEndCountSql, "idx_contributions_posted_by_date"},
      {"household_statement", reports::kHouseholdLinesSql, "USING INDEX idx_contributions_page_member"},
      {"household_statement", reports::kHouseholdLinesSql, "SEARCH m USING INDEX idx_members_household"},
  };
  for (const Case& c : cases) {
    std::string p = plan(*state, c.sql);
    EXPECT_EQ(p.find("idx_contributions_status"), std::string::npos) << c.name << ":\n" << p;
    EXPECT_NE(p.find(c.must_use), std::string::npos) << c.name << ":\n" << p;
    // No full pass over contributions or the audit trail.
    EXPECT_EQ(p.find("SCAN c\n"), std::string::npos) << c.name << ":\n" << p;
    EXPECT_EQ(p.find("SCAN contribution_audit\n"), std::string::npos) << c.name << ":\n" << p;
  }
  // The audit list and the member list read in index order instead of sorting everything.
  EXPECT_EQ(plan(*state, commands::kListContributionAuditSql).find("TEMP B-TREE"), std::string::npos);
  std::string members = plan(*state, commands::kListMembersSql);
  EXPECT_NE(members.find("SCAN m USING INDEX idx_members_name"), std::string::npos) << members;
  EXPECT_EQ(members.find("TEMP B-TREE"), std::string::npos) << members;
  // The donor totals neither group nor sort in a temporary b-tree: the gifts
  // are totalled as read and the members come in name order (ties by id).
  for (const char* sql : {reports::kDonorGiftsSql, reports::kDonorNamesSql}) {
    std::string p = plan(*state, sql);
    EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
  }
}

// The query indexes change how answers are found, never what they are: every
// list and report answers byte for byte the same once they are dropped and
// only the indexes of the versioned schema remain.
TEST(QueryPlans, AnswersDoNotDependOnTheQueryIndexes) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  AppState& s = *state;
  // 300 members sharing 25 names (many ties), 40 pledges, 3000 gifts over
  // three years on six funds, every 29th voided; ids are not in name order.
  ASSERT_TRUE(db::exec(s.db.value, R"SQL(
INSERT INTO funds (id, name, sort_order) VALUES ('f4', 'Building', 3), ('f5', 'Youth', 1), ('f6', 'Camp', 4);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO members (id, first_name, last_name, active, created_at, updated_at)
  SELECT printf('m%03d', (i * 37) % 300), substr('AnnBobCyDanEve', 1 + 3 * (i % 5), 3),
         CASE i % 5 WHEN 0 THEN 'Lee' WHEN 1 THEN 'de Vries' WHEN 2 THEN 'Ray' WHEN 3 THEN 'Älter' ELSE 'LEE' END,
         i % 7 != 0, 't', 't' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, created_at, updated_at)
  SELECT printf('p%02d', i), printf('m%03d', (i * 11) % 300), 'fund_missions', 'Pledge ' || i, 1000 * i,
         printf('202%d-0%d-01', i % 3, 1 + i % 9), 't', 't' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, status,
                           created_at, updated_at)
  SELECT printf('c%04d', (i * 1013) % 3000), printf('m%03d', (i * i) % 300),
         CASE i % 6 WHEN 0 THEN 'fund_tithe' WHEN 1 THEN 'fund_offering' WHEN 2 THEN 'fund_missions'
                    WHEN 3 THEN 'f4' WHEN 4 THEN 'f5' ELSE 'f6' END,
         CASE WHEN i % 4 = 0 THEN printf('p%02d', 1 + i % 40) END, 1 + (i * 7907) % 50000,
         printf('202%d-%02d-%02d', i % 3, 1 + i % 12, 1 + i % 28), 'CASH',
         CASE WHEN i % 29 = 0 THEN 'VOIDED' ELSE 'POSTED' END, printf('2024-01-01T00:00:%04d', i % 97), 't' FROM n;
INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, created_at)
  SELECT 'a' || id, id, 'CREATE', 'admin', '{}', created_at || id FROM contributions;
)SQL"));
  std::string busy = testutil::query_text(s,
                                          "SELECT member_id FROM contributions GROUP BY member_id "
                                          "ORDER BY COUNT(*) DESC, member_id LIMIT 1");
  struct Call {
    const char* cmd;
    std::string args;
  };
  const Call calls[] = {
      {"list_members", "{}"},
      {"list_contributions", R"({"limit":100})"},
      {"list_contributions", R"({"limit":-1})"},
      {"list_contribution_audit", R"({"limit":30})"},
      {"pledge_balances", "{}"},
      {"member_statement", "{\"memberId\":\"" + busy + "\",\"year\":2021}"},
      {"financial_summary", R"({"fromDate":"2021-01-01","toDate":"2021-12-31"})"},
      {"financial_summary", R"({"fromDate":"2020-03-05","toDate":"2022-07-01"})"},
      {"donor_totals", R"({"year":2021})"},
      {"year_end_statements", R"({"year":2021,"byHousehold":false})"},
      {"year_end_statements", R"({"year":2021,"byHousehold":true})"},
      {"member_statement_range",
       "{\"memberId\":\"" + busy + "\",\"fromDate\":\"2020-06-01\",\"toDate\":\"2021-06-30\"}"},
  };
  std::vector<std::string> with;
  for (const Call& c : calls) with.push_back(testutil::ok(s, c.cmd, c.args));
  EXPECT_GT(with[0].size(), 10000u);
  ASSERT_TRUE(db::exec(s.db.value, R"SQL(
DROP INDEX idx_members_name;
DROP INDEX idx_contributions_member_status_amount;
DROP INDEX idx_contributions_pledge_status_amount;
DROP INDEX idx_contributions_fund_date_status_amount;
DROP INDEX idx_contribution_audit_created;
DROP INDEX idx_contributions_posted_by_date;
DROP INDEX idx_members_alphabetical;
)SQL"));
  ASSERT_NE(plan(s, commands::kListMembersSql).find("TEMP B-TREE"), std::string::npos);
  for (size_t i = 0; i < std::size(calls); ++i)
    EXPECT_EQ(testutil::ok(s, calls[i].cmd, calls[i].args), with[i]) << calls[i].cmd << " " << calls[i].args;
}

TEST(QueryPlans, TheTotalsGuardReadsTheEndsOfIndexesAndSumsACoveringIndex) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  std::string bound = plan(*state, ledger_totals::kPostedBoundSql);
  EXPECT_NE(bound.find("idx_contributions_amount_by_status"), std::string::npos) << bound;
  EXPECT_EQ(bound.find("SCAN contributions\n"), std::string::npos) << bound;
  EXPECT_EQ(bound.find("SCAN contributions USING"), std::string::npos) << bound;
  std::string sum = plan(*state, ledger_totals::kPostedSumSql);
  EXPECT_NE(sum.find("USING COVERING INDEX idx_contributions_amount_by_status"), std::string::npos) << sum;
}
