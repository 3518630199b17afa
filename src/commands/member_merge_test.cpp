/*
 * Checks the merge preview and the merge itself through the command layer, on a small ledger whose
 * totals are easy to add up by hand. Each test builds its own Twins, so one test's merge can't
 * reach another. Tests that expect no change compare a dump taken before the command with one
 * taken after it, while the merging tests read the tables and statements directly. The failure
 * test plants temporary triggers to stop a merge at a chosen step.
 */
#include "commands/member_merge.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// The Ledger base is built first, so the member initialisers can already add rows through *this.
// They run in declaration order, and the constructor body then uses the ids they hold.
struct Twins : Ledger {
  std::string home = add_household(*this, "Lee household");
  std::string keep = add_member(*this, "Ann", "Lee");
  std::string dup = add_member(*this, "Anne", "Lee");
  std::string other = add_member(*this, "Bob", "Ray");

  Twins() {
    // The duplicate has the e-mail, phone and household the kept one lacks.
    sql("UPDATE members SET email = 'ann@example.org', phone = '555-0101', household_id = " + q(home) +
        " WHERE id = " + q(dup));
    // Posted totals are 1000 for the kept member and 2500 + 400 = 2900 for the duplicate, so a
    // merge should end at 3900.
    add_gift(*this, keep, "fund_tithe", 1000, "2025-01-05");
    add_gift(*this, dup, "fund_tithe", 2500, "2025-02-02");
    add_gift(*this, dup, "fund_missions", 400, "2025-03-09");
    // A voided gift moves and is counted like the others but adds no money: the duplicate has 3
    // gifts and still 2900. Were it added in, the total would be 12800.
    void_gift(*this, add_gift(*this, dup, "fund_tithe", 9900, "2025-03-16"));
    // A bystander's gift, there to show up a merge that moves more than the duplicate's rows.
    add_gift(*this, other, "fund_tithe", 700, "2025-01-05");
    add_pledge(*this, dup, "fund_tithe", 50000, "2025-01-01");
  }
  std::string args() { return "{\"keepId\":" + q(keep) + ",\"duplicateId\":" + q(dup) + "}"; }
  // Every gift above is dated 2025, so this one year's statement covers all the posted giving of a
  // member.
  std::string statement(const std::string& member) {
    return ok("member_statement", "{\"memberId\":" + q(member) + ",\"year\":2025}");
  }
};

}  // namespace

TEST(MemberMerge, PreviewShowsBothSidesAndTheResultAndChangesNothing) {
  Twins t;
  std::string before = t.dump();
  std::string preview = t.ok("preview_member_merge", t.args());
  // The whole reply is compared as text, so key order and the nulls of the unfilled fields are
  // pinned too.
  EXPECT_EQ(preview,
            "{\"keep\":{\"id\":" + q(t.keep) +
                ",\"name\":\"Ann Lee\",\"household_id\":null,\"email\":null,\"phone\":null,\"gift_count\":1,"
                "\"pledge_count\":0,\"giving_total_cents\":1000},"
                "\"duplicate\":{\"id\":" +
                q(t.dup) + ",\"name\":\"Anne Lee\",\"household_id\":" + q(t.home) +
                ",\"email\":\"ann@example.org\",\"phone\":\"555-0101\",\"gift_count\":3,\"pledge_count\":1,"
                "\"giving_total_cents\":2900},"
                "\"after\":{\"id\":" +
                q(t.keep) + ",\"name\":\"Ann Lee\",\"household_id\":" + q(t.home) +
                ",\"email\":\"ann@example.org\",\"phone\":\"555-0101\",\"gift_count\":4,\"pledge_count\":1,"
                "\"giving_total_cents\":3900}}");
  EXPECT_EQ(t.dump(), before);
  // Read access: no session needed.
  t.ok("lock_session");
  EXPECT_EQ(t.ok("preview_member_merge", t.args()), preview);
}

