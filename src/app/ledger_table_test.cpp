// The ledger's part of the command table: names, argument decoding and the
// order of checks every changing command follows (write check, then its own
// validation, then the database lock).
#include <gtest/gtest.h>

#include <set>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

// Runs the commands against a Ledger fixture and compares whole error texts, so the wording of a
// message is part of what is held fixed. The first test needs no ledger: it walks the table and
// looks each entry up again by name, so that the table and the lookup cannot drift apart. The
// second sends requests that fail before a command runs, then reads the member back. The third
// marks the database broken and takes each case through a locked session, then an open one with
// bad and good values; the error that comes back tells which check ran first.
TEST(LedgerTable, HoldsTheThirtySevenCommands) {
  std::set<std::string> names;
  for (const bridge::Command& c : bridge::ledger_commands()) {
    names.insert(c.name);
    // No ledger command is marked async; the streamed name tells which entry broke the rule.
    EXPECT_FALSE(c.async) << c.name;
    const bridge::Command* found = bridge::find_command(c.name);
    // ASSERT ends the test here, because the lines below dereference found and a null would crash
    // the run instead of naming the command.
    ASSERT_NE(found, nullptr) << c.name;
    // The same entry: same access and the same arguments in the same order.
    EXPECT_EQ(found->access, c.access) << c.name;
    // The lengths must agree before the loop, which indexes both lists with the same i and would
    // read past the end of a shorter found->args.
    ASSERT_EQ(found->args.size(), c.args.size()) << c.name;
    for (size_t i = 0; i < c.args.size(); ++i) {
      // EXPECT_STREQ compares the characters of the keys; EXPECT_EQ on two C strings would compare
      // their addresses.
      EXPECT_STREQ(found->args[i].key, c.args[i].key) << c.name;
      EXPECT_EQ(found->args[i].kind, c.args[i].kind) << c.name;
    }
  }
  // Equality works both ways: a command added to the table without a line here fails, and so does
  // a name the table has lost. The set sorts itself, so the order of this list is free.
  EXPECT_EQ(names, (std::set<std::string>{"list_households",
                                          "create_household",
                                          "rename_household",
                                          "list_members_page",
                                          "list_members",
                                          "create_member",
                                          "update_member",
                                          "list_funds",
                                          "create_pledge",
                                          "record_contribution",
                                          "correct_contribution",
                                          "void_contribution",
                                          "list_contributions",
                                          "list_contribution_audit",
                                          "search_members",
                                          "list_contributions_page",
                                          "list_gift_audit",
                                          "list_member_pledges",
                                          "member_statement",
                                          "financial_summary",
                                          "pledge_balances",
                                          "create_fund",
                                          "rename_fund",
                                          "set_fund_order",
                                          "delete_fund",
                                          "update_pledge",
                                          "delete_pledge",
                                          "preview_member_merge",
                                          "merge_members",
                                          "post_contribution_batch",
                                          "save_batch_draft",
                                          "list_batch_drafts",
                                          "discard_batch_draft",
                                          "pledge_report",
                                          "report_csv",
                                          "donor_totals",
                                          "member_statement_range",
                                          "household_statement",
                                          "year_end_statements",
                                          "get_statement_settings",
                                          "set_statement_settings",
                                          "list_pledges_page"}));
  // The set swallows repeated names, so the size is checked too: 42 distinct names and 42 entries
  // mean that no name occurs twice.
  EXPECT_EQ(bridge::ledger_commands().size(), 42u);
}

