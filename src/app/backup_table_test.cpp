// The file commands of the backup table through the bridge: an export to a
// file and its restore (with the safety copy and the rows per table), the
// progress and Cancel of the long work, and the safety copies' list and
// putting one back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/bridge.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"

namespace {

namespace fs = std::filesystem;

// Runs the backup, restore, import and safety copy commands against a fresh ledger in a temporary
// directory and checks what they leave behind. A test sends a command by name with its arguments
// as JSON text, through helpers that expect either a result or an error message, and then compares
// the reply with the file on disk, the list of safety copies or rows read straight from the
// database. Steps inside a test build on one another: the export has to come before the edit that
// a later restore undoes, or the restore has nothing to change.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(BackupFileCommands, ExportToAFileThenRestoreItWithASafetyCopyFirst) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  testutil::open_session(*state);
  std::string ada = testutil::ok(*state, "create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  fs::path file = dir.path / "backup.json";
  std::string saved = testutil::ok(*state, "export_backup_file", "{\"file\":" + quoted(file) + "}");
  EXPECT_EQ(saved, "{\"file_name\":\"backup.json\",\"bytes\":" + std::to_string(fs::file_size(file)) + "}");
  EXPECT_EQ(testutil::ok(*state, "list_safety_copies"), "[]");

  // Bob arrives after the export, so the backup holds one member and the ledger two; a replacing
  // restore must bring the count back to one.
  testutil::ok(*state, "create_member", R"({"firstName":"Bob","lastName":"Baker"})");
  std::string restored =
      testutil::ok(*state, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":true}");
  auto doc = json::parse(restored);
  ASSERT_TRUE(doc);
  json::Value r = json::root(*doc);
  EXPECT_TRUE(r.find("replace")->boolean());
  EXPECT_EQ(r.find("rows")->find("members")->integer(), 1);
  EXPECT_EQ(r.find("rows")->find("contributions")->integer(), 0);
  EXPECT_EQ(testutil::query_int(*state, "SELECT COUNT(*) FROM members"), 1);
  std::string copy = std::string(r.find("safety_copy")->string());
  EXPECT_TRUE(copy.ends_with(".restore-replace.sqlite3")) << copy;

  // The list shows it; putting it back brings Bob back.
  std::string list = testutil::ok(*state, "list_safety_copies");
  EXPECT_NE(list.find("\"number\":1,"), std::string::npos) << list;
  EXPECT_NE(list.find("\"operation\":\"restore-replace\",\"file_name\":\"" + copy + "\""), std::string::npos)
      << list;
  EXPECT_EQ(testutil::ok(*state, "put_back_safety_copy", R"({"number":1})"), "null");
  EXPECT_EQ(testutil::query_int(*state, "SELECT COUNT(*) FROM members"), 2);
  // Copies are numbered from 1, so 0 is refused in the same way as a number past the end of the
  // list.
  EXPECT_EQ(testutil::err(*state, "put_back_safety_copy", R"({"number":9})"), "No safety copy number 9.");
  EXPECT_EQ(testutil::err(*state, "put_back_safety_copy", R"({"number":0})"), "No safety copy number 0.");
  (void)ada;
}

TEST(BackupFileCommands, FailuresNameTheFileAndChangeNothing) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  testutil::open_session(*state);
  fs::path missing = dir.path / "nope.json";
  EXPECT_EQ(
      testutil::err(*state, "restore_backup_file", "{\"file\":" + quoted(missing) + ",\"replace\":true}"),
      "File not found: " + missing.string());
  EXPECT_EQ(testutil::err(*state, "preview_online_import_file", "{\"file\":" + quoted(missing) + "}"),
            "File not found: " + missing.string());
  // The password has 5 characters where 8 are needed, and a refused export must leave no file
  // behind, which the check on b.json covers.
  EXPECT_EQ(testutil::err(*state, "export_backup_file",
                          "{\"file\":" + quoted(dir.path / "b.json") + ",\"password\":\"short\"}"),
            "Backup password must be at least 8 characters.");
  EXPECT_FALSE(fs::exists(dir.path / "b.json"));
  EXPECT_EQ(testutil::ok(*state, "list_safety_copies"), "[]");
  EXPECT_EQ(testutil::ok(*state, "work_progress"),
            R"({"phase":"idle","unit":"rows","done":0,"total":0,"cancelled":false})");
}

