/*
 * Tests the fund list and the creation of pledges through the command layer, from JSON arguments
 * to the stored row. The list tests change sort_order directly in the database to set up orders
 * the seeded funds do not have. The pledge tests compare the reply with the row read back, and
 * check that each refusal leaves the pledges table empty. Two tests use a locked session to show
 * that listing funds works without unlocking while creating a pledge does not.
 */
#include "commands/funds.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// `rest` holds further JSON fields without braces. It must not be empty, because a comma is put
// before it in every case.
std::string pledge_args(const std::string& member, const std::string& fund, const std::string& rest) {
  return "{\"memberId\":" + q(member) + ",\"fundId\":" + q(fund) + "," + rest + "}";
}

}  // namespace

TEST(Funds, NewLedgerListsTheSeededFundsInOrder) {
  // The session stays locked: reading the funds needs no unlocking.
  Ledger l(false);
  EXPECT_EQ(l.ok("list_funds"),
            R"([{"id":"fund_tithe","name":"Tithes"},{"id":"fund_offering","name":"Offerings"},)"
            R"({"id":"fund_missions","name":"Missions"}])");
}

TEST(Funds, ListFollowsSortOrderNotNameOrInsertion) {
  Ledger l(false);
  // Building is inserted late but gets -1 and so comes first, while Tithes moves from first place
  // to last with 9. Neither the order of insertion nor the alphabet gives that result.
  ASSERT_TRUE(
      db::exec(l.s().db.value,
               "INSERT INTO funds (id, name, sort_order) VALUES ('fund_building', 'Building', -1);"
               "INSERT INTO funds (id, name, sort_order) VALUES ('fund_youth', 'A \"Youth\" fund', 1);"
               "UPDATE funds SET sort_order = 9 WHERE id = 'fund_tithe';"));
  auto funds = elements(l.ok("list_funds"));
  ASSERT_EQ(funds.size(), 5u);
  EXPECT_EQ(funds[0], R"({"id":"fund_building","name":"Building"})");
  EXPECT_EQ(funds[4], R"({"id":"fund_tithe","name":"Tithes"})");
  EXPECT_EQ(funds[3], R"({"id":"fund_missions","name":"Missions"})");
  // Offerings and Youth share sort order 1: either order will do.
  EXPECT_TRUE((funds[1] == R"({"id":"fund_youth","name":"A \"Youth\" fund"})") ||
              (funds[2] == R"({"id":"fund_youth","name":"A \"Youth\" fund"})"));
}

TEST(Pledges, CreateStoresTheRowAndReturnsItsId) {
  Ledger l;
  std::string m = add_member(l, "Ann", "Lee");
  std::string reply =
      l.ok("create_pledge", pledge_args(m, "fund_missions",
                                        R"("label":"  Roof 2025 ","targetCents":120000,)"
                                        R"("startDate":"2025-01-01","endDate":"2025-12-31")"));
  std::string id = unquote(reply);
  // The reply is the quoted id and nothing else, not an object with an id field.
  EXPECT_EQ(reply, q(id));
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  // In SQL, joining text with a NULL gives NULL, so this match also proves that no column named
  // here is NULL. The final 1 is the comparison of the two times, which are equal on a new pledge.
  EXPECT_EQ(
      l.text(
          "SELECT id || '|' || member_id || '|' || fund_id || '|' || label || '|' || target_cents || '|' || "
          "start_date || '|' || end_date || '|' || (created_at = updated_at) FROM pledges"),
      id + "|" + m + "|fund_missions|Roof 2025|120000|2025-01-01|2025-12-31|1");
  // No audit entry for pledges.
  EXPECT_EQ(l.count("contribution_audit"), 0);
}

