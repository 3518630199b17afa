/*
 * Checks the command bridge along its whole path: argument text is decoded against a command's
 * list of keys, bound into a plain struct, passed to a handler and returned as a reply. Two sample
 * commands, one for single values and one for arrays, echo their struct as text, so one string
 * comparison covers a whole decode. Tests of decoding alone call decode_args; the others go
 * through dispatch_command or call with a ledger opened in a temporary directory. The command
 * table's names and async flags are compared with literal lists, so a change to the table has to
 * be made here as well.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "lib/test_util.h"

using bridge::ArgKind;

namespace {

// A handler takes a struct even when its command has no arguments; this one fills that place, with
// an empty key list beside it.
struct NoArgs {};
// Each member has a different type, so each gives a different ArgKind. DecodesEveryKind indexes
// the decoded arguments 0 to 5 in this order, so a member added or moved here and in kProbe shifts
// those indexes.
struct Probe {
  std::string name;
  std::optional<std::string> note;
  int64_t amount_cents = 0;
  int32_t year = 0;
  std::optional<int64_t> limit;
  bool active = false;
};

// Only has to be a valid handler: the test that uses it decodes arguments and does not run it.
bridge::Reply echo_run(bridge::Context&, const NoArgs&) { return std::string("null"); }

// Echoes the decoded struct, so the test sees what reached the handler.
bridge::Reply probe_run(bridge::Context&, const Probe& p) {
  // An absent optional shows as "-", so a key left out and an explicit null read alike. A struct
  // with name a, no note, -1 cents, year 2025, no limit and active false gives
  // "a|-|-1|2025|-|false".
  return p.name + "|" + p.note.value_or("-") + "|" + std::to_string(p.amount_cents) + "|" +
         std::to_string(p.year) + "|" + (p.limit ? std::to_string(*p.limit) : "-") + "|" +
         (p.active ? "true" : "false");
}

// Each entry ties a JSON key to a member, and the two names may differ, as amountCents and
// amount_cents do. The order of the entries fixes the index of each decoded argument, and it
// decides which one is named when several required keys are absent.
const bridge::Command kProbe = bridge::command<Probe>("probe", bridge::Access::Session,
                                                      {{"name", &Probe::name},
                                                       {"note", &Probe::note},
                                                       {"amountCents", &Probe::amount_cents},
                                                       {"year", &Probe::year},
                                                       {"limit", &Probe::limit},
                                                       {"active", &Probe::active}},
                                                      probe_run);

// Folds both outcomes into one string, so accepted and rejected inputs can share a table. "ok"
// cannot be taken for a rejection, since the expected messages begin with "invalid args".
std::string decode_error(const std::string& args) {
  auto r = bridge::decode_args(kProbe, args);
  return r ? std::string("ok") : r.error();
}

// Lists: an array of texts and an array of records, each record decoded by key.
struct Line {
  // fund and cents are plain types and so required in each record; memo is optional, and a record
  // may leave it out or give null.
  std::string fund;
  int64_t cents = 0;
  std::optional<std::string> memo;
};
// The two array forms: a vector of strings decodes as Texts, a vector of structs as Records, which
// needs a key list of its own.
struct Lists {
  std::vector<std::string> tags;
  std::vector<Line> lines;
};

// Each item is followed by its separator and the bar is written in any case, so the number of
// items stays visible: two empty lists give just "|", and the single tag a with no lines gives
// "a,|".
bridge::Reply lists_run(bridge::Context&, const Lists& l) {
  std::string out;
  for (const std::string& t : l.tags) out += t + ",";
  out += "|";
  for (const Line& x : l.lines)
    out += x.fund + ":" + std::to_string(x.cents) + ":" + x.memo.value_or("-") + ";";
  return out;
}

// The nested list does for a Line what the outer one does for Lists. Its order shows up in the
// test below, which expects memo, the third entry, at fields[2].
const bridge::Command kLists = bridge::command<Lists>(
    "lists", bridge::Access::Session,
    {{"tags", &Lists::tags},
     {"lines", &Lists::lines, {{"fund", &Line::fund}, {"cents", &Line::cents}, {"memo", &Line::memo}}}},
    lists_run);

}  // namespace

// Covers the accepted side of decoding: range ends, null against absent, and keys that the command
// does not know.
TEST(Bridge, DecodesEveryKind) {
  // Both numbers sit at an end of their range. The int64 one is the lowest value, which has no
  // positive counterpart, so reading the digits as an int64 and negating afterwards would
  // overflow. The key `extra` belongs to no argument and must not make the decoding fail.
  auto r = bridge::decode_args(kProbe, R"({"name":"Zoë","note":null,"amountCents":-9223372036854775808,
      "year":2147483647,"active":false,"extra":[1,2]})");
  // Has to be an ASSERT: the next line dereferences r, which is undefined when r holds an error.
  ASSERT_TRUE(r.has_value()) << r.error();
  const bridge::Args& a = *r;
  EXPECT_EQ(a[0].text, "Zoë");
  // An explicit null leaves an optional not present, the same result as the absent limit below.
  EXPECT_FALSE(a[1].present);
  EXPECT_EQ(a[2].integer, INT64_MIN);
  EXPECT_EQ(a[3].integer, 2147483647);
  EXPECT_FALSE(a[4].present);  // absent optional
  // Presence is checked apart from the value, because false alone would not tell a key sent as
  // false from one that was not sent.
  EXPECT_TRUE(a[5].present);
  EXPECT_FALSE(a[5].boolean);
  // The member types give the kinds, in the order of the struct's fields.
  const ArgKind kinds[] = {ArgKind::Text,  ArgKind::OptText,  ArgKind::Int64,
                           ArgKind::Int32, ArgKind::OptInt64, ArgKind::Bool};
  // Stops the test here if the count differs, since the loop below indexes exactly six entries.
  ASSERT_EQ(kProbe.args.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(kProbe.args[i].kind, kinds[i]) << kProbe.args[i].key;
}

// The handler receives the arguments by name, whatever order the keys come in.
TEST(Bridge, BindsArgumentsByKeyIntoTheStruct) {
  // Locals are destroyed in reverse order, so the state declared next goes before the directory
  // its ledger lives in. Swapping the two would remove the directory under an open ledger.
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  struct Case {
    const char* args;
    const char* seen;
  };
  // The first case gives the keys in the reverse of kProbe's order, with the highest int64 and the
  // lowest int32. That int64, 9223372036854775807, has no exact double, so a detour through
  // floating point would change the echoed digits. The second case leaves limit out and sends a
  // null note.
  const Case cases[] = {
      {R"({"active":true,"limit":7,"year":-2147483648,"amountCents":9223372036854775807,"note":"n","name":"Zoë"})",
       "Zoë|n|9223372036854775807|-2147483648|7|true"},
      {R"({"name":"a","amountCents":-1,"year":2025,"active":false,"note":null})", "a|-|-1|2025|-|false"},
  };
  for (const Case& c : cases) {
    bridge::Runtime rt;
    std::string got;
    // The callback writes to got by reference, and got is read as soon as the call returns, with
    // no wait_idle. That works only while kProbe replies within the call, unlike the async command
    // in the last test.
    bridge::dispatch_command(*state, rt, kProbe, c.args, [&](bridge::Reply r) { got = r ? *r : r.error(); });
    EXPECT_EQ(got, c.seen) << c.args;
  }
}

TEST(Bridge, RejectionsNameTheFirstBadArgument) {
  // Kept without braces so that a case can wrap it. With them it is the one accepted input, and it
  // also shows that note and limit may both be left out.
  const std::string base = R"("name":"x","amountCents":1,"year":1,"active":true)";
  struct Case {
    std::string args, error;
  };
  // A wrong kind of value is an "invalid type", while a whole number outside the range is an
  // "invalid value": 9223372036854775808 is one above the int64 maximum, and 3000000000 fits int64
  // but not int32. Numbers with a fraction or exponent are refused for integers even when whole,
  // as 1000.0 and 1e3 are, and the message quotes them as they were written. When several
  // arguments are bad, only one is reported: a name of 5 hides the bad amountCents and the absent
  // year and active.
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
       "invalid args `amountCents` for command `probe`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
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

TEST(Bridge, DecodesArraysOfTextsAndOfRecordsByKey) {
  // Both size checks are ASSERTs because the lines after them index into the vectors, args[1] here
  // and fields[2] below.
  ASSERT_EQ(kLists.args.size(), 2u);
  EXPECT_EQ(kLists.args[0].kind, ArgKind::Texts);
  EXPECT_EQ(kLists.args[1].kind, ArgKind::Records);
  ASSERT_EQ(kLists.args[1].fields.size(), 3u);
  EXPECT_EQ(kLists.args[1].fields[2].kind, ArgKind::OptText);

  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  // Runs the full dispatch instead of decode_args alone, so a success shows the text built by
  // lists_run and a failure shows the rejection. Both come back as one string to compare.
  auto run = [&](const std::string& args) {
    bridge::Runtime rt;
    std::string got;
    bridge::dispatch_command(*state, rt, kLists, args, [&](bridge::Reply r) { got = r ? *r : r.error(); });
    return got;
  };
  // The shared start of the rejections about lines; those about tags are written out in full.
  const std::string k = "invalid args `lines` for command `lists`: ";
  // Positions in messages count from 1: in ["a",null] the null is item 2, and a second record
  // without fund is row 2. A fault inside a record also names its key, as in "row 1: `cents`:
  // ...". A string that merely contains the text of an array is still a string and is refused. In
  // the first case the two records list their keys in different orders, which must not matter.
  struct Case {
    std::string args, seen;
  } cases[] = {
      {R"({"tags":["a","Zoë"],"lines":[{"memo":"m","cents":5,"fund":"f"},{"fund":"g","cents":-1,"memo":null}]})",
       "a,Zoë,|f:5:m;g:-1:-;"},
      {R"({"tags":[],"lines":[]})", "|"},
      {R"({"tags":"[\"a\"]","lines":[]})",
       "invalid args `tags` for command `lists`: invalid type: a string, expected a sequence of strings"},
      {R"({"tags":["a",null],"lines":[]})",
       "invalid args `tags` for command `lists`: item 2: invalid type: null, expected a string"},
      {R"({"tags":[],"lines":{"fund":"f"}})", k + "invalid type: a map, expected a sequence of maps"},
      {R"({"tags":[],"lines":[{"fund":"f","cents":1},{"cents":2}]})",
       k + "row 2: missing required key `fund`"},
      {R"({"tags":[],"lines":[{"fund":"f","cents":1.5}]})",
       k + "row 1: `cents`: invalid type: floating point `1.5`, expected i64"},
      {R"({"tags":[],"lines":[{"fund":"f","cents":1},"f"]})",
       k + "row 2: invalid type: a string, expected a map"},
      {R"({"tags":[],"lines":[{"fund":"f","cents":1,"memo":3}]})",
       k + "row 1: `memo`: invalid type: integer `3`, expected a string or null"},
      {R"({"lines":[]})", "invalid args `tags` for command `lists`: command lists missing required key tags"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.args), c.seen) << c.args;
}

TEST(Bridge, EmptyArgumentTextCountsAsEmptyObject) {
  bridge::Command none = bridge::command<NoArgs>("none", bridge::Access::Read, {}, echo_run);
  // Empty text is not valid JSON, so a parser alone would reject it; here it has to decode as "{}"
  // would.
  EXPECT_TRUE(bridge::decode_args(none, "").has_value());
}

TEST(Bridge, UnknownCommandsAreNotFound) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  // Lookup minds upper and lower case: two of these differ from get_bootstrap_state in case alone.
  // The empty name gives a message with two blanks in a row, "Command  not found".
  for (std::string name : {"drop_tables", "Get_Bootstrap_State", "GET_BOOTSTRAP_STATE", ""}) {
    auto r = bridge::call(*state, name);
    // An ASSERT, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Bridge, TableNamesAreUniqueAndFindable) {
  std::set<std::string> names;
  for (const auto& c : bridge::command_table()) {
    // insert reports through .second whether the name was new, so a repeated name fails at its
    // second entry.
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    // Compares addresses, not contents: find_command has to return the table's own entry, not a
    // copy of it.
    EXPECT_EQ(bridge::find_command(c.name), &c);
  }
  // The whole native interface, and nothing more.
  const std::set<std::string> expected = {"get_bootstrap_state",
                                          "setup_church",
                                          "unlock_session",
                                          "lock_session",
                                          "list_households",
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
                                          "pledge_report",
                                          "report_csv",
                                          "donor_totals",
                                          "member_statement_range",
                                          "household_statement",
                                          "year_end_statements",
                                          "get_statement_settings",
                                          "set_statement_settings",
                                          "list_pledges_page",
                                          "export_backup",
                                          "import_backup",
                                          "export_backup_encrypted",
                                          "import_backup_encrypted",
                                          "preview_online_import",
                                          "import_online_backup",
                                          "create_fund",
                                          "rename_fund",
                                          "set_fund_order",
                                          "delete_fund",
                                          "update_pledge",
                                          "delete_pledge",
                                          "preview_member_merge",
                                          "merge_members",
                                          "post_contribution_batch",
                                          "export_backup_file",
                                          "restore_backup_file",
                                          "check_backup_file",
                                          "work_progress",
                                          "cancel_work",
                                          "list_safety_copies",
                                          "put_back_safety_copy",
                                          "preview_online_import_file",
                                          "import_online_file",
                                          "save_batch_draft",
                                          "list_batch_drafts",
                                          "discard_batch_draft",
                                          "save_year_end_pdf",
                                          "note_activity",
                                          "get_settings",
                                          "set_security_settings",
                                          "rename_church",
                                          "change_pin",
                                          "new_recovery_code",
                                          "reset_pin_with_recovery_code",
                                          "auto_backup_status",
                                          "set_up_auto_backup",
                                          "enter_auto_backup_password",
                                          "set_auto_backup_options",
                                          "turn_off_auto_backup",
                                          "run_auto_backup_now",
                                          "cancel_auto_backup"};
  // Set equality fails both for a command that has gone from the table and for one added without
  // an entry above.
  EXPECT_EQ(names, expected);
  // The commands that must carry the async flag. The loop compares the flag for each table entry,
  // so a command that gains it unnoticed fails just like one that loses it.
  const std::set<std::string> async = {
      "setup_church",         "export_backup_file",          "restore_backup_file", "check_backup_file",
      "put_back_safety_copy", "import_online_file",          "save_year_end_pdf",   "change_pin",
      "new_recovery_code",    "reset_pin_with_recovery_code"};
  for (const auto& c : bridge::command_table()) EXPECT_EQ(c.async, async.contains(c.name)) << c.name;
}

TEST(Bridge, AnExceptionInACommandBecomesARejection) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  // The lambda spells out its return type because its body only throws; without it the type would
  // be deduced as void.
  bridge::Command boom = bridge::command<NoArgs>(
      "boom", bridge::Access::Session, {},
      [](bridge::Context&, const NoArgs&) -> bridge::Reply { throw std::runtime_error("disk on fire"); });
  bridge::Runtime rt;
  std::string got;
  // "resolved" marks an unexpected success. The exception has to be caught within the bridge and
  // turned into an error reply that carries its what() text; if it escaped, this call would end
  // the test.
  bridge::dispatch_command(*state, rt, boom, "{}",
                           [&](bridge::Reply r) { got = r ? "resolved" : r.error(); });
  EXPECT_EQ(got, "Internal error in command boom: disk on fire");
  // The process goes on serving.
  EXPECT_TRUE(bridge::call(*state, "get_bootstrap_state").has_value());
}

TEST(Bridge, AsyncCommandsReplyFromAWorker) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  // The closing true makes the command async, which is what moves the handler and its reply off
  // the calling thread.
  bridge::Command slow = bridge::command<NoArgs>(
      "slow", bridge::Access::Session, {},
      [](bridge::Context&, const NoArgs&) -> bridge::Reply { return std::string("1"); }, nullptr, true);
  // replier starts as the default id, which belongs to no running thread. The first check at the
  // end therefore proves that the callback ran, and the second that it ran on another thread.
  std::thread::id caller = std::this_thread::get_id(), replier;
  {
    bridge::Runtime rt;
    bridge::dispatch_command(*state, rt, slow, "{}",
                             [&](bridge::Reply) { replier = std::this_thread::get_id(); });
    // The worker writes replier through a reference, so the test must wait before reading it;
    // without this the read could race with the write or come before it.
    rt.wait_idle();
  }
  EXPECT_NE(replier, std::thread::id());
  EXPECT_NE(replier, caller);
}