// While a restore holds the database, work_progress answers with its phase
// and counts, and cancel_work stops it with the ledger as it was.
TEST(BackupFileCommands, ProgressAnswersDuringTheWorkAndCancelRollsBack) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  testutil::open_session(*state);
  testutil::ok(*state, "create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  {
    // The block ends the hold on the database before the export below, whose command takes the
    // same lock for itself.
    auto db = take_db(*state);
    ASSERT_TRUE(db);
    // Inserts gifts g1 to g100000, enough rows for the restore to be caught while it writes. The
    // subquery needs the single member that exists at this point, and the values follow the
    // table's column order because no columns are named.
    ASSERT_TRUE(
        db::exec(**db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                 "INSERT INTO contributions SELECT 'g' || i, (SELECT id FROM members), 'fund_tithe', NULL, "
                 "i, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u' FROM n"));
  }
  fs::path file = dir.path / "backup.json";
  testutil::ok(*state, "export_backup_file", "{\"file\":" + quoted(file) + "}");
  // Only the ledger has Bob, so a replace that went through would drop his name from the list kept
  // in before.
  testutil::ok(*state, "create_member", R"({"firstName":"Bob","lastName":"Baker"})");
  std::string before = testutil::query_text(*state, "SELECT group_concat(last_name) FROM members");

  bridge::Runtime runtime;
  std::promise<bridge::Reply> done;
  // The restore has to run on a worker: were it synchronous, dispatch would return only after the
  // end and the loop below would never see it writing. The callback passes the reply to this
  // thread through the promise.
  bridge::dispatch(*state, runtime, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":true}",
                   [&](bridge::Reply r) { done.set_value(std::move(r)); });
  // Wait for the writing phase, reading the progress meanwhile.
  std::string seen;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (seen.find("\"phase\":\"writing\"") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    seen = testutil::ok(*state, "work_progress");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(seen.find("\"phase\":\"writing\",\"unit\":\"rows\""), std::string::npos) << seen;
  EXPECT_EQ(testutil::ok(*state, "cancel_work"), "null");
  bridge::Reply r = done.get_future().get();
  // This has to be an assertion that ends the test, since error() may be read only when the reply
  // holds no value.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cancelled; nothing was changed.");
  EXPECT_EQ(testutil::query_text(*state, "SELECT group_concat(last_name) FROM members"), before);
  EXPECT_EQ(testutil::query_int(*state, "SELECT COUNT(*) FROM contributions"), 100000);
  // A cancelled restore keeps no safety copy.
  EXPECT_EQ(testutil::ok(*state, "list_safety_copies"), "[]");
}

// The file names of the safety copies, newest first.
std::vector<std::string> copies(AppState& s) {
  std::vector<std::string> out;
  const std::string list = testutil::ok(s, "list_safety_copies");  // the document points into it
  auto doc = json::parse(list);
  if (doc)
    for (json::Value c : json::root(*doc).elements()) out.push_back(c.find("file_name")->string());
  return out;
}

// Backup text is JSON itself, so its quote marks must be escaped before it can travel as a string
// argument.
std::string q(const std::string& text) { return json_quote(text); }

