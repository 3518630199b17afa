// Two processes on one ledger: a gift voided by one is never corrected by the
// other, whatever the interleaving. A statement trace on the first connection
// runs the second connection's change at a chosen point inside the first
// one's command, so every interleaving below happens every time.
#include <gtest/gtest.h>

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

  static void on_statement(void* ctx, std::string_view sql) {
    auto* self = static_cast<Interleave*>(ctx);
    if (!self->done && sql.starts_with(self->prefix)) {
      self->done = true;
      self->action();
    }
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
    db::set_busy_timeout((*st)->db.value, 0);
    return std::move(*st);
  }();
  Interleave hook;

  void at(const std::string& prefix, std::function<void()> action) {
    hook = Interleave{prefix, std::move(action)};
    db::trace_statements(state->db.value, &Interleave::on_statement, &hook);
  }
  void untrace() { db::trace_statements(state->db.value, nullptr, nullptr); }

  std::string actions() {
    return text(
        "SELECT group_concat(action, ',') FROM (SELECT action FROM contribution_audit WHERE "
        "contribution_id = '" +
        gift + "' ORDER BY rowid)");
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
  // The other process voids as this void opens its transaction (a changing
  // transaction holds the write lock from its start, so that is the last point
  // at which another process can write).
  p.at("BEGIN", [&] { ASSERT_TRUE(ledgertest::void_direct(*p.other, p.gift, "Duplicate entry")); });
  auto voided = ledgertest::void_direct(p.s(), p.gift, "Bounced cheque");
  p.untrace();
  ASSERT_FALSE(voided);
  EXPECT_EQ(voided.error(), "Contribution not found or already voided.");
  EXPECT_EQ(p.actions(), "CREATE,VOID");
  EXPECT_EQ(p.text("SELECT void_reason FROM contributions"), "Duplicate entry");
}

TEST(ContributionRace, ACorrectionBeforeAVoidIsKeptAndTheVoidEnds) {
  TwoProcesses p;
  p.at("BEGIN", [&] { ASSERT_TRUE(ledgertest::correct_direct(*p.other, p.gift, to_2500())); });
  ASSERT_TRUE(ledgertest::void_direct(p.s(), p.gift, "Bounced cheque"));
  p.untrace();
  EXPECT_EQ(p.actions(), "CREATE,CORRECT,VOID");
  EXPECT_EQ(p.status_and_amount(), "VOIDED 2500");
}

TEST(ContributionRace, NoOtherProcessWritesInsideAChange) {
  // Between a void's start and its UPDATE the other process is held off (here
  // it does not wait, so it is refused) and the void alone takes effect.
  TwoProcesses p;
  std::expected<void, std::string> other;
  p.at("UPDATE contributions SET status='VOIDED'",
       [&] { other = ledgertest::correct_direct(*p.other, p.gift, to_2500()); });
  ASSERT_TRUE(ledgertest::void_direct(p.s(), p.gift, "Bounced cheque"));
  p.untrace();
  ASSERT_TRUE(p.hook.done);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "database is locked");
  EXPECT_EQ(p.actions(), "CREATE,VOID");
  EXPECT_EQ(p.status_and_amount(), "VOIDED 1000");
}