TEST(Pledges, OptionalEndDateAndBlankLabelAreAccepted) {
  Ledger l;
  std::string m = add_member(l, "Ann", "Lee");
  // The limits of what is accepted: a target of one cent, an end date left out or given as null,
  // an end date equal to the start date, and a start date that is no date at all.
  const char* cases[] = {
      R"("label":"   ","targetCents":1,"startDate":"2025-06-01")",
      R"("label":"x","targetCents":5,"startDate":"2025-06-01","endDate":null)",
      R"("label":"x","targetCents":5,"startDate":"2025-06-01","endDate":"2025-06-01")",
      R"("label":"x","targetCents":5,"startDate":"not a date")",
  };
  for (const char* c : cases) {
    std::string id = unquote(l.ok("create_pledge", pledge_args(m, "fund_tithe", c)));
    EXPECT_TRUE(is_uuid_v4(id)) << c;
  }
  // Rows are joined in the order they were inserted. IFNULL is needed because a NULL end date
  // would turn the whole piece into NULL, and group_concat skips those. The first piece is "/NULL"
  // because its blank label was trimmed to nothing.
  EXPECT_EQ(l.text("SELECT group_concat(label || '/' || IFNULL(end_date, 'NULL'), ';') FROM "
                   "(SELECT * FROM pledges ORDER BY rowid)"),
            "/NULL;x/NULL;x/2025-06-01;x/NULL");
}

TEST(Pledges, RefusalsWriteNothing) {
  Ledger l;
  std::string m = add_member(l, "Ann", "Lee");
  struct Case {
    std::string args;
    const char* error;
  };
  // The case with target 0 and an end date before the start has two faults and must report the
  // target, which is checked first. The wrongly typed targets, "10" and 10.0, are refused while
  // the arguments are read, before any pledge rule applies.
  const Case cases[] = {
      {pledge_args(m, "fund_tithe", R"("label":"x","targetCents":0,"startDate":"2025-01-01")"),
       "Pledge target must be positive."},
      {pledge_args(m, "fund_tithe", R"("label":"x","targetCents":-500,"startDate":"2025-01-01")"),
       "Pledge target must be positive."},
      {pledge_args(m, "fund_tithe",
                   R"("label":"x","targetCents":-9223372036854775808,"startDate":"2025-01-01")"),
       "Pledge target must be positive."},
      {pledge_args(m, "fund_tithe",
                   R"("label":"x","targetCents":5,"startDate":"2025-06-01","endDate":"2025-05-31")"),
       "The end date cannot be before the start date."},
      {pledge_args(m, "fund_tithe",
                   R"("label":"x","targetCents":0,"startDate":"2025-06-01","endDate":"2024-01-01")"),
       "Pledge target must be positive."},
      {pledge_args("no-such-member", "fund_tithe",
                   R"("label":"x","targetCents":10,"startDate":"2025-01-01")"),
       "FOREIGN KEY constraint failed"},
      {pledge_args(m, "no-such-fund", R"("label":"x","targetCents":10,"startDate":"2025-01-01")"),
       "FOREIGN KEY constraint failed"},
      {pledge_args(m, "fund_tithe", R"("label":"x","targetCents":"10","startDate":"2025-01-01")"),
       "invalid args `targetCents` for command `create_pledge`: invalid type: a string, expected i64"},
      {pledge_args(m, "fund_tithe", R"("label":"x","targetCents":10.0,"startDate":"2025-01-01")"),
       "invalid args `targetCents` for command `create_pledge`: invalid type: floating point `10.0`, "
       "expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(l.err("create_pledge", c.args), c.error) << c.args;
  EXPECT_EQ(l.count("pledges"), 0);
}

TEST(Pledges, LockedSessionIsCheckedBeforeTheTarget) {
  Ledger l;
  std::string m = add_member(l, "Ann", "Lee");
  // The member is added while the session is still unlocked; a default SessionState then locks it.
  // The target of 0 below is invalid as well, so the reply tells which check comes first.
  l.s().session.value = SessionState{};
  EXPECT_EQ(l.err("create_pledge",
                  pledge_args(m, "fund_tithe", R"("label":"x","targetCents":0,"startDate":"2025")")),
            "Unlock with your admin PIN to make changes.");
  EXPECT_EQ(l.count("pledges"), 0);
  // The same locked session can still list the three funds.
  EXPECT_EQ(elements(l.ok("list_funds")).size(), 3u);
}
