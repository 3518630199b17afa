// The sum of the posted gifts never passes 64 bits, so every list and report
// keeps answering: records, corrections, restores and online imports that
// would pass it are refused and change nothing.
#include "db/ledger_totals.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "backup/backup.h"
#include "commands/contributions.h"
#include "commands/ledger_test_util.h"
#include "commands/members.h"
#include "app/startup.h"
#include "online_import/online_import.h"
#include "reports/reports.h"

using namespace ledgertest;

namespace {

constexpr int64_t kFive = 5'000'000'000'000'000'000;  // 5 x 10^18 cents
constexpr int64_t kMax = INT64_MAX;
const std::string kTooLarge = ledger_totals::kTotalTooLarge;

commands::NewContribution gift_of(const std::string& member, int64_t cents) {
  commands::NewContribution g;
  g.member_id = member;
  g.fund_id = "fund_tithe";
  g.amount_cents = cents;
  g.gift_date = "2025-03-02";
  g.method = "CASH";
  return g;
}

struct Big : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");

  std::expected<std::string, std::string> record(int64_t cents, AppState* on = nullptr) {
    return ledgertest::record_direct(on ? *on : s(), gift_of(ann, cents));
  }
  // Every table's rows, to show that a refused change left the ledger alone.
  std::string snapshot() {
    return text(
        "SELECT (SELECT group_concat(id || amount_cents || status) FROM contributions) || '/' || "
        "(SELECT COUNT(*) FROM contribution_audit) || '/' || (SELECT COUNT(*) FROM pledges) || '/' || "
        "(SELECT COUNT(*) FROM members) || '/' || (SELECT COUNT(*) FROM backup_import_log)");
  }
  // Every list and report that adds gifts up answers.
  void expect_lists_answer() {
    auto members = ok("list_members");
    EXPECT_EQ(members.front(), '[');
    auto statement = reports::member_statement(s().db.value, ann, 2025);
    EXPECT_TRUE(statement) << statement.error();
    auto summary = reports::financial_summary(s().db.value, "2000-01-01", "2099-12-31");
    EXPECT_TRUE(summary) << summary.error();
    auto pledges = reports::pledge_balances(s().db.value);
    EXPECT_TRUE(pledges) << pledges.error();
  }
};

}  // namespace

TEST(LedgerTotals, TheSecondOfTwoHugeGiftsIsRefusedAndTheListsKeepAnswering) {
  Big b;
  add_pledge(b, b.ann, "fund_tithe", kMax, "2025-01-01");
  ASSERT_TRUE(b.record(kFive));
  std::string before = b.snapshot();
  auto second = b.record(kFive);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kTooLarge);
  EXPECT_EQ(b.snapshot(), before);
  b.expect_lists_answer();
  // Through the bridge, as the window and rpc call it.
  EXPECT_EQ(b.err("record_contribution",
                  "{\"memberId\":" + q(b.ann) + R"(,"fundId":"fund_tithe","amountCents":)" +
                      std::to_string(kFive) + R"(,"giftDate":"2025-03-02","method":"CASH"})"),
            kTooLarge);
  EXPECT_EQ(b.snapshot(), before);
}

TEST(LedgerTotals, ASumOfExactlyTheLargestTotalIsAcceptedAndOneCentMoreIsNot) {
  Big b;
  ASSERT_TRUE(b.record(kFive));
  ASSERT_TRUE(b.record(kMax - kFive - 1));
  ASSERT_TRUE(b.record(1));  // now exactly INT64_MAX
  auto more = b.record(1);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), kTooLarge);
  b.expect_lists_answer();
  EXPECT_EQ(b.text("SELECT SUM(amount_cents) FROM contributions"), std::to_string(kMax));

  // A voided gift no longer counts: its amount can be given again.
  std::string small = b.text("SELECT id FROM contributions WHERE amount_cents = 1");
  void_gift(b, small);
  EXPECT_TRUE(b.record(1));
}

