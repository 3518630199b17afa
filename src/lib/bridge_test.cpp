/*
 * Pins down the behaviour of the command bridge: how JSON argument text is decoded against a
 * command's declared parameters, how commands are found by name, and how a reply gets back to the
 * caller. The decoding tests share `kProbe`, a command made up for them that mixes required and
 * optional kinds. The dispatch tests build their own commands and hand them to `dispatch_command`
 * with a `Runtime` and a reply callback. Error texts are compared whole, so any change of wording
 * in the bridge shows up here.
 */
#include "lib/bridge.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "lib/test_util.h"

using bridge::ArgKind;

namespace {

bridge::Reply echo_run(AppState&, const bridge::Args&) { return std::string("null"); }

// Decoded arguments come back in this order, so `a[2]` in the tests below is `amountCents`.
// Inserting or moving a parameter shifts those indices and changes which bad argument is reported
// first.
const bridge::Command kProbe{"probe",
                             {{"name", ArgKind::Text},
                              {"note", ArgKind::OptText},
                              {"amountCents", ArgKind::Int64},
                              {"year", ArgKind::Int32},
                              {"limit", ArgKind::OptInt64},
                              {"active", ArgKind::Bool}},
                             echo_run};

// Folds the result into one string, so that a table of cases can hold successes and failures in
// the same column.
std::string decode_error(const std::string& args) {
  auto r = bridge::decode_args(kProbe, args);
  return r ? std::string("ok") : r.error();
}

}  // namespace

TEST(Bridge, DecodesEveryKind) {
  // The integers sit at the edges of their types, -2^63 for i64 and 2^31 - 1 for i32. `extra` is
  // not declared by `kProbe` and must be ignored.
  auto r = bridge::decode_args(kProbe, R"({"name":"Zoë","note":null,"amountCents":-9223372036854775808,
      "year":2147483647,"active":false,"extra":[1,2]})");
  ASSERT_TRUE(r.has_value()) << r.error();
  const bridge::Args& a = *r;
  EXPECT_EQ(a[0].text, "Zoë");
  // An explicit null for an optional argument counts as not present, just as a missing key does.
  EXPECT_FALSE(a[1].present);
  EXPECT_EQ(a[2].integer, INT64_MIN);
  EXPECT_EQ(a[3].integer, 2147483647);
  EXPECT_FALSE(a[4].present);  // absent optional
  // A value of false alone would not tell a supplied argument from a missing one, so presence is
  // checked as well.
  EXPECT_TRUE(a[5].present);
  EXPECT_FALSE(a[5].boolean);
}

TEST(Bridge, RejectionsNameTheFirstBadArgument) {
  // Holds no braces and leaves out `note` and `limit`, so the first case also shows that optional
  // arguments may be missing.
  const std::string base = R"("name":"x","amountCents":1,"year":1,"active":true)";
  struct Case { std::string args, error; };
  // The first failing argument in `kProbe`'s order is the one reported: with `name` 5 and
  // `amountCents` "x", only `name` is mentioned. Numbers are judged by their spelling, so 1000.0
  // and 1e3 are refused as floating point although they are whole. An integer outside the range is
  // an invalid value, not an invalid type.
  const Case cases[] = {
      {"{" + base + "}", "ok"},
      {R"({"amountCents":1,"year":1,"active":true})",
       "invalid args `name` for command `probe`: command probe missing required key name"},
      {R"({"name":"x","amountCents":"2500","year":1,"active":true})",
       "invalid args `amountCents` for command `probe`: invalid type: a string, expected i64"},
      {R"({"name":"x","amountCents":1000.5,"year":1,"active":true})",
       "invalid args `amountCents` for command `probe`: invalid type: floating point `1000.5`, expected i64"},
      {R"({"name":"x","amountCents":1000.0,"year":1,"active":true})",
       "invalid args `amountCents` for command `probe`: invalid type: floating point `1000.0`, expected i64"},
      {R"({"name":"x","amountCents":1e3,"year":1,"active":true})",
       "invalid args `amountCents` for command `probe`: invalid type: floating point `1e3`, expected i64"},
      {R"({"name":"x","amountCents":9223372036854775808,"year":1,"active":true})",
       "invalid args `amountCents` for command `probe`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"x","amountCents":1,"year":3000000000,"active":true})",
       "invalid args `year` for command `probe`: invalid value: integer `3000000000`, expected i32"},
      {R"({"name":"x","amountCents":1,"year":1,"active":1})",
       "invalid args `active` for command `probe`: invalid type: integer `1`, expected a boolean"},
      {R"({"name":"x","amountCents":1,"year":1})",
       "invalid args `active` for command `probe`: command probe missing required key active"},
      {R"({"name":5,"amountCents":"x"})",
       "invalid args `name` for command `probe`: invalid type: integer `5`, expected a string"},
      {R"({"name":"x","note":7,"amountCents":1,"year":1,"active":true})",
       "invalid args `note` for command `probe`: invalid type: integer `7`, expected a string or null"},
      {R"({"name":"x","amountCents":null,"year":1,"active":true})",
       "invalid args `amountCents` for command `probe`: invalid type: null, expected i64"},
      {R"({"first_name":"x"})",
       "invalid args `name` for command `probe`: command probe missing required key name"},
      {"[]", "invalid args for command `probe`: invalid type: a sequence, expected a map"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.args), c.error) << c.args;
}