TEST(MemberMerge, MovesGiftsAndPledgesFillsEmptyFieldsAndRemovesTheDuplicate) {
  Twins t;
  std::string keep_statement = t.statement(t.keep);
  std::string dup_statement = t.statement(t.dup);
  // Both statements are read before the merge, because the duplicate's id no longer exists
  // afterwards.
  int64_t keep_total = std::stoll(field(keep_statement, "total_cents"));
  int64_t dup_total = std::stoll(field(dup_statement, "total_cents"));
  size_t lines =
      elements(field(keep_statement, "lines")).size() + elements(field(dup_statement, "lines")).size();
  // The audit is checked by its growth, so the test doesn't depend on how many entries the seeding
  // wrote.
  int64_t audit_before = t.count("contribution_audit");

  EXPECT_EQ(t.ok("merge_members", t.args()), "null");

  EXPECT_EQ(t.count("members"), 2);
  EXPECT_EQ(t.text("SELECT COUNT(*) FROM members WHERE id = " + q(t.dup)), "0");
  // One gift of its own plus three moved, the voided one included.
  EXPECT_EQ(t.text("SELECT COUNT(*) FROM contributions WHERE member_id = " + q(t.keep)), "4");
  EXPECT_EQ(t.text("SELECT COUNT(*) FROM pledges WHERE member_id = " + q(t.keep)), "1");
  // In SQL, joining text with a NULL gives NULL, so a single unfilled field would spoil the whole
  // string.
  EXPECT_EQ(
      t.text("SELECT email || '|' || phone || '|' || household_id FROM members WHERE id = " + q(t.keep)),
      "ann@example.org|555-0101|" + t.home);
  // The other member is untouched.
  EXPECT_EQ(t.text("SELECT COUNT(*) FROM contributions WHERE member_id = " + q(t.other)), "1");

  // The statement of the kept member is the sum of both before.
  std::string merged = t.statement(t.keep);
  EXPECT_EQ(std::stoll(field(merged, "total_cents")), keep_total + dup_total);
  // The fixed number backs up the sum above, which would also hold if all three statements were
  // wrong in the same way.
  EXPECT_EQ(std::stoll(field(merged, "total_cents")), 3900);
  EXPECT_EQ(elements(field(merged, "lines")).size(), lines);

  // One MERGE entry per moved gift (the voided one too), naming both members;
  // no entry removed.
  EXPECT_EQ(t.count("contribution_audit"), audit_before + 3);
  // Together with the growth of 3, three distinct gifts rule out one gift logged twice and another
  // missed.
  EXPECT_EQ(t.text("SELECT COUNT(DISTINCT contribution_id) FROM contribution_audit WHERE action = 'MERGE'"),
            "3");
  // DISTINCT folds equal entries into one, so a single value here means all of them carry the same
  // detail and actor.
  EXPECT_EQ(t.text("SELECT group_concat(DISTINCT detail_json || '/' || actor) FROM contribution_audit "
                   "WHERE action = 'MERGE'"),
            "{\"from_member_id\":" + q(t.dup) + ",\"to_member_id\":" + q(t.keep) + "}/admin");
  EXPECT_EQ(
      t.text("SELECT COUNT(*) FROM contribution_audit a JOIN contributions c ON c.id = a.contribution_id "
             "WHERE a.action = 'MERGE' AND c.member_id <> " +
             q(t.keep)),
      "0");
}

TEST(MemberMerge, KeptMembersOwnFieldsWin) {
  Twins t;
  // One field is set and one is empty, so a single merge shows that each field is decided on its
  // own.
  t.sql("UPDATE members SET email = 'keep@example.org', phone = '' WHERE id = " + q(t.keep));
  std::string hh = add_household(t, "Other household");
  t.sql("UPDATE members SET household_id = " + q(hh) + " WHERE id = " + q(t.keep));
  EXPECT_EQ(t.ok("merge_members", t.args()), "null");
  // An empty phone counts as missing and is filled.
  EXPECT_EQ(
      t.text("SELECT email || '|' || phone || '|' || household_id FROM members WHERE id = " + q(t.keep)),
      "keep@example.org|555-0101|" + hh);
}

