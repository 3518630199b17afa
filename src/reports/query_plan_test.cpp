// The list and report queries must not walk the contributions table through
// the status index: nearly every row is POSTED, so that index narrows nothing
// and a large ledger takes minutes. These checks read the planner's choices
// (EXPLAIN QUERY PLAN) on a ledger opened the way the program opens it.
#include <gtest/gtest.h>

#include "commands/contributions.h"
#include "commands/members.h"
#include "lib/test_util.h"
#include "reports/reports.h"

namespace {

std::string plan(AppState& state, const char* sql) {
  auto st = db::prepare(state.db.value, std::string("EXPLAIN QUERY PLAN ") + sql);
  if (!st) {
    ADD_FAILURE() << st.error();
    return "";
  }
  std::string out;
  for (;;) {
    auto row = st->step();
    if (!row) {
      ADD_FAILURE() << row.error();
      break;
    }
    if (!*row) break;
    out += st->text(3) + "\n";
  }
  return out;
}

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
      {"pledge_balances", reports::kPledgeBalancesSql, "idx_contributions_pledge_status_amount"},
      {"financial_summary", reports::kFinancialSummarySql, "idx_contributions_fund_date_status_amount"},
      {"member_statement", reports::kMemberStatementSql, "USING INDEX idx_contributions_member"},
      {"list_contributions", commands::kListContributionsSql, "idx_contributions_date"},
      {"list_contribution_audit", commands::kListContributionAuditSql, "idx_contribution_audit_created"},
  };
  for (const Case& c : cases) {
    std::string p = plan(*state, c.sql);
    EXPECT_EQ(p.find("idx_contributions_status"), std::string::npos) << c.name << ":\n" << p;
    EXPECT_NE(p.find(c.must_use), std::string::npos) << c.name << ":\n" << p;
    // No full pass over contributions or the audit trail.
    EXPECT_EQ(p.find("SCAN c\n"), std::string::npos) << c.name << ":\n" << p;
    EXPECT_EQ(p.find("SCAN contribution_audit\n"), std::string::npos) << c.name << ":\n" << p;
  }
  // The two lists with a limit read in index order instead of sorting everything.
  EXPECT_EQ(plan(*state, commands::kListContributionAuditSql).find("TEMP B-TREE"), std::string::npos);
}
