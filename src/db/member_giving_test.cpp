// member_giving: each member's lifetime total of posted gifts, kept by
// triggers so that the member list reads it by key. After every kind of write
// to the gifts and members, the stored totals must equal the sum of the
// posted gifts computed afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "lib/test_util.h"

namespace {

std::vector<std::string> rows(db::Db& d, const std::string& sql) { return testutil::query_column(d, sql); }

// Every member with the total the member list reads (SF_MEMBER_GIVING_SQL),
// and the same summed from the posted gifts.
const std::string kRead = "SELECT m.id || '=' || " SF_MEMBER_GIVING_SQL " FROM members m ORDER BY m.id";
const char* const kSummed =
    "SELECT m.id || '=' || COALESCE((SELECT SUM(amount_cents) FROM contributions c "
    "WHERE c.member_id = m.id AND c.status = 'POSTED'), 0) FROM members m ORDER BY m.id";
const char* const kStored =
    "SELECT member_id || '=' || COALESCE(typeof(total_cents) || ' ' || total_cents, 'NULL') "
    "FROM member_giving ORDER BY member_id";

struct Ledger {
  testutil::TempDir dir;
  db::Db d;
  Ledger() : d(std::move(*db::open((dir.path / "t.sqlite").string()))) {
    EXPECT_TRUE(db::exec(d, "PRAGMA foreign_keys = ON;"));
    EXPECT_TRUE(db::apply_migrations(d));
    EXPECT_TRUE(db::ensure_default_funds(d));
    EXPECT_TRUE(db::exec(d, R"SQL(
INSERT INTO members VALUES ('m1', NULL, 'Ann', 'Lee', NULL, NULL, 1, '2024-01-01', '2024-01-01');
INSERT INTO members VALUES ('m2', NULL, 'Bob', 'Ray', NULL, NULL, 1, '2024-01-01', '2024-01-01');
INSERT INTO members VALUES ('m3', NULL, 'Cy', 'Orr', NULL, NULL, 1, '2024-01-01', '2024-01-01');
)SQL"));
  }
  void gift(const char* id, const char* member, int64_t cents, const char* status = "POSTED") {
    std::string sql = std::string("INSERT INTO contributions VALUES ('") + id + "', '" + member +
                      "', 'fund_tithe', NULL, " + std::to_string(cents) + ", '2024-02-01', 'CASH', NULL, '" +
                      status + "', NULL, NULL, '2024-02-01', '2024-02-01')";
    ASSERT_TRUE(db::exec(d, sql.c_str())) << sql;
  }
};

}  // namespace

TEST(MemberGiving, StoredTotalsFollowEveryWriteToGiftsAndMembers) {
  Ledger l;
  ASSERT_TRUE(db::ensure_query_indexes(l.d));
  l.gift("g1", "m1", 1000);
  l.gift("g2", "m1", 2500);
  l.gift("g3", "m2", 700);
  l.gift("g4", "m2", 400, "VOIDED");
  EXPECT_EQ(rows(l.d, kRead), (std::vector<std::string>{"m1=3500", "m2=700", "m3=0"}));
  const char* const writes[] = {
      "UPDATE contributions SET amount_cents = 1200 WHERE id = 'g1'",                       // corrected
      "UPDATE contributions SET status = 'VOIDED', void_reason = 'dup' WHERE id = 'g2'",    // voided
      "UPDATE contributions SET member_id = 'm3' WHERE id = 'g3'",                          // merged away
      "UPDATE contributions SET status = 'POSTED' WHERE id = 'g4'",                         // posted again
      "UPDATE contributions SET member_id = 'm1', amount_cents = 50 WHERE id = 'g4'",       // both at once
      "UPDATE contributions SET memo = 'note', fund_id = 'fund_missions' WHERE id = 'g1'",  // no total
                                                                                            // changes
      "DELETE FROM contributions WHERE id = 'g1'",
      "DELETE FROM contribution_audit; DELETE FROM contributions",  // a replacing restore
  };
  for (const char* w : writes) {
    ASSERT_TRUE(db::exec(l.d, w)) << w;
    EXPECT_EQ(rows(l.d, kRead), rows(l.d, kSummed)) << w;
  }
  l.gift("g5", "m2", 300);
  EXPECT_EQ(rows(l.d, kRead), (std::vector<std::string>{"m1=0", "m2=300", "m3=0"}));
  // A member deleted (a merge's duplicate, once its gifts moved): its row goes too.
  ASSERT_TRUE(db::exec(l.d,
                       "UPDATE contributions SET member_id = 'm1' WHERE member_id = 'm2';"
                       "DELETE FROM members WHERE id = 'm2'"));
  EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"m1=integer 300", "m3=integer 0"}));
  EXPECT_EQ(rows(l.d, kRead), rows(l.d, kSummed));
}

// A ledger from before the kept totals gets them filled from its gifts once,
// and the index the totals were summed from before is dropped.
TEST(MemberGiving, ALedgerWithoutTheTableGetsItFilledOnceAndTheOldIndexGoes) {
  Ledger l;
  ASSERT_TRUE(db::exec(l.d,
                       "CREATE INDEX idx_contributions_member_status_amount "
                       "ON contributions(member_id, status, amount_cents)"));
  l.gift("g1", "m1", 1000);
  l.gift("g2", "m1", 2500);
  l.gift("g3", "m2", 700, "VOIDED");
  ASSERT_TRUE(db::ensure_query_indexes(l.d));
  EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"m1=integer 3500"}));
  EXPECT_EQ(rows(l.d, kRead), (std::vector<std::string>{"m1=3500", "m2=0", "m3=0"}));
  EXPECT_EQ(rows(l.d,
                 "SELECT name FROM sqlite_master WHERE name IN ('idx_contributions_member_status_amount', "
                 "'idx_contributions_member', 'idx_contributions_date', 'idx_contributions_status')"),
            std::vector<std::string>{});
  // A second start neither fills it again nor loses what the triggers kept.
  l.gift("g4", "m2", 100);
  ASSERT_TRUE(db::ensure_query_indexes(l.d));
  EXPECT_EQ(rows(l.d, kRead), (std::vector<std::string>{"m1=3500", "m2=100", "m3=0"}));
}

// A total past 64 bits is kept as NULL ("sum afresh"), never wrapped; the
// list's reading then fails as SQLite's SUM does.
TEST(MemberGiving, ATotalPast64BitsIsKeptAsUnknownNeverWrapped) {
  for (bool filled_later : {false, true}) {
    Ledger l;
    if (!filled_later) {
      ASSERT_TRUE(db::ensure_query_indexes(l.d));
    }
    l.gift("g1", "m1", 9223372036854775000);
    l.gift("g2", "m2", 1000);
    l.gift("g3", "m1", 1000);
    if (filled_later) {
      ASSERT_TRUE(db::ensure_query_indexes(l.d));
    }
    EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"m1=NULL", "m2=integer 1000"})) << filled_later;
    ASSERT_TRUE(db::exec(l.d, "DELETE FROM contributions WHERE id = 'g3'"));
    EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"m1=NULL", "m2=integer 1000"})) << filled_later;
    ASSERT_TRUE(
        db::exec(l.d,
                 "INSERT INTO contributions SELECT 'g9', member_id, fund_id, pledge_id, amount_cents, "
                 "gift_date, method, memo, status, voided_at, void_reason, created_at, updated_at "
                 "FROM contributions WHERE id = 'g1'"));
    auto st = db::prepare(l.d, kRead);
    ASSERT_TRUE(st);
    auto r = db::each_row(*st, [] {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "integer overflow");
  }
}