// An e-mail or a phone of blanks only is as good as none: the duplicate's fills it.
TEST(MemberMerge, BlankFieldsAreFilledFromTheDuplicate) {
  Twins t;
  // The phone holds a space and a real tab, so blanks means more than spaces.
  t.sql("UPDATE members SET email = '   ', phone = ' \t' WHERE id = " + q(t.keep));
  // The preview is checked beside the merge so that the two can't drift apart on what counts as
  // blank.
  std::string preview = t.ok("preview_member_merge", t.args());
  EXPECT_EQ(field(field(preview, "after"), "email"), "\"ann@example.org\"");
  EXPECT_EQ(field(field(preview, "after"), "phone"), "\"555-0101\"");
  EXPECT_EQ(t.ok("merge_members", t.args()), "null");
  EXPECT_EQ(t.text("SELECT email || '|' || phone FROM members WHERE id = " + q(t.keep)),
            "ann@example.org|555-0101");
}

TEST(MemberMerge, RefusalsChangeNothing) {
  Twins t;
  struct Case {
    const char* cmd;
    std::string args;
    std::string message;
  } cases[] = {
      {"merge_members", "{\"keepId\":" + q(t.keep) + ",\"duplicateId\":" + q(t.keep) + "}",
       "A member cannot be merged with itself."},
      {"preview_member_merge", "{\"keepId\":" + q(t.keep) + ",\"duplicateId\":" + q(t.keep) + "}",
       "A member cannot be merged with itself."},
      {"merge_members", "{\"keepId\":\"nope\",\"duplicateId\":" + q(t.dup) + "}",
       "The member to keep was not found."},
      {"merge_members", "{\"keepId\":" + q(t.keep) + ",\"duplicateId\":\"nope\"}",
       "The duplicate member was not found."},
      {"preview_member_merge", "{\"keepId\":" + q(t.keep) + ",\"duplicateId\":\"nope\"}",
       "The duplicate member was not found."},
  };
  // One dump covers the whole loop: a change left by any of the refusals would show in the
  // comparison at the end.
  std::string before = t.dump();
  for (const Case& c : cases) EXPECT_EQ(t.err(c.cmd, c.args), c.message) << c.cmd << " " << c.args;
  EXPECT_EQ(t.dump(), before);
}

// A failure in the middle (the second MERGE audit entry refused) rolls the
// whole merge back: gifts, pledges, member fields and the duplicate stay.
TEST(MemberMerge, FailureInTheMiddleLeavesTheLedgerExactlyAsBefore) {
  Twins t;
  t.sql("CREATE TEMP TABLE merge_seen (n INTEGER)");
  // The first MERGE entry leaves one row in merge_seen and passes; the second makes it two and
  // aborts. RAISE(ABORT) undoes only its own statement and leaves the transaction open, so the
  // work done before it goes away only if the merge rolls back.
  t.sql(
      "CREATE TEMP TRIGGER refuse_second_merge BEFORE INSERT ON contribution_audit WHEN NEW.action = 'MERGE' "
      "BEGIN INSERT INTO merge_seen VALUES (1); "
      "SELECT CASE WHEN (SELECT COUNT(*) FROM merge_seen) >= 2 THEN RAISE(ABORT, 'audit refused') END; END;");
  std::string before = t.dump();
  EXPECT_EQ(t.err("merge_members", t.args()), "audit refused");
  EXPECT_EQ(t.dump(), before);
  // Autocommit is on only when no transaction is open. One left behind would make the next BEGIN
  // fail.
  EXPECT_TRUE(db::autocommit(t.s().db.value));
  // This trigger has to go first, or the next merge would stop at the audit and not reach the
  // delete.
  t.sql("DROP TRIGGER refuse_second_merge");
  // A failure at the very end (removing the duplicate) too.
  t.sql("CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON members BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(t.err("merge_members", t.args()), "kept");
  EXPECT_EQ(t.dump(), before);
  t.sql("DROP TRIGGER refuse_delete");
  // With both triggers gone the same merge succeeds, so the failed attempts left nothing in its
  // way.
  EXPECT_EQ(t.ok("merge_members", t.args()), "null");
}
