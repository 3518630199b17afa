// Two processes on one ledger: a gift voided by one is never corrected by the
// other, whatever the interleaving. A statement trace on the first connection
// runs the second connection's change at a chosen point inside the first
// one's command, so every interleaving below happens every time.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>

#include "commands/contributions.h"
#include "commands/ledger_test_util.h"
#include "app/startup.h"

using namespace ledgertest;

namespace {

// Runs `action` once, when the traced connection starts the first statement
// whose text begins with `prefix`.
struct Interleave {
  std::string prefix;
  std::function<void()> action;
  bool done = false;

  static int on_statement(unsigned, void* ctx, void* stmt, void*) {
    auto* self = static_cast<Interleave*>(ctx);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (!self->done && sql && std::string_view(sql).starts_with(self->prefix)) {
      self->done = true;
      self->action();
    }
    return 0;
  }
};

struct TwoProcesses : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string gift = add_gift(*this, ann, "fund_tithe", 1000, "2025-03-02");
  // The second process: its own connection to the same file and its own session.
  std::unique_ptr<AppState> other = [this] {
    auto st = app::open_ledger(state->db_path);
    EXPECT_TRUE(st.has_value());
    testutil::open_session(**st, "clerk");
    // It gives up at once on a lock instead of waiting out the busy timeout.
    sqlite3_busy_timeout((*st)->db.value.handle, 0);
    return std::move(*st);
  }();
  Interleave hook;

  void at(const std::string& prefix, std::function<void()> action) {
    hook = Interleave{prefix, std::move(action)};
    sqlite3_trace_v2(state->db.value.handle, SQLITE_TRACE_STMT, &Interleave::on_statement, &hook);
  }
  void untrace() { sqlite3_trace_v2(state->db.value.handle, 0, nullptr, nullptr); }

  std::string actions() {
    return text("SELECT group_concat(action, ',') FROM (SELECT action FROM contribution_audit WHERE "
                "contribution_id = '" + gift + "' ORDER BY rowid)");
  }
  std::string status_and_amount() {
    return text("SELECT status || ' ' || amount_cents FROM contributions WHERE id = '" + gift + "'");
  }
};

commands::Correction to_2500() { return {2500, "2025-03-02", "fund_tithe", std::nullopt}; }

}  // namespace

TEST(ContributionRace, AVoidBetweenTheStartOfACorrectionAndItsWriteWins) {
  // The other process voids as the correction opens its transaction, and again
  // (a second case) just before the correction's UPDATE.
  for (const char* point : {"BEGIN", "UPDATE contributions SET amount_cents"}) {
    SCOPED_TRACE(point);
    TwoProcesses p;
    std::expected<void, std::string> voided;
    p.at(point, [&] { voided = ledgertest::void_direct(*p.other, p.gift, "Bounced cheque"); });
    auto corrected = ledgertest::correct_direct(p.s(), p.gift, to_2500());
    p.untrace();
    ASSERT_TRUE(p.hook.done);
    // Exactly one of the two changes took effect; a void is never followed by a correction.
    EXPECT_NE(voided.has_value(), corrected.has_value())
        << (voided ? "" : voided.error()) << " / " << (corrected ? "" : corrected.error());
    if (voided) {
      if (!corrected) {
        EXPECT_EQ(corrected.error(), "Cannot edit a voided contribution.");
      }
      EXPECT_EQ(p.actions(), "CREATE,VOID");
      EXPECT_EQ(p.status_and_amount(), "VOIDED 1000");
    } else {
      EXPECT_EQ(p.actions(), "CREATE,CORRECT");
      EXPECT_EQ(p.status_and_amount(), "POSTED 2500");
    }
  }
}

TEST(ContributionRace, AVoidAtTheStartOfACorrectionIsSeenByIt) {
  TwoProcesses p;
  p.at("BEGIN", [&] { ASSERT_TRUE(ledgertest::void_direct(*p.other, p.gift, "Bounced cheque")); });
  auto corrected = ledgertest::correct_direct(p.s(), p.gift, to_2500());
  p.untrace();
  ASSERT_FALSE(corrected);
  EXPECT_EQ(corrected.error(), "Cannot edit a voided contribution.");
  EXPECT_EQ(p.actions(), "CREATE,VOID");
  EXPECT_EQ(p.status_and_amount(), "VOIDED 1000");
}

TEST(ContributionRace, TwoVoidsOfOneGiftLeaveOneVoidEntry) {
  TwoProcesses p;
  p.at("UPDATE contributions SET status='VOIDED'",
       [&] { ASSERT_TRUE(ledgertest::void_direct(*p.other, p.gift, "Duplicate entry")); });
  auto voided = ledgertest::void_direct(p.s(), p.gift, "Bounced cheque");
  p.untrace();
  ASSERT_FALSE(voided);
  EXPECT_EQ(voided.error(), "Contribution not found or already voided.");
  EXPECT_EQ(p.actions(), "CREATE,VOID");
  EXPECT_EQ(p.text("SELECT void_reason FROM contributions"), "Duplicate entry");
}

TEST(ContributionRace, ACorrectionBeforeAVoidIsKeptAndTheVoidEnds) {
  TwoProcesses p;
  p.at("UPDATE contributions SET status='VOIDED'",
       [&] { ASSERT_TRUE(ledgertest::correct_direct(*p.other, p.gift, to_2500())); });
  ASSERT_TRUE(ledgertest::void_direct(p.s(), p.gift, "Bounced cheque"));
  p.untrace();
  EXPECT_EQ(p.actions(), "CREATE,CORRECT,VOID");
  EXPECT_EQ(p.status_and_amount(), "VOIDED 2500");
}