// Every command that replaces or merges records copies the ledger first, and
// keeps the copy only when it changed the ledger: a failure (and a run that
// changes nothing) leaves the copies as they were, even when five are kept
// already. The commands run one after the other on one ledger.
TEST(SafetyCopyPaths, EveryReplacingOrMergingCommandCopiesTheLedgerFirst) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  AppState& s = *state;
  testutil::open_session(s);
  std::string ada = testutil::ok(s, "create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  auto id_of = [](const std::string& member) {
    return json::root(*json::parse(member)).find("id")->string();
  };
  const std::string ada_id = id_of(ada);
  const fs::path file = dir.path / "backup.json";
  testutil::ok(s, "export_backup_file", "{\"file\":" + quoted(file) + "}");
  // The reply is a JSON string with the backup inside it, so one decoding gives the backup's own
  // text; q() wraps it again when it is sent back.
  const std::string plain = json::root(*json::parse(testutil::ok(s, "export_backup"))).string();
  const std::string sealed =
      json::root(*json::parse(testutil::ok(s, "export_backup_encrypted", R"({"password":"long enough"})")))
          .string();
  const fs::path online = dir.path / "online.json";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // command reads it.
  std::ofstream(online) << R"({"id":"org-1","name":"Online","people":[{"id":"p-9","firstName":"Sam"}]})";
  const std::string online_text =
      R"({"id":"org-2","name":"Online","people":[{"id":"p-8","firstName":"Sue"}]})";
  auto add_bob = [&] { testutil::ok(s, "create_member", R"({"firstName":"Bob","lastName":"Baker"})"); };
  // Gives a merging restore a changed name to set back to Ada. It writes to the database directly
  // and lets go of it on return, before the command runs.
  auto rename_ada = [&] {
    auto db = take_db(s);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::exec(**db, "UPDATE members SET first_name = 'Ava'"));
  };
  // Filled by the prepare step of merge_members and read by its args step, which is why args is a
  // function called after prepare and not a ready text.
  std::string duplicate;
  struct Path {
    const char* command;
    std::function<void()> prepare;      // so that the command changes the ledger
    std::function<std::string()> args;  // that change
    std::string failing;                // arguments with which it fails
    const char* operation;
  };
  // The order counts, as the entries run in turn on one ledger. put_back_safety_copy takes number
  // 1, the copy made by the import_online_file entry before it, so the ledger from before that
  // replacement stands again and merge_members finds Ada under the id read at the start.
  const Path paths[] = {
      {"import_backup", add_bob, [&] { return "{\"backupJson\":" + q(plain) + ",\"replace\":true}"; },
       R"({"backupJson":"not json","replace":true})", "restore-replace"},
      {"import_backup", rename_ada, [&] { return "{\"backupJson\":" + q(plain) + ",\"replace\":false}"; },
       R"({"backupJson":"{}","replace":false})", "restore-merge"},
      {"import_backup_encrypted", add_bob,
       [&] { return "{\"backupJson\":" + q(sealed) + R"(,"password":"long enough","replace":true})"; },
       "{\"backupJson\":" + q(sealed) + R"(,"password":"wrong password","replace":true})", "restore-replace"},
      {"restore_backup_file", rename_ada, [&] { return "{\"file\":" + quoted(file) + ",\"replace\":false}"; },
       "{\"file\":" + quoted(dir.path / "none.json") + ",\"replace\":false}", "restore-merge"},
      {"restore_backup_file", add_bob, [&] { return "{\"file\":" + quoted(file) + ",\"replace\":true}"; },
       "{\"file\":" + quoted(online) + ",\"replace\":true}", "restore-replace"},
      {"import_online_backup", nullptr,
       [&] { return "{\"backupJson\":" + q(online_text) + ",\"replace\":false}"; },
       R"({"backupJson":"{","replace":false})", "import-online-merge"},
      {"import_online_file", nullptr, [&] { return "{\"file\":" + quoted(online) + ",\"replace\":true}"; },
       "{\"file\":" + quoted(dir.path / "none.json") + ",\"replace\":true}", "import-online-replace"},
      {"put_back_safety_copy", nullptr, [] { return std::string(R"({"number":1})"); }, R"({"number":99})",
       "put-back"},
      {"merge_members",
       [&] { duplicate = id_of(testutil::ok(s, "create_member", R"({"firstName":"Ada","lastName":"L."})")); },
       [&] { return "{\"keepId\":" + q(ada_id) + ",\"duplicateId\":" + q(duplicate) + "}"; },
       "{\"keepId\":" + q(ada_id) + ",\"duplicateId\":\"nobody\"}", "merge-members"},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(std::string(p.command) + " " + p.operation);
    std::vector<std::string> before = copies(s);
    testutil::err(s, p.command, p.failing);
    EXPECT_EQ(copies(s), before) << "a failure keeps no copy";
    if (p.prepare) p.prepare();
    testutil::ok(s, p.command, p.args());
    std::vector<std::string> after = copies(s);
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(after[0].ends_with(std::string(".") + p.operation + ".sqlite3")) << after[0];
    // The list grows by one up to five: 2 copies become 3, while 5 stay 5 because the oldest makes
    // room for the new one.
    EXPECT_EQ(after.size(), std::min<size_t>(before.size() + 1, 5));
    // Behind the new copy the earlier ones keep their order. With 5 before and 5 after, entries 1
    // to 4 of after must equal entries 0 to 3 of before.
    EXPECT_EQ(std::vector<std::string>(after.begin() + 1, after.end()),
              std::vector<std::string>(before.begin(), before.begin() + static_cast<long>(after.size() - 1)));
  }
  // A restore that changes nothing keeps no copy either.
  testutil::ok(s, "import_backup", "{\"backupJson\":" + q(plain) + ",\"replace\":true}");
  // The restore just above may still have changed the ledger and kept a copy, so the list is read
  // only now; the two restores that follow find nothing to change.
  std::vector<std::string> before = copies(s);
  testutil::ok(s, "import_backup", "{\"backupJson\":" + q(plain) + ",\"replace\":true}");
  std::string same =
      testutil::ok(s, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":false}");
  EXPECT_EQ(copies(s), before);
  EXPECT_NE(same.find("\"safety_copy\":\"\""), std::string::npos) << same;
}