TEST(LedgerTotals, ACorrectionUpwardsThatWouldPassIsRefusedDownwardsIsFine) {
  Big b;
  ASSERT_TRUE(b.record(kFive));
  auto second = b.record(kFive / 2);
  ASSERT_TRUE(second);
  std::string before = b.snapshot();
  auto up = ledgertest::correct_direct(b.s(), *second, {kFive, "2025-03-02", "fund_tithe", std::nullopt});
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), kTooLarge);
  EXPECT_EQ(b.snapshot(), before);
  EXPECT_TRUE(
      ledgertest::correct_direct(b.s(), *second, {kMax - kFive, "2025-03-02", "fund_tithe", std::nullopt}));
  EXPECT_TRUE(ledgertest::correct_direct(b.s(), *second, {7, "2025-03-02", "fund_tithe", std::nullopt}));
  b.expect_lists_answer();
}

TEST(LedgerTotals, GiftsRecordedByAnotherConnectionAreCounted) {
  // The remembered sum must not survive another process's gift.
  Big b;
  auto other = app::open_ledger(b.s().db_path);
  ASSERT_TRUE(other);
  testutil::open_session(**other);
  ASSERT_TRUE(b.record(kFive));  // remembered here: 5e18
  ASSERT_TRUE(b.record(4'000'000'000'000'000'000, other->get()));
  auto third = b.record(4'000'000'000'000'000'000);  // 13e18 in all
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), kTooLarge);
  b.expect_lists_answer();
}

TEST(LedgerTotals, OtherChangesOnTheSameConnectionAreCounted) {
  // A restore on this connection adds a huge gift; the next record must see it.
  Big b;
  Big source;
  ASSERT_TRUE(source.record(4'000'000'000'000'000'000));
  auto doc = backup::export_backup(source.s().db.value, "Grace");
  ASSERT_TRUE(doc) << doc.error();

  ASSERT_TRUE(b.record(kFive));  // remembered: 5e18
  ASSERT_TRUE(backup::import_backup(b.s().db.value, *doc, false));
  auto next = b.record(4'000'000'000'000'000'000);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kTooLarge);
}

TEST(LedgerTotals, ARestoreWhoseGiftsWouldPassIsRefusedAndChangesNothing) {
  Big source;
  ASSERT_TRUE(source.record(kFive));
  auto doc = backup::export_backup(source.s().db.value, "Grace");
  ASSERT_TRUE(doc) << doc.error();

  Big target;
  ASSERT_TRUE(target.record(kFive));
  std::string before = target.snapshot();
  // A merge adds the document's gift to the stored one.
  auto merged = backup::import_backup(target.s().db.value, *doc, false);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), kTooLarge);
  EXPECT_EQ(target.snapshot(), before);
  target.expect_lists_answer();
  // Replacing leaves only the document's gift, which fits.
  ASSERT_TRUE(backup::import_backup(target.s().db.value, *doc, true));
  EXPECT_EQ(target.text("SELECT SUM(amount_cents) FROM contributions"), std::to_string(kFive));

  // A document that holds two such gifts itself (written by another program)
  // is refused by both kinds of restore.
  ASSERT_TRUE(source.record(kFive / 5));
  ASSERT_TRUE(db::exec(source.s().db.value, "UPDATE contributions SET amount_cents = 5000000000000000000"));
  auto two = backup::export_backup(source.s().db.value, "Grace");
  ASSERT_TRUE(two) << two.error();
  before = target.snapshot();
  for (bool replace : {false, true}) {
    auto r = backup::import_backup(target.s().db.value, *two, replace);
    ASSERT_FALSE(r) << replace;
    EXPECT_EQ(r.error(), kTooLarge);
    EXPECT_EQ(target.snapshot(), before);
  }
}

TEST(LedgerTotals, AnOnlineImportWhoseGiftsWouldPassIsRefusedAndChangesNothing) {
  Big b;
  ASSERT_TRUE(b.record(kFive));
  std::string before = b.snapshot();
  std::string text = R"({"id":"o","name":"n","people":[{"id":"p"}],"contributionBatches":[{"contributions":[)"
                     R"({"id":"c","personId":"p","amountCents":)" +
                     std::to_string(kFive) + "}]}]}";
  auto r = online_import::import_online_backup(b.s().db.value, text, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kTooLarge);
  EXPECT_EQ(b.snapshot(), before);
  b.expect_lists_answer();
  // The same export fits a ledger it replaces.
  auto replaced = online_import::import_online_backup(b.s().db.value, text, true);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->actual_contribution_total_cents, kFive);
}