TEST(Bridge, EmptyArgumentTextCountsAsEmptyObject) {
  // With no parameters there is no required key to miss, so only the handling of the empty text
  // can make this fail.
  bridge::Command none{"none", {}, echo_run};
  EXPECT_TRUE(bridge::decode_args(none, "").has_value());
}

TEST(Bridge, UnknownCommandsAreNotFound) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  // Names must match in case too, and an empty name gets the same message with nothing between its
  // two spaces.
  for (std::string name : {"drop_tables", "Get_Bootstrap_State", "GET_BOOTSTRAP_STATE", ""}) {
    auto r = bridge::call(*state, name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Bridge, TableNamesAreUniqueAndFindable) {
  std::set<std::string> names;
  // Bound by reference because `find_command` must return the address of the table's own entry; a
  // copy would have a different one.
  for (const auto& c : bridge::command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    EXPECT_EQ(bridge::find_command(c.name), &c);
  }
  // The whole native interface, and nothing more.
  const std::set<std::string> expected = {
      "get_bootstrap_state", "setup_church", "unlock_session", "lock_session", "list_households",
      "create_household", "list_members", "create_member", "update_member", "list_funds", "create_pledge",
      "record_contribution", "correct_contribution", "void_contribution", "list_contributions",
      "list_contribution_audit", "member_statement", "financial_summary", "pledge_balances", "export_backup",
      "import_backup", "export_backup_encrypted", "import_backup_encrypted", "preview_online_import",
      "import_online_backup"};
  // Comparing whole sets fails on an extra command as well as on a missing one, so the list must
  // change together with the table.
  EXPECT_EQ(names, expected);
  for (const auto& c : bridge::command_table())
    EXPECT_EQ(c.async, std::string(c.name) == "setup_church") << c.name;
}

TEST(Bridge, AnExceptionInACommandBecomesARejection) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  bridge::Command boom{"boom", {}, [](AppState&, const bridge::Args&) -> bridge::Reply {
                         throw std::runtime_error("disk on fire");
                       }};
  bridge::Runtime rt;
  std::string got;
  // `got` is read right after this call without `wait_idle`, so the reply to this command must
  // arrive before `dispatch_command` returns.
  bridge::dispatch_command(*state, rt, boom, "{}", [&](bridge::Reply r) { got = r ? "resolved" : r.error(); });
  EXPECT_EQ(got, "Internal error in command boom: disk on fire");
  // The process goes on serving.
  EXPECT_TRUE(bridge::call(*state, "get_bootstrap_state").has_value());
}

TEST(Bridge, AsyncCommandsReplyFromAWorker) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  bridge::Command slow{"slow", {}, [](AppState&, const bridge::Args&) -> bridge::Reply { return std::string("1"); }, true};
  std::thread::id caller = std::this_thread::get_id(), replier;
  {
    bridge::Runtime rt;
    bridge::dispatch_command(*state, rt, slow, "{}", [&](bridge::Reply) { replier = std::this_thread::get_id(); });
    // The callback writes `replier` on another thread, so the work must be finished before the
    // checks read it.
    rt.wait_idle();
  }
  // A default id stands for no thread. Without this check a callback that never ran would pass the
  // next one, since a default id also differs from `caller`.
  EXPECT_NE(replier, std::thread::id());
  EXPECT_NE(replier, caller);
}
