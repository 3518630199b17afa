// The list and report queries must not walk the contributions table through
// the status index: nearly every row is POSTED, so that index narrows nothing
// and a large ledger takes minutes. These checks read the planner's choices
// (EXPLAIN QUERY PLAN) on a ledger opened the way the program opens it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "commands/contributions.h"
#include "commands/history.h"
#include "commands/member_page.h"
#include "commands/pledge_page.h"
#include "commands/search.h"
#include "reports/exports.h"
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
      {"list_members", commands::kListMembersSql, "SEARCH mg USING PRIMARY KEY"},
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

// Every index the ledger keeps answers some command's query: an index no
// command reads only slows down every gift written, a restore and an import.
// The queries are those the commands run, and the lookups the foreign keys
// make when a referenced row is deleted or changed.
TEST(QueryPlans, EveryIndexIsReadBySomeCommand) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  commands::GiftFilter all, by_member, by_fund, by_status, dated;
  by_member.member_id = "m";
  by_fund.fund_id = "f";
  by_status.status = "VOIDED";
  dated.from_date = "2024-01-01";
  dated.to_date = "2024-12-31";
  const std::pair<const char*, std::string> queries[] = {
      {"list_members", commands::kListMembersSql},
      {"list_members_page by name", commands::member_page_sql(false, true)},
      {"list_members_page by giving", commands::member_page_sql(true, true)},
      {"search_members", commands::kSearchOrderSql},
      {"list_member_pledges", commands::kMemberPledgesSql},
      {"list_contributions", commands::kListContributionsSql},
      {"list_contribution_audit", commands::kListContributionAuditSql},
      {"list_contributions_page", commands::gift_page_sql(all)},
      {"list_contributions_page by member", commands::gift_page_sql(by_member)},
      {"list_contributions_page by fund", commands::gift_page_sql(by_fund)},
      {"list_contributions_page by status", commands::gift_page_sql(by_status)},
      {"list_contributions_page by dates", commands::gift_page_sql(dated)},
      {"list_gift_audit",
       "SELECT id, action, actor, detail_json, created_at FROM contribution_audit WHERE contribution_id = ?1 "
       "ORDER BY created_at"},
      {"list_pledges_page", commands::pledge_page_sql(true)},
      {"pledge_balances", reports::kPledgeBalancesSql},
      {"pledge_report", reports::kPledgeReportSql},
      {"member_statement", reports::kMemberStatementSql},
      {"financial_summary", reports::kFinancialSummarySql},
      {"donor_totals gifts", reports::kDonorGiftsSql},
      {"donor_totals names", reports::kDonorNamesSql},
      {"household_statement", reports::kHouseholdLinesSql},
      {"year_end_statements", reports::kYearEndLinesSql},
      {"year_end count", reports::kYearEndCountSql},
      {"report gifts", reports::kGiftsExportSql},
      {"report members", reports::kMembersExportSql},
      {"the totals guard's bound", ledger_totals::kPostedBoundSql},
      {"the totals guard's sum", ledger_totals::kPostedSumSql},
      {"delete_pledge", "SELECT COUNT(*) FROM contributions WHERE pledge_id = ?1"},
      {"delete_fund", "SELECT COUNT(*) FROM contributions WHERE fund_id = ?1"},
      {"merge_members", "SELECT id FROM contributions WHERE member_id = ?1 ORDER BY id"},
      {"merge_members pledges", "SELECT id FROM pledges WHERE member_id = ?1"},
      // The foreign keys' own lookups when the row referred to goes.
      {"foreign key: a gift deleted (its audit trail)",
       "SELECT 1 FROM contribution_audit WHERE contribution_id = ?1"},
      {"foreign key: a household deleted", "SELECT 1 FROM members WHERE household_id = ?1"},
  };
  std::set<std::string> read;
  const std::regex uses(R"(USING (?:COVERING )?INDEX (\w+))");
  for (const auto& [name, sql] : queries) {
    std::string p = plan(*state, sql);
    for (std::sregex_iterator it(p.begin(), p.end(), uses), end; it != end; ++it) read.insert((*it)[1]);
  }
  std::set<std::string> kept;
  auto st = db::prepare(
      state->db.value,
      "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(db::each_row(*st, [&] { kept.insert(st->text(0)); }));
  std::set<std::string> unread;
  for (const std::string& index : kept)
    if (!read.contains(index)) unread.insert(index);
  EXPECT_EQ(unread, std::set<std::string>{}) << "indexes no command reads";
}
