// pledge_paid: each pledge's posted total, kept by triggers. After every kind
// of write to the gifts and pledges, the stored totals must equal the sum of
// the posted gifts computed afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "lib/test_util.h"

namespace {

std::vector<std::string> rows(db::Db& d, const std::string& sql) { return testutil::query_column(d, sql); }

// Every pledge with its stored total (0 when it has no row), and the same
// summed from the posted gifts.
const char* const kStored =
    "SELECT p.id || '=' || COALESCE((SELECT paid_cents FROM pledge_paid WHERE pledge_id = p.id), 0) "
    "FROM pledges p ORDER BY p.id";
const char* const kSummed =
    "SELECT p.id || '=' || COALESCE((SELECT SUM(amount_cents) FROM contributions c "
    "WHERE c.pledge_id = p.id AND c.status = 'POSTED'), 0) FROM pledges p ORDER BY p.id";

struct Ledger {
  testutil::TempDir dir;
  db::Db d;
  Ledger() : d(std::move(*db::open((dir.path / "t.sqlite").string()))) {
    EXPECT_TRUE(db::exec(d, "PRAGMA foreign_keys = ON;"));
    EXPECT_TRUE(db::apply_migrations(d));
    EXPECT_TRUE(db::ensure_default_funds(d));
    EXPECT_TRUE(db::exec(d, R"SQL(
INSERT INTO members VALUES ('m1', NULL, 'Ann', 'Lee', NULL, NULL, 1, '2024-01-01', '2024-01-01');
INSERT INTO pledges VALUES ('p1', 'm1', 'fund_tithe', 'Roof', 100000, '2024-01-01', NULL, '2024-01-01', '2024-01-01');
INSERT INTO pledges VALUES ('p2', 'm1', 'fund_tithe', 'Organ', 50000, '2024-01-01', NULL, '2024-01-01', '2024-01-01');
INSERT INTO pledges VALUES ('p3', 'm1', 'fund_tithe', 'Bells', 50000, '2024-01-01', NULL, '2024-01-01', '2024-01-01');
)SQL"));
  }
  void gift(const char* id, const char* pledge, int64_t cents, const char* status = "POSTED") {
    std::string sql = std::string("INSERT INTO contributions VALUES ('") + id + "', 'm1', 'fund_tithe', " +
                      (pledge ? "'" + std::string(pledge) + "'" : "NULL") + ", " + std::to_string(cents) +
                      ", '2024-02-01', 'CASH', NULL, '" + status +
                      "', NULL, NULL, '2024-02-01', '2024-02-01')";
    ASSERT_TRUE(db::exec(d, sql.c_str())) << sql;
  }
};

}  // namespace

TEST(PledgePaid, StoredTotalsFollowEveryWriteToGiftsAndPledges) {
  Ledger l;
  ASSERT_TRUE(db::ensure_query_indexes(l.d));
  l.gift("g1", "p1", 1000);
  l.gift("g2", "p1", 2500);
  l.gift("g3", "p2", 700);
  l.gift("g4", nullptr, 900);
  l.gift("g5", "p1", 400, "VOIDED");
  EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"p1=3500", "p2=700", "p3=0"}));
  const char* const writes[] = {
      "UPDATE contributions SET amount_cents = 1200 WHERE id = 'g1'",  // corrected amount
      "UPDATE contributions SET status = 'VOIDED' WHERE id = 'g2'",    // voided
      "UPDATE contributions SET pledge_id = 'p2' WHERE id = 'g1'",     // moved to another pledge
      "UPDATE contributions SET pledge_id = 'p3' WHERE id = 'g4'",     // applied to a pledge
      "UPDATE contributions SET pledge_id = NULL WHERE id = 'g3'",     // taken off its pledge
      "UPDATE contributions SET status = 'POSTED' WHERE id = 'g5'",    // posted again
      "UPDATE contributions SET pledge_id = 'p3', amount_cents = 50 WHERE id = 'g5'",  // both at once
      "UPDATE contributions SET memo = 'note', member_id = 'm1' WHERE id = 'g4'",      // no total changes
      "DELETE FROM contributions WHERE id = 'g1'",
      "DELETE FROM contribution_audit; DELETE FROM contributions",  // a replacing restore
  };
  for (const char* w : writes) {
    ASSERT_TRUE(db::exec(l.d, w)) << w;
    EXPECT_EQ(rows(l.d, kStored), rows(l.d, kSummed)) << w;
  }
  l.gift("g6", "p2", 300);
  EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"p1=0", "p2=300", "p3=0"}));
  // A pledge deleted: its gifts lose their pledge and its total goes with it.
  ASSERT_TRUE(db::exec(l.d, "DELETE FROM pledges WHERE id = 'p2'"));
  EXPECT_EQ(rows(l.d, "SELECT COUNT(*) FROM contributions WHERE id = 'g6' AND pledge_id IS NULL"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(rows(l.d, "SELECT COUNT(*) FROM pledge_paid WHERE pledge_id = 'p2'"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(l.d, kStored), rows(l.d, kSummed));
}

TEST(PledgePaid, ALedgerWithoutTheTableGetsItFilledFromItsGiftsOnce) {
  Ledger l;
  l.gift("g1", "p1", 1000);
  l.gift("g2", "p1", 2500);
  l.gift("g3", "p2", 700, "VOIDED");
  ASSERT_TRUE(db::ensure_query_indexes(l.d));
  EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"p1=3500", "p2=0", "p3=0"}));
  // A second start neither fills it again nor loses what the triggers kept.
  l.gift("g4", "p2", 100);
  ASSERT_TRUE(db::ensure_query_indexes(l.d));
  EXPECT_EQ(rows(l.d, kStored), (std::vector<std::string>{"p1=3500", "p2=100", "p3=0"}));
}

// A total past 64 bits is kept as NULL ("sum afresh"), never wrapped or
// turned into a floating-point number, whether the triggers meet it or the
// first filling of the table does; the write itself is not refused here (the
// commands refuse such gifts before they write).
TEST(PledgePaid, ATotalPast64BitsIsKeptAsUnknownNeverWrapped) {
  for (bool filled_later : {false, true}) {
    Ledger l;
    if (!filled_later) {
      ASSERT_TRUE(db::ensure_query_indexes(l.d));
    }
    l.gift("g1", "p1", 9223372036854775000);
    l.gift("g2", "p2", 1000);
    l.gift("g3", "p1", 1000);
    if (filled_later) {
      ASSERT_TRUE(db::ensure_query_indexes(l.d));
    }
    const char* const stored =
        "SELECT pledge_id || '=' || COALESCE(typeof(paid_cents) || ' ' || paid_cents, 'NULL') FROM "
        "pledge_paid "
        "ORDER BY pledge_id";
    EXPECT_EQ(rows(l.d, stored), (std::vector<std::string>{"p1=NULL", "p2=integer 1000"})) << filled_later;
    // Taking the gift off again does not bring a guessed total back.
    ASSERT_TRUE(db::exec(l.d, "DELETE FROM contributions WHERE id = 'g3'"));
    EXPECT_EQ(rows(l.d, stored), (std::vector<std::string>{"p1=NULL", "p2=integer 1000"})) << filled_later;
  }
}