// What a file restore reports: per table, what it added, changed, removed
// and left as it was, compared with the ledger before it.
TEST(BackupFileCommands, ARestoreReportsWhatItChangedTableByTable) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  AppState& s = *state;
  testutil::open_session(s);
  testutil::ok(s, "create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  testutil::ok(s, "create_member", R"({"firstName":"Cy","lastName":"Adams"})");
  fs::path file = dir.path / "backup.json";
  testutil::ok(s, "export_backup_file", "{\"file\":" + quoted(file) + "}");
  testutil::ok(s, "create_member", R"({"firstName":"Bob","lastName":"Baker"})");
  {
    auto db = take_db(s);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::exec(**db,
                         "UPDATE members SET first_name = 'Ava' WHERE last_name = 'Lovelace';"
                         "INSERT INTO funds VALUES ('fund_roof', 'Roof', 9);"));
  }
  // Condenses the reply to the two tables under test, with a mark after each count: + added, ~
  // changed, - removed, = unchanged. So "members 0+1~0-2=" reads as one member changed and two
  // left alone.
  auto report = [](const std::string& reply) {
    std::string out;
    auto doc = json::parse(reply);
    for (json::Value t : json::root(*doc).find("changes")->elements()) {
      if (t.find("table")->string() != "members" && t.find("table")->string() != "funds") continue;
      out += t.find("table")->string() + " " + std::string(t.find("added")->raw()) + "+" +
             std::string(t.find("changed")->raw()) + "~" + std::string(t.find("removed")->raw()) + "-" +
             std::string(t.find("unchanged")->raw()) + "= ";
    }
    return out;
  };
  // Of three members only Ava differs from the backup and becomes Ada again, giving 1 changed; Cy
  // and Bob make the 2 unchanged.
  std::string merged =
      testutil::ok(s, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":false}");
  EXPECT_EQ(report(merged),
            "members 0+1~0-2= funds 0+0~0-4= ");  // Bob, whom the backup lacks, stays as he was
  // Runs on the merged ledger, where Ada's name is already right, so the count is 1 removed for
  // Bob and 2 unchanged for Ada and Cy.
  std::string replaced =
      testutil::ok(s, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":true}");
  // A replacing restore keeps the funds the backup lacks: it says so.
  EXPECT_EQ(report(replaced), "members 0+0~1-2= funds 0+0~0-4= ");
  auto doc = json::parse(replaced);
  EXPECT_TRUE(json::root(*doc).find("changes_known")->boolean());
  EXPECT_EQ(json::root(*doc).find("rows")->find("statement_settings")->integer(), 0);
  EXPECT_NE(std::string(json::root(*doc).find("safety_copy")->string()), "");
}

}  // namespace