TEST(LedgerTable, DecodingRejectionsRunNothing) {
  Ledger l;
  std::string m = add_member(l, "Ann", "Lee");
  // args is a std::string because some rows splice in the id of the member created above.
  struct Case {
    const char* cmd;
    std::string args;
    std::string error;
  };
  // Rows cover a missing key, a wrong type, a number out of range and an unknown name. An integer
  // 1 does not pass for true, 3000000000 is above the i32 maximum of 2147483647, the text "2025"
  // is not converted to a number, and List_Members shows that names are matched with their case.
  const Case cases[] = {
      {"update_member", "{\"id\":" + q(m) + R"(,"firstName":"X","lastName":"Y"})",
       "invalid args `active` for command `update_member`: command update_member missing required key "
       "active"},
      {"update_member", "{\"id\":" + q(m) + R"(,"firstName":"X","lastName":"Y","active":1})",
       "invalid args `active` for command `update_member`: invalid type: integer `1`, expected a boolean"},
      {"create_member", R"({"first_name":"X","last_name":"Y"})",
       "invalid args `firstName` for command `create_member`: command create_member missing required key "
       "firstName"},
      {"member_statement", "{\"memberId\":" + q(m) + ",\"year\":3000000000}",
       "invalid args `year` for command `member_statement`: invalid value: integer `3000000000`, expected "
       "i32"},
      {"member_statement", "{\"memberId\":" + q(m) + ",\"year\":\"2025\"}",
       "invalid args `year` for command `member_statement`: invalid type: a string, expected i32"},
      {"financial_summary", R"({"fromDate":"2025-01-01"})",
       "invalid args `toDate` for command `financial_summary`: command financial_summary missing required "
       "key toDate"},
      {"List_Members", "{}", "Command List_Members not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(l.err(c.cmd, c.args), c.error) << c.cmd << " " << c.args;
  // Both update_member rows carried firstName X, so finding Ann shows that neither reached the
  // write.
  EXPECT_EQ(l.text("SELECT first_name FROM members"), "Ann");
  // Extra keys are ignored.
  EXPECT_EQ(
      l.ok("update_member", "{\"id\":" + q(m) + R"(,"firstName":"X","lastName":"Y","active":true,"x":[1]})"),
      "null");
}

// Every changing command: with the session locked the unlock message wins over
// bad arguments and a broken database lock; with it open, bad arguments are
// reported before the database lock is taken.
TEST(LedgerTable, WriteCheckThenValidationThenDatabaseLock) {
  Ledger l;
  std::string m = add_member(l, "Ann", "Lee");
  // The member and the gift are made while the database still works, since the cases below need
  // their ids.
  std::string c = add_gift(l, m, "fund_tithe", 100, "2025-01-01");
  // bad_args decodes properly but breaks a rule of the command itself. A null bad_error with empty
  // bad_args means no such case is tried for that command.
  struct Case {
    const char* cmd;
    std::string bad_args;
    const char* bad_error;
    std::string good_args;
  };
  const Case cases[] = {
      {"create_household", "", nullptr, R"({"name":"H"})"},
      {"create_member", "", nullptr, R"({"firstName":"A","lastName":"B"})"},
      {"update_member", "", nullptr, "{\"id\":" + q(m) + R"(,"firstName":"A","lastName":"B","active":true})"},
      {"create_pledge",
       "{\"memberId\":" + q(m) +
           R"(,"fundId":"fund_tithe","label":"x","targetCents":0,"startDate":"2025-01-01"})",
       "Pledge target must be positive.",
       "{\"memberId\":" + q(m) +
           R"(,"fundId":"fund_tithe","label":"x","targetCents":5,"startDate":"2025-01-01"})"},
      {"record_contribution",
       "{\"memberId\":" + q(m) +
           R"(,"fundId":"fund_tithe","amountCents":0,"giftDate":"2025-01-01","method":"CASH"})",
       "Amount must be positive.",
       "{\"memberId\":" + q(m) +
           R"(,"fundId":"fund_tithe","amountCents":5,"giftDate":"2025-01-01","method":"CASH"})"},
      {"correct_contribution",
       "{\"id\":" + q(c) + R"(,"amountCents":0,"giftDate":"2025-01-01","fundId":"fund_tithe"})",
       "Amount must be positive.",
       "{\"id\":" + q(c) + R"(,"amountCents":5,"giftDate":"2025-01-01","fundId":"fund_tithe"})"},
      {"void_contribution", "{\"id\":" + q(c) + R"(,"reason":" x "})", "Provide a void reason.",
       "{\"id\":" + q(c) + R"(,"reason":"mistake"})"},
  };
  // Folds the state into one string: four row counts run together, then each gift's status and
  // amount. A new member, household, pledge or audit row changes a count; a corrected or voided
  // gift changes the tail.
  std::string snapshot = l.text(
      "SELECT (SELECT COUNT(*) FROM members) || (SELECT COUNT(*) FROM households) || "
      "(SELECT COUNT(*) FROM pledges) || (SELECT COUNT(*) FROM contribution_audit) || "
      "(SELECT group_concat(status || amount_cents) FROM contributions)");
  l.s().db.broken = true;  // as if a command had aborted while holding it
  for (const Case& k : cases) {
    // The previous pass left the session open; without this reset only the first case would meet a
    // locked one.
    l.s().session.value = SessionState{};
    // Where a row has bad_args, session, value and database are all wrong at once, and the unlock
    // message must still be the one returned.
    EXPECT_EQ(l.err(k.cmd, k.bad_args.empty() ? k.good_args : k.bad_args),
              "Unlock with your admin PIN to make changes.")
        << k.cmd;
    testutil::open_session(l.s());
    if (k.bad_error) {
      // The database is still broken, so getting the validation message proves that validation
      // came before the lock.
      EXPECT_EQ(l.err(k.cmd, k.bad_args), k.bad_error) << k.cmd;
    }
    // Good arguments pass both earlier checks and stop only at the lock.
    EXPECT_EQ(l.err(k.cmd, k.good_args), "Database lock error.") << k.cmd;
  }
  for (const char* read : {"list_households", "list_members", "list_funds", "list_contributions",
                           "list_contribution_audit", "pledge_balances"})
    EXPECT_EQ(l.err(read), "Database lock error.") << read;
  EXPECT_EQ(l.err("member_statement", "{\"memberId\":" + q(m) + ",\"year\":2025}"), "Database lock error.");
  // Neither a nor b is a date, yet the lock error comes back: the command does not refuse them
  // before asking for the database.
  EXPECT_EQ(l.err("financial_summary", R"({"fromDate":"a","toDate":"b"})"), "Database lock error.");
  l.s().db.broken = false;
  // The same query must give the same string as before the loop, so none of the refused calls left
  // a trace in these tables.
  EXPECT_EQ(l.text("SELECT (SELECT COUNT(*) FROM members) || (SELECT COUNT(*) FROM households) || "
                   "(SELECT COUNT(*) FROM pledges) || (SELECT COUNT(*) FROM contribution_audit) || "
                   "(SELECT group_concat(status || amount_cents) FROM contributions)"),
            snapshot);
}
